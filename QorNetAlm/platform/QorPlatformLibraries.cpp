// Run-time loading and the module's unload, once for every system.
#include "QorNetAlm/platform/QorPlatformShared.h"

#include <cstdio>

namespace QorPlatform {

using QorTest::Call;

namespace {

// Per thread, as dlerror and GetLastError are; a plain array, so that nothing here has a
// destructor that a host's exit or an unload could still reach.
thread_local constinit char t_szLoadError[1024] = "";

void KeepLoadError(const std::string& strWhy) {
    std::snprintf(t_szLoadError, sizeof t_szLoadError, "%s", strWhy.c_str());
}

}  // namespace

std::string LibraryFileName(const char* pszPlainName) {
    if (pszPlainName == nullptr) return std::string();
    return Native::kLibraryPrefix + std::string(pszPlainName) + Native::kLibrarySuffix;
}

namespace {

// Where there is a version, the versioned file is the one call the seams see: a load made to
// fail tries no other file. The plain file follows only where the versioned one is found
// nowhere, so that the error when neither is there names the plain file, as without a version.
Handle LoadNamed(const char* pszPlainName, const char* pszVersion) {
    if (pszPlainName == nullptr) return nullptr;
    std::string strFile = Seams::LibraryRedirect(pszPlainName);
    std::string strFirst = strFile;
    if (strFile.empty()) {
        strFile = LibraryFileName(pszPlainName);
        const bool bVersioned = Native::kVersionedLibraryNames && pszVersion != nullptr && *pszVersion != '\0';
        strFirst = bVersioned ? strFile + "." + pszVersion : strFile;
    }
    std::string strWhy;
    bool bMissing = false;
    Handle hLibrary = Faults::Reach<Call::LoadLibraryByName>(strFirst, &strWhy, &bMissing);
    if (hLibrary == nullptr && bMissing && strFirst != strFile) {
        strWhy.clear();
        hLibrary = Native::LoadLibraryFile(strFile, &strWhy, nullptr);
    }
    if (hLibrary == nullptr && strWhy.empty()) strWhy = strFile + ": the load was made to fail (test seam)";
    KeepLoadError(hLibrary == nullptr ? strWhy : std::string());
    return hLibrary;
}

}  // namespace

Handle LoadLibraryByName(const char* pszPlainName) { return LoadNamed(pszPlainName, nullptr); }

Handle LoadLibraryByVersion(const char* pszPlainName, const char* pszVersion) {
    return LoadNamed(pszPlainName, pszVersion);
}

std::string LastLoadError() { return t_szLoadError; }

void* FindSymbol(Handle hLibrary, const char* pszSymbol) {
    return IsOfKind(hLibrary, HandleRep::Kind::Library) ? Native::FindSymbol(hLibrary, pszSymbol) : nullptr;
}

void FreeLibrary(Handle hLibrary) {
    if (IsOfKind(hLibrary, HandleRep::Kind::Library)) Native::CloseHandle(hLibrary);
}

void ForgetLibrary(Handle hLibrary) {
    if (IsOfKind(hLibrary, HandleRep::Kind::Library)) Native::DropHandle(hLibrary);
}

void ReleaseLibraryInUnload(Handle hLibrary) {
    if (Native::kFreeInUnload) {
        FreeLibrary(hLibrary);
    } else {
        ForgetLibrary(hLibrary);
    }
}

void AtUnload(void (*pfnUnload)()) { Native::SetUnloadHandler(pfnUnload); }

}  // namespace QorPlatform
