// What the shared platform sources share among themselves: the calls a test can make fail, as
// one table, and the test hooks' state. The system sides never see it. Not part of the platform
// interface.
#ifndef QORNETALM_PLATFORM_QORPLATFORMSHARED_H
#define QORNETALM_PLATFORM_QORPLATFORMSHARED_H

#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/platform/QorPlatformNative.h"

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#ifndef QORNETALM_TEST_HOOKS
#error "QORNETALM_TEST_HOOKS: 1 for the build with test hooks, 0 for the one host programs link"
#endif

namespace QorPlatform {

inline bool IsOfKind(Handle h, HandleRep::Kind eKind) { return h != nullptr && h->eKind == eKind; }

namespace Faults {

// A call that a test can make fail: the QorTest::Call that names it, that name as text (for a
// reader and a debugger; the dispatch goes by the Call), the primitive it reaches and what it
// answers when made to fail (what it answers when the system refuses it).
template <typename Primitive, typename Result>
struct Row {
    QorTest::Call eCall;
    const char* pszName;
    Primitive pfnPrimitive;
    Result failed;
};
template <typename Primitive, typename Result>
Row(QorTest::Call, const char*, Primitive, Result) -> Row<Primitive, Result>;

// One row per QorTest::Call, in its order. A new failable call is a QorTest::Call and a row here;
// its public function reaches the primitive through Reach.
inline constexpr std::tuple kTable{
    Row{QorTest::Call::CreateSection, "CreateSection", &Native::CreateSection, Handle{}},
    Row{QorTest::Call::OpenSection, "OpenSection", &Native::OpenSection, Handle{}},
    Row{QorTest::Call::MapSection, "MapSection", &Native::MapSection, static_cast<void*>(nullptr)},
    Row{QorTest::Call::CreatePresenceEvent, "CreatePresenceEvent", &Native::CreatePresenceEvent, Handle{}},
    Row{QorTest::Call::OpenPresenceEvent, "OpenPresenceEvent", &Native::OpenPresenceEvent, Handle{}},
    Row{QorTest::Call::WaitEvent, "WaitEvent", &Native::WaitEvent, WaitResult::Failed},
    Row{QorTest::Call::LoadLibraryByName, "LoadLibraryByName", &Native::LoadLibraryFile, Handle{}},
    Row{QorTest::Call::OpenLogFile, "OpenLogFile", &Native::OpenLogFile, Handle{}},
};
constexpr size_t kCalls = std::tuple_size_v<decltype(kTable)>;
static_assert(kCalls == static_cast<size_t>(QorTest::Call::Count), "one row per QorTest::Call");

template <size_t... I>
constexpr bool InCallOrder(std::index_sequence<I...>) {
    return ((static_cast<size_t>(std::get<I>(kTable).eCall) == I) && ...);
}
static_assert(InCallOrder(std::make_index_sequence<kCalls>{}), "rows in the order of QorTest::Call");

// true when a test asked this call to fail now (QorTest::FailNext): counts the call down.
#if QORNETALM_TEST_HOOKS
bool ShouldFail(QorTest::Call eCall);
#else
inline bool ShouldFail(QorTest::Call) { return false; }
#endif

// The call of eCall's row: its primitive, or its failure when a test asked for one.
template <QorTest::Call eCall, typename... Args>
auto Reach(Args&&... args) {
    constexpr const auto& row = std::get<static_cast<size_t>(eCall)>(kTable);
    if (ShouldFail(eCall)) return row.failed;
    return row.pfnPrimitive(std::forward<Args>(args)...);
}

}  // namespace Faults

// The hooks in place. The build for host programs has none (QORNETALM_TEST_HOOKS 0): it answers
// as if no test had set any, and QorPlatformSeams.cpp is not part of it.
namespace Seams {

#if QORNETALM_TEST_HOOKS
QorTest::TextSink MessageBoxSink();
QorTest::TextSink DebugOutputSink();
QorTest::SleepHook SleepHook();
QorTest::TickSource TickSource();
QorTest::UtcMsSource UtcMsSource();
QorTest::CalendarSource CalendarSource();
QorTest::ClaimHook HolderMarkClaimHook();
// The file name to load for a plain library name, or empty when not redirected.
std::string LibraryRedirect(const char* pszPlainName);
#else
inline QorTest::TextSink MessageBoxSink() { return nullptr; }
inline QorTest::TextSink DebugOutputSink() { return nullptr; }
inline QorTest::SleepHook SleepHook() { return nullptr; }
inline QorTest::TickSource TickSource() { return nullptr; }
inline QorTest::UtcMsSource UtcMsSource() { return nullptr; }
inline QorTest::CalendarSource CalendarSource() { return nullptr; }
inline QorTest::ClaimHook HolderMarkClaimHook() { return nullptr; }
inline std::string LibraryRedirect(const char*) { return std::string(); }
#endif

}  // namespace Seams
}  // namespace QorPlatform

#endif
