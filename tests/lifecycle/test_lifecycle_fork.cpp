// Hosts that fork while a side is initialised (this test process is the host: the library's
// code is linked into it). The fork child's copy of an endpoint holds nothing: before an Init
// of its own every call answers -101, and its Close, or its exit without Close, leaves the
// parent's objects and holds alone. After an Init of its own the child works. The parent goes
// on as if nothing happened: new operator processes reach its real-time side, and its
// operator side reaches a real-time host that restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/qornetalm.h"
#include "lifecycle_test_support.h"
#include "support/MappedSection.h"

using namespace Lifecycle;

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

enum class ChildAction { Close, ExitWithoutClose, NewInit };
struct ForkCase {
    const char* pszName;
    ChildAction eAction;
};
void PrintTo(const ForkCase& c, std::ostream* pOut) { *pOut << c.pszName; }
const ForkCase kForkCases[] = {
    {"CloseInChild", ChildAction::Close},
    {"ExitWithoutClose", ChildAction::ExitWithoutClose},
    {"NewInitInChild", ChildAction::NewInit},
};
std::string CaseName(const ::testing::TestParamInfo<ForkCase>& info) { return info.param.pszName; }

// The fork child's checks: its exit code names the first that failed (10 + its number).
class CChildChecks {
public:
    void Expect(bool bOk, const char* pszWhat) {
        ++m_nStep;
        if (!bOk && m_nFailed == 0) {
            m_nFailed = 10 + m_nStep;
            std::fprintf(stderr, "fork child: check %d failed: %s\n", m_nStep, pszWhat);
        }
    }
    int Result() const { return m_nFailed; }

private:
    int m_nStep = 0;
    int m_nFailed = 0;
};

// Runs fnChild in a fork child that then ends with exit() and its result; how the child
// ended (128 + n: signal n), or -1 when it did not end in time.
int RunInForkChild(const std::function<int()>& fnChild) {
    std::fflush(nullptr);  // the child's exit must not write the parent's buffered output again
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) std::exit(fnChild());
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int nStatus = 0;
        const pid_t r = waitpid(pid, &nStatus, WNOHANG);
        if (r == pid) return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        if (r < 0 || std::chrono::steady_clock::now() > tEnd) {
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool StartOperatorHere() {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (InitOPNetAlm() != 1) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class LifecycleFork : public ::testing::TestWithParam<ForkCase> {
protected:
    void TearDown() override {
        CloseOPNetAlm();
        CloseRTNetAlm();
    }
};

// ---- Real-time side -------------------------------------------------------------------------

class LifecycleForkRt : public LifecycleFork {};

TEST_P(LifecycleForkRt, ChildLeavesTheParentsRealTimeSideAlone) {
    const ChildAction eAction = GetParam().eAction;
    ASSERT_EQ(1, InitRTNetAlm());
    // Records waiting in the parent's queue, which the child's inherited side must not take. A
    // child with an Init of its own is a second real-time host of the same names: what it
    // does with waiting records is not the fork's business, so nothing waits then.
    const uint32_t nWaiting = eAction == ChildAction::NewInit ? 0 : 2;
    if (nWaiting > 0) {
        ASSERT_EQ(kChildOk, PublishFromNewProcess(78, nWaiting));
    }

    const int nChild = RunInForkChild([eAction] {
        CChildChecks checks;
        NetAlmItem list[8];
        uint32_t dwReSize = kUntouched;
        checks.Expect(GetNetAlmList(list, sizeof list, &dwReSize, 0) == -101, "inherited GetNetAlmList is -101");
        checks.Expect(dwReSize == kUntouched, "inherited GetNetAlmList leaves dwReSize");
        if (eAction == ChildAction::Close) CloseRTNetAlm();
        if (eAction == ChildAction::NewInit) {
            checks.Expect(InitRTNetAlm() == 1, "InitRTNetAlm in the child is 1");
            checks.Expect(GetNetAlmList(list, 0, &dwReSize, 0) == 0, "the child's own side answers");
            CloseRTNetAlm();
        }
        return checks.Result();
    });
    EXPECT_EQ(0, nChild) << "the fork child (10 + n: its check n failed; 128 + n: signal n)";

    uint32_t dwReSize = kUntouched;
    NetAlmItem list[16];
    EXPECT_EQ(0, GetNetAlmList(list, 0, &dwReSize, 0)) << "the parent's side is still initialised";
    EXPECT_EQ(kChildOk, PublishFromNewProcess(79, 3)) << "a new operator host could not Init and publish";
    std::vector<NetAlmItem> got;
    for (int n; (n = GetNetAlmList(list, sizeof list, &dwReSize, 0)) > 0;) got.insert(got.end(), list, list + n / 16);
    std::vector<NetAlmItem> expect = Records(78, 0, nWaiting);
    const std::vector<NetAlmItem> later = Records(79, 0, 3);
    expect.insert(expect.end(), later.begin(), later.end());
    EXPECT_TRUE(SameRecords(expect, got)) << "what the parent drained";
}

INSTANTIATE_TEST_SUITE_P(Children, LifecycleForkRt, ::testing::ValuesIn(kForkCases), CaseName);

// ---- Operator side --------------------------------------------------------------------------

class LifecycleForkOp : public LifecycleFork {};

TEST_P(LifecycleForkOp, ChildLeavesTheParentsHoldAndTheParentReachesARestartedRealTimeHost) {
    const ChildAction eAction = GetParam().eAction;
    CServingRt rt1;
    ASSERT_TRUE(rt1.Start());
    ASSERT_TRUE(StartOperatorHere());
    const uint32_t dwAckTag = MakeAlmTagID(201, 1);
    ASSERT_GE(AddAlmAck(dwAckTag, 1700000201), 0);  // waits in the parent's queue

    const int nChild = RunInForkChild([eAction] {
        CChildChecks checks;
        NetAlmItem item = MakeRecord(80, 0);
        NetAlmItem list[8];
        AlmAckItem acks[4];
        uint32_t dwReSize = kUntouched;
        checks.Expect(AddNetAlmList(&item, sizeof item, &dwReSize, 0) == -101, "inherited AddNetAlmList is -101");
        checks.Expect(dwReSize == kUntouched, "inherited AddNetAlmList leaves dwReSize");
        checks.Expect(AddAlmAck(MakeAlmTagID(202, 1), 1700000202) == -101, "inherited AddAlmAck is -101");
        checks.Expect(GetAlmAckList(acks, sizeof acks, &dwReSize) == -101, "inherited GetAlmAckList is -101");
        checks.Expect(GetAreaRTAlmList(1, list, sizeof list, &dwReSize, 0) == -101, "inherited GetAreaRTAlmList is -101");
        checks.Expect(SetAlmAck(acks, 10, &dwReSize) == -101, "inherited SetAlmAck is -101");
        checks.Expect(dwReSize == kUntouched, "no inherited call wrote dwReSize");
        if (eAction == ChildAction::Close) CloseOPNetAlm();
        if (eAction == ChildAction::NewInit) {
            checks.Expect(StartOperatorHere(), "InitOPNetAlm in the child comes to 1");
            checks.Expect(AddNetAlmList(&item, sizeof item, &dwReSize, 0) == 16, "the child's own side publishes");
            checks.Expect(AddAlmAck(MakeAlmTagID(202, 1), 1700000202) >= 0, "the child's own side takes an ack");
            CloseOPNetAlm();
        }
        return checks.Result();
    });
    EXPECT_EQ(0, nChild) << "the fork child (10 + n: its check n failed; 128 + n: signal n)";

    // The parent's side as it was: its waiting acknowledgement, and it publishes.
    AlmAckItem acks[4];
    uint32_t dwReSize = 0;
    EXPECT_EQ(10, GetAlmAckList(acks, sizeof acks, &dwReSize));
    EXPECT_EQ(dwAckTag, uint32_t{acks[0].dwAlmTagID});
    NetAlmItem item = MakeRecord(81, 0);
    EXPECT_EQ(16, AddNetAlmList(&item, sizeof item, &dwReSize, 0));
    std::vector<NetAlmItem> got;
    ASSERT_TRUE(rt1.Stop(&got));
    std::vector<NetAlmItem> expect = eAction == ChildAction::NewInit ? Records(80, 0, 1) : std::vector<NetAlmItem>{};
    expect.push_back(MakeRecord(81, 0));
    EXPECT_TRUE(SameRecords(expect, got)) << "what the first real-time host received";

    // A new real-time host: the parent publishes on without an Init of its own, into the queue
    // that its hold kept.
    CServingRt rt2;
    ASSERT_TRUE(rt2.Start());
    item = MakeRecord(81, 1);
    EXPECT_EQ(16, AddNetAlmList(&item, sizeof item, &dwReSize, 0));
    ASSERT_TRUE(rt2.Stop(&got));
    EXPECT_TRUE(SameRecords(Records(81, 1, 1), got)) << "what the restarted real-time host received";
}

INSTANTIATE_TEST_SUITE_P(Children, LifecycleForkOp, ::testing::ValuesIn(kForkCases), CaseName);

// ---- A fork while another thread is inside a call ---------------------------------------------

// The calling thread waits inside its call (at the queue's first pause) until the fork is done.
std::atomic<bool> g_bInsideTheCall{false};
std::atomic<bool> g_bForked{false};
void WaitInsideTheCall(uint32_t) {
    g_bInsideTheCall = true;
    while (!g_bForked.load()) std::this_thread::yield();
}

// The child copies the count of calls in flight but not the thread inside one: its Close must
// not wait for that call, and its own Init must not take it for one still running.
TEST_F(LifecycleFork, ChildOfAHostWithACallInFlightClosesAndInitialisesAtOnce) {
    CServingRt rt;
    ASSERT_TRUE(rt.Start());
    ASSERT_TRUE(StartOperatorHere());
    // lWriteLock held by hand, so that the call's Add pauses between its attempts.
    QorTestSupport::CMappedSection view;
    ASSERT_TRUE(view.Open("QORNETALM_MEM", 20));
    int32_t* plWriteLock = reinterpret_cast<int32_t*>(view.Bytes() + 12);
    std::atomic_ref<int32_t>(*plWriteLock).store(1);
    g_bInsideTheCall = false;
    g_bForked = false;
    QorTest::SetSleepHook(&WaitInsideTheCall);
    std::thread caller([] {
        NetAlmItem item = MakeRecord(83, 0);
        uint32_t dwReSize = 0;
        AddNetAlmList(&item, sizeof item, &dwReSize, 0);
    });
    while (!g_bInsideTheCall.load()) std::this_thread::yield();
    QorTest::SetSleepHook(nullptr);
    const int nChild = RunInForkChild([] {
        CChildChecks checks;
        CloseOPNetAlm();
        checks.Expect(InitOPNetAlm() == 1, "InitOPNetAlm right after the child's Close is 1");
        CloseOPNetAlm();
        return checks.Result();
    });
    g_bForked = true;
    caller.join();
    std::atomic_ref<int32_t>(*plWriteLock).store(0);
    EXPECT_EQ(0, nChild) << "the fork child (10 + n: its check n failed; 128 + n: signal n)";
    std::vector<NetAlmItem> got;
    ASSERT_TRUE(rt.Stop(&got));
}

}  // namespace
