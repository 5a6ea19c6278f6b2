#include "QorPlatformShared.h"

#include <atomic>
#include <map>
#include <mutex>

namespace QorPlatform {
namespace {

constexpr int kCalls = static_cast<int>(Test::Call::Count);

// 0: no failure pending; n > 0: the nth next call of its kind fails.
std::atomic<uint32_t> g_aFailIn[kCalls] = {};

std::atomic<Test::TextSink> g_pfnMessageBoxSink{nullptr};
std::atomic<Test::TextSink> g_pfnDebugOutputSink{nullptr};
std::atomic<Test::SleepHook> g_pfnSleepHook{nullptr};
std::atomic<Test::TickSource> g_pfnTickSource{nullptr};
std::atomic<Test::UtcMsSource> g_pfnUtcMsSource{nullptr};
std::atomic<Test::CalendarSource> g_pfnCalendarSource{nullptr};

// Never destroyed: a library may be loaded while the host exits, after this file's statics
// would be gone.
std::mutex g_redirectMutex;
std::mutex& RedirectMutex() { return g_redirectMutex; }
std::map<std::string, std::string>& Redirects() {
    static std::map<std::string, std::string>* const pm = new std::map<std::string, std::string>;
    return *pm;
}

}  // namespace

namespace Seams {

bool ShouldFail(Test::Call call) {
    std::atomic<uint32_t>& a = g_aFailIn[static_cast<int>(call)];
    uint32_t v = a.load(std::memory_order_relaxed);
    while (v > 0) {
        if (a.compare_exchange_weak(v, v - 1)) return v == 1;
    }
    return false;
}

Test::TextSink MessageBoxSink() { return g_pfnMessageBoxSink.load(); }
Test::TextSink DebugOutputSink() { return g_pfnDebugOutputSink.load(); }
Test::SleepHook SleepHook() { return g_pfnSleepHook.load(); }
Test::TickSource TickSource() { return g_pfnTickSource.load(); }
Test::UtcMsSource UtcMsSource() { return g_pfnUtcMsSource.load(); }
Test::CalendarSource CalendarSource() { return g_pfnCalendarSource.load(); }

std::string LibraryRedirect(const char* pszPlainName) {
    std::lock_guard<std::mutex> lock(RedirectMutex());
    auto it = Redirects().find(pszPlainName);
    return it == Redirects().end() ? std::string() : it->second;
}

}  // namespace Seams

namespace Test {

void FailNext(Call call, uint32_t nSkip) {
    g_aFailIn[static_cast<int>(call)].store(nSkip + 1);
}

void Reset() {
    for (auto& a : g_aFailIn) a.store(0);
    g_pfnMessageBoxSink = nullptr;
    g_pfnDebugOutputSink = nullptr;
    g_pfnSleepHook = nullptr;
    g_pfnTickSource = nullptr;
    g_pfnUtcMsSource = nullptr;
    g_pfnCalendarSource = nullptr;
    std::lock_guard<std::mutex> lock(RedirectMutex());
    Redirects().clear();
}

void SetMessageBoxSink(TextSink pfnSink) { g_pfnMessageBoxSink = pfnSink; }
void SetDebugOutputSink(TextSink pfnSink) { g_pfnDebugOutputSink = pfnSink; }
void SetSleepHook(SleepHook pfnHook) { g_pfnSleepHook = pfnHook; }
void SetTickSource(TickSource pfnSource) { g_pfnTickSource = pfnSource; }
void SetUtcMillisecondsSource(UtcMsSource pfnSource) { g_pfnUtcMsSource = pfnSource; }
void SetCalendarSource(CalendarSource pfnSource) { g_pfnCalendarSource = pfnSource; }

void SetLibraryRedirect(const char* pszPlainName, const char* pszFileName) {
    std::lock_guard<std::mutex> lock(RedirectMutex());
    if (pszFileName == nullptr) {
        Redirects().erase(pszPlainName);
    } else {
        Redirects()[pszPlainName] = pszFileName;
    }
}

}  // namespace Test

// Initial-exec keeps each probe a plain load instead of a call into the dynamic loader.
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uProbedLo = 0;
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uProbedHi = 0;

bool IsReadWritable(void* p, size_t nBytes) {
    if (p == nullptr) return false;
    if (nBytes == 0) return true;
    uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    uintptr_t uHi = uLo + nBytes;
    if (uHi < uLo) return false;
    if (uLo >= Detail::t_uProbedLo && uHi <= Detail::t_uProbedHi) return true;
    if (!Detail::ProbeUncached(p, nBytes, true)) return false;
    uintptr_t uPage = Detail::PageSize();
    Detail::t_uProbedLo = uLo & ~(uPage - 1);
    Detail::t_uProbedHi = (uHi + uPage - 1) & ~(uPage - 1);
    return true;
}

bool IsReadable(const void* p, size_t nBytes) {
    if (p == nullptr) return false;
    if (nBytes == 0) return true;
    uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    uintptr_t uHi = uLo + nBytes;
    if (uHi < uLo) return false;
    if (uLo >= Detail::t_uProbedLo && uHi <= Detail::t_uProbedHi) return true;  // found writable, so readable too
    return Detail::ProbeUncached(const_cast<void*>(p), nBytes, false);
}

}  // namespace QorPlatform
