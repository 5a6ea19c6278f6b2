// qornetalm-bridge as a service: its configuration file, the folder of its files and its log
// lines.
#ifndef QORNETALM_TOOLS_BRIDGE_SERVICE_H
#define QORNETALM_TOOLS_BRIDGE_SERVICE_H

#include <CLI.hpp>

#include <string>
#include <vector>

namespace QorBridge {

// Says a fault of the --config file on standard error, with the file's name: true when e is one.
bool ReportConfigError(const CLI::ParseError& e, const CLI::Option& config);

// Reads --config FILE as CLI11 does (TOML or INI), but a key outside any section is an option of
// the command being run: one file per role needs no [uplink] or [downlink] heading. A file for
// several holds a section for each; the command being run reads its own only.
class RoleConfig : public CLI::ConfigTOML {
public:
    explicit RoleConfig(const CLI::App& app) : m_app(app) {}
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;

private:
    const CLI::App& m_app;
};

// The folder of the files given by name only: strOption's value, else the first folder of
// $STATE_DIRECTORY, else the system's default
// (QorPlatform::DefaultStateFolder).
std::string StateFolder(const std::string& strOption);
// Whether this user can make files in strFolder; else why not, and what to do, in *pError.
bool CheckStateFolder(const std::string& strFolder, std::string* pError);

}  // namespace QorBridge

#endif
