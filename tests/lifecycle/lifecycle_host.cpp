// A host program of the library that plays one lifecycle scenario per run, or a helper role.
// It reaches the library only the way its build chose (host_lib.h).
//
//   HOST scenario KIND ENDING OUT WAIT_MS
//       stdout is reopened on OUT (a file: fully buffered, never flushed by hand). One line per
//       step; the last, "end KIND ENDING", is printed just before the ending, so it reaches
//       OUT only if the process ends through a normal exit that flushes stdio.
//   HOST serve-rt REPORT READY STOP DEADLINE_MS
//       real-time host: once initialised it writes READY, drains until STOP exists, takes
//       what is left, closes, and writes the records (16 bytes each) to REPORT.
//   HOST publish PRODUCER COUNT WAIT_MS
//       operator host: polls InitOPNetAlm, publishes MakeRecord(PRODUCER, 0 .. COUNT-1) in one
//       list that must be accepted whole, closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_lib.h"
#include "lifecycle_common.h"

using namespace Lifecycle;

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

bool ToU32(const char* psz, uint32_t* pdw) {
    char* pEnd = nullptr;
    const unsigned long long qw = std::strtoull(psz, &pEnd, 10);
    if (pEnd == psz || *pEnd != '\0' || qw > 0xFFFFFFFFull) return false;
    *pdw = static_cast<uint32_t>(qw);
    return true;
}

// Polls InitOPNetAlm as a host does until the real-time side is up.
bool StartOperator(CHostLib& lib, uint32_t dwWaitMs) {
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(dwWaitMs);
    while (lib.InitOPNetAlm() != 1) {
        if (Clock::now() >= tEnd) return false;
        SleepMs(20);
    }
    return true;
}

// One kind of use of the library, each call's result checked.
class CUse {
public:
    CUse(CHostLib& lib, std::string strKind, uint32_t dwWaitMs)
        : m_lib(lib), m_strKind(std::move(strKind)), m_dwWaitMs(dwWaitMs) {}

    int Start() {
        if (m_strKind == kKindRt || m_strKind == kKindRtOp) {
            if (m_lib.InitRTNetAlm() != 1) return Fail("InitRTNetAlm", 0, kChildNotReady);
        }
        if (m_strKind != kKindRt && !StartOperator(m_lib, m_dwWaitMs)) return Fail("InitOPNetAlm", 0, kChildNotReady);
        return kChildOk;
    }

    // One round of the kind's calls. In a loop (bOnce false) a full queue is no fault.
    int Round(bool bOnce) {
        uint32_t dwReSize = 0;
        if (m_strKind == kKindRt) {
            NetAlmItem list[8];
            const int n = m_lib.GetNetAlmList(list, sizeof list, &dwReSize);
            if (n < 0 || n % 16 != 0) return Fail("GetNetAlmList", n);
        } else if (m_strKind == kKindOp) {
            NetAlmItem item = MakeRecord(kScenarioProducer, m_dwNextSeq);
            const int n = m_lib.AddNetAlmList(&item, sizeof item, &dwReSize);
            if (n == 16) {
                ++m_dwNextSeq;
            } else if (bOnce || n != 0) {
                return Fail("AddNetAlmList", n);
            }
        } else if (m_strKind == kKindAck) {
            const uint32_t dwTag = MakeAlmTagID(101, 2);
            const int nSlot = m_lib.AddAlmAck(dwTag, 1797555903);
            if (nSlot < 0) return Fail("AddAlmAck", nSlot);
            AlmAckItem acks[4];
            const int n = m_lib.GetAlmAckList(acks, sizeof acks, &dwReSize);
            if (n != 10 || acks[0].dwAlmTagID != dwTag || acks[0].tmOccurTime.m_tSeconds != 1797555903) {
                return Fail("GetAlmAckList", n);
            }
            const int nSet = m_lib.SetAlmAck(acks, 10, &dwReSize);
            if (nSet != 10) return Fail("SetAlmAck", nSet);
        } else if (m_strKind == kKindArea) {
            // Area 1 of the stand-in's built-in sample: three active alarms.
            NetAlmItem list[8];
            const int n = m_lib.GetAreaRTAlmList(1, list, sizeof list, &dwReSize);
            if (n != 48) return Fail("GetAreaRTAlmList", n);
        } else {
            NetAlmItem item = MakeRecord(kScenarioProducer, m_dwNextSeq++);
            const int nAdded = m_lib.AddNetAlmList(&item, sizeof item, &dwReSize);
            if (nAdded != 16) return Fail("AddNetAlmList", nAdded);
            NetAlmItem list[8];
            const int n = m_lib.GetNetAlmList(list, sizeof list, &dwReSize);
            if (n != 16 || !SameBytes(item, list[0])) return Fail("GetNetAlmList", n);
        }
        return kChildOk;
    }

    void Close() {
        if (m_strKind != kKindRt) m_lib.CloseOPNetAlm();
        if (m_strKind == kKindRt || m_strKind == kKindRtOp) m_lib.CloseRTNetAlm();
    }

private:
    int Fail(const char* pszCall, int nResult, int nExit = kChildCallFailed) {
        std::fprintf(stderr, "lifecycle_host %s: %s returned %d\n", m_strKind.c_str(), pszCall, nResult);
        return nExit;
    }

    CHostLib& m_lib;
    const std::string m_strKind;
    const uint32_t m_dwWaitMs;
    uint32_t m_dwNextSeq = 0;
};

// The second thread waits until the main thread is well into its calls, then ends the process
// with exit() while the main thread goes on calling.
[[noreturn]] void ExitFromSecondThread(CUse& use, const std::string& strEndLine) {
    static std::atomic<uint32_t> s_nRounds{0};
    static std::atomic<int> s_nFailed{kChildOk};
    std::thread([strEndLine] {
        const Clock::time_point tEnd = Clock::now() + std::chrono::seconds(60);
        while (s_nRounds.load() < 50 && s_nFailed.load() == kChildOk && Clock::now() < tEnd) SleepMs(1);
        const int nFailed = s_nFailed.load();
        const int nExit = nFailed != kChildOk ? nFailed : s_nRounds.load() < 50 ? kChildTimedOut : kChildOk;
        if (nExit == kChildOk) std::printf("%s\n", strEndLine.c_str());
        std::exit(nExit);
    }).detach();
    for (;;) {
        if (s_nFailed.load() == kChildOk) {
            const int r = use.Round(false);
            if (r != kChildOk) s_nFailed.store(r);
        } else {
            SleepMs(1);
        }
        s_nRounds.fetch_add(1);
    }
}

int RunScenario(const std::string& strKind, const std::string& strEnding, const char* pszOut, uint32_t dwWaitMs) {
    if (std::freopen(pszOut, "w", stdout) == nullptr) return kChildReportFailed;
    const std::string strEndLine = "end " + strKind + " " + strEnding;
    std::unique_ptr<CHostLib> pLib = MakeHostLib();
    if (!pLib->Load()) return kChildNoLibrary;
    CUse use(*pLib, strKind, dwWaitMs);
    int r = use.Start();
    if (r != kChildOk) return r;
    std::printf("started\n");
    if ((r = use.Round(true)) != kChildOk) return r;
    std::printf("used\n");

    if (strEnding == kEndReturn) {
        std::printf("%s\n", strEndLine.c_str());
        return kChildOk;  // the library still initialised; a loader host's IQorNetAlm goes with main
    }
    if (strEnding == kEndClosed) {
        use.Close();
        std::printf("closed\n%s\n", strEndLine.c_str());
        return kChildOk;
    }
    if (strEnding == kEndExitThread) ExitFromSecondThread(use, strEndLine);
    if (IsUnloadEnding(strEnding)) {
        if (!pLib->Unload(strEnding)) return kChildNotOffered;
        std::printf("unloaded\n");
        // The process goes on: the library loads again and works from the start.
        if (!pLib->Load()) return kChildNoLibrary;
        if ((r = use.Start()) != kChildOk) return r;
        if ((r = use.Round(true)) != kChildOk) return r;
        use.Close();
        std::printf("used again\n%s\n", strEndLine.c_str());
        return kChildOk;
    }
    return kChildUsage;
}

int RunServeRt(const std::string& strReport, const std::string& strReady, const std::string& strStop,
               uint32_t dwDeadlineMs) {
    std::unique_ptr<CHostLib> pLib = MakeHostLib();
    if (!pLib->Load()) return kChildNoLibrary;
    if (pLib->InitRTNetAlm() != 1) return kChildNotReady;
    if (!WriteWholeFile(strReady, "up", 2)) {
        pLib->CloseRTNetAlm();
        return kChildReportFailed;
    }
    std::vector<NetAlmItem> got;
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(dwDeadlineMs);
    for (;;) {
        // Seen before the drain: whatever was published before STOP appeared is taken below.
        const bool bStop = FileThere(strStop);
        for (;;) {
            NetAlmItem list[64];
            uint32_t dwReSize = 0;
            const int n = pLib->GetNetAlmList(list, sizeof list, &dwReSize);
            if (n < 0 || n % 16 != 0 || static_cast<uint32_t>(n) != dwReSize) {
                std::fprintf(stderr, "lifecycle_host serve-rt: GetNetAlmList returned %d (%u)\n", n, dwReSize);
                pLib->CloseRTNetAlm();
                return kChildCallFailed;
            }
            got.insert(got.end(), list, list + n / 16);
            if (n < static_cast<int>(sizeof list)) break;
        }
        if (bStop) break;
        if (Clock::now() >= tEnd) {
            pLib->CloseRTNetAlm();
            return kChildTimedOut;
        }
        SleepMs(2);
    }
    pLib->CloseRTNetAlm();
    return WriteWholeFile(strReport, got.data(), got.size() * sizeof(NetAlmItem)) ? kChildOk : kChildReportFailed;
}

int RunPublish(uint32_t dwProducer, uint32_t dwCount, uint32_t dwWaitMs) {
    std::unique_ptr<CHostLib> pLib = MakeHostLib();
    if (!pLib->Load()) return kChildNoLibrary;
    if (!StartOperator(*pLib, dwWaitMs)) return kChildNotReady;
    std::vector<NetAlmItem> list;
    for (uint32_t i = 0; i < dwCount; ++i) list.push_back(MakeRecord(dwProducer, i));
    const uint32_t dwSize = static_cast<uint32_t>(list.size() * sizeof(NetAlmItem));
    uint32_t dwReSize = 0;
    const int n = pLib->AddNetAlmList(list.data(), dwSize, &dwReSize);
    pLib->CloseOPNetAlm();
    if (n != static_cast<int>(dwSize)) {
        std::fprintf(stderr, "lifecycle_host publish: AddNetAlmList returned %d of %u\n", n, dwSize);
        return kChildCallFailed;
    }
    return kChildOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return kChildUsage;
    const std::string strMode = argv[1];
    uint32_t a = 0, b = 0, c = 0;
    if (strMode == "scenario" && argc == 6 && ToU32(argv[5], &a)) return RunScenario(argv[2], argv[3], argv[4], a);
    if (strMode == "serve-rt" && argc == 6 && ToU32(argv[5], &a)) return RunServeRt(argv[2], argv[3], argv[4], a);
    if (strMode == "publish" && argc == 5 && ToU32(argv[2], &a) && ToU32(argv[3], &b) && ToU32(argv[4], &c)) {
        return RunPublish(a, b, c);
    }
    return kChildUsage;
}
