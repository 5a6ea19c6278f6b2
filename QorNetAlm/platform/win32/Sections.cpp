// Win32 sections: file mappings of the paging file; a handle's mark is an event this process
// makes anew under "<section>.h<mark>".
#include "QorNetAlm/platform/win32/NativeObject.h"

#include <cstdio>

namespace QorPlatform {

using Win32::As;

namespace {

std::string MarkName(const std::string& strSection, int32_t lMark) {
    char szMark[16];
    std::snprintf(szMark, sizeof szMark, ".h%08lx", static_cast<unsigned long>(lMark));
    return strSection + szMark;
}

}  // namespace

Handle Native::CreateSection(const char* pszName, uint32_t dwSize, bool* pbExisted) {
    // Backed by the paging file, committed at creation; an existing section is returned as is.
    HANDLE h = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, dwSize, pszName);
    if (h == nullptr) {
        Win32::ReportRefused(pszName, true);
        return nullptr;
    }
    if (pbExisted != nullptr) *pbExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
    return Win32::Named(Win32::Wrap(HandleRep::Kind::Section, h), pszName);
}

Handle Native::OpenSection(const char* pszName) {
    return Win32::Opened(HandleRep::Kind::Section, ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, pszName), pszName);
}

Handle Native::OpenSectionReadOnly(const char* pszName) {
    return Win32::Opened(HandleRep::Kind::Section, ::OpenFileMappingA(FILE_MAP_READ, FALSE, pszName), pszName);
}

// A section lives only while some handle holds it: one that can be looked at is held.
bool Native::SectionHeldByOthers(Handle) { return true; }

// Process ids are multiples of 4.
uint32_t Native::HolderMarkKey() { return static_cast<uint32_t>(::GetCurrentProcessId()) >> 2; }

int Native::TryHolderMark(Handle hSection, int32_t lMark) {
    Win32::Object* p = As(hSection);
    try {
        HANDLE h = ::CreateEventA(nullptr, TRUE, FALSE, MarkName(p->strName, lMark).c_str());
        if (h == nullptr) return -1;
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(h);
            return 0;
        }
        p->hMarker = h;
        return 1;
    } catch (...) {
        return -1;
    }
}

// The gone holder's event made anew by this process: while it exists, TryHolderMark finds the
// mark taken.
int Native::ClaimHolderMark(Handle hSection, int32_t lMark, void** pClaim) {
    *pClaim = nullptr;
    try {
        HANDLE h = ::CreateEventA(nullptr, TRUE, FALSE, MarkName(As(hSection)->strName, lMark).c_str());
        if (h == nullptr) return 0;
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(h);
            return 0;
        }
        *pClaim = h;
        return 1;
    } catch (...) {
        return 0;
    }
}

void Native::ReleaseHolderMarkClaim(Handle, int32_t, void* pClaim) { ::CloseHandle(static_cast<HANDLE>(pClaim)); }

void* Native::MapSection(Handle hSection, uint32_t* pdwSize, bool bWrite) {
    void* pView = ::MapViewOfFile(As(hSection)->hObject, bWrite ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ, 0, 0, 0);
    if (pView == nullptr) return nullptr;
    if (pdwSize != nullptr) {
        // The view covers the section rounded up to whole pages.
        MEMORY_BASIC_INFORMATION mbi;
        SIZE_T n = ::VirtualQuery(pView, &mbi, sizeof mbi);
        *pdwSize = n == sizeof mbi ? static_cast<uint32_t>(mbi.RegionSize) : 0;
    }
    return pView;
}

bool Native::UnmapSection(const void* pView) { return ::UnmapViewOfFile(pView) != FALSE; }

HolderState Native::SectionHolderState(Handle hSection, int32_t lMark) {
    try {
        return Win32::NamedEventExists(MarkName(As(hSection)->strName, lMark)) ? HolderState::Alive
                                                                                : HolderState::Gone;
    } catch (...) {
        return HolderState::Alive;
    }
}

}  // namespace QorPlatform
