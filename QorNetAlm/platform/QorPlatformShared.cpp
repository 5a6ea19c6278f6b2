/*
 * Keeps the state behind the test hooks, computes candidates for holder marks, and remembers per
 * thread which memory pages a probe found usable. The Test functions write the hooks and the Seams
 * getters read them, through atomics, or under a mutex for the library redirects. ProbeCallStart
 * comes first in a call: it forgets earlier probes, tests the caller's word and list and records
 * the list's pages. IsReadWritable and IsReadable then answer from those pages where they can and
 * probe afresh where they cannot.
 */
#include "QorPlatformShared.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace QorPlatform {
namespace {

constexpr int kCalls = static_cast<int>(Test::Call::Count);

// 0: no failure pending; n > 0: the nth next call of its kind fails.
std::atomic<uint32_t> g_aFailIn[kCalls] = {};

// Null means that no hook is set; each pointer is swapped on its own, with no lock.
std::atomic<Test::TextSink> g_pfnMessageBoxSink{nullptr};
std::atomic<Test::TextSink> g_pfnDebugOutputSink{nullptr};
std::atomic<Test::SleepHook> g_pfnSleepHook{nullptr};
std::atomic<Test::TickSource> g_pfnTickSource{nullptr};
std::atomic<Test::UtcMsSource> g_pfnUtcMsSource{nullptr};
std::atomic<Test::CalendarSource> g_pfnCalendarSource{nullptr};

// Plain arrays under a plain mutex: nothing here has a destructor that could run before a
// library is loaded for the last time, at a host's exit or at an unload.
struct Redirect {
    char szPlain[64];
    char szFile[256];
};
constexpr int kRedirects = 8;
std::mutex g_redirectMutex;
Redirect g_aRedirects[kRedirects] = {};

// The caller must hold g_redirectMutex for as long as it uses the returned pointer, which points
// into the table. An empty szPlain marks a free slot and is never a match.
Redirect* FindRedirect(const char* pszPlainName) {
    for (Redirect& r : g_aRedirects) {
        if (r.szPlain[0] != '\0' && std::strcmp(r.szPlain, pszPlainName) == 0) return &r;
    }
    return nullptr;
}

}  // namespace

namespace Seams {

// Counts down one per call: after FailNext(call, 2) the counter is 3, so two calls pass and the
// third, which takes it from 1 to 0, fails.
bool ShouldFail(Test::Call call) {
    std::atomic<uint32_t>& a = g_aFailIn[static_cast<int>(call)];
    uint32_t v = a.load(std::memory_order_relaxed);
    while (v > 0) {
        // A failed exchange reloads v, so concurrent callers each take their own count, only one
        // sees the 1, and the counter cannot go below 0.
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

// Returns a copy made under the lock, so a later change of the table cannot touch it.
std::string LibraryRedirect(const char* pszPlainName) {
    std::lock_guard<std::mutex> lock(g_redirectMutex);
    const Redirect* p = FindRedirect(pszPlainName);
    return p == nullptr ? std::string() : std::string(p->szFile);
}

}  // namespace Seams

namespace Test {

void FailNext(Call call, uint32_t nSkip) {
    g_aFailIn[static_cast<int>(call)].store(nSkip + 1);
}

// Clears item by item, so a call running meanwhile may find some hooks gone and others still set.
void Reset() {
    for (auto& a : g_aFailIn) a.store(0);
    g_pfnMessageBoxSink = nullptr;
    g_pfnDebugOutputSink = nullptr;
    g_pfnSleepHook = nullptr;
    g_pfnTickSource = nullptr;
    g_pfnUtcMsSource = nullptr;
    g_pfnCalendarSource = nullptr;
    std::lock_guard<std::mutex> lock(g_redirectMutex);
    for (Redirect& r : g_aRedirects) r = Redirect{};
}

void SetMessageBoxSink(TextSink pfnSink) { g_pfnMessageBoxSink = pfnSink; }
void SetDebugOutputSink(TextSink pfnSink) { g_pfnDebugOutputSink = pfnSink; }
void SetSleepHook(SleepHook pfnHook) { g_pfnSleepHook = pfnHook; }
void SetTickSource(TickSource pfnSource) { g_pfnTickSource = pfnSource; }
void SetUtcMillisecondsSource(UtcMsSource pfnSource) { g_pfnUtcMsSource = pfnSource; }
void SetCalendarSource(CalendarSource pfnSource) { g_pfnCalendarSource = pfnSource; }

void SetLibraryRedirect(const char* pszPlainName, const char* pszFileName) {
    // Using >= leaves room for the terminator: at most 63 and 255 characters, which the strcpy
    // calls below rely on.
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
        // A free slot is taken only when the name has no entry yet, so setting a name again
        // overwrites its file name.
        if (p == nullptr && r.szPlain[0] == '\0') p = &r;
    }
    // With all eight slots in use, a further name is dropped without notice.
    if (p == nullptr) return;
    std::strcpy(p->szPlain, pszPlainName);
    std::strcpy(p->szFile, pszFileName);
}

}  // namespace Test

namespace {
std::atomic<uint32_t> g_nHolderMarkRounds{0};
}  // namespace

uint32_t Detail::NextHolderMarkRound() { return g_nHolderMarkRounds.fetch_add(1); }

// The remainder keeps the mark within kHolderMarkMin and kHolderMarkMax. Before it is taken, tries
// 0, 1 and 2 add 0, 0x400000 and 0x800000 to the key; try 256 starts the next round of strides at
// key plus 1.
int32_t Detail::HolderMarkCandidate(uint32_t uKey, uint32_t uTry) {
    const uint32_t uSpan = static_cast<uint32_t>(kHolderMarkMax - kHolderMarkMin) + 1u;
    return kHolderMarkMin + static_cast<int32_t>((uKey + (uTry % 256u) * 0x400000u + uTry / 256u) % uSpan);
}

// Moved on only by the POSIX side's fork handler.
std::atomic<uint32_t> Detail::g_nForkGeneration{0};

// Initial-exec keeps each probe a plain load instead of a call into the dynamic loader.
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uProbedLo = 0;
// Both bounds at 0 remember nothing, since a non-empty range ends above 0.
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uProbedHi = 0;
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uReadLo = 0;
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uReadHi = 0;

namespace {

// Whole pages around [uLo, uHi).
void PagesOf(uintptr_t uLo, uintptr_t uHi, uintptr_t* puLo, uintptr_t* puHi) {
    // The masks need a page size that is a power of two. With 4096, [0x1FF8, 0x2008) widens to
    // [0x1000, 0x3000).
    const uintptr_t uPage = Detail::PageSize();
    *puLo = uLo & ~(uPage - 1);
    *puHi = (uHi + uPage - 1) & ~(uPage - 1);
}

}  // namespace

// Returns the verdict on the word alone, and a null word counts as good. A bad list shows only by
// not being remembered, so a later check probes it again.
bool ProbeCallStart(uint32_t* pdwWord, const void* pList, size_t nListBytes, bool bListWrite) {
    ForgetProbes();
    const uintptr_t uLo = reinterpret_cast<uintptr_t>(pList);
    // The last test turns away a list whose end wraps past the top of the address space.
    const bool bList = pList != nullptr && nListBytes > 0 && uLo + nListBytes > uLo;
    bool bWordGood = true;
    bool bListGood = false;
    if (pdwWord != nullptr && bList) {
        Detail::ProbeWordAndRange(pdwWord, sizeof *pdwWord, const_cast<void*>(pList), nListBytes, bListWrite,
                                  &bWordGood, &bListGood);
    } else if (pdwWord != nullptr) {
        bWordGood = Detail::ProbeUncached(pdwWord, sizeof *pdwWord, true);
    } else if (bList) {
        bListGood = Detail::ProbeUncached(const_cast<void*>(pList), nListBytes, bListWrite);
    }
    if (bListGood) {
        // Pages probed only for reading go into the read range, so that they never satisfy
        // IsReadWritable.
        PagesOf(uLo, uLo + nListBytes, bListWrite ? &Detail::t_uProbedLo : &Detail::t_uReadLo,
                bListWrite ? &Detail::t_uProbedHi : &Detail::t_uReadHi);
    }
    return bWordGood;
}

bool IsReadWritable(void* p, size_t nBytes) {
    if (p == nullptr) return false;
    if (nBytes == 0) return true;
    uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    uintptr_t uHi = uLo + nBytes;
    if (uHi < uLo) return false;
    // Trusts the earlier probe, so pages whose protection changed since then are not noticed here.
    if (uLo >= Detail::t_uProbedLo && uHi <= Detail::t_uProbedHi) return true;
    if (!Detail::ProbeUncached(p, nBytes, true)) return false;
    // Replaces the previous range instead of joining it: one writable range is remembered per
    // thread.
    PagesOf(uLo, uHi, &Detail::t_uProbedLo, &Detail::t_uProbedHi);
    return true;
}

bool IsReadable(const void* p, size_t nBytes) {
    if (p == nullptr) return false;
    if (nBytes == 0) return true;
    uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    uintptr_t uHi = uLo + nBytes;
    if (uHi < uLo) return false;
    if (uLo >= Detail::t_uProbedLo && uHi <= Detail::t_uProbedHi) return true;  // found writable, so readable too
    if (uLo >= Detail::t_uReadLo && uHi <= Detail::t_uReadHi) return true;
    // The result is not remembered, which leaves the list's range from ProbeCallStart in place.
    return Detail::ProbeUncached(const_cast<void*>(p), nBytes, false);
}

}  // namespace QorPlatform
