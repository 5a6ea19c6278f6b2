// Run-time loading and the module's unload, once for every system.
#include "QorNetAlm/platform/QorPlatformShared.h"

namespace QorPlatform {

using QorTest::Call;

std::string LibraryFileName(const char* pszPlainName) {
    if (pszPlainName == nullptr) return std::string();
    return Native::kLibraryPrefix + std::string(pszPlainName) + Native::kLibrarySuffix;
}

Handle LoadLibraryByName(const char* pszPlainName) {
    if (pszPlainName == nullptr) return nullptr;
    std::string strFile = Seams::LibraryRedirect(pszPlainName);
    if (strFile.empty()) strFile = LibraryFileName(pszPlainName);
    return Faults::Reach<Call::LoadLibraryByName>(strFile);
}

void* FindSymbol(Handle hLibrary, const char* pszSymbol) {
    return IsOfKind(hLibrary, HandleRep::Kind::Library) ? Native::FindSymbol(hLibrary, pszSymbol) : nullptr;
}

void FreeLibrary(Handle hLibrary) {
    if (IsOfKind(hLibrary, HandleRep::Kind::Library)) Native::CloseHandle(hLibrary);
}

void ForgetLibrary(Handle hLibrary) {
    if (IsOfKind(hLibrary, HandleRep::Kind::Library)) Native::DropHandle(hLibrary);
}

void AtUnload(void (*pfnUnload)()) { Native::SetUnloadHandler(pfnUnload); }

}  // namespace QorPlatform
