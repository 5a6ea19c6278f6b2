// The data client adapter against the stand-in client: the calls it makes, in order, with the
// pauses in their places, and what it returns and leaves in the caller's output.
#include "test_dataclient_fixture.h"

#include <cstring>
#include <functional>

using namespace DataClientTest;

namespace {

// Log of a Connect on an adapter whose library is already bound to an initialised client. The
// first IsInitOK is the question IsReady asks, the second is Connect's own check before linking.
// InitClient and its pause are absent, which leaves one Sleep(100), the one after LinkMain.
const Lines kConnectOnLoaded = {"IsInitOK()", "IsInitOK()", "LinkMain()", "Sleep(100)",
                                "IsLinkOK()", "WorkStart()", "IsRunning()"};

// Carries the shared check for two suites. The aliases ConnectTest and LifetimeTest name this same
// class, so GoogleTest reports them as separate suites while both use one fixture.
class AdapterTest : public Fixture {
protected:
    // With the log cleared, a Connect of an adapter that holds no library loads it, binds every
    // name in order and initialises the client afresh.
    void ExpectFreshConnect() {
        m_pStandIn->ClearLog();
        EXPECT_EQ(1, m_pClient->Connect());
        EXPECT_EQ(Log(), FreshConnect());
        // The lookup record is not cleared here, so the comparison also needs the earlier steps of
        // the test to have left it empty, as ConnectWorking and ConnectThenState do. A test that
        // binds in its own body must clear Lookups() first.
        EXPECT_EQ(Lookups(), LookupOrder());
    }
};

using ConnectTest = AdapterTest;

TEST_F(ConnectTest, FreshLoadBindsAllNamesInOrderAndStartsTheClient) {
    EXPECT_EQ(0, m_pClient->IsLoaded());
    EXPECT_EQ(1, m_pClient->Connect());
    EXPECT_EQ(1, m_pClient->IsLoaded());
    EXPECT_EQ(Log(), FreshConnect());
    EXPECT_EQ(Lookups(), LookupOrder());
    // One pause follows InitClient and one follows LinkMain; nothing waits after WorkStart.
    EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{100, 100}));
}

TEST_F(ConnectTest, ConnectOnWorkingClientLinksAndStartsAgainWithoutInitClient) {
    ConnectWorking();
    // A client that already works is not left alone: LinkMain and WorkStart are called again. The
    // empty lookup record shows that the existing bindings are reused.
    EXPECT_EQ(1, m_pClient->Connect());
    EXPECT_EQ(Log(), kConnectOnLoaded);
    EXPECT_TRUE(Lookups().empty());
}

TEST_F(ConnectTest, InitialisedButNotLinkedGoesOnFromThereNextTime) {
    // With the link failing once, IsLinkOK answers no and Connect returns before WorkStart.
    m_pStandIn->FailNext(QORSTANDIN_LINK);
    EXPECT_EQ(0, m_pClient->Connect());
    EXPECT_EQ(Log(), (Lines{"InitClient(\"QorExplorer\")", "Sleep(100)", "IsInitOK()", "LinkMain()", "Sleep(100)",
                            "IsLinkOK()"}));
    EXPECT_EQ(1, m_pClient->IsLoaded());
    EXPECT_EQ(1, m_pStandIn->GetState());

    m_pStandIn->ClearLog();
    EXPECT_EQ(1, m_pClient->Connect());
    EXPECT_EQ(Log(), kConnectOnLoaded);
}

TEST_F(ConnectTest, LinkedButNotWorkingReturnsZeroAndStaysLoaded) {
    m_pStandIn->FailNext(QORSTANDIN_WORK);
    EXPECT_EQ(0, m_pClient->Connect());
    // The log equals that of a successful connect, because WorkStart is still called and IsRunning
    // still asked. The failure shows in the return value and in the state, which stops at 2
    // instead of 3.
    EXPECT_EQ(Log(), FreshConnect());
    EXPECT_EQ(1, m_pClient->IsLoaded());
    EXPECT_EQ(2, m_pStandIn->GetState());
}

TEST_F(ConnectTest, NotInitialisedAfterInitClientUnloadsAndReinitialisesOnTheNextConnect) {
    m_pStandIn->FailNext(QORSTANDIN_INIT);
    EXPECT_EQ(0, m_pClient->Connect());
    EXPECT_EQ(Log(), (Lines{"InitClient(\"QorExplorer\")", "Sleep(100)", "IsInitOK()"}));
    // A failed initialisation does not unload at once. The library stays bound until the next
    // Connect, whose IsReady question gets a no and releases it.
    EXPECT_EQ(1, m_pClient->IsLoaded());

    m_pStandIn->ClearLog();
    // The first Connect already recorded a full set of lookups. Without this clearing the record
    // would hold two sets and could not equal LookupOrder() after the second one.
    Lookups().clear();
    EXPECT_EQ(1, m_pClient->Connect());
    // IsReady finds it not initialised and unloads; then a load, a new binding and InitClient.
    EXPECT_EQ(Log(), Concat({"IsInitOK()"}, FreshConnect()));
    EXPECT_EQ(Lookups(), LookupOrder());
}

TEST_F(ConnectTest, IsReadyUnloadsAClientThatLostItsInitialisation) {
    ConnectThenState(0);
    EXPECT_EQ(0, m_pClient->IsReady());
    EXPECT_EQ(0, m_pClient->IsLoaded());
    // This way of unloading does not end work first: the log holds the question alone, with no
    // WorkClose, unlike Close and the destructor.
    EXPECT_EQ(Log(), (Lines{"IsInitOK()"}));
    ExpectFreshConnect();
}

TEST_F(ConnectTest, IsReadyOnAnInitialisedClientKeepsItLoaded) {
    EXPECT_EQ(0, m_pClient->IsReady());  // never loaded: nothing called
    EXPECT_TRUE(Log().empty());
    ConnectThenState(1);
    EXPECT_EQ(1, m_pClient->IsReady());
    EXPECT_EQ(1, m_pClient->IsLoaded());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()"}));
}

TEST_F(ConnectTest, NoLibraryToLoadReturnsZeroWithoutPauseOrBinding) {
    // Two ways to make the load fail, one through a missing library and one through a failing load
    // call. The adapter must behave the same for both: return zero, stay unloaded and neither
    // pause nor look up a name.
    const std::function<void()> ways[] = {
        [] { MakeLibraryMissing(); },
        [] { QorTest::FailNext(QorTest::Call::LoadLibraryByName); },
    };
    for (const auto& makeLoadFail : ways) {
        makeLoadFail();
        EXPECT_EQ(0, m_pClient->Connect());
        EXPECT_EQ(0, m_pClient->IsLoaded());
        EXPECT_TRUE(Log().empty());
        EXPECT_TRUE(Sleeps().empty());
        EXPECT_TRUE(Lookups().empty());
        QorTest::Reset();
        // The sleep hook is installed again after the reset, so that the next round's empty
        // Sleeps() means something and the pauses of the last Connect reach the log that is
        // compared with FreshConnect().
        QorTest::SetSleepHook(RecordSleep);
    }
    // The library is there again: the same adapter loads it.
    EXPECT_EQ(1, m_pClient->Connect());
    EXPECT_EQ(Log(), FreshConnect());
}

TEST_F(ConnectTest, LibraryWithoutSetAlmAckTimeLocalIsLookedUpWholeAndFreedWithoutInitClient) {
    CQorStandInControl variant("QorClientD_NoAck");
    ASSERT_TRUE(variant.IsBound());
    variant.Reset();
    // The adapter goes on asking for its usual library name; the redirect makes that name lead to
    // the variant's file.
    QorTest::SetLibraryRedirect("QorClientD", QorPlatform::LibraryFileName("QorClientD_NoAck").c_str());

    EXPECT_EQ(0, m_pClient->Connect());
    Lines expected = LookupOrder();
    // The name the variant lacks is the last in the lookup order, so just the last entry gets the
    // null mark. The entries before it were found, and still the library is given up as a whole.
    expected.back() += "=null";
    EXPECT_EQ(Lookups(), expected);
    EXPECT_EQ(0, m_pClient->IsLoaded());
    EXPECT_TRUE(variant.CallLog().empty());
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Sleeps().empty());
    // Nothing stays bound: destruction calls nothing either.
    m_pClient.reset();
    EXPECT_TRUE(variant.CallLog().empty());
}

TEST_F(ConnectTest, AnyMissingNameStillLooksUpAllTwentySeven) {
    for (const char* pszMissing : {"InitClient", "IsInitOK", "GetRegionRTAlarmList", "WorkClose"}) {
        SCOPED_TRACE(pszMissing);
        // Binding does not stop at the first name it fails to find, so the record is complete
        // wherever the gap is. A name withheld this way is recorded without the null mark, which
        // is why the plain LookupOrder() matches here.
        MissingNames() = {pszMissing};
        Lookups().clear();
        EXPECT_EQ(0, m_pClient->Connect());
        EXPECT_EQ(Lookups(), LookupOrder());
        EXPECT_EQ(0, m_pClient->IsLoaded());
        EXPECT_TRUE(Log().empty());
    }
    MissingNames().clear();
    EXPECT_EQ(1, m_pClient->Connect());
}

using LifetimeTest = AdapterTest;

TEST_F(LifetimeTest, DestroyingALoadedAdapterEndsWorkOnce) {
    ConnectWorking();
    m_pClient.reset();
    EXPECT_EQ(Log(), (Lines{"WorkClose()"}));
    // The state can still be read after the adapter is gone because the fixture's control holds
    // the module. WorkClose has taken it from 3 back to 0.
    EXPECT_EQ(0, m_pStandIn->GetState());
}

TEST_F(LifetimeTest, DestroyingAnAdapterThatNeverLoadedCallsNothing) {
    m_pClient.reset();
    EXPECT_TRUE(Log().empty());
}

TEST_F(LifetimeTest, CloseUnloadsAndTheNextConnectLoadsAndInitialisesAgain) {
    ConnectWorking();
    m_pClient->Close();
    EXPECT_EQ(0, m_pClient->IsLoaded());
    EXPECT_EQ(Log(), (Lines{"WorkClose()"}));
    m_pClient->Close();  // nothing bound any more
    EXPECT_EQ(Log(), (Lines{"WorkClose()"}));
    ExpectFreshConnect();
}

TEST_F(LifetimeTest, UnloadForgetsTheBindingsWithoutEndingWork) {
    ConnectWorking();
    // Unload drops the library and the bindings but does not call WorkClose. To end work, Close or
    // the destructor must run while the name is still bound.
    m_pClient->Unload();
    EXPECT_EQ(0, m_pClient->IsLoaded());
    m_pClient.reset();  // Close finds WorkClose unbound
    EXPECT_TRUE(Log().empty());
}

// Without the test holding the stand-in, the adapter's reference is the only one: after the
// adapter is gone the module is really unloaded, and a new load starts with fresh state.
TEST(LifetimeUnload, DestructionFreesTheLibrary) {
    // A plain TEST has no Fixture to set the sleep hook, and must not have one, since the
    // fixture's control would hold a second reference to the module. The empty hook takes the
    // pauses; the reset at the end removes it for later tests.
    QorTest::SetSleepHook([](uint32_t) {});
    {
        CQorRTDataClient client;
        ASSERT_EQ(1, client.Connect());
        {
            // The inner scope matters: this control must be gone before the adapter is destroyed,
            // or its own reference would keep the module loaded and the old log would survive.
            CQorStandInControl standIn;  // while the adapter holds it, its state is visible
            ASSERT_TRUE(standIn.IsBound());
            EXPECT_EQ(3, standIn.GetState());
            EXPECT_FALSE(standIn.CallLog().empty());
        }
    }
    CQorStandInControl standIn;
    ASSERT_TRUE(standIn.IsBound());
    EXPECT_EQ(0, standIn.GetState());
    // State 0 alone would not prove the unload, because WorkClose also brings the state to 0. The
    // empty log does: a module that had stayed loaded would still list the calls of the connect
    // and the WorkClose.
    EXPECT_TRUE(standIn.CallLog().empty());
    QorTest::Reset();
}

// ---- Family 1 -------------------------------------------------------------------------------

const size_t kBufferBytes = 1024;
// A non-zero fill makes cleared bytes stand out. The buffer is larger than the largest cleared
// size, 384 bytes, so clearing too much also shows in the bytes behind it.
const unsigned char kFill = 0xAB;

// One operation that connects by itself when needed. The failure value is what the caller gets
// when the library operation is not reached: -1 for ReadTagAlm, GetRTAlmList and
// ReadTagDataFromCache, 0 for the others. The call and the expected line must be kept on the same
// arguments; the line is a function because the buffer's address is known only at run time.
struct Family1Case {
    const char* pszName;
    size_t nOutBytes;  // cleared before the library is called
    int32_t nFailure;
    std::function<int32_t(CQorRTDataClient&, unsigned char*)> call;
    std::function<std::string(const unsigned char*)> line;  // the call the library receives
};

// Global so that the lambda making the call and the one building the expected line can name the
// same address.
uint32_t g_dwArg4 = 0;

// Test names and messages show the operation, not the bytes of the case.
void PrintTo(const Family1Case& c, std::ostream* pOut) { *pOut << c.pszName; }

// Some cleared sizes follow from an argument: ReadTagAlm with a count of 3 clears 3 * 18 = 54
// bytes, GetRTAlmList with 4 clears 4 * 26 = 104. ReadTagDataFromCache clears 384. WriteTagData
// takes two arguments here, and the adapter adds the closing 0 seen in its line.
std::vector<Family1Case> Family1Cases() {
    return {
        {"ReadTagData", 12, 0, [](CQorRTDataClient& c, unsigned char* p) { return c.ReadTagData(7, p, 9, &g_dwArg4); },
         [](const unsigned char* p) { return "ReadTagData(7," + Addr(p) + ",9," + Addr(&g_dwArg4) + ")"; }},
        {"ReadTagAlm", 3 * 18, -1, [](CQorRTDataClient& c, unsigned char* p) { return c.ReadTagAlm(5, p, 3, 11); },
         [](const unsigned char* p) { return "ReadTagAlm(5," + Addr(p) + ",3,11)"; }},
        {"GetRTAlmList", 4 * 26, -1, [](CQorRTDataClient& c, unsigned char* p) { return c.GetRTAlmList(4, p); },
         [](const unsigned char* p) { return "GetRTAlmList(4," + Addr(p) + ")"; }},
        {"ReadTagDataFromCache", 384, -1,
         [](CQorRTDataClient& c, unsigned char* p) { return c.ReadTagDataFromCache(1, 2, 3, p, 5, 6); },
         [](const unsigned char* p) { return "ReadTagDataFromCache(1,2,3," + Addr(p) + ",5,6)"; }},
        {"WriteTagData", 0, 0, [](CQorRTDataClient& c, unsigned char* p) { return c.WriteTagData(8, p); },
         [](const unsigned char* p) { return "WriteTagData(8," + Addr(p) + ",0)"; }},
        {"GetEventData", 28, 0, [](CQorRTDataClient& c, unsigned char* p) { return c.GetEventData(3, p); },
         [](const unsigned char* p) { return "GetEventData(3," + Addr(p) + ")"; }},
        {"GetTagRTInfo", 38, 0, [](CQorRTDataClient& c, unsigned char* p) { return c.GetTagRTInfo(3, p); },
         [](const unsigned char* p) { return "GetTagRTInfo(3," + Addr(p) + ")"; }},
        {"SetTagBitSwitch", 0, 0, [](CQorRTDataClient& c, unsigned char*) { return c.SetTagBitSwitch(3, 4); },
         [](const unsigned char*) { return std::string("SetTagBitSwitch(3,4)"); }},
        {"EnableEvent", 0, 0, [](CQorRTDataClient& c, unsigned char*) { return c.EnableEvent(3, 1); },
         [](const unsigned char*) { return std::string("EnableEvent(3,1)"); }},
        {"GetTaskRTInfo", 18, 0, [](CQorRTDataClient& c, unsigned char* p) { return c.GetTaskRTInfo(3, p); },
         [](const unsigned char* p) { return "GetTaskRTInfo(3," + Addr(p) + ")"; }},
        {"EnableTask", 0, 0, [](CQorRTDataClient& c, unsigned char*) { return c.EnableTask(3, 1); },
         [](const unsigned char*) { return std::string("EnableTask(3,1)"); }},
    };
}

class Family1Test : public Fixture, public ::testing::WithParamInterface<Family1Case> {
protected:
    void SetUp() override {
        Fixture::SetUp();
        std::memset(m_abyOut, kFill, sizeof m_abyOut);
    }
    int32_t Call() { return GetParam().call(*m_pClient, m_abyOut); }
    std::string Line() { return GetParam().line(m_abyOut); }
    // The library answers 77 and writes nothing, so zeros in the output are the adapter's.
    void LibraryAnswers77() { ASSERT_TRUE(m_pStandIn->SetResult(GetParam().pszName, 77)); }
    // Checks both sides of the boundary. For GetEventData, with 28 bytes, bytes 0 to 27 must be
    // zero and bytes 28 to 1023 must keep the fill; with a size of 0 the whole buffer must keep
    // it. A failed ASSERT leaves this helper at the first wrong byte, but the calling test goes
    // on.
    void ExpectCleared() {
        for (size_t i = 0; i < sizeof m_abyOut; ++i) {
            ASSERT_EQ(m_abyOut[i], i < GetParam().nOutBytes ? 0 : kFill) << "byte " << i;
        }
    }
    void ExpectUntouched() {
        for (size_t i = 0; i < sizeof m_abyOut; ++i) ASSERT_EQ(m_abyOut[i], kFill) << "byte " << i;
    }

    unsigned char m_abyOut[kBufferBytes];
};

TEST_P(Family1Test, WorkingClientClearsTheOutputAndPassesTheCallThrough) {
    ConnectWorking();
    LibraryAnswers77();
    EXPECT_EQ(77, Call());
    ExpectCleared();
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", Line()}));
}

TEST_P(Family1Test, NotLoadedConnectsThenCalls) {
    LibraryAnswers77();
    EXPECT_EQ(77, Call());
    ExpectCleared();
    // After a successful connect the operation follows directly, without a second round of
    // IsInitOK and IsRunning.
    EXPECT_EQ(Log(), Concat(FreshConnect(), {Line()}));
}

TEST_P(Family1Test, LostInitialisationReloadsThenCalls) {
    ConnectThenState(0);
    LibraryAnswers77();
    EXPECT_EQ(77, Call());
    ExpectCleared();
    EXPECT_EQ(Log(), Concat(Concat({"IsInitOK()"}, FreshConnect()), {Line()}));
    EXPECT_EQ(Lookups(), LookupOrder());
}

TEST_P(Family1Test, NoLibraryGivesTheFailureValueAndLeavesTheOutput) {
    MakeLibraryMissing();
    EXPECT_EQ(GetParam().nFailure, Call());
    // The output is cleared after the adapter has become ready, so a failed load or connect leaves
    // the caller's old bytes in place. Callers must go by the return value, not by zeros in the
    // buffer.
    ExpectUntouched();
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Sleeps().empty());
}

TEST_P(Family1Test, FailedConnectGivesTheFailureValueAndLeavesTheOutput) {
    m_pStandIn->FailNext(QORSTANDIN_LINK);
    EXPECT_EQ(GetParam().nFailure, Call());
    ExpectUntouched();
    EXPECT_EQ(Log(), (Lines{"InitClient(\"QorExplorer\")", "Sleep(100)", "IsInitOK()", "LinkMain()", "Sleep(100)",
                            "IsLinkOK()"}));
}

TEST_P(Family1Test, LinkedButIdleClientStartsWorkOnly) {
    ConnectThenState(2);
    LibraryAnswers77();
    // A ready but idle client gets one recovery step, and the operation is not retried in the same
    // call. The prepared 77 therefore does not come back yet, while the output has already been
    // cleared.
    EXPECT_EQ(GetParam().nFailure, Call());
    ExpectCleared();
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", "IsLinkOK()", "WorkStart()"}));
    // The next call finds it working.
    m_pStandIn->ClearLog();
    EXPECT_EQ(77, Call());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", Line()}));
}

TEST_P(Family1Test, InitialisedButUnlinkedClientLinksPausesAndStartsWork) {
    ConnectThenState(1);
    EXPECT_EQ(GetParam().nFailure, Call());
    ExpectCleared();
    // IsInitOK comes from IsReady, IsRunning and IsLinkOK find the client neither working nor
    // linked, and the second IsInitOK lets the recovery go on to LinkMain. After the pause
    // IsLinkOK is asked again, and a yes leads to WorkStart.
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", "IsLinkOK()", "IsInitOK()", "LinkMain()", "Sleep(100)",
                            "IsLinkOK()", "WorkStart()"}));
    EXPECT_EQ(3, m_pStandIn->GetState());
}

TEST_P(Family1Test, LinkThatDoesNotTakeSkipsWorkStart) {
    ConnectThenState(1);
    m_pStandIn->FailNext(QORSTANDIN_LINK);
    EXPECT_EQ(GetParam().nFailure, Call());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", "IsLinkOK()", "IsInitOK()", "LinkMain()", "Sleep(100)",
                            "IsLinkOK()"}));
}

// Ready by IsReady's answer, yet not initialised by the recovery step's own question: the step
// goes back to InitClient.
TEST_P(Family1Test, ClientThatIsNotInitialisedByTheRecoveryCheckIsInitialisedAgain) {
    ConnectThenState(0);
    // The forced answer 1 holds for a single call. IsReady gets it and keeps the library; the
    // recovery step asks next and gets the real answer of state 0, so it calls InitClient, pauses
    // and stops there without linking.
    ASSERT_TRUE(m_pStandIn->SetResult("IsInitOK", 1, 1));
    EXPECT_EQ(GetParam().nFailure, Call());
    ExpectCleared();
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", "IsLinkOK()", "IsInitOK()", "InitClient(\"QorExplorer\")",
                            "Sleep(100)"}));
    EXPECT_EQ(1, m_pClient->IsLoaded());
    EXPECT_TRUE(Lookups().empty());
}

// The operation's name becomes part of the test name, so each case needs a unique name made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Operations, Family1Test, ::testing::ValuesIn(Family1Cases()),
                         [](const ::testing::TestParamInfo<Family1Case>& info) { return info.param.pszName; });

TEST_F(ConnectTest, ThreeArgumentReadTagDataPassesAPrivateFourthArgument) {
    ConnectWorking();
    ASSERT_TRUE(m_pStandIn->SetResult("ReadTagData", 5));
    unsigned char abyValue[12];
    EXPECT_EQ(5, m_pClient->ReadTagData(7, abyValue, 9));
    const Lines log = Log();
    ASSERT_EQ(log.size(), 3u);
    // The address of the adapter's own fourth argument cannot be known here, so the comparison
    // ends at the @ that starts an address. That is enough to show that the pointer is not null,
    // which would be logged as "null". The size check above it guards the access to log[2].
    const std::string strPrefix = "ReadTagData(7," + Addr(abyValue) + ",9,@";
    EXPECT_EQ(log[2].compare(0, strPrefix.size(), strPrefix), 0) << log[2];
}

TEST_F(ConnectTest, WriteTagDataWithNullValueOnAReadyAdapterCallsNothingMore) {
    // With a null value the adapter stops after IsReady in each of these states. In states 2 and 1
    // this means that no recovery is started either, as IsRunning is not even asked.
    for (int32_t nState : {3, 2, 1}) {
        SCOPED_TRACE(nState);
        ConnectThenState(nState);
        EXPECT_EQ(0, m_pClient->WriteTagData(8, nullptr));
        EXPECT_EQ(Log(), (Lines{"IsInitOK()"}));
    }
}

TEST_F(ConnectTest, WriteTagDataJustAfterLoadingCallsWhateverTheValue) {
    EXPECT_EQ(0, m_pClient->WriteTagData(8, nullptr));  // the stand-in refuses a null value
    // The null check belongs to the path of an adapter that was ready on entry. After a fresh
    // connect the call goes out with the null value, and the zero returned is the library's
    // answer.
    EXPECT_EQ(Log(), Concat(FreshConnect(), {"WriteTagData(8,null,0)"}));
}

// ---- Family 2 -------------------------------------------------------------------------------

struct Family2Case {
    const char* pszName;
    std::function<int32_t(CQorRTDataClient&, uint32_t*, unsigned char*)> call;
    std::function<std::string(const uint32_t*, const unsigned char*)> line;
};

std::vector<Family2Case> Family2Cases() {
    return {
        {"GetRegionRTAlarmState",
         [](CQorRTDataClient& c, uint32_t* pdw, unsigned char*) { return c.GetRegionRTAlarmState(1, 2, 3, pdw); },
         [](const uint32_t* pdw, const unsigned char*) { return "GetRegionRTAlarmState(1,2,3," + Addr(pdw) + ")"; }},
        {"GetRegionAlarmList",
         [](CQorRTDataClient& c, uint32_t* pdw, unsigned char* p) {
             return c.GetRegionAlarmList(1, 2, 3, 4, 5, pdw, p, pdw + 1);
         },
         [](const uint32_t* pdw, const unsigned char* p) {
             return "GetRegionAlarmList(1,2,3,4,5," + Addr(pdw) + "," + Addr(p) + "," + Addr(pdw + 1) + ")";
         }},
        {"GetRegionRTAlarmList",
         [](CQorRTDataClient& c, uint32_t* pdw, unsigned char* p) {
             return c.GetRegionRTAlarmList(6, 0xFFFF, 0, pdw, reinterpret_cast<AreaRTAlmItem*>(p), pdw + 1);
         },
         [](const uint32_t* pdw, const unsigned char* p) {
             return "GetRegionRTAlarmList(6,65535,0," + Addr(pdw) + "{" + std::to_string(*pdw) + "}," + Addr(p) +
                    "," + Addr(pdw + 1) + ")";
         }},
        {"SetRegionRTAlarmEnable",
         [](CQorRTDataClient& c, uint32_t*, unsigned char*) { return c.SetRegionRTAlarmEnable(1, 0, 3); },
         [](const uint32_t*, const unsigned char*) { return std::string("SetRegionRTAlarmEnable(1,0,3)"); }},
        {"GetRegionRTAlarmEnable",
         [](CQorRTDataClient& c, uint32_t* pdw, unsigned char*) { return c.GetRegionRTAlarmEnable(1, pdw, 3); },
         [](const uint32_t* pdw, const unsigned char*) { return "GetRegionRTAlarmEnable(1," + Addr(pdw) + ",3)"; }},
    };
}

void PrintTo(const Family2Case& c, std::ostream* pOut) { *pOut << c.pszName; }

class Family2Test : public Fixture, public ::testing::WithParamInterface<Family2Case> {
protected:
    void SetUp() override {
        Fixture::SetUp();
        std::memset(m_abyOut, kFill, sizeof m_abyOut);
    }
    int32_t Call() { return GetParam().call(*m_pClient, m_adwCounts, m_abyOut); }
    std::string Line() { return GetParam().line(m_adwCounts, m_abyOut); }

    // Two counts because the list operations take one pointer before the item buffer and one after
    // it. The value 20 matches the buffer below, which has room for 20 items of 36 bytes, 720 in
    // all.
    uint32_t m_adwCounts[2] = {20, 20};
    unsigned char m_abyOut[36 * 20];
};

TEST_P(Family2Test, NotLoadedReturnsZeroAndTouchesNothing) {
    // These operations do not connect on demand: an adapter without a library returns 0 at once
    // and stays unloaded, with counts and buffer as they were.
    EXPECT_EQ(0, Call());
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Lookups().empty());
    EXPECT_EQ(0, m_pClient->IsLoaded());
    EXPECT_EQ(m_adwCounts[0], 20u);
    EXPECT_EQ(m_adwCounts[1], 20u);
    for (unsigned char by : m_abyOut) ASSERT_EQ(by, kFill);
}

TEST_P(Family2Test, LoadedCallsTheLibraryWhateverTheClientStateAndReturnsItsResult) {
    // State 0 is included on purpose: the log holds the operation alone, so the client is not
    // asked whether it is initialised, and a client that lost its initialisation is not unloaded
    // here. The result -5 cannot be confused with the 0 of an unloaded adapter.
    for (int32_t nState : {0, 1, 2, 3}) {
        SCOPED_TRACE(nState);
        ConnectThenState(nState);
        ASSERT_TRUE(m_pStandIn->SetResult(GetParam().pszName, -5));
        EXPECT_EQ(-5, Call());
        EXPECT_EQ(Log(), (Lines{Line()}));
        EXPECT_EQ(m_adwCounts[0], 20u);  // the stand-in answered without writing
        EXPECT_TRUE(Sleeps().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, Family2Test, ::testing::ValuesIn(Family2Cases()),
                         [](const ::testing::TestParamInfo<Family2Case>& info) { return info.param.pszName; });

// ---- Family 3 -------------------------------------------------------------------------------

struct Family3Case {
    const char* pszName;
    std::function<int32_t(CQorRTDataClient&, unsigned char*)> call;
    std::function<std::string(const unsigned char*)> line;
};

std::vector<Family3Case> Family3Cases() {
    return {
        {"GetTagBasicInfoByID", [](CQorRTDataClient& c, unsigned char* p) { return c.GetTagBasicInfoByID(4, p); },
         [](const unsigned char* p) { return "GetTagBasicInfoByID(4," + Addr(p) + ")"; }},
        {"GetTagSpecInfoByID", [](CQorRTDataClient& c, unsigned char* p) { return c.GetTagSpecInfoByID(4, 5, p); },
         [](const unsigned char* p) { return "GetTagSpecInfoByID(4,5," + Addr(p) + ")"; }},
        {"SetAlmAckTimeLocal",
         [](CQorRTDataClient& c, unsigned char* p) {
             // The time is placed in the fixture's buffer so that the pointer passed on has an
             // address the expected line can name. Seconds 1700000123 and milliseconds 456 are
             // logged as {1700000123.456}.
             const CMsTime tm(1700000123, 456);
             std::memcpy(p, &tm, sizeof tm);
             return c.SetAlmAckTimeLocal(4, 5, reinterpret_cast<const CMsTime*>(p));
         },
         [](const unsigned char* p) { return "SetAlmAckTimeLocal(4,5," + Addr(p) + "{1700000123.456})"; }},
    };
}

void PrintTo(const Family3Case& c, std::ostream* pOut) { *pOut << c.pszName; }

class Family3Test : public Fixture, public ::testing::WithParamInterface<Family3Case> {
protected:
    int32_t Call() { return GetParam().call(*m_pClient, m_abyOut); }
    std::string Line() { return GetParam().line(m_abyOut); }
    void LibraryAnswers9() { ASSERT_TRUE(m_pStandIn->SetResult(GetParam().pszName, 9)); }

    unsigned char m_abyOut[64] = {};
};

TEST_P(Family3Test, NeverLoadedReturnsZeroAndDoesNotLoad) {
    EXPECT_EQ(0, Call());
    EXPECT_EQ(0, m_pClient->IsLoaded());
    EXPECT_TRUE(Lookups().empty());
    EXPECT_TRUE(Log().empty());
}

TEST_P(Family3Test, WorkingClientPassesTheCallThrough) {
    ConnectWorking();
    LibraryAnswers9();
    EXPECT_EQ(9, Call());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", Line()}));
}

TEST_P(Family3Test, LinkedButIdleStartsWorkAndALaterCallReachesTheLibrary) {
    ConnectThenState(2);
    LibraryAnswers9();
    // The prepared 9 is not returned yet: this call spends itself on WorkStart and gives 0. The
    // state is then 3, so the second call passes through.
    EXPECT_EQ(0, Call());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", "IsLinkOK()", "WorkStart()"}));
    m_pStandIn->ClearLog();
    EXPECT_EQ(9, Call());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", Line()}));
}

TEST_P(Family3Test, InitialisedButUnlinkedLinksPausesAndStartsWork) {
    ConnectThenState(1);
    EXPECT_EQ(0, Call());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", "IsLinkOK()", "IsInitOK()", "LinkMain()", "Sleep(100)",
                            "IsLinkOK()", "WorkStart()"}));
}

TEST_P(Family3Test, RecoveryStopsShortOfInitClient) {
    ConnectThenState(0);
    // As with the first family, IsReady gets the single forced yes and the recovery step gets the
    // real no. Here the recovery ends at that answer, without InitClient or a pause.
    ASSERT_TRUE(m_pStandIn->SetResult("IsInitOK", 1, 1));
    EXPECT_EQ(0, Call());
    EXPECT_EQ(Log(), (Lines{"IsInitOK()", "IsRunning()", "IsLinkOK()", "IsInitOK()"}));
    EXPECT_TRUE(Sleeps().empty());
}

TEST_P(Family3Test, LostInitialisationUnloadsAndDoesNotReconnect) {
    ConnectThenState(0);
    EXPECT_EQ(0, Call());
    // IsReady unloads the library, and the operation gives up with 0 instead of loading it again.
    // Someone has to call Connect, or an operation that connects by itself, before this one can
    // succeed.
    EXPECT_EQ(Log(), (Lines{"IsInitOK()"}));
    EXPECT_EQ(0, m_pClient->IsLoaded());
    EXPECT_TRUE(Lookups().empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, Family3Test, ::testing::ValuesIn(Family3Cases()),
                         [](const ::testing::TestParamInfo<Family3Case>& info) { return info.param.pszName; });

// ---- Conversion and run-time class ----------------------------------------------------------

TEST(TagValueToDouble, IntegerTypesReadFourBytesOthersReadADouble) {
    unsigned char abyInt[8];
    const int32_t lMinus7 = -7;
    std::memcpy(abyInt, &lMinus7, 4);
    // If the conversion read all eight bytes as a double, these filler bytes would give a value
    // far from -7, so the test would notice.
    std::memset(abyInt + 4, 0x5A, 4);  // ignored for the integer types
    unsigned char abyDouble[8];
    const double dValue = 1234.5;
    std::memcpy(abyDouble, &dValue, 8);

    struct Case {
        int32_t nType;
        const unsigned char* pValue;
        double dExpected;
    };
    // Types 1 and 2 are the integer ones. Everything else falls to the double, including 0, 4 and
    // the negative -1, so an unknown type needs eight readable bytes.
    const Case cases[] = {{1, abyInt, -7.0}, {2, abyInt, -7.0}, {3, abyDouble, 1234.5},
                          {0, abyDouble, 1234.5}, {4, abyDouble, 1234.5}, {-1, abyDouble, 1234.5}};
    for (const Case& c : cases) {
        EXPECT_EQ(CQorRTDataClient::TagValueToDouble(c.nType, c.pValue), c.dExpected) << c.nType;
    }
}

TEST(RuntimeClass, AdapterIsRegisteredAndCreatedByName) {
    const CQorRuntimeClass* pClass = CQorRuntimeClass::FromName("CQorRTDataClient");
    ASSERT_NE(pClass, nullptr);
    EXPECT_EQ(pClass, QOR_RUNTIME_CLASS(CQorRTDataClient));
    EXPECT_EQ(pClass->m_pBaseClass, QOR_RUNTIME_CLASS(CQorObject));
    EXPECT_EQ(CQorRuntimeClass::FromName("CQorNoSuchClass"), nullptr);
    EXPECT_EQ(CQorRuntimeClass::CreateObject("CQorObject"), nullptr);  // no factory

    // CreateObject hands over a new object that the caller must delete, hence the unique_ptr of
    // the base type.
    std::unique_ptr<CQorObject> pObject(CQorRuntimeClass::CreateObject("CQorRTDataClient"));
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(pObject->GetRuntimeClass(), pClass);
    EXPECT_TRUE(pObject->IsKindOf(QOR_RUNTIME_CLASS(CQorObject)));
    auto* pClient = dynamic_cast<CQorRTDataClient*>(pObject.get());
    ASSERT_NE(pClient, nullptr);
    // Creating the adapter does not load the library; that waits for a Connect or for an operation
    // that connects by itself.
    EXPECT_EQ(pClient->IsLoaded(), 0);
    std::string strDump;
    pObject->Dump(&strDump);
    EXPECT_EQ(strDump, "a CQorRTDataClient");
}

}  // namespace
