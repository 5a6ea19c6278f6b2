// Win32: the Service Control Manager. A service's status is reported from the thread that runs
// its work and from the control handler, which runs on the dispatcher's thread: one lock for both.
#include "QorNetAlm/platform/QorPlatformServices.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace QorPlatform {
namespace {

// Arguments arrive as the system's code page gives them to main: back the same way.
std::wstring Wide(const std::string& str) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered before
    // the call.
    if (str.empty()) return std::wstring();
    const int nChars = ::MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring wstr(static_cast<size_t>(nChars), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), &wstr[0], nChars);
    return wstr;
}

std::string Narrow(const wchar_t* pwsz) {
    // A length of -1 makes the count include the terminator: empty text gives 1 and a failed call
    // 0, and both come back as an empty string.
    const int nBytes = ::WideCharToMultiByte(CP_ACP, 0, pwsz, -1, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 1) return std::string();
    std::string str(static_cast<size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, pwsz, -1, &str[0], nBytes, nullptr, nullptr);
    // Drops the terminator that the count included: "abc" gives nBytes 4 and is cut back to 3.
    str.resize(static_cast<size_t>(nBytes - 1));
    return str;
}

std::string SystemWords(DWORD dwError) {
    char szText[512] = "";
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, szText,
                               sizeof szText, nullptr);
    // The full stop goes too, so that the number can follow in the same sentence: "Access is
    // denied." and its line end become "Access is denied (error 5)".
    while (n > 0 && (szText[n - 1] == '\n' || szText[n - 1] == '\r' || szText[n - 1] == ' ' || szText[n - 1] == '.')) {
        szText[--n] = '\0';
    }
    return (n > 0 ? std::string(szText) + " " : std::string()) + "(error " + std::to_string(dwError) + ")";
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// blank or a quote, backslashes doubled only where a quote follows them.
std::string Quoted(const std::string& str) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // those after it.
    if (!str.empty() && str.find_first_of(" \t\n\v\"") == std::string::npos) return str;
    std::string strOut = "\"";
    size_t nBackslashes = 0;
    for (const char c : str) {
        if (c == '\\') {
            ++nBackslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote,
        // one backslash becomes 1 * 2 + 1 = 3: two that read back as one, and one that escapes the
        // quote. Before anything else the count stays as it was.
        strOut.append(c == '"' ? nBackslashes * 2 + 1 : nBackslashes, '\\');
        nBackslashes = 0;
        strOut += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled; a single one left
    // there would escape that quote and run this argument into the next.
    strOut.append(nBackslashes * 2, '\\');
    return strOut + "\"";
}

// Owns one service manager handle and closes it at the end of its scope. A null handle is allowed,
// so callers test h after construction.
struct ScHandle {
    SC_HANDLE h;
    explicit ScHandle(SC_HANDLE hOpened) : h(hOpened) {}
    ~ScHandle() {
        if (h != nullptr) ::CloseServiceHandle(h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
};

// Must directly follow the failed call: it reads the thread's last error first, before building
// the text can change it.
ServiceResult Refused(const char* pszWhat, std::string* pstrWhy) {
    const DWORD dwError = ::GetLastError();
    *pstrWhy = std::string(pszWhat) + ": " + SystemWords(dwError);
    switch (dwError) {
        case ERROR_ACCESS_DENIED:
            return ServiceResult::NotAllowed;
        case ERROR_SERVICE_EXISTS:
        case ERROR_DUPLICATE_SERVICE_NAME:
            return ServiceResult::AlreadyInstalled;
        case ERROR_SERVICE_DOES_NOT_EXIST:
        // A service already waiting to be deleted counts as not installed, as one that was never
        // there does.
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            return ServiceResult::NotInstalled;
        default:
            return ServiceResult::Failed;
    }
}

// ---- The running service: one a process ----

constexpr DWORD kStartHintMs = 30000;
// Five times kStopTickMs, so the ticker's next report comes well before the promised time runs
// out.
constexpr DWORD kStopHintMs = 5000;
// How often a stop in progress is said to be still in progress.
constexpr DWORD kStopTickMs = 1000;

// Shared by RunAsService and OnControl on the dispatcher's thread, ServiceMain on its own thread,
// and the ticker. The lock guards status; bStopAsked is atomic because OnControl sets it outside
// the lock.
struct Running {
    const ServiceRun* pRun = nullptr;
    SERVICE_STATUS_HANDLE hStatus = nullptr;
    SERVICE_STATUS status = {};
    std::mutex lock;
    std::atomic<bool> bStopAsked{false};
    HANDLE hStopAsked = nullptr;
    HANDLE hDone = nullptr;
    int nExitCode = 0;
    bool bRan = false;
};
Running g_running;

// Every status goes to the manager through here, and the lock is held across SetServiceStatus so
// that reports arrive in the order they were decided. The exit code fields are left as they stand;
// ServiceMain fills them before the last report.
void Report(DWORD dwState, DWORD dwWaitHint) {
    std::lock_guard<std::mutex> guard(g_running.lock);
    SERVICE_STATUS& s = g_running.status;
    // A stop asked for is not undone by a late report of the start.
    if (dwState == SERVICE_RUNNING && g_running.bStopAsked.load()) return;
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = dwState;
    // Controls are accepted only while running, so the manager itself turns away a stop sent
    // during the start or during another stop.
    s.dwControlsAccepted = dwState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    const bool bPending = dwState == SERVICE_START_PENDING || dwState == SERVICE_STOP_PENDING;
    // The manager takes a rising checkpoint as progress. A normal run reports 1 for the start, 0
    // once running, then 1, 2, 3 and so on while stopping.
    s.dwCheckPoint = bPending ? s.dwCheckPoint + 1 : 0;
    s.dwWaitHint = dwWaitHint;
    ::SetServiceStatus(g_running.hStatus, &s);
}

DWORD WINAPI OnControl(DWORD dwControl, DWORD, void*, void*) {
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // The exchange lets only the first of a stop and a shutdown through, so stop() is
            // called once. The flag is set before the report: a RUNNING report either took the
            // lock earlier and is overwritten, or sees the flag and is dropped.
            if (!g_running.bStopAsked.exchange(true)) {
                Report(SERVICE_STOP_PENDING, kStopHintMs);
                // Called on the dispatcher's thread, after the pending state has been reported, so
                // the manager already knows of the stop however long this takes.
                g_running.pRun->stop();
                ::SetEvent(g_running.hStopAsked);
            }
            return NO_ERROR;
        // The manager already holds the last reported status, so there is nothing to send again.
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD dwArgs, LPWSTR* ppwszArgs) {
    // Comes before any report, since Report needs the status handle. From here on OnControl can be
    // called.
    g_running.hStatus =
        ::RegisterServiceCtrlHandlerExW(dwArgs > 0 ? ppwszArgs[0] : L"", OnControl, nullptr);
    if (g_running.hStatus == nullptr) return;
    g_running.bRan = true;
    Report(SERVICE_START_PENDING, kStartHintMs);
    // While the work winds down, the service manager hears that it does, each second.
    std::thread ticker([] {
        // The order matters: index 0 is the stop, so WAIT_OBJECT_0 means a stop was asked for. If
        // the work ends by itself, hDone wakes the thread and it leaves without reporting.
        const HANDLE both[] = {g_running.hStopAsked, g_running.hDone};
        if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) return;
        while (::WaitForSingleObject(g_running.hDone, kStopTickMs) == WAIT_TIMEOUT) {
            Report(SERVICE_STOP_PENDING, kStopHintMs);
        }
    });
    // The work runs on this thread until it ends. It is handed a callback to call once it is
    // ready, and only that call moves the service from starting to running.
    g_running.nExitCode = g_running.pRun->body([] { Report(SERVICE_RUNNING, 0); });
    ::SetEvent(g_running.hDone);
    // The ticker must be finished before SERVICE_STOPPED is reported, or a late tick could send a
    // pending state after the final one.
    ticker.join();
    const int nCode = g_running.nExitCode;
    // nStoppedCode counts as success only after a stop was asked for. If it is 3, a return of 3
    // after a stop reports NO_ERROR, while the same 3 without one is reported as a failure.
    const bool bAsExpected = nCode == 0 || (g_running.bStopAsked.load() && nCode == g_running.pRun->nStoppedCode);
    {
        std::lock_guard<std::mutex> guard(g_running.lock);
        // ERROR_SERVICE_SPECIFIC_ERROR tells the manager to take the real code from
        // dwServiceSpecificExitCode.
        g_running.status.dwWin32ExitCode = bAsExpected ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        g_running.status.dwServiceSpecificExitCode = static_cast<DWORD>(nCode);
    }
    Report(SERVICE_STOPPED, 0);
}

constexpr DWORD kGoneWaitMs = 10000;

// Its service handle closes on return. RemoveService relies on that, since a deleted service stays
// until the last handle to it is closed.
ServiceResult StopAndDelete(SC_HANDLE hScm, const std::string& strName, int nStopWaitMs, std::string* pstrWhy) {
    const ScHandle service(::OpenServiceW(hScm, Wide(strName).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.h == nullptr) return Refused("cannot open the service", pstrWhy);
    SERVICE_STATUS status = {};
    if (!::QueryServiceStatus(service.h, &status)) return Refused("cannot ask the service's state", pstrWhy);
    if (status.dwCurrentState != SERVICE_STOPPED) {
        // Refused while it is starting or already stopping: then it is waited for all the same.
        ::ControlService(service.h, SERVICE_CONTROL_STOP, &status);
        const DWORD dwStart = ::GetTickCount();
        while (::QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED) {
            // The unsigned difference survives the tick count's wrap: from 0xFFFFFF00 to
            // 0x00000100 gives 0x200, or 512 ms.
            if (::GetTickCount() - dwStart >= static_cast<DWORD>(nStopWaitMs)) {
                *pstrWhy = "it did not stop within " + std::to_string(nStopWaitMs / 1000) + " s; it is left installed";
                return ServiceResult::Failed;
            }
            ::Sleep(200);
        }
    }
    if (!::DeleteService(service.h)) return Refused("cannot delete the service", pstrWhy);
    return ServiceResult::Done;
}

}  // namespace

bool ServicesSupported() { return true; }

std::string DefaultStateFolder() {
    wchar_t wszData[MAX_PATH] = L"";
    const DWORD n = ::GetEnvironmentVariableW(L"ProgramData", wszData, MAX_PATH);
    // A value that does not fit returns the size it needs, at least MAX_PATH, and so takes the
    // fixed path just as a missing one does.
    const std::string strData = n > 0 && n < MAX_PATH ? Narrow(wszData) : std::string("C:\\ProgramData");
    return strData + "\\QorNetAlm";
}

bool MakeFolder(const std::string& strPath, std::string* pstrWhy) {
    if (::CreateDirectoryW(Wide(strPath).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return true;
    *pstrWhy = SystemWords(::GetLastError());
    return false;
}

ServiceResult InstallService(const ServiceEntry& entry, std::string* pstrWhy) {
    wchar_t wszProgram[MAX_PATH * 4] = L"";
    const DWORD n = ::GetModuleFileNameW(nullptr, wszProgram, MAX_PATH * 4);
    // A path cut short returns the full buffer size, so n equal to the size is a failure too.
    if (n == 0 || n >= MAX_PATH * 4) return Refused("cannot tell this program's path", pstrWhy);
    // The program's path quoted always: unquoted, a path with a blank is read as a shorter one.
    std::string strCommand = "\"" + Narrow(wszProgram) + "\"";
    for (const std::string& strArg : entry.arguments) strCommand += " " + Quoted(strArg);
    const ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (scm.h == nullptr) return Refused("cannot open the service manager", pstrWhy);
    // Created to start with the system, but not started here. The right to change the
    // configuration is needed for the description below.
    const ScHandle service(::CreateServiceW(scm.h, Wide(entry.strName).c_str(), Wide(entry.strDisplayName).c_str(),
                                            SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                            SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, Wide(strCommand).c_str(), nullptr,
                                            nullptr, nullptr, nullptr, nullptr));
    if (service.h == nullptr) return Refused("cannot create the service", pstrWhy);
    // A named copy, because the structure wants a writable pointer that stays valid through the
    // call.
    std::wstring wstrDescription = Wide(entry.strDescription);
    SERVICE_DESCRIPTIONW description = {&wstrDescription[0]};
    // Without its description the service still runs: not worth refusing the install for.
    ::ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description);
    return ServiceResult::Done;
}

ServiceResult RemoveService(const std::string& strName, int nStopWaitMs, std::string* pstrWhy) {
    const ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (scm.h == nullptr) return Refused("cannot open the service manager", pstrWhy);
    const ServiceResult result = StopAndDelete(scm.h, strName, nStopWaitMs, pstrWhy);
    if (result != ServiceResult::Done) return result;
    // Deleted, it goes once the last handle to it is closed; until then its name cannot be
    // installed again.
    const DWORD dwStart = ::GetTickCount();
    for (;;) {
        // This probe's handle also keeps the service in being, but it closes at the end of each
        // pass, so the next open can find the name gone.
        const ScHandle gone(::OpenServiceW(scm.h, Wide(strName).c_str(), SERVICE_QUERY_STATUS));
        if (gone.h == nullptr && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceResult::Done;
        if (::GetTickCount() - dwStart >= kGoneWaitMs) break;
        ::Sleep(100);
    }
    *pstrWhy = "deleted, but something still holds it open: it goes when that ends";
    return ServiceResult::Failed;
}

// Blocks until the service has stopped. Only a pointer to run is kept, so it must outlive the
// call.
ServiceResult RunAsService(const ServiceRun& run, int* pnExitCode, std::string* pstrWhy) {
    g_running.pRun = &run;
    // Both events are made before the dispatcher starts, since OnControl, ServiceMain and the
    // ticker use them without a check.
    g_running.hStopAsked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_running.hDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_running.hStopAsked == nullptr || g_running.hDone == nullptr) return Refused("cannot make an event", pstrWhy);
    std::wstring wstrName = Wide(run.strName);
    const SERVICE_TABLE_ENTRYW table[] = {{&wstrName[0], ServiceMain}, {nullptr, nullptr}};
    // Turns this thread into the dispatcher, on which OnControl runs, while ServiceMain gets a
    // thread of its own. It returns once the service has reported SERVICE_STOPPED, by which time
    // nExitCode is set.
    if (!::StartServiceCtrlDispatcherW(table)) {
        const DWORD dwError = ::GetLastError();
        *pstrWhy = dwError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                       ? std::string("only the service manager starts a service's run")
                       : "the service manager did not take this process: " + SystemWords(dwError);
        return ServiceResult::Failed;
    }
    // Still false when ServiceMain could not register its handler; nExitCode would then be only
    // its initial 0 and look like success.
    if (!g_running.bRan) {
        *pstrWhy = "the service manager ended the service before it ran";
        return ServiceResult::Failed;
    }
    *pnExitCode = g_running.nExitCode;
    return ServiceResult::Done;
}

}  // namespace QorPlatform
