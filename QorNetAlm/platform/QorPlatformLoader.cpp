// The loader class's calls over the platform layer.
#include "QorNetAlm/platform/QorPlatformLoader.h"

#include "QorNetAlm/platform/QorPlatform.h"
#include "qornetalm_version.h"

namespace QorLoaderCalls {
namespace {
constexpr char kName[] = "QorNetAlm";
QorPlatform::Handle AsHandle(void* p) { return static_cast<QorPlatform::Handle>(p); }
}  // namespace

void* Open(std::string* pstrWhy) {
    // By the name the runtime package installs; the unversioned link is the -dev package's.
    QorPlatform::Handle h = QorPlatform::LoadLibraryByVersion(kName, QORNETALM_SOVERSION_STRING);
    if (h == nullptr) *pstrWhy = QorPlatform::LastLoadError();
    return h;
}

void* Find(void* hLibrary, const char* pszName) { return QorPlatform::FindSymbol(AsHandle(hLibrary), pszName); }

void Close(void* hLibrary) { QorPlatform::FreeLibrary(AsHandle(hLibrary)); }

std::string FileName() { return QorPlatform::LibraryFileName(kName); }

}  // namespace QorLoaderCalls
