#include "spawn/QorSpawn.h"

#include <windows.h>

#include <cstdio>

namespace QorSpawn {

struct CChild::Impl {
    HANDLE hProcess = nullptr;
};

namespace {

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::string& strLine, const std::string& strArg) {
    if (!strArg.empty() && strArg.find_first_of(" \t\"") == std::string::npos) {
        strLine += strArg;
        return;
    }
    strLine += '"';
    for (size_t i = 0; i < strArg.size(); ++i) {
        size_t nSlashes = 0;
        while (i < strArg.size() && strArg[i] == '\\') {
            ++nSlashes;
            ++i;
        }
        if (i == strArg.size()) {
            strLine.append(nSlashes * 2, '\\');  // doubled before the closing quote
            break;
        }
        if (strArg[i] == '"') {
            strLine.append(nSlashes * 2 + 1, '\\');
        } else {
            strLine.append(nSlashes, '\\');
        }
        strLine += strArg[i];
    }
    strLine += '"';
}

}  // namespace

std::string SelfPath() {
    char szPath[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    if (n == 0 || n >= sizeof szPath) return std::string();
    return std::string(szPath, n);
}

std::string SiblingExecutable(const std::string& strPlainName) {
    std::string strSelf = SelfPath();
    std::string::size_type nSlash = strSelf.find_last_of("\\/");
    return (nSlash == std::string::npos ? std::string(".") : strSelf.substr(0, nSlash)) + "\\" + strPlainName + ".exe";
}

CChild::CChild() : m_pImpl(new Impl) {}

CChild::~CChild() {
    Kill();
    delete m_pImpl;
}

bool CChild::Start(const std::string& strPath, const std::vector<std::string>& args) {
    if (m_pImpl->hProcess != nullptr) return false;
    std::string strLine;
    AppendQuoted(strLine, strPath);
    for (const std::string& s : args) {
        strLine += ' ';
        AppendQuoted(strLine, s);
    }
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    // Under wine a start fails now and then on a loaded machine (seen once in about twenty runs
    // of the 64-bit tests on two busy cores): one more try, each failure said on stderr with its
    // code. A program that cannot start fails the second time as well.
    for (int nTry = 1;; ++nTry) {
        std::string strTry = strLine;  // CreateProcessA may write into the command line
        if (::CreateProcessA(strPath.c_str(), &strTry[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            break;
        }
        std::fprintf(stderr, "spawn: CreateProcessA of %s failed (error %lu)%s\n", strPath.c_str(),
                     static_cast<unsigned long>(::GetLastError()), nTry == 1 ? "; trying once more" : "");
        if (nTry == 2) return false;
        ::Sleep(100);
    }
    ::CloseHandle(pi.hThread);
    m_pImpl->hProcess = pi.hProcess;
    return true;
}

bool CChild::Wait(uint32_t dwMilliseconds, int* pnExitCode) {
    if (m_pImpl->hProcess == nullptr) return false;
    if (::WaitForSingleObject(m_pImpl->hProcess, dwMilliseconds) != WAIT_OBJECT_0) return false;
    DWORD dwCode = 255;
    ::GetExitCodeProcess(m_pImpl->hProcess, &dwCode);
    ::CloseHandle(m_pImpl->hProcess);
    m_pImpl->hProcess = nullptr;
    if (pnExitCode != nullptr) *pnExitCode = static_cast<int>(dwCode);
    return true;
}

void CChild::Kill() {
    if (m_pImpl->hProcess == nullptr) return;
    ::TerminateProcess(m_pImpl->hProcess, 137);
    ::WaitForSingleObject(m_pImpl->hProcess, 10000);
    ::CloseHandle(m_pImpl->hProcess);
    m_pImpl->hProcess = nullptr;
}

bool CChild::Started() const { return m_pImpl->hProcess != nullptr; }

}  // namespace QorSpawn
