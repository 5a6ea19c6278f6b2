// Mapped files, once for every system.
#include "QorNetAlm/platform/QorPlatformShared.h"

namespace QorPlatform {

void* MapFile(const char* pszPath, uint32_t dwSize, std::string* pstrError) {
    std::string strIgnored;
    std::string& strError = pstrError != nullptr ? *pstrError : strIgnored;
    if (pszPath == nullptr || pszPath[0] == '\0' || dwSize == 0) {
        strError = "no file or no size to map";
        return nullptr;
    }
    return Native::MapFile(pszPath, dwSize, &strError);
}

bool UnmapFile(void* pView, uint32_t dwSize) { return pView != nullptr && Native::UnmapFile(pView, dwSize); }

}  // namespace QorPlatform
