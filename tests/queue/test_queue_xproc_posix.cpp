// Marks reused across pid namespaces that share /dev/shm: the first process of each namespace
// is pid 1, so both get the same first holder mark.
#include "spawn/QorSpawn.h"
#include "support/SeamTest.h"
#include "support/TestSupport.h"
#include "test_queue_common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using QorSpawn::CChild;
using QorTestSupport::UniqueName;

namespace {

std::string Child() { return QorSpawn::SiblingExecutable("queue_child"); }

// queue_child ARGS as the first process of a pid namespace of its own, killed with unshare.
std::vector<std::string> InOwnPidNamespace(std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", "--fork", "--kill-child", Child()});
    return args;
}
const char kUnshare[] = "/usr/bin/unshare";

bool PidNamespacesWork() { return std::system("/usr/bin/unshare --pid --fork --kill-child true >/dev/null 2>&1") == 0; }

// What the hook, run inside the take-over's window, starts and sees.
struct InWindow {
    std::string strQueue, strCtl;
    std::unique_ptr<CChild> newcomer;
    QueueChildCtl* pCtl = nullptr;
    int nCalls = 0;
    int32_t lClaimed = 0;
    bool bReported = false;
} g_window;

void StartNewcomerInTheWindow(int32_t lMark) {
    ++g_window.nCalls;
    g_window.lClaimed = lMark;
    g_window.newcomer = std::make_unique<CChild>();
    if (!g_window.newcomer->Start(kUnshare, InOwnPidNamespace({"open-hold", g_window.strQueue, g_window.strCtl}))) return;
    g_window.bReported = WaitAtLeast(g_window.pCtl->lReady, 1);
}

using QueueXProcPosix = QorTestSupport::CSeamTest;

// D, pid 1 of one namespace, dies holding lWriteLock with mark M. This process takes the
// counter over; while it is between finding M gone and its compare-and-set, N, pid 1 of
// another namespace, opens the queue (its first mark would be M too) and tries to take the
// counter. N must neither get M nor the counter until the take-over is done: else both hold it.
TEST_F(QueueXProcPosix, ATakeOverNeverRobsANewHandleThatGotTheGoneHoldersMark) {
    if (!PidNamespacesWork()) GTEST_SKIP() << "no pid namespaces for this user (unshare --pid refused)";
    const std::string strName = UniqueName("qxreuse");
    const std::string strCtlD = UniqueName("qxctl"), strCtlN = UniqueName("qxctl");
    SharedQ q;
    ASSERT_EQ(q.Create(10, strName), 10);
    CSectionOf<QueueHeader> sec;
    ASSERT_TRUE(sec.Open(strName));
    CSectionOf<QueueChildCtl> ctlD;
    ASSERT_TRUE(ctlD.Create(strCtlD, 4096));
    CMappedSection ctlN;
    ASSERT_TRUE(ctlN.Create(strCtlN, 4096));

    CChild dead;
    ASSERT_TRUE(dead.Start(kUnshare, InOwnPidNamespace({"hold-mark", strName, strCtlD, "write"})));
    ASSERT_TRUE(WaitAtLeast(ctlD->lReady, 1));
    const int32_t lGone = CtlLoad(sec->lWriteLock);
    ASSERT_TRUE(QorPlatform::IsHolderMark(lGone));
    dead.Kill();
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QorPlatform::SectionHolderState(sec.Section(), lGone) != QorPlatform::HolderState::Gone) {
        ASSERT_LT(std::chrono::steady_clock::now(), tEnd) << "the killed holder's mark stays";
        QorPlatform::Sleep(1);
    }

    g_window = InWindow{};
    g_window.strQueue = strName;
    g_window.strCtl = strCtlN;
    g_window.pCtl = static_cast<QueueChildCtl*>(ctlN.View());
    QorTest::SetHolderMarkClaimHook(&StartNewcomerInTheWindow);
    const NetAlmItem item = MakeSeqItem(0, 1);
    const int32_t lAdded = q.Add(&item);
    QorTest::SetHolderMarkClaimHook(nullptr);

    ASSERT_EQ(g_window.nCalls, 1) << "one take-over, with its window";
    EXPECT_EQ(g_window.lClaimed, lGone);
    ASSERT_TRUE(g_window.bReported) << "the newcomer did not report";
    const HoldReport* pReport = reinterpret_cast<const HoldReport*>(g_window.pCtl + 1);
    EXPECT_NE(CtlLoad(pReport->lMark), lGone) << "a new handle got the mark of the counter being taken over";
    EXPECT_EQ(CtlLoad(pReport->lHeld), 0) << "the newcomer took the counter inside the take-over's window";
    EXPECT_EQ(lAdded, 0) << "taken over from the dead holder";
    EXPECT_EQ(CtlLoad(sec->lWriteLock), 0) << "given back";
    CtlStore(g_window.pCtl->lRelease, 1);
    int nExit = -1;
    ASSERT_TRUE(g_window.newcomer->Wait(60000, &nExit));
    EXPECT_EQ(nExit, 0);
    g_window.newcomer.reset();
}

}  // namespace
