// The fixture of the data client tests: the stand-in held open by the test (so its call log
// outlives the adapter's unloads), pauses written into that same log as "Sleep(ms)" lines in
// their place among the calls, and every symbol lookup of the adapter recorded.
#ifndef QORNETALM_TESTS_TEST_DATACLIENT_FIXTURE_H
#define QORNETALM_TESTS_TEST_DATACLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QorNetAlm/QorClientFunctions.h"
#include "QorNetAlm/QorRTDataClient.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "standin/QorStandInControl.h"

namespace DataClientTest {

using Lines = std::vector<std::string>;

inline CQorStandInControl*& StandInForHooks() {
    static CQorStandInControl* s_p = nullptr;
    return s_p;
}
inline std::vector<uint32_t>& Sleeps() {
    static std::vector<uint32_t> s_sleeps;
    return s_sleeps;
}
inline Lines& Lookups() {
    static Lines s_lookups;
    return s_lookups;
}
inline Lines& MissingNames() {
    static Lines s_missing;
    return s_missing;
}

inline void RecordSleep(uint32_t dwMilliseconds) {
    Sleeps().push_back(dwMilliseconds);
    if (StandInForHooks() != nullptr) StandInForHooks()->Note("Sleep(" + std::to_string(dwMilliseconds) + ")");
}

// Records each lookup as "Name" (found) or "Name=null", and hides the names a test lists.
inline void* FilterSymbol(const char* pszName, void* pAddress) {
    Lookups().push_back(std::string(pszName) + (pAddress != nullptr ? "" : "=null"));
    const Lines& missing = MissingNames();
    if (std::find(missing.begin(), missing.end(), pszName) != missing.end()) return nullptr;
    return pAddress;
}

// The names of the data client's functions, in the order the adapter looks them up.
inline const Lines& LookupOrder() {
    static const Lines kNames = {
#define DATACLIENT_TEST_NAME(name, ret, params) #name,
        QOR_CLIENT_FUNCTIONS(DATACLIENT_TEST_NAME)
#undef DATACLIENT_TEST_NAME
    };
    return kNames;
}

// What a Connect that loads the library sends.
inline Lines FreshConnect() {
    return {"InitClient(\"QorExplorer\")", "Sleep(100)", "IsInitOK()", "LinkMain()", "Sleep(100)",
            "IsLinkOK()", "WorkStart()", "IsRunning()"};
}

inline Lines Concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string Addr(const void* p) { return CQorStandInControl::Address(p); }

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_pStandIn = std::make_unique<CQorStandInControl>();
        ASSERT_TRUE(m_pStandIn->IsBound()) << "the stand-in data client cannot be loaded";
        m_pStandIn->Reset();
        StandInForHooks() = m_pStandIn.get();
        Sleeps().clear();
        Lookups().clear();
        MissingNames().clear();
        QorTest::SetSleepHook(RecordSleep);
        QorTest::SetSymbolFilter(FilterSymbol);
        m_pClient = std::make_unique<CQorRTDataClient>();
    }
    void TearDown() override {
        m_pClient.reset();
        QorTest::SetSymbolFilter(nullptr);
        QorTest::SetLibraryRedirect("QorClientD", nullptr);
        QorTest::Reset();
        StandInForHooks() = nullptr;
        m_pStandIn.reset();
    }

    Lines Log() { return m_pStandIn->CallLog(); }
    // A working client and an empty log.
    void ConnectWorking() {
        ASSERT_EQ(1, m_pClient->Connect());
        ASSERT_EQ(3, m_pStandIn->GetState());
        m_pStandIn->ClearLog();
        Lookups().clear();
        Sleeps().clear();
    }
    // A loaded client left in the given state (0 idle to 3 working), and an empty log.
    void ConnectThenState(int32_t nState) {
        ConnectWorking();
        m_pStandIn->SetState(nState);
    }
    // The adapter finds no library to load.
    static void MakeLibraryMissing() {
        QorTest::SetLibraryRedirect("QorClientD",
                                              QorPlatform::LibraryFileName("QorClientD_NotThere").c_str());
    }

    std::unique_ptr<CQorStandInControl> m_pStandIn;
    std::unique_ptr<CQorRTDataClient> m_pClient;
};

}  // namespace DataClientTest

#endif
