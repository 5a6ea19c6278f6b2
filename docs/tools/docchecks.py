#!/usr/bin/env python3
"""The documentation's checks on what the build makes.

  docchecks.py pictures --dot DOT SOURCE.dot...
      each SOURCE.dot's SVG beside it (SOURCE.svg) is what DOT makes of the source now
  docchecks.py man --groff GROFF [--expect PAGE...] DIR
      every manual page under DIR (and each expected one, which must exist) renders with
      groff -man and every warning on, without a single warning
"""
import argparse
import os
import subprocess
import sys


def check_pictures(args):
    faults = []
    for source in args.sources:
        svg = os.path.splitext(source)[0] + ".svg"
        made = subprocess.run([args.dot, "-Tsvg", source], capture_output=True)
        if made.returncode != 0 or made.stderr:
            faults.append(f"{source}: dot failed or warned: {made.stderr.decode(errors='replace').strip()}")
            continue
        if not os.path.exists(svg):
            faults.append(f"{svg}: missing")
            continue
        with open(svg, "rb") as f:
            if f.read() != made.stdout:
                faults.append(f"{svg}: not what {os.path.basename(source)} makes now")
    if faults:
        print("\n".join(faults), file=sys.stderr)
        print("render them anew: cmake --build --preset linux --target docs-pictures", file=sys.stderr)
        return 1
    print(f"pictures: {len(args.sources)} current with their sources")
    return 0


def check_man(args):
    pages = set(os.path.abspath(p) for p in args.expect or ())
    missing = sorted(p for p in pages if not os.path.exists(p))
    for root, _, files in os.walk(args.dir):
        for name in files:
            if os.path.splitext(name)[1][1:].isdigit():
                pages.add(os.path.abspath(os.path.join(root, name)))
    faults = [f"{p}: missing" for p in missing]
    for page in sorted(set(pages) - set(missing)):
        # -ww: every warning; -z: no output, only the formatting and its warnings.
        run = subprocess.run([args.groff, "-man", "-t", "-ww", "-z", page], capture_output=True, env={**os.environ, "LC_ALL": "C"})
        text = run.stderr.decode(errors="replace").strip()
        if run.returncode != 0 or text:
            faults.append(f"{page}: {text or 'groff failed'}")
    if not pages:
        faults.append(f"{args.dir}: no manual page")
    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    print(f"man: {len(pages)} pages render without a warning")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("pictures")
    p.add_argument("--dot", required=True)
    p.add_argument("sources", nargs="+")
    p.set_defaults(run=check_pictures)
    p = sub.add_parser("man")
    p.add_argument("--groff", required=True)
    p.add_argument("--expect", nargs="*")
    p.add_argument("dir")
    p.set_defaults(run=check_man)
    args = parser.parse_args()
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
