// The other processes of the cross-process endpoint tests. Usage: endpoints_child ROLE CTL ARGS...
//   op-poll CTL                    InitOPNetAlm until 1 (counting the 0s, noting a 1 that came
//                                  while the parent had not yet said the real-time side is
//                                  starting), then
//                                  publish one record
//   op-publish CTL INDEX LISTS LEN initialise, report ready, wait for go, publish LISTS lists of
//                                  LEN records of producer INDEX once each, noting each record's
//                                  fate
//   op-fill CTL                    initialise, publish 2100 records, then 5 more
//   op-hold CTL                    initialise, publish 10, wait for go, publish 5 more, hold the
//                                  section until released
//   rt-hold CTL                    InitRTNetAlm, report ready, hold everything until killed
//   rt-drain CTL                   InitRTNetAlm, take what is queued, wait for go, take 3 records
// Exit code 0 when the role went as planned; results go into the control section.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "QorNetAlm/OPNetAlm.h"
#include "QorNetAlm/RTNetAlm.h"
#include "test_endpoints_common.h"

using namespace EndpointTest;

namespace {

using Clock = std::chrono::steady_clock;

bool Before(Clock::time_point t) { return Clock::now() < t; }
Clock::time_point In(int nSeconds) { return Clock::now() + std::chrono::seconds(nSeconds); }

// Polls InitOPNetAlm as a host does.
bool InitOP(COPNetAlm& op) {
    const auto tEnd = In(60);
    while (op.InitOPNetAlm() != 1) {
        if (!Before(tEnd)) return false;
    }
    return true;
}

int RoleOpPoll(EndpointCtl* pCtl) {
    COPNetAlm op;
    CtlAdd(pCtl->lReady, 1);
    const auto tEnd = In(60);
    for (;;) {
        const int nInit = op.InitOPNetAlm();
        // The parent sets lRtStarting before it calls InitRTNetAlm: a 1 that returns while
        // the word still reads 0 came before the real-time side existed.
        if (nInit == 1) {
            if (CtlLoad(pCtl->lRtStarting) == 0) CtlStore(pCtl->lEarlyOne, 1);
            break;
        }
        if (nInit != 0) return 2;
        CtlAdd(pCtl->lZeroes, 1);
        if (!Before(tEnd)) return 3;
    }
    const NetAlmItem item = MakeSeqItem(3, 1);
    uint32_t dwReSize = 0;
    CtlStore(pCtl->alResult[0], op.AddNetAlmList(&item, sizeof item, &dwReSize, 0));
    CtlStore(pCtl->alResult[1], static_cast<int32_t>(dwReSize));
    op.CloseOPNetAlm();
    return 0;
}

int RoleOpPublish(EndpointCtl* pCtl, uint32_t nIndex, uint32_t nLists, uint32_t nLen) {
    if (nIndex >= kMaxProducers || static_cast<uint64_t>(nLists) * nLen > kMaxRecords) return 2;
    COPNetAlm op;
    if (!InitOP(op)) return 3;
    CtlAdd(pCtl->lReady, 1);
    if (!WaitAtLeast(pCtl->lGo, 1)) return 4;
    uint32_t nSeq = 0;
    for (uint32_t nList = 0; nList < nLists; ++nList) {
        const std::vector<NetAlmItem> list = SeqList(nIndex, nSeq, nLen);
        const uint32_t dwSize = nLen * static_cast<uint32_t>(sizeof(NetAlmItem));
        uint32_t dwReSize = 0xFFFFFFFFu;
        const int nResult = op.AddNetAlmList(list.data(), dwSize, &dwReSize, 0);
        if (nResult < 0 || static_cast<uint32_t>(nResult) != dwReSize || nResult % 16 != 0) return 5;
        const uint32_t nAccepted = static_cast<uint32_t>(nResult) / 16;
        for (uint32_t i = 0; i < nLen; ++i) {
            pCtl->abyStatus[nIndex][nSeq + i] = i < nAccepted ? kStatusAccepted : kStatusRefused;
        }
        nSeq += nLen;
        CtlStore(pCtl->alDone[nIndex], static_cast<int32_t>(nSeq));  // publishes the status bytes
        if (nAccepted < nLen) QorPlatform::Sleep(1);  // full: give the consumer time
    }
    op.CloseOPNetAlm();
    return 0;
}

int RoleOpFill(EndpointCtl* pCtl) {
    COPNetAlm op;
    if (!InitOP(op)) return 3;
    const std::vector<NetAlmItem> list = SeqList(1, 0, 2100);
    uint32_t dwReSize = 0;
    CtlStore(pCtl->alResult[0], op.AddNetAlmList(list.data(), 2100 * 16, &dwReSize, 0));
    CtlStore(pCtl->alResult[1], static_cast<int32_t>(dwReSize));
    dwReSize = 0xFFFFFFFFu;
    CtlStore(pCtl->alResult[2], op.AddNetAlmList(list.data() + 2000, 5 * 16, &dwReSize, 0));
    CtlStore(pCtl->alResult[3], static_cast<int32_t>(dwReSize));
    op.CloseOPNetAlm();
    return 0;
}

int RoleOpHold(EndpointCtl* pCtl) {
    COPNetAlm op;
    if (!InitOP(op)) return 3;
    uint32_t dwReSize = 0;
    const std::vector<NetAlmItem> first = SeqList(1, 0, 10);
    CtlStore(pCtl->alResult[0], op.AddNetAlmList(first.data(), 10 * 16, &dwReSize, 0));
    CtlStore(pCtl->lStep, 1);
    if (!WaitAtLeast(pCtl->lGo, 1)) return 4;
    const std::vector<NetAlmItem> second = SeqList(1, 100, 5);
    CtlStore(pCtl->alResult[1], op.AddNetAlmList(second.data(), 5 * 16, &dwReSize, 0));
    CtlStore(pCtl->lStep, 2);
    if (!WaitAtLeast(pCtl->lRelease, 1)) return 5;
    op.CloseOPNetAlm();
    return 0;
}

int RoleRtHold(EndpointCtl* pCtl) {
    CRTNetAlm rt;
    CtlStore(pCtl->alResult[0], rt.InitRTNetAlm());
    CtlAdd(pCtl->lReady, 1);
    const auto tEnd = In(120);
    while (Before(tEnd)) QorPlatform::Sleep(10);  // until the parent kills us
    return 6;
}

int RoleRtDrain(EndpointCtl* pCtl) {
    CRTNetAlm rt;
    CtlStore(pCtl->alResult[0], rt.InitRTNetAlm());
    NetAlmItem list[100];
    uint32_t dwReSize = 0;
    CtlStore(pCtl->alResult[1], rt.GetNetAlmList(list, sizeof list, &dwReSize, 0));
    CtlStore(pCtl->lStep, 1);
    if (!WaitAtLeast(pCtl->lGo, 1)) return 4;
    const auto tEnd = In(60);
    int32_t nGot = 0;
    while (nGot < 3 && Before(tEnd)) {
        const int n = rt.GetNetAlmList(list, sizeof list, &dwReSize, 0);
        if (n < 0) return 5;
        for (int i = 0; i < n / 16 && nGot < 8; ++i) {
            uint32_t nProducer = 0, nSeq = 0;
            if (!CheckSeqItem(list[i], &nProducer, &nSeq)) return 7;
            CtlStore(pCtl->alResult[2 + nGot], static_cast<int32_t>(nSeq));
            ++nGot;
        }
    }
    CtlStore(pCtl->alResult[12], nGot);
    rt.CloseRTNetAlm();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string strRole = argv[1];
    CCtlSection ctl;
    if (!ctl.Open(argv[2])) return 101;
    EndpointCtl* pCtl = ctl.Get();
    if (strRole == "op-poll") return RoleOpPoll(pCtl);
    if (strRole == "op-publish" && argc == 6) {
        return RoleOpPublish(pCtl, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                             static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                             static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)));
    }
    if (strRole == "op-fill") return RoleOpFill(pCtl);
    if (strRole == "op-hold") return RoleOpHold(pCtl);
    if (strRole == "rt-hold") return RoleRtHold(pCtl);
    if (strRole == "rt-drain") return RoleRtDrain(pCtl);
    return 102;
}
