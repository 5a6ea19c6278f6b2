/*
 * Runs child processes with posix_spawn and waitpid, one pid being the whole state of a CChild. A
 * positive pid means started and not yet reaped: Start sets it, Wait and Kill reset it to -1, and
 * the object can then start another child. Started therefore stays true for a child that has
 * exited until one of them collects it.
 */
#include "spawn/QorSpawn.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace QorSpawn {

struct CChild::Impl {
    pid_t pid = -1;
};

std::string SelfPath() {
    char szPath[4096];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0) return std::string();
    szPath[n] = '\0';
    return szPath;
}

std::string SiblingExecutable(const std::string& strPlainName) {
    std::string strSelf = SelfPath();
    std::string::size_type nSlash = strSelf.rfind('/');
    // "/opt/bin/host" with "queue_child" gives "/opt/bin/queue_child"; an empty SelfPath gives
    // "./queue_child".
    return (nSlash == std::string::npos ? std::string(".") : strSelf.substr(0, nSlash)) + "/" + strPlainName;
}

CChild::CChild() : m_pImpl(new Impl) {}

CChild::~CChild() {
    Kill();
    delete m_pImpl;
}

bool CChild::Start(const std::string& strPath, const std::vector<std::string>& args) {
    if (m_pImpl->pid > 0) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(strPath.c_str()));
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, strPath.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    m_pImpl->pid = pid;
    return true;
}

bool CChild::Wait(uint32_t dwMilliseconds, int* pnExitCode) {
    if (m_pImpl->pid <= 0) return false;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (;;) {
        int nStatus = 0;
        pid_t r = waitpid(m_pImpl->pid, &nStatus, WNOHANG);
        if (r == m_pImpl->pid) {
            m_pImpl->pid = -1;
            // Exit code 3 reports 3; death by SIGKILL (9) reports 137.
            int nCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : WIFSIGNALED(nStatus) ? 128 + WTERMSIG(nStatus) : 255;
            if (pnExitCode != nullptr) *pnExitCode = nCode;
            return true;
        }
        // Forgetting the pid keeps a later Kill from signalling a number the system may have
        // reused.
        if (r < 0 && errno != EINTR) {
            m_pImpl->pid = -1;
            return false;
        }
        // Tested after waitpid, so a time-out of 0 still polls once.
        if (std::chrono::steady_clock::now() >= tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CChild::Kill() {
    if (m_pImpl->pid <= 0) return;
    kill(m_pImpl->pid, SIGKILL);
    int nStatus = 0;
    // Blocks until the killed child is reaped, leaving no zombie; an interrupted wait is repeated.
    while (waitpid(m_pImpl->pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    m_pImpl->pid = -1;
}

bool CChild::Started() const { return m_pImpl->pid > 0; }

}  // namespace QorSpawn
