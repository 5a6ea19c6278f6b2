// POSIX run-time loading, and the watch that runs the unload handler when the module is
// unloaded while its process goes on.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace QorPlatform {

namespace {

// What dlopen said about its last failure.
std::string DlError() {
    const char* psz = dlerror();
    return psz != nullptr ? psz : "no reason given";
}

// The folder of a file's path; empty when it names none.
std::string DirectoryOf(const std::string& strPath) {
    std::string::size_type nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

std::string ExecutableDirectory() {
    char szPath[4096];
    ssize_t n = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0) return std::string();
    return DirectoryOf(std::string(szPath, static_cast<size_t>(n)));
}

std::string ModuleDirectory() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ExecutableDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return DirectoryOf(info.dli_fname);
}

}  // namespace

const char Native::kLibraryPrefix[] = "lib";
const char Native::kLibrarySuffix[] = ".so";
const bool Native::kVersionedLibraryNames = true;
const bool Native::kFreeInUnload = true;

Handle Native::LoadLibraryFile(const std::string& strFile, std::string* pstrWhy, bool* pbMissing) {
    Posix::ArmExitStampLate();
    void* pLibrary = nullptr;
    std::string strWhy;
    bool bFoundInFolder = false;
    // The executable's own folder first, as the Windows loader does, then the folder of the
    // module that holds this code (an installed library finds the data client installed beside
    // it). Neither depends on a run path, which dlopen ignores when a sanitizer's wrapper is
    // its caller.
    if (strFile.find('/') == std::string::npos) {
        std::string aDirs[2] = {ExecutableDirectory(), ModuleDirectory()};
        if (aDirs[1] == aDirs[0]) aDirs[1].clear();
        for (const std::string& strDir : aDirs) {
            if (strDir.empty() || pLibrary != nullptr) continue;
            std::string strLocal = strDir + "/" + strFile;
            if (access(strLocal.c_str(), F_OK) != 0) {
                strWhy += "not in " + strDir + "; ";
                continue;
            }
            bFoundInFolder = true;
            pLibrary = dlopen(strLocal.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (pLibrary == nullptr) strWhy += DlError() + "; ";
        }
    }
    if (pLibrary == nullptr) {
        pLibrary = dlopen(strFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr) {
            const std::string strSystem = DlError();
            strWhy += "the system's search (LD_LIBRARY_PATH, the run path, the system folders): " + strSystem;
            // The loader names the file it could not open: this one, not one it depends on.
            if (pbMissing != nullptr && !bFoundInFolder) {
                *pbMissing = strSystem.rfind(strFile + ": cannot open shared object file", 0) == 0;
            }
        }
    }
    if (pLibrary == nullptr) {
        *pstrWhy = strFile + ": " + strWhy;
        return nullptr;
    }
    Posix::Object* p = NewHandle<Posix::Object>(HandleRep::Kind::Library, [pLibrary] { dlclose(pLibrary); });
    if (p != nullptr) p->pLibrary = pLibrary;
    return p;
}

void* Native::FindSymbol(Handle hLibrary, const char* pszSymbol) {
    return dlsym(Posix::As(hLibrary)->pLibrary, pszSymbol);
}

namespace {

std::atomic<void (*)()> g_pfnUnload{nullptr};

// Runs the unload handler from this module's static destruction, unless the process is
// exiting. At exit every registered destructor runs, newest first, whatever module registered
// it; at dlclose only the module's own. So an entry registered for no module, right after this
// object, runs before it at exit and never at dlclose: it stamps a word, through a function of
// the C library that outlives this module, in memory that outlives it too (a page of its own,
// kept for the process's life: one per load of the module).
class UnloadWatch {
public:
    UnloadWatch() : m_ptExit(nullptr) {
        void* p = mmap(nullptr, sizeof(time_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) m_ptExit = static_cast<time_t*>(p);  // zero-filled
    }
    ~UnloadWatch() {
        if (m_ptExit == nullptr || *m_ptExit != 0) return;  // exiting, or unsure
        if (void (*pfn)() = g_pfnUnload.load()) pfn();
    }
    void ArmExitStamp() {
        if (m_ptExit == nullptr) return;
        auto pfnStamp = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&time));
        // Keyed to the page, which no module's unload names: only exit runs it. (Keyed to no
        // module at all, some runtimes would take it for an atexit entry and drop its argument.)
        if (abi::__cxa_atexit(pfnStamp, m_ptExit, m_ptExit) != 0) m_ptExit = nullptr;
    }
    UnloadWatch(const UnloadWatch&) = delete;
    UnloadWatch& operator=(const UnloadWatch&) = delete;

private:
    time_t* m_ptExit;
};

UnloadWatch g_unloadWatch;
// After g_unloadWatch's destructor is registered, so that it runs first at exit: enough for a
// module that is opened while the program runs.
[[maybe_unused]] const bool g_bExitStampArmed = (g_unloadWatch.ArmExitStamp(), true);
// A module the program was linked with is set up before the C library registers the exit step
// that finalises modules, so that step runs before any entry of the module's own set-up. The
// stamp is armed again when the module first takes hold of something, which is after it.
std::atomic<bool> g_bLateStampArmed{false};

}  // namespace

void Posix::ArmExitStampLate() {
    if (!g_bLateStampArmed.exchange(true)) g_unloadWatch.ArmExitStamp();
}

void Native::SetUnloadHandler(void (*pfnUnload)()) { g_pfnUnload.store(pfnUnload); }

}  // namespace QorPlatform
