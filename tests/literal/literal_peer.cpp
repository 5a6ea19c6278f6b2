// A host built beside ours from nothing but the queue's header words, its counter protocol and
// the plain named objects (LitQueue.h, LitOs.h): the other side of the mixed-plant scenarios.
// Usage: literal_peer ROLE CTL SLOT
//   rt          real-time host: Init (section emptied, event created), drain until lStop
//   op          operator: Init polled until 1, publish lTarget records as producer SLOT
//   drain       a second consumer: opens the section as an operator does and drains it
//   hold-write  opens the section, takes lWriteLock by hand (0 -> 1) and waits to be killed
//   hold-read   the same with lReadLock
// Figures go into slot SLOT of the control section CTL (LitCtl.h). Exit codes: ChildExit.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LitCtl.h"
#include "LitOs.h"
#include "LitQueue.h"
#include "support/ChildExit.h"

using namespace QorTestSupport;

namespace {

constexpr int kInitSeconds = 60;

// The control section, opened as any other named section is.
class CCtlView {
public:
    ~CCtlView() {
        LitOs::UnmapView(m_pView);
        LitOs::CloseObject(m_h);
    }
    bool Open(const char* pszName) {
        m_h = LitOs::OpenMapping(pszName);
        if (m_h != nullptr) m_pView = LitOs::MapView(m_h);
        return m_pView != nullptr && Get()->lMagic == LitCtl::kMagic;
    }
    LitCtl::Ctl* Get() const { return static_cast<LitCtl::Ctl*>(m_pView); }

private:
    LitOs::Handle m_h = nullptr;
    void* m_pView = nullptr;
};

int Finish(LitCtl::Slot& slot) {
    LitCtl::Store(slot.lDone, 1);
    return LitCtl::Load(slot.lError) == LitCtl::kErrNone ? kChildOk : kChildCallFailed;
}

int RoleRt(LitCtl::Ctl* pCtl, int nSlot) {
    LitCtl::Slot& slot = pCtl->aSlot[nSlot];
    Lit::CRtHost rt;
    if (!LitCtl::PollInit(slot, [&] { return rt.Init(); }, kInitSeconds, LitOs::SleepMs)) return Finish(slot);
    LitCtl::Store(slot.lReady, 1);
    LitCtl::Drain(
        pCtl, nSlot,
        [&](NetAlmItem* p, uint32_t dwSize, uint32_t* pdwReSize, int32_t* plEnd) {
            return rt.GetNetAlmList(p, dwSize, pdwReSize, plEnd);
        },
        [&](LitCtl::Slot& s, LitCtl::Clock::time_point& t) {
            return LitCtl::Restart(
                pCtl, s, t, [&] { rt.Close(); }, [&] { return rt.Init(); }, LitOs::SleepMs);
        },
        LitOs::SleepMs);
    rt.Close();
    return Finish(slot);
}

int RoleOp(LitCtl::Ctl* pCtl, int nSlot) {
    LitCtl::Slot& slot = pCtl->aSlot[nSlot];
    if (nSlot >= LitCtl::kProducers) return kChildUsage;
    Lit::COpHost op;
    if (!LitCtl::PollInit(slot, [&] { return op.Init(); }, kInitSeconds, LitOs::SleepMs)) return Finish(slot);
    LitCtl::Store(slot.lReady, 1);
    if (!LitCtl::WaitFor(pCtl->lGo, 1, LitOs::SleepMs)) {
        LitCtl::Fail(slot, LitCtl::kErrTimeout, 0);
        return Finish(slot);
    }
    LitCtl::Publish(
        pCtl, nSlot,
        [&](const NetAlmItem* p, uint32_t dwSize, uint32_t* pdwReSize, int32_t* plEnd) {
            return op.AddNetAlmList(p, dwSize, pdwReSize, plEnd);
        },
        LitOs::SleepMs);
    op.Close();
    return Finish(slot);
}

int RoleDrain(LitCtl::Ctl* pCtl, int nSlot) {
    LitCtl::Slot& slot = pCtl->aSlot[nSlot];
    Lit::COpHost side;  // finds the real-time side and opens the section as an operator does
    if (!LitCtl::PollInit(slot, [&] { return side.Init(); }, kInitSeconds, LitOs::SleepMs)) return Finish(slot);
    LitCtl::Store(slot.lReady, 1);
    LitCtl::Drain(
        pCtl, nSlot,
        [&](NetAlmItem* p, uint32_t dwSize, uint32_t* pdwReSize, int32_t* plEnd) {
            return Lit::GetList(side.Queue(), p, dwSize, pdwReSize, plEnd);
        },
        [](LitCtl::Slot&, LitCtl::Clock::time_point&) { return true; }, LitOs::SleepMs);
    side.Close();
    return Finish(slot);
}

// Takes the counter as Add or Get would, and keeps it: the process is killed holding it.
int RoleHold(LitCtl::Ctl* pCtl, int nSlot, bool bWrite) {
    LitCtl::Slot& slot = pCtl->aSlot[nSlot];
    Lit::COpHost side;
    if (!LitCtl::PollInit(slot, [&] { return side.Init(); }, kInitSeconds, LitOs::SleepMs)) return Finish(slot);
    Lit::Header* pHeader = side.Queue().GetHeader();
    volatile int32_t* plCounter = bWrite ? &pHeader->lWriteLock : &pHeader->lReadLock;
    const LitCtl::Clock::time_point tEnd = LitCtl::Clock::now() + std::chrono::seconds(LitCtl::kIdleTimeoutS);
    while (!Lit::TakeCounter(plCounter)) {
        if (LitCtl::Clock::now() > tEnd) {
            LitCtl::Fail(slot, LitCtl::kErrNotTaken, LitOs::Load(plCounter));
            return Finish(slot);
        }
    }
    LitCtl::Store(slot.alResult[0], LitOs::Load(plCounter));
    LitCtl::Store(slot.lReady, 1);
    for (int i = 0; i < 120 * 20; ++i) LitOs::SleepMs(50);  // until killed
    return kChildNotReleased;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: literal_peer rt|op|drain|hold-write|hold-read CTL SLOT\n");
        return kChildUsage;
    }
    const std::string strRole = argv[1];
    const int nSlot = std::atoi(argv[3]);
    if (nSlot < 0 || nSlot >= LitCtl::kSlots) return kChildUsage;
    CCtlView ctl;
    if (!ctl.Open(argv[2])) return kChildNoRegion;
    LitCtl::Ctl* pCtl = ctl.Get();
    if (strRole == "rt") return RoleRt(pCtl, nSlot);
    if (strRole == "op") return RoleOp(pCtl, nSlot);
    if (strRole == "drain") return RoleDrain(pCtl, nSlot);
    if (strRole == "hold-write") return RoleHold(pCtl, nSlot, true);
    if (strRole == "hold-read") return RoleHold(pCtl, nSlot, false);
    return kChildUsage;
}
