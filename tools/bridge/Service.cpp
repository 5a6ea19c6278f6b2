// POSIX and glibc calls; the bridge is built for Linux only.
#include "tools/bridge/Service.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace QorBridge {

std::vector<CLI::ConfigItem> RoleConfig::from_config(std::istream& input) const {
    std::vector<CLI::ConfigItem> items = CLI::ConfigTOML::from_config(input);
    const std::vector<CLI::App*> commands = m_app.get_subcommands();
    if (commands.empty()) return items;
    const std::string& strRole = commands.front()->get_name();
    // Another command's section is that command's business: its options share the variables
    // of this one's. A section that names no command stays, to be refused.
    std::erase_if(items, [&](const CLI::ConfigItem& item) {
        return !item.parents.empty() && item.parents.front() != strRole &&
               !m_app.get_subcommands([&](const CLI::App* p) { return p->get_name() == item.parents.front(); }).empty();
    });
    for (CLI::ConfigItem& item : items) {
        if (item.parents.empty()) item.parents.push_back(strRole);
    }
    return items;
}

bool ReportConfigError(const CLI::ParseError& e, const CLI::Option& config) {
    const std::string strFile = config.results().empty() ? std::string() : config.results().front();
    if (dynamic_cast<const CLI::FileError*>(&e) != nullptr) {
        std::fprintf(stderr, "qornetalm-bridge: cannot read the configuration file %s (missing, or not a file)\n",
                     strFile.c_str());
        return true;
    }
    if (dynamic_cast<const CLI::ConfigError*>(&e) == nullptr) return false;
    std::fprintf(stderr, "qornetalm-bridge: the configuration file %s: %s\n", strFile.c_str(), e.what());
    return true;
}

std::string StateFolder(const std::string& strOption) {
    if (!strOption.empty()) return strOption;
    // The service manager's list of StateDirectory= folders, ':' between them.
    const char* const pszManaged = std::getenv("STATE_DIRECTORY");
    if (pszManaged != nullptr && *pszManaged != '\0') {
        const std::string strManaged = pszManaged;
        return strManaged.substr(0, strManaged.find(':'));
    }
    return kDefaultStateFolder;
}

bool CheckStateFolder(const std::string& strFolder, std::string* pError) {
    const char* const pszMoves = "name another with --state-dir, or each file with --spool, --state and --ack-state";
    struct stat st {};
    if (stat(strFolder.c_str(), &st) != 0) {
        *pError = "the state folder " + strFolder + " is missing (" + std::strerror(errno) + "): create it, or " +
                  pszMoves;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *pError = "the state folder " + strFolder + " is not a folder: " + pszMoves;
        return false;
    }
    if (access(strFolder.c_str(), W_OK | X_OK) != 0) {
        *pError = "the state folder " + strFolder + " is not writable by this user (" + std::strerror(errno) +
                  "): give it to this user, or " + pszMoves;
        return false;
    }
    return true;
}

namespace {

// One of the two streams: where its stamped lines go, and whether the next byte begins a line.
struct StampedStream {
    FILE* pTo;
    bool bLineStart;
};

ssize_t WriteStamped(void* pCookie, const char* pBytes, size_t nBytes) {
    StampedStream& s = *static_cast<StampedStream*>(pCookie);
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char szStamp[40];
    const size_t nStamp = std::strftime(szStamp, sizeof szStamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(szStamp + nStamp, sizeof szStamp - nStamp, ".%03dZ ",
                  static_cast<int>(now.time_since_epoch().count() % 1000));
    std::string strOut;
    strOut.reserve(nBytes + 64);
    for (size_t i = 0; i < nBytes;) {
        if (s.bLineStart) strOut += szStamp;
        const void* const pEnd = std::memchr(pBytes + i, '\n', nBytes - i);
        const size_t nEnd = pEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(pEnd) - pBytes) + 1 : nBytes;
        strOut.append(pBytes + i, nEnd - i);
        s.bLineStart = pEnd != nullptr;
        i = nEnd;
    }
    // One write for what the line buffer gave: lines of the two streams do not interleave.
    if (std::fwrite(strOut.data(), 1, strOut.size(), s.pTo) != strOut.size() || std::fflush(s.pTo) != 0) return -1;
    return static_cast<ssize_t>(nBytes);
}

FILE* Stamped(StampedStream* pStream) {
    std::fflush(pStream->pTo);
    FILE* const pFile = fopencookie(pStream, "w", cookie_io_functions_t{nullptr, WriteStamped, nullptr, nullptr});
    if (pFile == nullptr) return pStream->pTo;
    std::setvbuf(pFile, nullptr, _IOLBF, BUFSIZ);
    return pFile;
}

}  // namespace

void StampOutputLines() {
    // glibc lets the standard streams be replaced; every printf of the bridge then goes through here.
    // The streams live as long as the process: stdio flushes them at exit, after every destructor.
    static StampedStream s_out{stdout, true}, s_err{stderr, true};
    stdout = Stamped(&s_out);
    stderr = Stamped(&s_err);
}

}  // namespace QorBridge
