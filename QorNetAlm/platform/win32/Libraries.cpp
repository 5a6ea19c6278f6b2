// Win32 run-time loading, and the module's unload: DllMain runs the unload handler.
#include "QorNetAlm/platform/win32/NativeObject.h"

#include <atomic>

namespace QorPlatform {

const char Native::kLibraryPrefix[] = "";
const char Native::kLibrarySuffix[] = ".dll";
const bool Native::kVersionedLibraryNames = false;
const bool Native::kFreeInUnload = false;

Handle Native::LoadLibraryFile(const std::string& strFile, std::string* pstrWhy, bool* pbMissing) {
    HMODULE hModule = ::LoadLibraryA(strFile.c_str());
    if (hModule == nullptr) {
        const DWORD dwError = ::GetLastError();
        // The code a missing dependency gives too: Windows names carry no version to fall
        // back from, so nothing here needs the two told apart.
        if (pbMissing != nullptr) *pbMissing = dwError == ERROR_MOD_NOT_FOUND;
        const std::string strText = Win32::SystemText(dwError);
        // The system looks in the program's folder first, then in its own folders, the current
        // folder and PATH.
        char szProgram[MAX_PATH] = "";
        const DWORD nProgram = ::GetModuleFileNameA(nullptr, szProgram, sizeof szProgram);
        std::string strFolder(szProgram, nProgram < sizeof szProgram ? nProgram : 0);
        strFolder.erase(strFolder.find_last_of("\\/") == std::string::npos ? 0 : strFolder.find_last_of("\\/"));
        *pstrWhy = strFile + " (looked for in " + (strFolder.empty() ? "the program's folder" : strFolder) +
                   ", the system folders, the current folder and PATH): " +
                   (strText.empty() ? std::string("the system gives no text") : strText) + " (error " +
                   std::to_string(dwError) + ")";
        return nullptr;
    }
    Win32::Object* p = NewHandle<Win32::Object>(HandleRep::Kind::Library, [hModule] { ::FreeLibrary(hModule); });
    if (p != nullptr) p->hModule = hModule;
    return p;
}

void* Native::FindSymbol(Handle hLibrary, const char* pszSymbol) {
    return reinterpret_cast<void*>(::GetProcAddress(Win32::As(hLibrary)->hModule, pszSymbol));
}

namespace {
std::atomic<void (*)()> g_pfnUnload{nullptr};
}  // namespace

void Native::SetUnloadHandler(void (*pfnUnload)()) { g_pfnUnload.store(pfnUnload); }

}  // namespace QorPlatform

// FreeLibrary passes no reserved pointer; process exit does, after every other thread has
// gone, and then only the system may release anything: this module calls no other then.
// Runs before the runtime's static destructors.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID pReserved) {
    if (dwReason == DLL_PROCESS_DETACH && pReserved == nullptr) {
        if (void (*pfn)() = QorPlatform::g_pfnUnload.load()) pfn();
    }
    return TRUE;
}
