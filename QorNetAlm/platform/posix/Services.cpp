// POSIX: no service manager of this program's own to reach; systemd runs the bridge from its
// units.
#include "QorNetAlm/platform/QorPlatformServices.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace QorPlatform {

bool ServicesSupported() { return false; }

std::string DefaultStateFolder() { return "/var/lib/qornetalm"; }

bool MakeFolder(const std::string& strPath, std::string* pstrWhy) {
    if (::mkdir(strPath.c_str(), 0750) == 0 || errno == EEXIST) return true;
    *pstrWhy = std::strerror(errno);
    return false;
}

ServiceResult InstallService(const ServiceEntry&, std::string*) { return ServiceResult::Unsupported; }

ServiceResult RemoveService(const std::string&, int, std::string*) { return ServiceResult::Unsupported; }

ServiceResult RunAsService(const ServiceRun&, int*, std::string*) { return ServiceResult::Unsupported; }

}  // namespace QorPlatform
