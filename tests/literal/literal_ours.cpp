// Our hosts in the mixed-plant scenarios: the library through its ten exports, as host programs
// link it. Usage: literal_ours ROLE CTL SLOT
//   rt           InitRTNetAlm, drain with GetNetAlmList until lStop; on lRestart CloseRTNetAlm,
//                and InitRTNetAlm again on lReinit
//   op           InitOPNetAlm polled until 1, publish lTarget records as producer SLOT
//   op-services  InitOPNetAlm polled until 1, then an area list, two acknowledgements relayed
//                and set through the stand-in data client (results in alResult, kSvc...), then
//                publish as op does
// Figures go into slot SLOT of the control section CTL (LitCtl.h). Exit codes: ChildExit.h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LitCtl.h"
#include "QorStandInControl.h"
#include "qornetalm.h"
#include "support/ChildExit.h"
#include "support/MappedSection.h"

using namespace QorTestSupport;

namespace {

// Long enough for any machine; an Init that has not answered 1 by then will not.
constexpr int kInitSeconds = 30;

// 0 yields, as Sleep(0) does.
void SleepMs(uint32_t dwMs) {
    if (dwMs == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMs));
    }
}

int Finish(LitCtl::Slot& slot) {
    LitCtl::Store(slot.lDone, 1);
    return LitCtl::Load(slot.lError) == LitCtl::kErrNone ? kChildOk : kChildCallFailed;
}

int RoleRt(LitCtl::Ctl* pCtl, int nSlot) {
    LitCtl::Slot& slot = pCtl->aSlot[nSlot];
    if (!LitCtl::PollInit(slot, [] { return InitRTNetAlm(); }, kInitSeconds, SleepMs)) return Finish(slot);
    LitCtl::Store(slot.lReady, 1);
    LitCtl::Drain(
        pCtl, nSlot,
        [](NetAlmItem* p, uint32_t dwSize, uint32_t* pdwReSize, int32_t*) {
            return GetNetAlmList(p, dwSize, pdwReSize, 0);
        },
        [&](LitCtl::Slot& s, LitCtl::Clock::time_point& t) {
            return LitCtl::Restart(
                pCtl, s, t, [] { CloseRTNetAlm(); }, [] { return InitRTNetAlm(); }, SleepMs);
        },
        SleepMs);
    CloseRTNetAlm();
    return Finish(slot);
}

void PublishOurs(LitCtl::Ctl* pCtl, int nSlot) {
    LitCtl::Publish(
        pCtl, nSlot,
        [](const NetAlmItem* p, uint32_t dwSize, uint32_t* pdwReSize, int32_t*) {
            return AddNetAlmList(const_cast<NetAlmItem*>(p), dwSize, pdwReSize, 0);
        },
        SleepMs);
}

// The other operator calls, each checked against what the stand-in was given.
void Services(LitCtl::Slot& slot, CQorStandInControl& standIn) {
    const int32_t t0 = kBaseSeconds;
    standIn.SetAlarms({QorStandInAlarm{7, 501, 2, CMsTime(t0 + 1, 250), CMsTime(0, 0)},
                       QorStandInAlarm{7, 502, 0x0103, CMsTime(t0 + 2, 0), CMsTime(t0 + 9, 5)},
                       QorStandInAlarm{7, 503, 4, CMsTime(t0 + 3, 0), CMsTime(0, 0)},
                       QorStandInAlarm{8, 600, 1, CMsTime(t0 + 4, 0), CMsTime(0, 0)}});
    NetAlmItem area[8];
    uint32_t dwReSize = 0;
    const int nArea = GetAreaRTAlmList(7, area, sizeof area, &dwReSize, 0);
    LitCtl::Store(slot.alResult[LitCtl::kSvcArea], nArea);
    LitCtl::Store(slot.alResult[LitCtl::kSvcAreaSame],
                  nArea == 48 && area[0].dwAlmTagID == MakeAlmTagID(501, 2) && area[0].tmOccurTime == CMsTime(t0 + 1, 250) &&
                      area[1].dwAlmTagID == MakeAlmTagID(502, 3) && area[1].tmAckTime == CMsTime(t0 + 9, 5) &&
                      area[2].dwAlmTagID == MakeAlmTagID(503, 4));

    LitCtl::Store(slot.alResult[LitCtl::kSvcAck1], AddAlmAck(MakeAlmTagID(501, 2), t0 + 1));
    LitCtl::Store(slot.alResult[LitCtl::kSvcAck2], AddAlmAck(MakeAlmTagID(503, 4), t0 + 3));
    AlmAckItem acks[4];
    dwReSize = 0;
    const int nAcks = GetAlmAckList(acks, sizeof acks, &dwReSize);
    LitCtl::Store(slot.alResult[LitCtl::kSvcAckList], nAcks);
    LitCtl::Store(slot.alResult[LitCtl::kSvcAckListSame],
                  nAcks == 20 && acks[0].dwAlmTagID == MakeAlmTagID(501, 2) && acks[0].tmOccurTime == CMsTime(t0 + 1, 0) &&
                      acks[1].dwAlmTagID == MakeAlmTagID(503, 4) && acks[1].tmOccurTime == CMsTime(t0 + 3, 0));
    dwReSize = 0;
    LitCtl::Store(slot.alResult[LitCtl::kSvcSetAck], SetAlmAck(acks, 20, &dwReSize));
    bool bAcked = true;
    for (const QorStandInAlarm& alarm : standIn.GetAlarms()) {
        const bool bWanted = alarm.TagID == 501 || alarm.TagID == 503;
        const bool bSet = alarm.tmAckTime != CMsTime(0, 0);
        if (alarm.TagID == 502) {
            bAcked = bAcked && alarm.tmAckTime == CMsTime(t0 + 9, 5);
        } else {
            bAcked = bAcked && bSet == bWanted;
        }
    }
    LitCtl::Store(slot.alResult[LitCtl::kSvcAcked], bAcked);
}

int RoleOp(LitCtl::Ctl* pCtl, int nSlot, bool bServices) {
    LitCtl::Slot& slot = pCtl->aSlot[nSlot];
    if (nSlot >= LitCtl::kProducers) return kChildUsage;
    CQorStandInControl standIn;  // the same stand-in the library loads, private table
    if (bServices && !standIn.IsBound()) return kChildNoLibrary;
    if (!LitCtl::PollInit(slot, [] { return InitOPNetAlm(); }, kInitSeconds, SleepMs)) return Finish(slot);
    if (bServices) Services(slot, standIn);
    LitCtl::Store(slot.lReady, 1);
    if (!LitCtl::WaitFor(pCtl->lGo, 1, SleepMs)) {
        LitCtl::Fail(slot, LitCtl::kErrTimeout, 0);
        return Finish(slot);
    }
    PublishOurs(pCtl, nSlot);
    CloseOPNetAlm();
    return Finish(slot);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: literal_ours rt|op|op-services CTL SLOT\n");
        return kChildUsage;
    }
    const std::string strRole = argv[1];
    const int nSlot = std::atoi(argv[3]);
    if (nSlot < 0 || nSlot >= LitCtl::kSlots) return kChildUsage;
    CSectionOf<LitCtl::Ctl> ctl;
    if (!ctl.Open(argv[2]) || ctl->lMagic != LitCtl::kMagic) return kChildNoRegion;
    if (strRole == "rt") return RoleRt(ctl.Get(), nSlot);
    if (strRole == "op") return RoleOp(ctl.Get(), nSlot, false);
    if (strRole == "op-services") return RoleOp(ctl.Get(), nSlot, true);
    return kChildUsage;
}
