// The test seams of QorPlatform.h: which calls fail next, and the hooks and sinks in place.
#include "QorNetAlm/platform/QorPlatformShared.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace QorPlatform {
namespace {

// By the rows of Faults::kTable. 0: no failure pending; n > 0: the nth next call of its kind
// fails.
std::atomic<uint32_t> g_aFailIn[Faults::kCalls] = {};

std::atomic<QorTest::TextSink> g_pfnMessageBoxSink{nullptr};
std::atomic<QorTest::TextSink> g_pfnDebugOutputSink{nullptr};
std::atomic<QorTest::SleepHook> g_pfnSleepHook{nullptr};
std::atomic<QorTest::TickSource> g_pfnTickSource{nullptr};
std::atomic<QorTest::UtcMsSource> g_pfnUtcMsSource{nullptr};
std::atomic<QorTest::CalendarSource> g_pfnCalendarSource{nullptr};
std::atomic<QorTest::ClaimHook> g_pfnClaimHook{nullptr};

// Plain arrays under a plain mutex: nothing here has a destructor that could run before a
// library is loaded for the last time, at a host's exit or at an unload.
struct Redirect {
    char szPlain[64];
    char szFile[256];
};
constexpr int kRedirects = 8;
std::mutex g_redirectMutex;
Redirect g_aRedirects[kRedirects] = {};

Redirect* FindRedirect(const char* pszPlainName) {
    for (Redirect& r : g_aRedirects) {
        if (r.szPlain[0] != '\0' && std::strcmp(r.szPlain, pszPlainName) == 0) return &r;
    }
    return nullptr;
}

}  // namespace

bool Faults::ShouldFail(QorTest::Call call) {
    std::atomic<uint32_t>& a = g_aFailIn[static_cast<int>(call)];
    uint32_t v = a.load(std::memory_order_relaxed);
    while (v > 0) {
        if (a.compare_exchange_weak(v, v - 1)) return v == 1;
    }
    return false;
}

namespace Seams {

QorTest::TextSink MessageBoxSink() { return g_pfnMessageBoxSink.load(); }
QorTest::TextSink DebugOutputSink() { return g_pfnDebugOutputSink.load(); }
QorTest::SleepHook SleepHook() { return g_pfnSleepHook.load(); }
QorTest::TickSource TickSource() { return g_pfnTickSource.load(); }
QorTest::UtcMsSource UtcMsSource() { return g_pfnUtcMsSource.load(); }
QorTest::CalendarSource CalendarSource() { return g_pfnCalendarSource.load(); }
QorTest::ClaimHook HolderMarkClaimHook() { return g_pfnClaimHook.load(); }

std::string LibraryRedirect(const char* pszPlainName) {
    std::lock_guard<std::mutex> lock(g_redirectMutex);
    const Redirect* p = FindRedirect(pszPlainName);
    return p == nullptr ? std::string() : std::string(p->szFile);
}

}  // namespace Seams
}  // namespace QorPlatform

namespace QorTest {
using namespace QorPlatform;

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
    g_pfnClaimHook = nullptr;
    std::lock_guard<std::mutex> lock(g_redirectMutex);
    for (Redirect& r : g_aRedirects) r = Redirect{};
}

void SetMessageBoxSink(TextSink pfnSink) { g_pfnMessageBoxSink = pfnSink; }
void SetDebugOutputSink(TextSink pfnSink) { g_pfnDebugOutputSink = pfnSink; }
void SetSleepHook(SleepHook pfnHook) { g_pfnSleepHook = pfnHook; }
void SetTickSource(TickSource pfnSource) { g_pfnTickSource = pfnSource; }
void SetUtcMillisecondsSource(UtcMsSource pfnSource) { g_pfnUtcMsSource = pfnSource; }
void SetCalendarSource(CalendarSource pfnSource) { g_pfnCalendarSource = pfnSource; }
void SetHolderMarkClaimHook(ClaimHook pfnHook) { g_pfnClaimHook = pfnHook; }

void SetLibraryRedirect(const char* pszPlainName, const char* pszFileName) {
    if (pszPlainName == nullptr || std::strlen(pszPlainName) >= sizeof Redirect::szPlain ||
        (pszFileName != nullptr && std::strlen(pszFileName) >= sizeof Redirect::szFile)) {
        return;  // a test's own mistake: no redirect
    }
    std::lock_guard<std::mutex> lock(g_redirectMutex);
    Redirect* p = FindRedirect(pszPlainName);
    if (pszFileName == nullptr) {
        if (p != nullptr) *p = Redirect{};
        return;
    }
    for (Redirect& r : g_aRedirects) {
        if (p == nullptr && r.szPlain[0] == '\0') p = &r;
    }
    if (p == nullptr) return;
    std::strcpy(p->szPlain, pszPlainName);
    std::strcpy(p->szFile, pszFileName);
}

}  // namespace QorTest
