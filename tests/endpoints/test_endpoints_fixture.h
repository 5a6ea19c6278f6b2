// The fixture of the endpoint tests: a real-time and an operator endpoint of this process, the
// stand-in data client held open by the test (its state and call log outlive the adapter's
// unloads), pauses skipped, and the diagnostic settings back at 0 afterwards.
#ifndef QORNETALM_TESTS_TEST_ENDPOINTS_FIXTURE_H
#define QORNETALM_TESTS_TEST_ENDPOINTS_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/OPNetAlm.h"
#include "QorNetAlm/RTNetAlm.h"
#include "standin/QorStandInControl.h"
#include "test_endpoints_common.h"

namespace EndpointTest {

inline constexpr uint32_t kUntouched = 0xA5A5A5A5u;

inline std::atomic<uint32_t>& PauseCount() {
    static std::atomic<uint32_t> s_n{0};
    return s_n;
}
// The adapter's 100 ms pauses cost nothing here; Sleep(0) yields are skipped as well.
inline void SkipPause(uint32_t dwMilliseconds) {
    if (dwMilliseconds != 0) ++PauseCount();
}

// The endpoint's class is known by its name and is a CQorObject, yet cannot be made by name.
inline void ExpectNamedAndNotCreatable(const CQorObject& object, const char* pszClass) {
    EXPECT_STREQ(pszClass, object.GetRuntimeClass()->m_pszClassName);
    EXPECT_EQ(CQorRuntimeClass::FromName(pszClass), object.GetRuntimeClass());
    EXPECT_TRUE(object.IsKindOf(QOR_RUNTIME_CLASS(CQorObject)));
    EXPECT_EQ(nullptr, CQorRuntimeClass::CreateObject(pszClass));
}

// Lines of the stand-in's call log that name one function.
inline std::vector<std::string> CallsOf(const std::vector<std::string>& log, const std::string& strName) {
    std::vector<std::string> calls;
    for (const std::string& strLine : log) {
        if (strLine.compare(0, strName.size() + 1, strName + "(") == 0) calls.push_back(strLine);
    }
    return calls;
}

class EndpointFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QorTest::Reset();
        QorTest::SetDebugSettings(0, 0);
        m_pStandIn = std::make_unique<CQorStandInControl>();
        ASSERT_TRUE(m_pStandIn->IsBound()) << "the stand-in data client cannot be loaded";
        m_pStandIn->Reset();
        QorTest::SetSleepHook(SkipPause);
        m_pRT = std::make_unique<CRTNetAlm>();
        m_pOP = std::make_unique<COPNetAlm>();
    }
    void TearDown() override {
        m_pOP->CloseOPNetAlm();
        m_pRT->CloseRTNetAlm();
        m_pOP.reset();
        m_pRT.reset();
        QorTest::SetSymbolFilter(nullptr);
        QorTest::SetDebugSettings(0, 0);
        QorTest::Reset();
        m_pStandIn.reset();
    }

    void InitBoth() {
        ASSERT_EQ(1, m_pRT->InitRTNetAlm());
        ASSERT_EQ(1, m_pOP->InitOPNetAlm());
    }
    // Everything the real-time side has queued, in order.
    std::vector<NetAlmItem> Drain() {
        std::vector<NetAlmItem> all;
        NetAlmItem list[64];
        for (;;) {
            uint32_t dwReSize = 0;
            const int n = m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0);
            EXPECT_GE(n, 0);
            if (n <= 0) break;
            all.insert(all.end(), list, list + n / 16);
            if (n < static_cast<int>(sizeof list)) break;
        }
        return all;
    }
    static void MakeLibraryMissing() {
        QorTest::SetLibraryRedirect("QorClientD",
                                              QorPlatform::LibraryFileName("QorClientD_NotThere").c_str());
    }

    std::unique_ptr<CQorStandInControl> m_pStandIn;
    std::unique_ptr<CRTNetAlm> m_pRT;
    std::unique_ptr<COPNetAlm> m_pOP;
};

}  // namespace EndpointTest

#endif
