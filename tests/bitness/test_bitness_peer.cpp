// This build beside the other bitness's build of the same sources, in one wine prefix: their
// child processes (from QORNETALM_PEER_BIN_DIR, each loading its own QorNetAlm.dll and
// QorClientD.dll) and this build's share the section, the presence event and the stand-in's
// alarm database. The bytes of the image and of the logs cross over unchanged; real-time and
// operator hosts of either bitness pass net alarms once each and in order, and
// acknowledgements from station to station.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "QorNetAlm/RTNetAlm.h"
#include "bitness/BitnessSession.h"
#include "spawn/QorSpawn.h"
#include "standin/QorClientD.h"
#include "support/MappedSection.h"
#include "support/SeamTest.h"
#include "support/TestSupport.h"
#include "exports/test_exports_common.h"

using namespace BitnessImage;
using QorSpawn::CChild;

namespace {

// Larger than the 60000 and 90000 handed to children on their command lines, so a child that gives
// up by itself still ends inside this wait.
const uint32_t kChildWaitMs = 120000;
const char kWaitForRt[] = "60000";

enum class Build { kThis, kPeer };

// This build's children are looked up beside the test, the peer's under the directory fixed when
// this file was compiled. Both builds use the same plain names, so the directory alone decides
// which one runs.
std::string Executable(Build build, const std::string& strPlainName) {
    if (build == Build::kThis) return QorSpawn::SiblingExecutable(strPlainName);
    return std::string(QORNETALM_PEER_BIN_DIR) + "\\" + strPlainName + ".exe";
}
const char* Bits(Build build) { return build == Build::kThis ? QORNETALM_THIS_BITS : QORNETALM_PEER_BITS; }

class PeerBitness : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& str : m_files) QorTestSupport::RemoveFile(str);
    }
    // A report file of a child, in the working directory the children share with the test.
    std::string File(const char* pszPrefix) {
        // The name is noted before a child runs, so TearDown removes the file even when an
        // assertion ends the test early. Removing it here too keeps a leftover from being read as
        // the child's report.
        m_files.push_back(QorTestSupport::UniqueName(pszPrefix) + ".bin");
        QorTestSupport::RemoveFile(m_files.back());
        return m_files.back();
    }
    // Starts the child and returns at once, so that several can run side by side; each needs a
    // Finish later. A failed start is reported but does not end the test.
    static void Run(CChild& child, Build build, const char* pszPlainName, const std::vector<std::string>& args) {
        const std::string strPath = Executable(build, pszPlainName);
        EXPECT_TRUE(child.Start(strPath, args)) << strPath;
    }
    static int Finish(CChild& child) {
        // Set beforehand so that a wait that yields no exit code returns a defined value.
        int nExit = -1;
        EXPECT_TRUE(child.Wait(kChildWaitMs, &nExit)) << "a child did not end";
        return nExit;
    }
    // For steps that must be over before the test looks at what the child left behind.
    static int RunToEnd(Build build, const char* pszPlainName, const std::vector<std::string>& args) {
        CChild child;
        Run(child, build, pszPlainName, args);
        return Finish(child);
    }

    std::vector<std::string> m_files;
};

// ---- The image and the logs ---------------------------------------------------------------

TEST_F(PeerBitness, ThePeersQueueLeavesTheImageAndThisBuildTakesItsRecords) {
    const std::string strName = QorTestSupport::UniqueName("bitpeerw");
    QorTestSupport::CMappedSection held;  // keeps the section alive after the child has gone
    ASSERT_TRUE(held.Create(strName, kSectionBytes));
    ASSERT_EQ(QorTestSupport::kChildOk, RunToEnd(Build::kPeer, "bitness_child", {"queue-write", strName}));
    // FirstDifference gives the offset of the first differing byte, or -1 when there is none. The
    // comparison comes before GetList below, because taking records changes the queue's state in
    // the section.
    EXPECT_EQ(-1, FirstDifference(SectionBytes(), held.Bytes(), kSectionBytes)) << "first byte that differs";

    CZikQueue<NetAlmItem, ZikShared> q;
    ASSERT_EQ(kCapacity, q.Open(strName));
    NetAlmItem got[kCapacity];
    int32_t lStop = 0;
    const std::vector<NetAlmItem> expect = Waiting();
    ASSERT_EQ(static_cast<int32_t>(expect.size()), q.GetList(got, kCapacity, &lStop));
    // The take ended because the queue ran dry, not because the array was full: got has room for a
    // whole queue.
    EXPECT_EQ(ZIKQ_EMPTY, lStop);
    EXPECT_EQ(0, std::memcmp(got, expect.data(), expect.size() * sizeof(NetAlmItem)));
}

TEST_F(PeerBitness, ThisBuildsQueueIsTheImageThePeerReadsAndTakes) {
    const std::string strName = QorTestSupport::UniqueName("bitpeerr");
    // Stays open while the child runs, so the section exists when the peer opens it and the peer's
    // changes can be seen here afterwards.
    CZikQueue<NetAlmItem, ZikShared> q;
    ASSERT_EQ(kCapacity, q.Create(kCapacity, strName));
    ASSERT_TRUE(WriteSequence(q));
    ASSERT_EQ(QorTestSupport::kChildOk, RunToEnd(Build::kPeer, "bitness_child", {"queue-read", strName}));
    NetAlmItem item;
    EXPECT_EQ(ZIKQ_EMPTY, q.Get(&item)) << "the peer took every waiting record";
    // Only the slot number matters here, not what item holds. Slots are counted over every record
    // added, taken or not, and wrap at the capacity: one more add than the capacity would make
    // this slot 1.
    EXPECT_EQ((kFirstAdd + kSecondAdd) % kCapacity, q.Add(&item)) << "the slot after the image's last";
}

// Keeps the order of kSessionLogs, so that the same index means the same log in both builds'
// results.
std::vector<std::string> SessionLogBytes() {
    std::vector<std::string> logs;
    for (const char* pszName : kSessionLogs) {
        const std::vector<unsigned char> v = QorTestSupport::ReadFileBytes(QorPlatform::LogFilePath(pszName));
        logs.emplace_back(v.begin(), v.end());
    }
    return logs;
}

TEST_F(PeerBitness, BothBuildsLogTheSameSessionByteForByte) {
    RemoveSessionLogs();
    ASSERT_EQ(QorTestSupport::kChildOk, RunToEnd(Build::kPeer, "bitness_child", {"logs"}));
    // Both builds write to the same paths, so the peer's logs must be in memory and the files gone
    // before this build runs its session; otherwise the two sessions would meet in one file.
    const std::vector<std::string> peer = SessionLogBytes();
    RemoveSessionLogs();
    ASSERT_TRUE(RunLoggedSession());
    const std::vector<std::string> mine = SessionLogBytes();
    RemoveSessionLogs();
    for (size_t i = 0; i < std::size(kSessionLogs); ++i) {
        SCOPED_TRACE(kSessionLogs[i]);
        // Two empty logs would compare equal, so the comparison below proves something only
        // together with this check.
        EXPECT_FALSE(peer[i].empty()) << "the session logs into every file";
        EXPECT_EQ(peer[i], mine[i]);
    }
}

// ---- Hosts of both bitnesses --------------------------------------------------------------

struct HostCase {
    const char* pszName;
    // The builds of the real-time host and of publishers 1 and 2, in that order.
    Build rt, op1, op2;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* pOut) { *pOut << c.pszName; }

// What the real-time host received of two publishers' nEach records each.
struct Figures {
    // An altered record is never marked as seen, so it also leaves a loss behind. The figures
    // therefore satisfy nReceived = 2 * nEach - nLost + nDuplicated + nAltered.
    uint32_t nReceived = 0, nLost = 0, nDuplicated = 0, nReordered = 0, nAltered = 0;
};

// Each record carries its publisher in the type and its sequence number in the tag. With nEach 3,
// publisher 1 arriving as 0, 2, 1, 1 and nothing from publisher 2 gives 4 received, 1 reordered, 1
// duplicated and 3 lost.
Figures Count(const std::vector<NetAlmItem>& got, uint32_t nEach) {
    Figures f;
    std::map<uint32_t, std::vector<bool>> seen;
    std::map<uint32_t, int64_t> highest;
    for (uint32_t p : {1u, 2u}) {
        seen[p].assign(nEach, false);
        // Below every sequence number, so a first record 0 is in order. The 64-bit signed type
        // matters: a 32-bit -1 would turn into the largest unsigned value in the comparison with
        // s, and every record would look reordered.
        highest[p] = -1;
    }
    for (const NetAlmItem& item : got) {
        ++f.nReceived;
        const uint32_t p = AlmTagIDType(item.dwAlmTagID), s = AlmTagIDTag(item.dwAlmTagID);
        // The publisher and range tests come first because p and s index the tables below; the
        // rest compares the whole record with the one the publisher must have made.
        if ((p != 1 && p != 2) || s >= nEach || !ExportsTest::SameBytes(ExportsTest::MakeRecord(p, s), item)) {
            ++f.nAltered;
            continue;
        }
        // Skipped before the order test, so a repeat is not counted as reordered too.
        if (seen[p][s]) {
            ++f.nDuplicated;
            continue;
        }
        seen[p][s] = true;
        // Order is judged within one publisher; the two may interleave freely. The mark never goes
        // down, so 5, 3, 4 counts two reordered records, not one.
        if (s < highest[p]) ++f.nReordered;
        if (s > highest[p]) highest[p] = s;
    }
    for (auto& [p, flags] : seen) {
        for (bool b : flags) f.nLost += b ? 0 : 1;
    }
    return f;
}

// WithParamInterface rather than TestWithParam, since PeerBitness already brings the Test base and
// a second one would make it ambiguous.
class PeerHosts : public PeerBitness, public ::testing::WithParamInterface<HostCase> {};

// 3000 records each against 2000 free slots: both publishers meet a full queue and offer the
// refused rest again.
TEST_P(PeerHosts, EveryRecordArrivesOnceAndInItsPublishersOrder) {
    const HostCase& c = GetParam();
    const uint32_t nEach = 3000;
    const std::string strRt = File("bitrt"), strOp1 = File("bitop"), strOp2 = File("bitop");
    CChild rt, op1, op2;
    // The host is told the total of both publishers, 6000. Nothing here waits for it to come up;
    // the publishers get kWaitForRt instead.
    Run(rt, c.rt, "loader_child", {"rt", strRt, std::to_string(2 * nEach), "90000"});
    Run(op1, c.op1, "loader_child", {"op-publish", strOp1, "1", std::to_string(nEach), "37", kWaitForRt});
    Run(op2, c.op2, "loader_child", {"op-publish", strOp2, "2", std::to_string(nEach), "250", kWaitForRt});
    // The operators' failures do not end the test, so the figures are still counted and printed;
    // the host's does, as its report is what gets counted.
    EXPECT_EQ(QorTestSupport::kChildOk, Finish(op1));
    EXPECT_EQ(QorTestSupport::kChildOk, Finish(op2));
    ASSERT_EQ(QorTestSupport::kChildOk, Finish(rt));

    const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strRt);
    ASSERT_EQ(0u, bytes.size() % sizeof(NetAlmItem));
    std::vector<NetAlmItem> got(bytes.size() / sizeof(NetAlmItem));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!got.empty()) std::memcpy(got.data(), bytes.data(), bytes.size());
    const Figures f = Count(got, nEach);
    std::printf("bitness: real-time host %s-bit, operators %s-bit and %s-bit: %u records published, %u received, "
                "%u lost, %u duplicated, %u reordered, %u altered\n",
                Bits(c.rt), Bits(c.op1), Bits(c.op2), 2 * nEach, f.nReceived, f.nLost, f.nDuplicated, f.nReordered,
                f.nAltered);
    EXPECT_EQ(2 * nEach, f.nReceived);
    EXPECT_EQ(0u, f.nLost);
    EXPECT_EQ(0u, f.nDuplicated);
    EXPECT_EQ(0u, f.nReordered);
    EXPECT_EQ(0u, f.nAltered);
    // Puts the figures into GoogleTest's XML report as well as the printed line.
    RecordProperty("lost", static_cast<int>(f.nLost));
    RecordProperty("duplicated", static_cast<int>(f.nDuplicated));
    RecordProperty("reordered", static_cast<int>(f.nReordered));
}

// Every case has at least one host of each build.
const HostCase kHostCases[] = {
    {"PeerHostThisBuildsOperators", Build::kPeer, Build::kThis, Build::kThis},
    {"ThisBuildsHostPeerOperators", Build::kThis, Build::kPeer, Build::kPeer},
    {"PeerHostOperatorsOfEach", Build::kPeer, Build::kPeer, Build::kThis},
    {"ThisBuildsHostOperatorsOfEach", Build::kThis, Build::kThis, Build::kPeer},
};
INSTANTIATE_TEST_SUITE_P(Mixed, PeerHosts, ::testing::ValuesIn(kHostCases), QorTestSupport::CaseName<HostCase>);

// ---- Acknowledgements from station to station ---------------------------------------------

struct RelayCase {
    const char* pszName;
    // a runs station-a, whose file of taken acknowledgements b then gives to station-b.
    Build a, b;
};
void PrintTo(const RelayCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class PeerRelay : public PeerBitness, public ::testing::WithParamInterface<RelayCase> {};

// Station A acknowledges two alarms of the sample's area 1 and takes them out; station B, of
// the other build or this, applies the 20 bytes. The stand-ins of both bitnesses map one
// alarm database: this process holds it between the stations and reads what they left.
TEST_P(PeerRelay, AcknowledgementsTakenByOneBuildReachTheDatabaseThroughTheOther) {
    const RelayCase& c = GetParam();
    QorPlatform::Handle hClient = QorPlatform::LoadLibraryByName("QorClientD");
    ASSERT_NE(nullptr, hClient);
    auto pfnGetAlarms = reinterpret_cast<uint32_t (*)(QorStandInAlarm*, uint32_t)>(
        QorPlatform::FindSymbol(hClient, "QorStandIn_GetAlarms"));
    ASSERT_NE(nullptr, pfnGetAlarms);
    // Reads the table afresh on each call, up to 16 alarms, and cuts it to the count returned. An
    // alarm counts as acknowledged once its time differs from a default CMsTime; a tag that is not
    // in the table gives false as well.
    auto Acknowledged = [&](uint32_t dwTag) {
        std::vector<QorStandInAlarm> table(16);
        table.resize(pfnGetAlarms(table.data(), static_cast<uint32_t>(table.size())));
        for (const QorStandInAlarm& alarm : table) {
            if (alarm.TagID == dwTag) return !(alarm.tmAckTime == CMsTime());
        }
        return false;
    };
    // Shows that neither alarm was acknowledged beforehand, so the true results at the end come
    // from the stations.
    EXPECT_FALSE(Acknowledged(24042));
    EXPECT_FALSE(Acknowledged(1002));
    CRTNetAlm rt;
    // This process is the real-time host for both stations, so it stays up until station B has
    // ended.
    ASSERT_EQ(1, rt.InitRTNetAlm());
    const std::string strTaken = File("bitacks"), strB = File("bitstb");
    ASSERT_EQ(QorTestSupport::kChildOk, RunToEnd(c.a, "loader_child", {"station-a", strTaken, kWaitForRt}));
    // The bytes are compared in sequence, so tag 24042 must also have been taken before 1002.
    std::vector<unsigned char> expect = AckBytes({24042, 3, 1700000000, 0, 0, 0});
    const std::vector<unsigned char> second = AckBytes({1002, 2, 1700000007, 0, 0, 0});
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(expect, QorTestSupport::ReadFileBytes(strTaken)) << "two 10-byte records, whole seconds";

    ASSERT_EQ(QorTestSupport::kChildOk, RunToEnd(c.b, "loader_child", {"station-b", strB, strTaken, kWaitForRt}));
    rt.CloseRTNetAlm();
    const std::vector<unsigned char> report = QorTestSupport::ReadFileBytes(strB);
    std::istringstream in(std::string(report.begin(), report.end()));
    std::string strLine;
    ASSERT_TRUE(std::getline(in, strLine));
    // 20 bytes are the two 10-byte acknowledgements.
    EXPECT_EQ("setack 20 20", strLine);
    ASSERT_TRUE(std::getline(in, strLine));
    // 48 bytes are three 16-byte net alarms.
    EXPECT_EQ("area1 48 48 3", strLine);
    EXPECT_TRUE(Acknowledged(24042)) << "as this process's stand-in sees the database";
    EXPECT_TRUE(Acknowledged(1002));
    // Only now, as pfnGetAlarms, which Acknowledged calls, points into this library.
    QorPlatform::FreeLibrary(hClient);
}

const RelayCase kRelayCases[] = {
    {"PeerStationToThisBuild", Build::kPeer, Build::kThis},
    {"ThisBuildToPeerStation", Build::kThis, Build::kPeer},
};
INSTANTIATE_TEST_SUITE_P(Mixed, PeerRelay, ::testing::ValuesIn(kRelayCases), QorTestSupport::CaseName<RelayCase>);

}  // namespace
