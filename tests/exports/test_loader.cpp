// IQorNetAlm against the real library, a build of it that lacks SetAlmAck, and no library at
// all. The library loaded here is a module of its own with its own module object: whatever
// the test executable links besides is not what answers through the loader.
//
// Whether the library really left the process is seen through the stand-in data client,
// which this test holds loaded: an operator side that connected its data client ends the
// client's work (WorkClose) only when the library's module object is destroyed, that is when
// the last reference to the library goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pubclass/IQorNetAlm.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "standin/QorStandInControl.h"
#include "support/TestSupport.h"
#include "test_exports_common.h"

using namespace ExportsTest;

namespace {

const uint32_t kUntouched = 0xCDCDCDCDu;
const char kSection[] = "QORNETALM_MEM";
const char kEvent[] = "QORNETALM_EVT";
const uint32_t kSectionBytes = 20 + 16 * 2001;

// One list or acknowledgement operation, called with a list of 160 bytes.
struct ListCall {
    const char* pszName;
    std::function<int(IQorNetAlm&, unsigned char* pList, uint32_t* pdwReSize)> call;
};

const std::vector<ListCall>& ListCalls() {
    static const std::vector<ListCall> kCalls = {
        {"GetNetAlmList",
         [](IQorNetAlm& lib, unsigned char* p, uint32_t* pdw) {
             return lib.GetNetAlmList(reinterpret_cast<NetAlmItem*>(p), 160, pdw, 0xFFFFFFFFu);
         }},
        {"AddNetAlmList",
         [](IQorNetAlm& lib, unsigned char* p, uint32_t* pdw) {
             return lib.AddNetAlmList(reinterpret_cast<NetAlmItem*>(p), 160, pdw, 1);
         }},
        {"GetAreaRTAlmList",
         [](IQorNetAlm& lib, unsigned char* p, uint32_t* pdw) {
             return lib.GetAreaRTAlmList(1, reinterpret_cast<NetAlmItem*>(p), 160, pdw, 2);
         }},
        {"AddAlmAck", [](IQorNetAlm& lib, unsigned char*, uint32_t*) { return lib.AddAlmAck(MakeAlmTagID(7, 1), 1700000000); }},
        {"GetAlmAckList",
         [](IQorNetAlm& lib, unsigned char* p, uint32_t* pdw) {
             return lib.GetAlmAckList(reinterpret_cast<AlmAckItem*>(p), 160, pdw);
         }},
        {"SetAlmAck",
         [](IQorNetAlm& lib, unsigned char* p, uint32_t* pdw) {
             return lib.SetAlmAck(reinterpret_cast<AlmAckItem*>(p), 160, pdw);
         }},
    };
    return kCalls;
}

// Every list operation answers nResult and leaves the list and dwReSize as they were.
void ExpectListCallsAnswer(IQorNetAlm& lib, int nResult) {
    for (const ListCall& c : ListCalls()) {
        SCOPED_TRACE(c.pszName);
        unsigned char abyList[160], abyPattern[160];
        std::memset(abyPattern, 0xA5, sizeof abyPattern);
        std::memcpy(abyList, abyPattern, sizeof abyList);
        uint32_t dwReSize = kUntouched;
        EXPECT_EQ(nResult, c.call(lib, abyList, &dwReSize));
        EXPECT_EQ(kUntouched, dwReSize);
        EXPECT_EQ(0, std::memcmp(abyList, abyPattern, sizeof abyList)) << "the list was written";
    }
}

// Not loaded: the fixed answers, and nothing is called (an Init that reached a library would
// create the real-time side's objects).
void ExpectNotLoaded(IQorNetAlm& lib) {
    EXPECT_FALSE(lib.IsLoaded());
    ExpectListCallsAnswer(lib, kQorNetAlmNotLoaded);
    EXPECT_EQ(0, lib.InitRTNetAlm());
    EXPECT_EQ(0, lib.InitOPNetAlm());
    lib.CloseOPNetAlm();
    lib.CloseRTNetAlm();
    QorPlatform::Handle hSection = QorPlatform::OpenSection(kSection);
    QorPlatform::Handle hEvent = QorPlatform::OpenPresenceEvent(kEvent);
    EXPECT_EQ(nullptr, hSection) << "an Init reached a library";
    EXPECT_EQ(nullptr, hEvent) << "an Init reached a library";
    QorPlatform::CloseHandle(hSection);
    QorPlatform::CloseHandle(hEvent);
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        QorTest::Reset();
        ASSERT_TRUE(m_standIn.IsBound()) << "the stand-in data client is not next to the test";
        m_standIn.Reset();
    }
    void TearDown() override { QorTest::Reset(); }

    // Makes the library a real-time host: its section and event exist while its module object
    // lives, and go when the library is unloaded.
    static void HoldObjects(IQorNetAlm& lib) { ASSERT_EQ(1, lib.InitRTNetAlm()); }
    // True when no module object holds the real-time side's objects any more.
    static bool LibraryWentAway() {
        QorPlatform::Handle hSection = QorPlatform::OpenSection(kSection);
        const bool bGone = hSection == nullptr;
        QorPlatform::CloseHandle(hSection);
        return bGone;
    }

    CQorStandInControl m_standIn;
};

TEST_F(LoaderTest, NeverLoadedAnswersItsFixedResultsAndUnloadIsHarmless) {
    IQorNetAlm lib;
    ExpectNotLoaded(lib);
    lib.Unload();
    lib.Unload();
    ExpectNotLoaded(lib);
}

TEST_F(LoaderTest, WithoutTheLibraryLoadFailsAndEveryOperationAnswersItsFixedResult) {
    struct Case {
        const char* pszWhat;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no such file",
         [] {
             QorTest::SetLibraryRedirect("QorNetAlm",
                                                   QorPlatform::LibraryFileName("QorNetAlm_NotInstalled").c_str());
         }},
        {"the load fails", [] { QorTest::FailNext(QorTest::Call::LoadLibraryByName); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        QorTest::Reset();
        c.arrange();
        IQorNetAlm lib;
        EXPECT_FALSE(lib.Load());
        ExpectNotLoaded(lib);
    }
}

TEST_F(LoaderTest, ALibraryLackingSetAlmAckIsNotUsedAndNotKept) {
    const std::string strVariant = QorPlatform::LibraryFileName("QorNetAlm_NoSetAlmAck");
    QorTest::SetLibraryRedirect("QorNetAlm", strVariant.c_str());
    // The variant is what it says: the other nine are there, SetAlmAck is not.
    QorPlatform::Handle hVariant = QorPlatform::LoadLibraryByName("QorNetAlm");
    ASSERT_NE(nullptr, hVariant) << strVariant << " is not next to the test";
    ASSERT_EQ(nullptr, QorPlatform::FindSymbol(hVariant, "SetAlmAck"));
    ASSERT_NE(nullptr, QorPlatform::FindSymbol(hVariant, "GetNetAlmList"));
    auto pfnInitRT = reinterpret_cast<int (*)()>(QorPlatform::FindSymbol(hVariant, "InitRTNetAlm"));
    ASSERT_NE(nullptr, pfnInitRT);
    ASSERT_EQ(1, pfnInitRT());  // the variant's module object now holds the section

    {
        IQorNetAlm lib;
        EXPECT_FALSE(lib.Load());
        // GetNetAlmList of the variant would answer -101: -1001 shows that no address stayed.
        EXPECT_FALSE(lib.IsLoaded());
        ExpectListCallsAnswer(lib, kQorNetAlmNotLoaded);
        EXPECT_FALSE(lib.Load()) << "a second attempt fails the same way";
        EXPECT_FALSE(LibraryWentAway()) << "the test still holds the variant";
    }
    // The loader gave its references back: ours was the last one.
    QorPlatform::FreeLibrary(hVariant);
    EXPECT_TRUE(LibraryWentAway()) << "the loader kept a reference to the incomplete library";
}

TEST_F(LoaderTest, LoadTwiceLoadsTheLibraryOnce) {
    IQorNetAlm lib;
    ASSERT_TRUE(lib.Load());
    ASSERT_TRUE(lib.Load());
    EXPECT_TRUE(lib.IsLoaded());
    HoldObjects(lib);
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_TRUE(LibraryWentAway()) << "one Unload did not release the library: it was loaded twice";
    ExpectNotLoaded(lib);
}

TEST_F(LoaderTest, DestroyingALoadedObjectReleasesTheLibrary) {
    {
        IQorNetAlm lib;
        ASSERT_TRUE(lib.Load());
        HoldObjects(lib);
    }
    EXPECT_TRUE(LibraryWentAway());
}

TEST_F(LoaderTest, LoadAfterUnloadBindsAllTenAgainToAFreshLibrary) {
    IQorNetAlm lib;
    ASSERT_TRUE(lib.Load());
    HoldObjects(lib);
    lib.Unload();
    ASSERT_TRUE(LibraryWentAway());
    ExpectNotLoaded(lib);

    ASSERT_TRUE(lib.Load());
    EXPECT_TRUE(lib.IsLoaded());
    // The library's own answer, not the loader's.
    ExpectListCallsAnswer(lib, -101);
    // A fresh module object: its operator side connects its client from the start again.
    EXPECT_EQ(0, lib.InitOPNetAlm());
    const std::vector<std::string> log = m_standIn.CallLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& s) { return s.rfind("InitClient(", 0) == 0; }))
        << "the reloaded library did not start its data client";
}

// An unload that the process outlives ends the data client's work once (a real client may hold
// a server session for the operator side); a library whose client never connected calls none.
TEST_F(LoaderTest, UnloadEndsTheDataClientsWorkOnce) {
    for (const bool bConnected : {true, false}) {
        SCOPED_TRACE(bConnected ? "client connected" : "client never connected");
        IQorNetAlm lib;
        ASSERT_TRUE(lib.Load());
        HoldObjects(lib);
        if (bConnected) {
            ASSERT_EQ(1, lib.InitOPNetAlm());
        }
        m_standIn.ClearLog();
        lib.Unload();
        const std::vector<std::string> log = m_standIn.CallLog();
        EXPECT_EQ(bConnected ? 1 : 0, std::count_if(log.begin(), log.end(), [](const std::string& s) {
                      return s.rfind("WorkClose(", 0) == 0;
                  }));
    }
}

// Results come back as the library's endpoints give them: codes, byte counts and the
// quirks of partial records, through both sides of the loaded library.
TEST_F(LoaderTest, ResultsPassThroughUnchanged) {
    IQorNetAlm lib;
    ASSERT_TRUE(lib.Load());
    ExpectListCallsAnswer(lib, -101);

    ASSERT_EQ(1, lib.InitRTNetAlm());
    ASSERT_EQ(1, lib.InitRTNetAlm()) << "a second Init answers 1";
    ASSERT_EQ(1, lib.InitOPNetAlm());

    NetAlmItem in[3] = {MakeRecord(4, 0), MakeRecord(4, 1), MakeRecord(4, 2)};
    uint32_t dwReSize = kUntouched;
    // 40 bytes: two records go; the odd 8 bytes count in the answer all the same.
    EXPECT_EQ(40, lib.AddNetAlmList(in, 40, &dwReSize, 0xFFFFFFFFu));
    EXPECT_EQ(40u, dwReSize);
    dwReSize = kUntouched;
    EXPECT_EQ(48, lib.AddNetAlmList(in, sizeof in, &dwReSize, 0));
    EXPECT_EQ(48u, dwReSize);

    NetAlmItem out[8];
    dwReSize = kUntouched;
    EXPECT_EQ(15, lib.GetNetAlmList(out, 15, &dwReSize, 0)) << "below one record: nothing taken, dwSize answered";
    EXPECT_EQ(15u, dwReSize);
    dwReSize = kUntouched;
    EXPECT_EQ(80, lib.GetNetAlmList(out, sizeof out, &dwReSize, 0x12345678u));
    EXPECT_EQ(80u, dwReSize);
    const NetAlmItem expected[5] = {in[0], in[1], in[0], in[1], in[2]};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(SameBytes(expected[i], out[i])) << "record " << i;

    // A failing data client call: the endpoint's -103, dwReSize untouched.
    ASSERT_TRUE(m_standIn.SetResult("GetRegionRTAlarmList", -1, 1));
    dwReSize = kUntouched;
    EXPECT_EQ(-103, lib.GetAreaRTAlmList(1, out, sizeof out, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);

    // Slots of the acknowledgement queue, then a take of 25 bytes: two records, 25 answered.
    EXPECT_EQ(0, lib.AddAlmAck(MakeAlmTagID(11, 1), 1700000100));
    EXPECT_EQ(1, lib.AddAlmAck(MakeAlmTagID(12, 2), 1700000200));
    EXPECT_EQ(2, lib.AddAlmAck(MakeAlmTagID(13, 3), 1700000300));
    AlmAckItem acks[3];
    dwReSize = kUntouched;
    EXPECT_EQ(25, lib.GetAlmAckList(acks, 25, &dwReSize));
    EXPECT_EQ(25u, dwReSize);
    EXPECT_EQ(MakeAlmTagID(11, 1), static_cast<uint32_t>(acks[0].dwAlmTagID));  // a packed field, copied
    EXPECT_EQ(MakeAlmTagID(12, 2), static_cast<uint32_t>(acks[1].dwAlmTagID));
    // SetAlmAck answers dwSize even when the database knows none of the alarms.
    dwReSize = kUntouched;
    EXPECT_EQ(20, lib.SetAlmAck(acks, 20, &dwReSize));
    EXPECT_EQ(20u, dwReSize);

    lib.CloseOPNetAlm();
    lib.CloseRTNetAlm();
    ExpectListCallsAnswer(lib, -101);
}

// A host that loads and unloads the library without starting a side leaves the machine's
// objects and files as they were: neither creates nor changes nor removes anything.
TEST_F(LoaderTest, UnloadingWithoutInitTouchesNoKernelObjectOrFile) {
    for (const char* pszName : kLogNames) QorTestSupport::RemoveFile(QorPlatform::LogFilePath(pszName));
    auto LoadAndUnload = [] {
        IQorNetAlm lib;
        ASSERT_TRUE(lib.Load());
        lib.Unload();
        ASSERT_TRUE(lib.Load());
    };  // the second load ends with the destructor

    LoadAndUnload();
    QorPlatform::Handle hNone = QorPlatform::OpenSection(kSection);
    EXPECT_EQ(nullptr, hNone) << "loading created the section";
    QorPlatform::CloseHandle(hNone);
    hNone = QorPlatform::OpenPresenceEvent(kEvent);
    EXPECT_EQ(nullptr, hNone) << "loading created the event";
    QorPlatform::CloseHandle(hNone);

    // Objects of those names that exist already (a real-time side up elsewhere) stay as they are.
    QorPlatform::Handle hSection = QorPlatform::CreateSection(kSection, kSectionBytes);
    ASSERT_NE(nullptr, hSection);
    uint32_t dwMapped = 0;
    unsigned char* pView = static_cast<unsigned char*>(QorPlatform::MapSection(hSection, &dwMapped));
    ASSERT_NE(nullptr, pView);
    ASSERT_GE(dwMapped, kSectionBytes);
    for (uint32_t i = 0; i < kSectionBytes; ++i) pView[i] = static_cast<unsigned char>(i * 31u + 7u);
    const std::vector<unsigned char> before(pView, pView + kSectionBytes);
    QorPlatform::Handle hEvent = QorPlatform::CreatePresenceEvent(kEvent);
    ASSERT_NE(nullptr, hEvent);

    LoadAndUnload();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), pView)) << "the section's bytes changed";
    QorPlatform::Handle hAgain = QorPlatform::OpenSection(kSection);
    EXPECT_NE(nullptr, hAgain) << "the section is no longer found by its name";
    QorPlatform::CloseHandle(hAgain);
    hAgain = QorPlatform::OpenPresenceEvent(kEvent);
    EXPECT_NE(nullptr, hAgain) << "the event is no longer found by its name";
    if (hAgain != nullptr) {
        EXPECT_EQ(QorPlatform::WaitResult::Signalled, QorPlatform::WaitEvent(hAgain, 0)) << "the event was reset";
    }
    QorPlatform::CloseHandle(hAgain);

    for (const char* pszName : kLogNames) {
        EXPECT_FALSE(QorTestSupport::FileExists(QorPlatform::LogFilePath(pszName)))
            << QorPlatform::LogFilePath(pszName) << " was created";
    }
    QorPlatform::UnmapSection(pView);
    QorPlatform::CloseHandle(hEvent);
    QorPlatform::CloseHandle(hSection);
}

}  // namespace
