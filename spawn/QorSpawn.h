// Child processes for programs that need a second (third, ...) process: a sibling executable
// of the running one, started with arguments, waited for with a time-out, killed if it hangs.
#ifndef QORNETALM_SUPPORT_QORSPAWN_H
#define QORNETALM_SUPPORT_QORSPAWN_H

#include <cstdint>
#include <string>
#include <vector>

namespace QorSpawn {

// Full path of the running executable.
std::string SelfPath();
// Full path of an executable in the same folder as the running one, by its plain name
// ("queue_child" -> ".../bin/queue_child", ".../bin/queue_child.exe" on Windows).
std::string SiblingExecutable(const std::string& strPlainName);

class CChild {
public:
    CChild();
    // A child still running at destruction is killed: no test leaves processes behind.
    ~CChild();
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // Starts strPath with the arguments (argv[1..]); false when it cannot be started.
    bool Start(const std::string& strPath, const std::vector<std::string>& args);
    // Waits at most dwMilliseconds for the child to end. true and *pnExitCode when it ended
    // (a child killed by a signal reports 128 + the signal); false while it still runs.
    bool Wait(uint32_t dwMilliseconds, int* pnExitCode);
    // Ends the child at once and reaps it. Harmless when it is not running.
    void Kill();
    bool Started() const;

private:
    struct Impl;
    Impl* m_pImpl;
};

}  // namespace QorSpawn

#endif
