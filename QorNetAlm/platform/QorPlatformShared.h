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

namespace QorPlatform {

inline bool IsOfKind(Handle h, HandleRep::Kind eKind) { return h != nullptr && h->eKind == eKind; }

namespace Faults {

// A call that a test can make fail: the Test::Call that names it, that name as text (for a
// reader and a debugger; the dispatch goes by the Call), the primitive it reaches and what it
// answers when made to fail (what it answers when the system refuses it).
template <typename Primitive, typename Result>
struct Row {
    Test::Call eCall;
    const char* pszName;
    Primitive pfnPrimitive;
    Result failed;
};
template <typename Primitive, typename Result>
Row(Test::Call, const char*, Primitive, Result) -> Row<Primitive, Result>;

// One row per Test::Call, in its order. A new failable call is a Test::Call and a row here;
// its public function reaches the primitive through Reach.
inline constexpr std::tuple kTable{
    Row{Test::Call::CreateSection, "CreateSection", &Native::CreateSection, Handle{}},
    Row{Test::Call::OpenSection, "OpenSection", &Native::OpenSection, Handle{}},
    Row{Test::Call::MapSection, "MapSection", &Native::MapSection, static_cast<void*>(nullptr)},
    Row{Test::Call::CreatePresenceEvent, "CreatePresenceEvent", &Native::CreatePresenceEvent, Handle{}},
    Row{Test::Call::OpenPresenceEvent, "OpenPresenceEvent", &Native::OpenPresenceEvent, Handle{}},
    Row{Test::Call::WaitEvent, "WaitEvent", &Native::WaitEvent, WaitResult::Failed},
    Row{Test::Call::LoadLibraryByName, "LoadLibraryByName", &Native::LoadLibraryFile, Handle{}},
    Row{Test::Call::OpenLogFile, "OpenLogFile", &Native::OpenLogFile, Handle{}},
};
constexpr size_t kCalls = std::tuple_size_v<decltype(kTable)>;
static_assert(kCalls == static_cast<size_t>(Test::Call::Count), "one row per Test::Call");

template <size_t... I>
constexpr bool InCallOrder(std::index_sequence<I...>) {
    return ((static_cast<size_t>(std::get<I>(kTable).eCall) == I) && ...);
}
static_assert(InCallOrder(std::make_index_sequence<kCalls>{}), "rows in the order of Test::Call");

// true when a test asked this call to fail now (Test::FailNext): counts the call down.
bool ShouldFail(Test::Call eCall);

// The call of eCall's row: its primitive, or its failure when a test asked for one.
template <Test::Call eCall, typename... Args>
auto Reach(Args&&... args) {
    constexpr const auto& row = std::get<static_cast<size_t>(eCall)>(kTable);
    if (ShouldFail(eCall)) return row.failed;
    return row.pfnPrimitive(std::forward<Args>(args)...);
}

}  // namespace Faults

namespace Seams {

Test::TextSink MessageBoxSink();
Test::TextSink DebugOutputSink();
Test::SleepHook SleepHook();
Test::TickSource TickSource();
Test::UtcMsSource UtcMsSource();
Test::CalendarSource CalendarSource();
// The file name to load for a plain library name, or empty when not redirected.
std::string LibraryRedirect(const char* pszPlainName);

}  // namespace Seams
}  // namespace QorPlatform

#endif
