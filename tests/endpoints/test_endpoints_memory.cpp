// The endpoints with bad memory from their host: a list or a count word that cannot be read or
// written, now or only since an earlier call, gets a clear -9 and moves nothing; a batch that
// meets a bad place part-way reports what it took, and the rest stays queued.
#include "test_endpoints_fixture.h"
#include "support/QorPages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace EndpointTest;
using QorPages::Access;
using QorPages::CPages;

namespace {

class EndpointMemory : public EndpointFixture {
protected:
    void SetUp() override {
        EndpointFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(InitBoth());
        ASSERT_NE(m_pages.Base(), nullptr);
    }
    void TearDown() override {
        m_pages.Protect(0, 4, Access::ReadWrite);
        EndpointFixture::TearDown();
    }
    void Publish(uint32_t nFirst, uint32_t nCount) {
        const std::vector<NetAlmItem> list = SeqList(1, nFirst, nCount);
        uint32_t dwReSize = 0;
        ASSERT_EQ(static_cast<int>(16 * nCount), m_pOP->AddNetAlmList(list.data(), 16 * nCount, &dwReSize, 0));
    }
    void Acknowledge(uint32_t nFirst, uint32_t nCount) {
        for (uint32_t i = 0; i < nCount; ++i) ASSERT_GE(m_pOP->AddAlmAck(nFirst + i, 1000 + static_cast<int32_t>(i)), 0);
    }
    std::vector<uint32_t> Seqs(const std::vector<NetAlmItem>& items) {
        std::vector<uint32_t> v;
        for (const NetAlmItem& item : items) v.push_back(AlmTagIDTag(item.dwAlmTagID));
        return v;
    }
    std::vector<uint32_t> AcksLeft() {
        std::vector<uint32_t> v;
        AlmAckItem list[16];
        uint32_t dwReSize = 0;
        const int n = m_pOP->GetAlmAckList(list, sizeof list, &dwReSize);
        for (int i = 0; i < n / 10; ++i) v.push_back(+list[i].dwAlmTagID);  // a packed field: by value
        return v;
    }

    CPages m_pages{4};
};

// A buffer good for one call and then unmapped or made read-only before the next: the next
// call answers -9 instead of faulting, whatever the first call found.
TEST_F(EndpointMemory, BufferThatWentBadSinceAnEarlierCallIsRefused) {
    struct Case {
        const char* pszWhat;
        Access after;
    };
    for (const Case& c : {Case{"read-only", Access::Read}, Case{"inaccessible", Access::None}}) {
        SCOPED_TRACE(c.pszWhat);
        NetAlmItem* pList = reinterpret_cast<NetAlmItem*>(m_pages.Base());
        uint32_t dwReSize = kUntouched;
        Publish(0, 10);
        ASSERT_EQ(80, m_pRT->GetNetAlmList(pList, 80, &dwReSize, 0));
        ASSERT_TRUE(m_pages.Protect(0, 1, c.after));
        dwReSize = kUntouched;
        EXPECT_EQ(-9, m_pRT->GetNetAlmList(pList, 80, &dwReSize, 0));
        EXPECT_EQ(kUntouched, dwReSize);
        EXPECT_EQ((std::vector<uint32_t>{5, 6, 7, 8, 9}), Seqs(Drain())) << "nothing left the queue";
        ASSERT_TRUE(m_pages.Protect(0, 1, Access::ReadWrite));

        AlmAckItem* pAcks = reinterpret_cast<AlmAckItem*>(m_pages.Base());
        Acknowledge(0, 4);
        ASSERT_EQ(20, m_pOP->GetAlmAckList(pAcks, 20, &dwReSize));
        ASSERT_TRUE(m_pages.Protect(0, 1, c.after));
        EXPECT_EQ(-9, m_pOP->GetAlmAckList(pAcks, 20, &dwReSize));
        ASSERT_TRUE(m_pages.Protect(0, 1, Access::ReadWrite));
        EXPECT_EQ((std::vector<uint32_t>{2, 3}), AcksLeft());
    }
    // Lists the endpoint only reads: only an inaccessible one is refused.
    std::memcpy(m_pages.Base(), SeqList(1, 100, 2).data(), 32);
    uint32_t dwReSize = kUntouched;
    ASSERT_EQ(32, m_pOP->AddNetAlmList(reinterpret_cast<NetAlmItem*>(m_pages.Base()), 32, &dwReSize, 0));
    ASSERT_TRUE(m_pages.Protect(0, 1, Access::Read));
    EXPECT_EQ(32, m_pOP->AddNetAlmList(reinterpret_cast<NetAlmItem*>(m_pages.Base()), 32, &dwReSize, 0));
    ASSERT_TRUE(m_pages.Protect(0, 1, Access::None));
    EXPECT_EQ(-9, m_pOP->AddNetAlmList(reinterpret_cast<NetAlmItem*>(m_pages.Base()), 32, &dwReSize, 0));
    EXPECT_EQ(0u, dwReSize);
    EXPECT_EQ((std::vector<uint32_t>{100, 101, 100, 101}), Seqs(Drain()));
    EXPECT_EQ(-9, m_pOP->SetAlmAck(reinterpret_cast<AlmAckItem*>(m_pages.Base()), 20, &dwReSize));
    EXPECT_EQ(0u, dwReSize);
}

// The count word is the caller's only news of what moved: one that cannot be written moves
// nothing at all.
TEST_F(EndpointMemory, CountWordThatCannotBeWrittenMovesNothing) {
    uint32_t* pdwReSize = reinterpret_cast<uint32_t*>(m_pages.BeforePage(2, 4));
    ASSERT_TRUE(m_pages.Protect(1, 1, Access::Read));
    Publish(0, 3);
    Acknowledge(0, 3);
    m_pStandIn->ClearLog();
    NetAlmItem list[8];
    AlmAckItem acks[8];
    const std::vector<NetAlmItem> more = SeqList(1, 50, 2);
    EXPECT_EQ(-9, m_pRT->GetNetAlmList(list, sizeof list, pdwReSize, 0));
    EXPECT_EQ(-9, m_pOP->AddNetAlmList(more.data(), 32, pdwReSize, 0));
    EXPECT_EQ(-9, m_pOP->GetAlmAckList(acks, sizeof acks, pdwReSize));
    EXPECT_EQ(-9, m_pOP->SetAlmAck(acks, 10, pdwReSize));
    EXPECT_EQ(-9, m_pOP->GetAreaRTAlmList(1, list, sizeof list, pdwReSize, 0));
    EXPECT_TRUE(m_pStandIn->CallLog().empty()) << "the data client was called";
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Seqs(Drain()));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), AcksLeft());
}

// A list whose first k places are good and the next is not: k records are the caller's, the
// count says so, and the record that did not fit waits for the next call.
TEST_F(EndpointMemory, BatchThatMeetsABadPlaceReportsWhatItTookAndKeepsTheRest) {
    ASSERT_TRUE(m_pages.Protect(1, 1, Access::Read));
    Publish(0, 5);
    NetAlmItem* pList = reinterpret_cast<NetAlmItem*>(m_pages.BeforePage(1, 48));
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(48, m_pRT->GetNetAlmList(pList, 160, &dwReSize, 0));
    EXPECT_EQ(48u, dwReSize);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(i, AlmTagIDTag(pList[i].dwAlmTagID));
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), Seqs(Drain()));

    Acknowledge(0, 5);
    AlmAckItem* pAcks = reinterpret_cast<AlmAckItem*>(m_pages.BeforePage(1, 30));
    dwReSize = kUntouched;
    EXPECT_EQ(30, m_pOP->GetAlmAckList(pAcks, 100, &dwReSize));
    EXPECT_EQ(30u, dwReSize);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(i, +pAcks[i].dwAlmTagID);
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), AcksLeft());

    // With nothing taken before the bad place the call is refused, as before.
    Publish(7, 1);
    dwReSize = kUntouched;
    EXPECT_EQ(-9, m_pRT->GetNetAlmList(reinterpret_cast<NetAlmItem*>(m_pages.BeforePage(2, 16)), 16, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);
    EXPECT_EQ((std::vector<uint32_t>{7}), Seqs(Drain()));
}

}  // namespace
