#!/usr/bin/env bash
# The main job: the command-line demonstration (a real-time host and two operator hosts as
# separate processes). The netalm tool that runs it is not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
echo "demo: the netalm demonstration is not built yet; run ./scripts/test.sh for the test suites." >&2
exit 2
