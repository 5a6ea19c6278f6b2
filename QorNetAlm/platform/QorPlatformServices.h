// The system's service manager, for host programs that run as services (the bridge): install,
// remove, and the life of a service process. Not part of the library: its own archive,
// qornetalm_services, so that only what uses it links the service manager's system library.
// Installed as <qornetalm/platform/services.h> with that archive (QorNetAlm::Services).
// Windows: the Service Control Manager (advapi32). POSIX: none, the units of systemd take the
// part, so every call answers Unsupported.
#ifndef QORNETALM_PLATFORM_QORPLATFORMSERVICES_H
#define QORNETALM_PLATFORM_QORPLATFORMSERVICES_H

#include <functional>
#include <string>
#include <vector>

namespace QorPlatform {

enum class ServiceResult { Done, Unsupported, NotAllowed, AlreadyInstalled, NotInstalled, Failed };

// Whether this system's service manager is reached through the calls below.
bool ServicesSupported();

// The folder a service keeps its files in when nothing names one: /var/lib/qornetalm, on
// Windows QorNetAlm under the machine's program data folder (%ProgramData%).
std::string DefaultStateFolder();
// Makes the folder when it is missing (not its parents). false with the system's reason.
bool MakeFolder(const std::string& strPath, std::string* pstrWhy);

struct ServiceEntry {
    std::string strName;         // the key name: sc start NAME
    std::string strDisplayName;  // what the services list shows
    std::string strDescription;
    // What the service manager starts: this program, with these arguments after it (quoted as
    // the system's command line needs).
    std::vector<std::string> arguments;
};
// Registers the service to start with the machine, as the machine's own account. On a refusal
// *pstrWhy says why in the system's words.
ServiceResult InstallService(const ServiceEntry& entry, std::string* pstrWhy);
// Stops the service when it runs (waiting up to nStopWaitMs for it to end), then deletes it.
ServiceResult RemoveService(const std::string& strName, int nStopWaitMs, std::string* pstrWhy);

// What a service process does while the service manager runs it.
struct ServiceRun {
    std::string strName;  // as installed
    // Runs the service's work and returns its exit code. It calls running() once it has started.
    std::function<int(const std::function<void()>& running)> body;
    // Called, on another thread, when the service manager asks the service to stop (or the
    // machine shuts down): the body is to end soon after.
    std::function<void()> stop;
    // The exit code that means "ended because it was asked to stop": reported as success.
    int nStoppedCode = 0;
};
// Hands this process to the service manager and runs the body as the service; returns its exit
// code, which the service manager is also told. Failed when this process was not started by the
// service manager (or it refused), with *pstrWhy saying so; Unsupported on POSIX.
ServiceResult RunAsService(const ServiceRun& run, int* pnExitCode, std::string* pstrWhy);

}  // namespace QorPlatform

#endif
