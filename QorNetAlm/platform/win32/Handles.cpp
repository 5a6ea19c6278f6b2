// The Win32 side's handles: their life and the closing of every kind.
#include "QorNetAlm/platform/win32/NativeObject.h"

#include <atomic>

namespace QorPlatform {

// Never moved: Windows has no fork().
std::atomic<uint32_t> Detail::g_nForkGeneration{0};

Win32::Object* Win32::Wrap(HandleRep::Kind eKind, HANDLE hObject) {
    Object* p = NewHandle<Object>(eKind, [hObject] { ::CloseHandle(hObject); });
    if (p != nullptr) p->hObject = hObject;
    return p;
}

// Takes over p: if copying the name throws, p is closed and null returned, so the caller has
// nothing to release. Null passes through, which lets the result of Wrap be handed in unchecked.
Win32::Object* Win32::Named(Object* p, const char* pszName) {
    if (p == nullptr) return nullptr;
    try {
        p->strName = pszName;
        return p;
    } catch (...) {
    }
    Native::CloseHandle(p);
    return nullptr;
}

Win32::Object* Win32::Opened(HandleRep::Kind eKind, HANDLE hObject, const char* pszName) {
    // Suits calls that report failure with null, as OpenEventA does.
    return hObject == nullptr ? nullptr : Named(Wrap(eKind, hObject), pszName);
}

void Native::CloseHandle(Handle h) {
    Win32::Object* p = Win32::As(h);
    if (p->eKind == HandleRep::Kind::Library) {
        if (p->hModule != nullptr) ::FreeLibrary(p->hModule);
    } else if (p->hObject != nullptr) {
        ::CloseHandle(p->hObject);
    }
    // For a presence event's creator this lets go of the ".host" marker.
    if (p->hMarker != nullptr) ::CloseHandle(p->hMarker);
    delete p;
}

// Frees the object without the closing calls made in CloseHandle.
void Native::DropHandle(Handle h) { delete Win32::As(h); }

std::string Win32::SystemText(DWORD dwError) {
    char szText[512] = "";
    // Inserts are left as they stand because no arguments are passed. Failure returns 0, which
    // gives an empty string.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                                     szText, sizeof szText, nullptr);
    std::string strText(szText, n);
    // System messages usually end in a line break, which would split the caller's sentence.
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' ')) {
        strText.pop_back();
    }
    return strText;
}

}  // namespace QorPlatform
