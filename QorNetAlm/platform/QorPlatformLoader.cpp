// The loader class's calls over the platform layer.
#include "QorNetAlm/platform/QorPlatformLoader.h"

#include "QorNetAlm/platform/QorPlatform.h"

namespace QorLoaderCalls {
namespace {
constexpr char kName[] = "QorNetAlm";
QorPlatform::Handle AsHandle(void* p) { return static_cast<QorPlatform::Handle>(p); }
}  // namespace

void* Open(std::string* pstrWhy) {
    QorPlatform::Handle h = QorPlatform::LoadLibraryByName(kName);
    if (h == nullptr) *pstrWhy = QorPlatform::LastLoadError();
    return h;
}

void* Find(void* hLibrary, const char* pszName) { return QorPlatform::FindSymbol(AsHandle(hLibrary), pszName); }

void Close(void* hLibrary) { QorPlatform::FreeLibrary(AsHandle(hLibrary)); }

std::string FileName() { return QorPlatform::LibraryFileName(kName); }

}  // namespace QorLoaderCalls
