// The test side of the lifecycle tests: helper hosts in their own processes (a real-time host
// that serves until told to stop, an operator host that publishes a few records) and the check
// that the machine works for new hosts.
#ifndef QORNETALM_TESTS_LIFECYCLE_TEST_SUPPORT_H
#define QORNETALM_TESTS_LIFECYCLE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lifecycle_common.h"
#include "spawn/QorSpawn.h"
#include "support/TestSupport.h"

namespace Lifecycle {

inline constexpr uint32_t kChildWaitMs = 60000;
inline constexpr const char* kInitWaitMs = "60000";

// The linked host, which plays every helper role.
inline std::string HelperHost() { return QorSpawn::SiblingExecutable("lifecycle_host"); }

// A file in the working directory that no other test uses; removed when the owner goes.
class CTempFiles {
public:
    ~CTempFiles() {
        for (const std::string& str : m_files) QorTestSupport::RemoveFile(str);
    }
    std::string Make(const std::string& strTag) {
        m_files.push_back(QorTestSupport::UniqueName("lifecycle_" + strTag));
        QorTestSupport::RemoveFile(m_files.back());
        return m_files.back();
    }

private:
    std::vector<std::string> m_files;
};

inline std::vector<NetAlmItem> ReadRecords(const std::string& strPath) {
    bool bExists = false;
    const std::vector<unsigned char> bytes = ReadWholeFile(strPath, &bExists);
    EXPECT_TRUE(bExists) << strPath;
    EXPECT_EQ(0u, bytes.size() % sizeof(NetAlmItem));
    std::vector<NetAlmItem> items(bytes.size() / sizeof(NetAlmItem));
    if (!items.empty()) std::memcpy(items.data(), bytes.data(), items.size() * sizeof(NetAlmItem));
    return items;
}

inline std::vector<NetAlmItem> Records(uint32_t dwProducer, uint32_t dwFirst, uint32_t dwCount) {
    std::vector<NetAlmItem> v;
    for (uint32_t i = 0; i < dwCount; ++i) v.push_back(MakeRecord(dwProducer, dwFirst + i));
    return v;
}

inline std::string Describe(const std::vector<NetAlmItem>& items) {
    std::string str;
    for (const NetAlmItem& item : items) {
        str += " " + std::to_string(AlmTagIDType(item.dwAlmTagID)) + "/" + std::to_string(AlmTagIDTag(item.dwAlmTagID));
    }
    return str.empty() ? " (none)" : str;
}

inline ::testing::AssertionResult SameRecords(const std::vector<NetAlmItem>& expect, const std::vector<NetAlmItem>& got) {
    bool bSame = expect.size() == got.size();
    for (size_t i = 0; bSame && i < got.size(); ++i) bSame = SameBytes(expect[i], got[i]);
    if (bSame) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected" << Describe(expect) << ", got" << Describe(got);
}

// A real-time host in a process of its own (serve-rt), up once Start returns true.
class CServingRt {
public:
    bool Start() {
        m_strReport = m_files.Make("rt_report");
        m_strReady = m_files.Make("rt_ready");
        m_strStop = m_files.Make("rt_stop");
        const std::string strDeadline = std::to_string(4 * kChildWaitMs);
        if (!m_child.Start(HelperHost(), {"serve-rt", m_strReport, m_strReady, m_strStop, strDeadline})) {
            ADD_FAILURE() << "cannot start " << HelperHost();
            return false;
        }
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!FileThere(m_strReady)) {
            int nExit = -1;
            if (m_child.Wait(0, &nExit)) {
                ADD_FAILURE() << "the real-time host ended with " << nExit << " before it was up";
                return false;
            }
            if (std::chrono::steady_clock::now() > tEnd) {
                ADD_FAILURE() << "the real-time host did not come up";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Tells it to stop; true when it ended with 0. *pGot: every record it drained, in order.
    bool Stop(std::vector<NetAlmItem>* pGot) {
        if (!WriteWholeFile(m_strStop, "stop", 4)) {
            ADD_FAILURE() << "cannot write " << m_strStop;
            return false;
        }
        int nExit = -1;
        if (!m_child.Wait(kChildWaitMs, &nExit)) {
            ADD_FAILURE() << "the real-time host did not stop";
            return false;
        }
        if (nExit != kChildOk) {
            ADD_FAILURE() << "the real-time host ended with " << nExit;
            return false;
        }
        *pGot = ReadRecords(m_strReport);
        return true;
    }

private:
    CTempFiles m_files;
    QorSpawn::CChild m_child;
    std::string m_strReport, m_strReady, m_strStop;
};

// An operator host in a process of its own publishes MakeRecord(dwProducer, 0 .. dwCount-1);
// its exit code.
inline int PublishFromNewProcess(uint32_t dwProducer, uint32_t dwCount) {
    QorSpawn::CChild child;
    if (!child.Start(HelperHost(), {"publish", std::to_string(dwProducer), std::to_string(dwCount), kInitWaitMs})) {
        return -1;
    }
    int nExit = -1;
    return child.Wait(kChildWaitMs, &nExit) ? nExit : -2;
}

// A new real-time host and a new operator host, each a process of its own: the operator's
// Init returns 1 and exactly what it published arrives.
inline void ExpectNewHostsWork() {
    CServingRt rt;
    ASSERT_TRUE(rt.Start());
    EXPECT_EQ(kChildOk, PublishFromNewProcess(77, 3)) << "a new operator host could not publish";
    std::vector<NetAlmItem> got;
    ASSERT_TRUE(rt.Stop(&got));
    EXPECT_TRUE(SameRecords(Records(77, 0, 3), got)) << "what a new real-time host received";
}

}  // namespace Lifecycle

#endif
