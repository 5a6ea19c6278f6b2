// Win32 run-time loading, and the module's unload: DllMain runs the unload handler.
#include "QorNetAlm/platform/win32/NativeObject.h"

#include <atomic>

namespace QorPlatform {

const char Native::kLibraryPrefix[] = "";
const char Native::kLibrarySuffix[] = ".dll";

Handle Native::LoadLibraryFile(const std::string& strFile) {
    HMODULE hModule = ::LoadLibraryA(strFile.c_str());
    if (hModule == nullptr) return nullptr;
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
