// A host program of the library as a third party writes one: it reaches the library only
// through IQorNetAlm (run-time loading of the ten exports), and reports what it saw in a file
// that the test reads afterwards.
//
//   loader_child rt REPORT EXPECT DEADLINE_MS
//       real-time host: drains until EXPECT records came (and a little longer, to see any
//       extra ones) or the deadline passed; REPORT gets the records, 16 bytes each.
//   loader_child op-publish REPORT PRODUCER COUNT LISTLEN WAIT_MS
//       operator host: publishes COUNT records of ExportsTest::MakeRecord in lists of LISTLEN,
//       offering what the queue refused again; REPORT gets "published N calls C partial P".
//   loader_child before-init REPORT
//       calls the six list and acknowledgement operations before any Init; REPORT gets one
//       line per call: "NAME RESULT RESIZE UNTOUCHED".
//   loader_child op-tour REPORT WAIT_MS
//       operator host: area list, acknowledgement relay and two net alarms; REPORT gets one
//       line per step (see Tour).
//   loader_child station-a REPORT WAIT_MS
//       operator station A: acknowledges two alarms of the sample's area 1 (whole seconds, as
//       AddAlmAck takes them) and takes them out for broadcast; REPORT gets the records taken,
//       10 bytes each.
//   loader_child station-b REPORT ACKS WAIT_MS
//       operator station B: applies the records in the file ACKS with SetAlmAck, then lists
//       area 1; REPORT gets "setack RESULT RESIZE" and the area as the tour writes it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pubclass/IQorNetAlm.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "test_exports_common.h"

using namespace ExportsTest;

namespace {

const uint32_t kUntouched = 0xCDCDCDCDu;

bool ToU32(const char* psz, uint32_t* pdw) {
    char* pEnd = nullptr;
    const unsigned long long qw = std::strtoull(psz, &pEnd, 10);
    if (pEnd == psz || *pEnd != '\0' || qw > 0xFFFFFFFFull) return false;
    *pdw = static_cast<uint32_t>(qw);
    return true;
}

bool WriteReport(const char* pszPath, const void* pData, size_t nBytes) {
    FILE* pFile = std::fopen(pszPath, "wb");
    if (pFile == nullptr) return false;
    const bool bOk = std::fwrite(pData, 1, nBytes, pFile) == nBytes;
    return std::fclose(pFile) == 0 && bOk;
}

// Polls InitOPNetAlm until the operator side is ready, as a host does.
bool StartOperator(IQorNetAlm& lib, uint32_t dwWaitMs) {
    const uint32_t dwStart = QorPlatform::TickCount();
    while (lib.InitOPNetAlm() != 1) {
        if (QorPlatform::TickCount() - dwStart >= dwWaitMs) return false;
        QorPlatform::Sleep(20);
    }
    return true;
}

int RunRt(const char* pszReport, uint32_t dwExpect, uint32_t dwDeadlineMs) {
    IQorNetAlm lib;
    if (!lib.Load()) return kChildNoLibrary;
    if (lib.InitRTNetAlm() != 1) return kChildNotReady;
    std::vector<NetAlmItem> received;
    NetAlmItem list[64];
    bool bInconsistent = false;
    const uint32_t dwStart = QorPlatform::TickCount();
    uint32_t dwLingerStart = 0;
    for (;;) {
        uint32_t dwReSize = kUntouched;
        const int n = lib.GetNetAlmList(list, sizeof list, &dwReSize, 0xFFFFFFFFu);
        if (n < 0) {
            std::fprintf(stderr, "loader_child rt: GetNetAlmList returned %d\n", n);
            lib.CloseRTNetAlm();
            return kChildCallFailed;
        }
        if (static_cast<uint32_t>(n) != dwReSize || n % 16 != 0) bInconsistent = true;
        received.insert(received.end(), list, list + n / 16);
        const uint32_t dwNow = QorPlatform::TickCount();
        if (received.size() >= dwExpect) {
            if (dwLingerStart == 0) dwLingerStart = dwNow | 1u;
            if (dwNow - dwLingerStart >= 300) break;
        }
        if (dwNow - dwStart >= dwDeadlineMs) break;
        if (n == 0) QorPlatform::Sleep(2);
    }
    lib.CloseRTNetAlm();
    if (!WriteReport(pszReport, received.data(), received.size() * sizeof(NetAlmItem))) return kChildReportFailed;
    return bInconsistent ? kChildInconsistent : kChildOk;
}

int RunPublish(const char* pszReport, uint32_t dwProducer, uint32_t dwCount, uint32_t dwListLen, uint32_t dwWaitMs) {
    if (dwListLen == 0) return kChildUsage;
    IQorNetAlm lib;
    if (!lib.Load()) return kChildNoLibrary;
    if (!StartOperator(lib, dwWaitMs)) return kChildNotReady;
    std::vector<NetAlmItem> list;
    uint32_t dwSent = 0, dwCalls = 0, dwPartial = 0;
    bool bInconsistent = false;
    while (dwSent < dwCount) {
        list.clear();
        for (uint32_t i = dwSent; i < dwCount && i - dwSent < dwListLen; ++i) list.push_back(MakeRecord(dwProducer, i));
        size_t nDone = 0;
        while (nDone < list.size()) {
            const uint32_t dwSize = static_cast<uint32_t>((list.size() - nDone) * sizeof(NetAlmItem));
            uint32_t dwReSize = kUntouched;
            const int n = lib.AddNetAlmList(&list[nDone], dwSize, &dwReSize, 0xDEADBEEFu);
            ++dwCalls;
            if (n < 0) {
                std::fprintf(stderr, "loader_child op-publish: AddNetAlmList returned %d\n", n);
                lib.CloseOPNetAlm();
                return kChildCallFailed;
            }
            if (static_cast<uint32_t>(n) != dwReSize || n % 16 != 0 || static_cast<uint32_t>(n) > dwSize) {
                bInconsistent = true;
            }
            nDone += static_cast<uint32_t>(n) / sizeof(NetAlmItem);
            if (nDone < list.size()) {
                ++dwPartial;
                QorPlatform::Sleep(1);  // full: the real-time host drains
            }
        }
        dwSent += static_cast<uint32_t>(list.size());
    }
    lib.CloseOPNetAlm();
    char szLine[128];
    const int nLen = std::snprintf(szLine, sizeof szLine, "published %u calls %u partial %u\n", dwSent, dwCalls,
                                   dwPartial);
    if (!WriteReport(pszReport, szLine, static_cast<size_t>(nLen))) return kChildReportFailed;
    return bInconsistent ? kChildInconsistent : kChildOk;
}

// One line per call, with buffers that must come back as they went in.
int RunBeforeInit(const char* pszReport) {
    IQorNetAlm lib;
    if (!lib.Load()) return kChildNoLibrary;
    std::string strReport;
    auto Report = [&](const char* pszName, int nResult, uint32_t dwReSize, bool bUntouched) {
        char szLine[128];
        std::snprintf(szLine, sizeof szLine, "%s %d %u %d\n", pszName, nResult, dwReSize, bUntouched ? 1 : 0);
        strReport += szLine;
    };
    unsigned char abyList[160], abyPattern[160];
    std::memset(abyPattern, 0xA5, sizeof abyPattern);
    NetAlmItem* pNet = reinterpret_cast<NetAlmItem*>(abyList);
    AlmAckItem* pAck = reinterpret_cast<AlmAckItem*>(abyList);
    uint32_t dwReSize = 0;
    auto Fresh = [&] {
        std::memcpy(abyList, abyPattern, sizeof abyList);
        dwReSize = kUntouched;
    };
    auto Same = [&] { return std::memcmp(abyList, abyPattern, sizeof abyList) == 0; };
    int n;
    Fresh();
    n = lib.GetNetAlmList(pNet, 160, &dwReSize, 7);
    Report("GetNetAlmList", n, dwReSize, Same());
    Fresh();
    n = lib.AddNetAlmList(pNet, 160, &dwReSize, 7);
    Report("AddNetAlmList", n, dwReSize, Same());
    Fresh();
    n = lib.GetAreaRTAlmList(1, pNet, 160, &dwReSize, 7);
    Report("GetAreaRTAlmList", n, dwReSize, Same());
    Fresh();
    n = lib.AddAlmAck(MakeAlmTagID(1001, 1), 1700000005);
    Report("AddAlmAck", n, dwReSize, Same());
    Fresh();
    n = lib.GetAlmAckList(pAck, 160, &dwReSize);
    Report("GetAlmAckList", n, dwReSize, Same());
    Fresh();
    n = lib.SetAlmAck(pAck, 160, &dwReSize);
    Report("SetAlmAck", n, dwReSize, Same());
    // Closing sides that were never started is harmless.
    lib.CloseOPNetAlm();
    lib.CloseRTNetAlm();
    return WriteReport(pszReport, strReport.data(), strReport.size()) ? kChildOk : kChildReportFailed;
}

// Report lines:
//   area1 RESULT RESIZE COUNT, then "alarm TAGID OCCUR_S OCCUR_MS ACK_S ACK_MS" per record
//   setack RESULT RESIZE
//   area1-after ... (as area1)
//   addack SLOT SLOT SLOT
//   ackget RESULT RESIZE COUNT, then "ack TAGID OCCUR_S OCCUR_MS" per record
//   ackget-empty RESULT RESIZE
//   addnet RESULT RESIZE
//   closed ADDACK GETACK
int RunTour(const char* pszReport, uint32_t dwWaitMs) {
    IQorNetAlm lib;
    if (!lib.Load()) return kChildNoLibrary;
    if (!StartOperator(lib, dwWaitMs)) return kChildNotReady;
    std::string strReport;
    char szLine[160];
    auto Line = [&](const char* pszFormat, auto... args) {
        std::snprintf(szLine, sizeof szLine, pszFormat, args...);
        strReport += szLine;
        strReport += '\n';
    };
    auto Area = [&](const char* pszKey) {
        NetAlmItem list[8];
        uint32_t dwReSize = kUntouched;
        const int n = lib.GetAreaRTAlmList(1, list, sizeof list, &dwReSize, 0xFFFFFFFFu);
        const int nCount = n > 0 ? n / 16 : 0;
        Line("%s %d %u %d", pszKey, n, dwReSize, nCount);
        for (int i = 0; i < nCount; ++i) {
            Line("alarm %u %d %d %d %d", list[i].dwAlmTagID, list[i].tmOccurTime.m_tSeconds,
                 list[i].tmOccurTime.m_nMilliSec, list[i].tmAckTime.m_tSeconds, list[i].tmAckTime.m_nMilliSec);
        }
    };

    Area("area1");
    // Acknowledgements that came from another station: one names an active alarm of area 1
    // (milliseconds included), one names no alarm.
    AlmAckItem acks[2];
    acks[0].dwAlmTagID = MakeAlmTagID(1002, 2);
    acks[0].tmOccurTime = CMsTime(1700000007, 42);
    acks[1].dwAlmTagID = MakeAlmTagID(9999, 1);
    acks[1].tmOccurTime = CMsTime(1700000000, 0);
    uint32_t dwReSize = kUntouched;
    int n = lib.SetAlmAck(acks, sizeof acks, &dwReSize);
    Line("setack %d %u", n, dwReSize);
    Area("area1-after");

    const int nSlot0 = lib.AddAlmAck(MakeAlmTagID(101, 2), 1797555903);
    const int nSlot1 = lib.AddAlmAck(MakeAlmTagID(102, 1), 1797555904);
    const int nSlot2 = lib.AddAlmAck(MakeAlmTagID(103, 200), 1797555905);
    Line("addack %d %d %d", nSlot0, nSlot1, nSlot2);
    AlmAckItem taken[5];
    dwReSize = kUntouched;
    n = lib.GetAlmAckList(taken, sizeof taken, &dwReSize);
    const int nTaken = n > 0 ? n / 10 : 0;
    Line("ackget %d %u %d", n, dwReSize, nTaken);
    for (int i = 0; i < nTaken; ++i) {
        Line("ack %u %d %d", taken[i].dwAlmTagID, taken[i].tmOccurTime.m_tSeconds, taken[i].tmOccurTime.m_nMilliSec);
    }
    dwReSize = kUntouched;
    n = lib.GetAlmAckList(taken, sizeof taken, &dwReSize);
    Line("ackget-empty %d %u", n, dwReSize);

    NetAlmItem net[2] = {MakeRecord(9, 0), MakeRecord(9, 1)};
    dwReSize = kUntouched;
    n = lib.AddNetAlmList(net, sizeof net, &dwReSize, 0);
    Line("addnet %d %u", n, dwReSize);

    lib.CloseOPNetAlm();
    dwReSize = kUntouched;
    const int nClosedAdd = lib.AddAlmAck(MakeAlmTagID(104, 1), 1797555906);
    const int nClosedGet = lib.GetAlmAckList(taken, sizeof taken, &dwReSize);
    Line("closed %d %d %u", nClosedAdd, nClosedGet, dwReSize);
    return WriteReport(pszReport, strReport.data(), strReport.size()) ? kChildOk : kChildReportFailed;
}

int RunStationA(const char* pszReport, uint32_t dwWaitMs) {
    IQorNetAlm lib;
    if (!lib.Load()) return kChildNoLibrary;
    if (!StartOperator(lib, dwWaitMs)) return kChildNotReady;
    if (lib.AddAlmAck(MakeAlmTagID(24042, 3), 1700000000) < 0 || lib.AddAlmAck(MakeAlmTagID(1002, 2), 1700000007) < 0) {
        return kChildCallFailed;
    }
    AlmAckItem taken[4];
    uint32_t dwReSize = kUntouched;
    const int n = lib.GetAlmAckList(taken, sizeof taken, &dwReSize);
    lib.CloseOPNetAlm();
    if (n < 0) return kChildCallFailed;
    return WriteReport(pszReport, taken, static_cast<size_t>(n)) ? kChildOk : kChildReportFailed;
}

int RunStationB(const char* pszReport, const char* pszAcks, uint32_t dwWaitMs) {
    std::vector<AlmAckItem> acks(8);
    FILE* f = std::fopen(pszAcks, "rb");
    if (f == nullptr) return kChildUsage;
    const size_t nRead = std::fread(acks.data(), sizeof(AlmAckItem), acks.size(), f);
    std::fclose(f);
    acks.resize(nRead);
    IQorNetAlm lib;
    if (!lib.Load()) return kChildNoLibrary;
    if (!StartOperator(lib, dwWaitMs)) return kChildNotReady;
    std::string strReport;
    char szLine[160];
    uint32_t dwReSize = kUntouched;
    const int n = lib.SetAlmAck(acks.data(), static_cast<uint32_t>(acks.size() * sizeof(AlmAckItem)), &dwReSize);
    std::snprintf(szLine, sizeof szLine, "setack %d %u\n", n, dwReSize);
    strReport += szLine;
    NetAlmItem list[8];
    dwReSize = kUntouched;
    const int nList = lib.GetAreaRTAlmList(1, list, sizeof list, &dwReSize, 0);
    const int nCount = nList > 0 ? nList / 16 : 0;
    std::snprintf(szLine, sizeof szLine, "area1 %d %u %d\n", nList, dwReSize, nCount);
    strReport += szLine;
    for (int i = 0; i < nCount; ++i) {
        std::snprintf(szLine, sizeof szLine, "alarm %u %d %d %d %d\n", list[i].dwAlmTagID, list[i].tmOccurTime.m_tSeconds,
                      list[i].tmOccurTime.m_nMilliSec, list[i].tmAckTime.m_tSeconds, list[i].tmAckTime.m_nMilliSec);
        strReport += szLine;
    }
    lib.CloseOPNetAlm();
    return WriteReport(pszReport, strReport.data(), strReport.size()) ? kChildOk : kChildReportFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return kChildUsage;
    const std::string strMode = argv[1];
    uint32_t a[5] = {0, 0, 0, 0, 0};
    if (strMode == "station-b" && argc == 5) {
        if (!ToU32(argv[4], &a[0])) return kChildUsage;
        return RunStationB(argv[2], argv[3], a[0]);
    }
    for (int i = 3; i < argc && i < 8; ++i) {
        if (!ToU32(argv[i], &a[i - 3])) return kChildUsage;
    }
    if (strMode == "rt" && argc == 5) return RunRt(argv[2], a[0], a[1]);
    if (strMode == "op-publish" && argc == 7) return RunPublish(argv[2], a[0], a[1], a[2], a[3]);
    if (strMode == "before-init" && argc == 3) return RunBeforeInit(argv[2]);
    if (strMode == "op-tour" && argc == 4) return RunTour(argv[2], a[0]);
    if (strMode == "station-a" && argc == 4) return RunStationA(argv[2], a[0]);
    return kChildUsage;
}
