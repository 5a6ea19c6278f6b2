/*
 * Fits command-line parsing to a program run unattended: configuration items are tied to the
 * command being run, file faults become one-line messages, and a state folder is chosen, then
 * checked. Choosing looks at nothing on disk, so a bad folder shows up only in CheckStateFolder.
 * RoleConfig keeps a reference to the CLI::App, which must outlive it and have its command parsed
 * before the file is read.
 */
#include "Service.h"

#include "Lines.h"

#include <qornetalm/platform/files.h>
#include <qornetalm/platform/services.h>

#include <cstdlib>

namespace QorBridge {

std::vector<CLI::ConfigItem> RoleConfig::from_config(std::istream& input) const {
    std::vector<CLI::ConfigItem> items = CLI::ConfigTOML::from_config(input);
    // Called without a filter, this gives the commands parsed so far; only the first counts.
    const std::vector<CLI::App*> commands = m_app.get_subcommands();
    if (commands.empty()) return items;
    const std::string& strRole = commands.front()->get_name();
    // Another command's section is that command's business: its options share the variables
    // of this one's. A section that names no command stays, to be refused.
    std::erase_if(items, [&](const CLI::ConfigItem& item) {
        // With a filter, the search covers the defined commands, run or not. With uplink running,
        // [downlink] items go, while those of a misspelt [uplnk] stay.
        return !item.parents.empty() && item.parents.front() != strRole &&
               !m_app.get_subcommands([&](const CLI::App* p) { return p->get_name() == item.parents.front(); }).empty();
    });
    for (CLI::ConfigItem& item : items) {
        if (item.parents.empty()) item.parents.push_back(strRole);
    }
    return items;
}

bool ReportConfigError(const CLI::ParseError& e, const CLI::Option& config) {
    // The option may hold no value, and front() on an empty list is undefined; the name is then
    // blank.
    const std::string strFile = config.results().empty() ? std::string() : config.results().front();
    if (dynamic_cast<const CLI::FileError*>(&e) != nullptr) {
        Err("qornetalm-bridge: cannot read the configuration file %s (missing, or not a file)\n",
                     strFile.c_str());
        return true;
    }
    // Other parse errors print nothing here and are left to the caller.
    if (dynamic_cast<const CLI::ConfigError*>(&e) == nullptr) return false;
    Err("qornetalm-bridge: the configuration file %s: %s\n", strFile.c_str(), e.what());
    return true;
}

std::string StateFolder(const std::string& strOption) {
    if (!strOption.empty()) return strOption;
    // The service manager's list of StateDirectory= folders, ':' between them.
    const char* const pszManaged = std::getenv("STATE_DIRECTORY");
    // A variable set but empty counts as unset.
    if (pszManaged != nullptr && *pszManaged != '\0') {
        const std::string strManaged = pszManaged;
        // "/a:/b" gives "/a"; without a colon, find returns npos and substr keeps the whole
        // string.
        return strManaged.substr(0, strManaged.find(':'));
    }
    return QorPlatform::DefaultStateFolder();
}

// *pError is written only when the result is false.
bool CheckStateFolder(const std::string& strFolder, std::string* pError) {
    const char* const pszMoves = "name another with --state-dir, or each file with --spool, --state and --ack-state";
    std::string strWhy;
    switch (QorPlatform::CheckFolder(strFolder.c_str(), &strWhy)) {
        case QorPlatform::FolderState::Usable:
            return true;
        case QorPlatform::FolderState::Missing:
            *pError = "the state folder " + strFolder + " is missing (" + strWhy + "): create it, or " + pszMoves;
            return false;
        case QorPlatform::FolderState::NotFolder:
            *pError = "the state folder " + strFolder + " is not a folder: " + pszMoves;
            return false;
        // Leaves the switch for the message below it, which also catches any value not listed.
        case QorPlatform::FolderState::NotWritable:
            break;
    }
    *pError = "the state folder " + strFolder + " is not writable by this user (" + strWhy + "): give it to this user, or " +
              pszMoves;
    return false;
}

}  // namespace QorBridge
