// The platform layer's contract, shown in one process on both systems: named sections and
// events, run-time loading, the failure seams, local-time conversion and the memory probe.
#include <gtest/gtest.h>

#include <chrono>

#include <cstring>
#include <string>
#include <vector>

#include "QorNetAlm/platform/QorPlatform.h"
#include "support/MappedSection.h"
#include "support/SeamTest.h"
#include "support/TestSupport.h"

namespace {

using namespace QorPlatform;
namespace Seam = QorTest;
using QorTestSupport::CMappedSection;
using QorTestSupport::UniqueName;

using PlatformTest = QorTestSupport::CSeamTest;

// Three handles are opened on one name, and each write through one view is read back through
// another. That shows the views share memory, which equal contents alone would not.
TEST_F(PlatformTest, CreateOrOpenReturnsTheExistingSectionUnchanged) {
    const std::string strName = UniqueName("QnaSec");
    CMappedSection a(CreateSection(strName.c_str(), 4096));
    ASSERT_NE(a.Bytes(), nullptr);
    EXPECT_EQ(a.Size(), 4096u);
    for (int i = 0; i < 4096; ++i) EXPECT_EQ(a.Bytes()[i], 0) << i;  // a new section is zeroed
    std::memcpy(a.Bytes(), "hello", 5);
    // The last byte of the 4096 is marked as well as the first five, so the check through b fails
    // if only the start of the contents survived.
    a.Bytes()[4095] = 0x5A;

    // A larger size does not grow or empty the existing section.
    CMappedSection b(CreateSection(strName.c_str(), 65536));
    ASSERT_NE(b.Bytes(), nullptr);
    EXPECT_EQ(b.Size(), 4096u);
    EXPECT_EQ(std::memcmp(b.Bytes(), "hello", 5), 0);
    EXPECT_EQ(b.Bytes()[4095], 0x5A);

    CMappedSection c(OpenSection(strName.c_str()));
    ASSERT_NE(c.Bytes(), nullptr);
    EXPECT_EQ(c.Size(), 4096u);
    // Offset 100 was zero until now, so 0x77 seen through a and b can only have come from this
    // write through the third view.
    c.Bytes()[100] = 0x77;
    EXPECT_EQ(a.Bytes()[100], 0x77);
    EXPECT_EQ(b.Bytes()[100], 0x77);

    // It starts at 0, so the 4096 checked below must have been written by the call.
    uint32_t dwReadOnly = 0;
    const void* pRead = MapSectionReadOnly(c.Section(), &dwReadOnly);
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(dwReadOnly, 4096u);
    EXPECT_EQ(static_cast<const unsigned char*>(pRead)[100], 0x77);
    EXPECT_TRUE(UnmapSection(pRead));
}

// 32036 lies between 7 * 4096 = 28672 and 8 * 4096 = 32768. A system that rounds to pages may
// report more than was asked for, so the test checks a lower bound and not equality.
TEST_F(PlatformTest, SectionSizeIsAtLeastTheRequest) {
    // The queue's own size, not a page multiple.
    const std::string strName = UniqueName("QnaSecOdd");
    CMappedSection a(CreateSection(strName.c_str(), 32036));
    ASSERT_NE(a.Bytes(), nullptr);
    EXPECT_GE(a.Size(), 32036u);
    // Index 32035 is the last byte of the request. Writing it faults if the view is shorter than
    // the size it reports.
    a.Bytes()[32035] = 1;
}

TEST_F(PlatformTest, SectionLivesWhileSomeHandleHoldsIt) {
    const std::string strName = UniqueName("QnaSecLife");
    EXPECT_EQ(OpenSection(strName.c_str()), nullptr);
    Handle h1 = CreateSection(strName.c_str(), 4096);
    ASSERT_NE(h1, nullptr);
    Handle h2 = OpenSection(strName.c_str());
    ASSERT_NE(h2, nullptr);
    {
        // The view has its own handle and its own scope. It must have let go of both by the
        // closing brace, or the open after CloseHandle(h2) would still find the section.
        CMappedSection m(OpenSection(strName.c_str()));
        ASSERT_NE(m.Bytes(), nullptr);
        // A nonzero value, so that the old contents can be told from the zeroes of a new section
        // further down.
        m.Bytes()[0] = 9;
    }
    // This is the creator's handle. The section must outlive it, because a handle from OpenSection
    // counts as much as the one from CreateSection.
    CloseHandle(h1);
    {
        // h2 still holds it: the contents are there.
        CMappedSection m(OpenSection(strName.c_str()));
        ASSERT_NE(m.Bytes(), nullptr);
        EXPECT_EQ(m.Bytes()[0], 9);
    }
    CloseHandle(h2);
    // Gone with its last handle: an open fails, a create starts afresh.
    EXPECT_EQ(OpenSection(strName.c_str()), nullptr);
    // The same name is used again on purpose: a 9 here would mean the old object had survived its
    // last handle.
    CMappedSection fresh(CreateSection(strName.c_str(), 4096));
    ASSERT_NE(fresh.Bytes(), nullptr);
    EXPECT_EQ(fresh.Bytes()[0], 0);
}

// Inside WithGoneHolderMark the taker carries the gone mark: every other handle sees it taken,
// so no new handle can be given it, and a second taker does not get in.
struct ClaimSeen {
    Handle hOther = nullptr;
    Handle hSecondTaker = nullptr;
    int nHooks = 0;
    // Starts at the value that fails the test, so a hook that never stored a state cannot pass the
    // check for Alive.
    HolderState eSeen = HolderState::Gone;
    bool bSecondRan = false;
} g_claim;

// Runs as the claim hook, inside the outer WithGoneHolderMark call. A plain function pointer
// carries no context, so the handles come in and the findings go out through g_claim.
void LookFromOtherHandles(int32_t lMark) {
    ++g_claim.nHooks;
    g_claim.eSeen = SectionHolderState(g_claim.hOther, lMark);
    // The hook is removed before the nested call. If the second taker did get in, its claim could
    // call this function again and recurse.
    Seam::SetHolderMarkClaimHook(nullptr);
    // The step given here returns true whenever it runs, so a true result means that the second
    // taker was let in.
    g_claim.bSecondRan = WithGoneHolderMark(
        g_claim.hSecondTaker, lMark, [](void*) { return true; }, nullptr);
}

TEST_F(PlatformTest, ATakerOfAGoneMarkCarriesItWhileItsStepRuns) {
    const std::string strName = UniqueName("QnaClaim");
    Handle hTaker = CreateSection(strName.c_str(), 4096);
    ASSERT_NE(hTaker, nullptr);
    Handle hGone = OpenSection(strName.c_str());
    ASSERT_NE(hGone, nullptr);
    // The mark is read while hGone is still open. The number is kept after the handle is closed,
    // and from then on it names a holder that is gone.
    const int32_t lGone = SectionHolderMark(hGone);
    int nSteps = 0;
    // The lambda captures nothing, so it converts to a plain function pointer. The counter reaches
    // it through the void pointer, and nSteps shows whether the step ran, apart from what the call
    // returned.
    auto step = [](void* p) {
        ++*static_cast<int*>(p);
        return true;
    };
    EXPECT_FALSE(WithGoneHolderMark(hTaker, lGone, step, &nSteps)) << "a live mark is not taken";
    EXPECT_EQ(nSteps, 0);
    CloseHandle(hGone);

    // The record is global, so it is cleared here; otherwise a repeated run would start with the
    // hook count and handles of the one before.
    g_claim = ClaimSeen{};
    g_claim.hOther = OpenSection(strName.c_str());
    g_claim.hSecondTaker = OpenSection(strName.c_str());
    ASSERT_NE(g_claim.hOther, nullptr);
    ASSERT_NE(g_claim.hSecondTaker, nullptr);
    // The mark must still count as gone after two more handles were opened on the section.
    // Otherwise the claim below could be refused for a reason this test is not about.
    ASSERT_EQ(SectionHolderState(g_claim.hOther, lGone), HolderState::Gone);
    Seam::SetHolderMarkClaimHook(&LookFromOtherHandles);
    // The same call that was refused above now succeeds, since hGone has been closed in between.
    // The step raises nSteps from 0 to 1, and the hook looks in from the other two handles before
    // the call returns.
    EXPECT_TRUE(WithGoneHolderMark(hTaker, lGone, step, &nSteps));
    EXPECT_EQ(nSteps, 1);
    EXPECT_EQ(g_claim.nHooks, 1);
    EXPECT_EQ(g_claim.eSeen, HolderState::Alive) << "the gone mark was free for others during the step";
    EXPECT_FALSE(g_claim.bSecondRan) << "two takers of one gone mark at once";
    EXPECT_EQ(SectionHolderState(g_claim.hOther, lGone), HolderState::Gone) << "given back after the step";
    // The taker's handle is open, so its own mark is a live one and must be refused just as
    // another holder's would be.
    EXPECT_FALSE(WithGoneHolderMark(hTaker, SectionHolderMark(hTaker), step, &nSteps)) << "not its own mark";
    CloseHandle(g_claim.hSecondTaker);
    CloseHandle(g_claim.hOther);
    CloseHandle(hTaker);
}

TEST_F(PlatformTest, BadSectionArgumentsFail) {
    EXPECT_EQ(CreateSection(nullptr, 4096), nullptr);
    EXPECT_EQ(CreateSection(UniqueName("QnaSecZero").c_str(), 0), nullptr);
    EXPECT_EQ(OpenSection(nullptr), nullptr);
    EXPECT_EQ(MapSection(nullptr, nullptr), nullptr);
    EXPECT_EQ(MapSectionReadOnly(nullptr, nullptr), nullptr);
    EXPECT_FALSE(UnmapSection(nullptr));
    CloseHandle(nullptr);  // ignored

    // An event handle is no section, and the reverse.
    const std::string strName = UniqueName("QnaEvtKind");
    // Sections and events share the one Handle type, so the compiler accepts a mix-up. The calls
    // have to tell the kinds apart at run time and report failure.
    Handle hEvent = CreatePresenceEvent(strName.c_str());
    ASSERT_NE(hEvent, nullptr);
    EXPECT_EQ(MapSection(hEvent, nullptr), nullptr);
    Handle hSection = CreateSection(UniqueName("QnaSecKind").c_str(), 4096);
    ASSERT_NE(hSection, nullptr);
    EXPECT_EQ(WaitEvent(hSection, 0), WaitResult::Failed);
    CloseHandle(hSection);
    CloseHandle(hEvent);
}

TEST_F(PlatformTest, EventIsCreatedSignalledAndLivesWhileHeld) {
    const std::string strName = UniqueName("QnaEvt");
    EXPECT_EQ(OpenPresenceEvent(strName.c_str()), nullptr);
    Handle hCreated = CreatePresenceEvent(strName.c_str());
    ASSERT_NE(hCreated, nullptr);
    EXPECT_EQ(WaitEvent(hCreated, 0), WaitResult::Signalled);
    // A wait that used up the signal would leave this second one to run out its 200 ms and return
    // something other than Signalled.
    EXPECT_EQ(WaitEvent(hCreated, 200), WaitResult::Signalled);  // manual reset: stays signalled

    Handle hOpened = OpenPresenceEvent(strName.c_str());
    ASSERT_NE(hOpened, nullptr);
    EXPECT_EQ(WaitEvent(hOpened, 0), WaitResult::Signalled);
    Handle hAgain = CreatePresenceEvent(strName.c_str());  // exists: opened as it is
    ASSERT_NE(hAgain, nullptr);
    EXPECT_EQ(WaitEvent(hAgain, 0), WaitResult::Signalled);

    CloseHandle(hCreated);
    CloseHandle(hAgain);
    // The creator's handle and the second create's handle are closed by now. Only hOpened keeps
    // the event alive, so a handle that merely opened it is enough.
    Handle hStill = OpenPresenceEvent(strName.c_str());
    EXPECT_NE(hStill, nullptr);
    CloseHandle(hStill);
    CloseHandle(hOpened);
    EXPECT_EQ(OpenPresenceEvent(strName.c_str()), nullptr);
    EXPECT_EQ(WaitEvent(nullptr, 0), WaitResult::Failed);
    EXPECT_EQ(CreatePresenceEvent(nullptr), nullptr);
    EXPECT_EQ(OpenPresenceEvent(nullptr), nullptr);
}

TEST_F(PlatformTest, LoadsALibraryByPlainNameAndFindsItsFunction) {
    EXPECT_EQ(LoadLibraryByName(UniqueName("QnaNoSuchLibrary").c_str()), nullptr);
    EXPECT_EQ(LoadLibraryByName(nullptr), nullptr);

    Handle hLib = LoadLibraryByName("QnaTestLib");
    ASSERT_NE(hLib, nullptr) << LibraryFileName("QnaTestLib");
    void* pfn = FindSymbol(hLib, "QnaTestAnswer");
    ASSERT_NE(pfn, nullptr);
    // FindSymbol returns an untyped pointer, so the caller must supply the right signature. The
    // call has to come before FreeLibrary, because the code it points to is unloaded with the
    // library.
    EXPECT_EQ(reinterpret_cast<int (*)()>(pfn)(), 42);
    EXPECT_EQ(FindSymbol(hLib, "QnaNoSuchFunction"), nullptr);
    EXPECT_EQ(FindSymbol(nullptr, "QnaTestAnswer"), nullptr);
    FreeLibrary(hLib);
    FreeLibrary(nullptr);

    // File names differ between the systems, so only the plain name within the result is checked.
    EXPECT_NE(LibraryFileName("QnaTestLib").find("QnaTestLib"), std::string::npos);
}

TEST_F(PlatformTest, LibraryRedirectLoadsAnotherFile) {
    const std::string strPlain = UniqueName("QnaRedirected");
    // The plain name must fail first; otherwise the later success would not prove that the
    // redirect was used.
    EXPECT_EQ(LoadLibraryByName(strPlain.c_str()), nullptr);
    // The target is a file name, not a plain name, which is why it goes through LibraryFileName. A
    // null target, as below, takes the redirect away again.
    Seam::SetLibraryRedirect(strPlain.c_str(), LibraryFileName("QnaTestLib").c_str());
    Handle hLib = LoadLibraryByName(strPlain.c_str());
    ASSERT_NE(hLib, nullptr);
    EXPECT_NE(FindSymbol(hLib, "QnaTestAnswer"), nullptr);
    FreeLibrary(hLib);
    Seam::SetLibraryRedirect(strPlain.c_str(), nullptr);
    EXPECT_EQ(LoadLibraryByName(strPlain.c_str()), nullptr);
}

// The answer of the library that LoadLibraryByVersion loaded; -1 when it loaded none.
int AnswerOfVersioned(const char* pszPlainName, const char* pszVersion) {
    Handle hLib = LoadLibraryByVersion(pszPlainName, pszVersion);
    // No check of hLib is needed: FindSymbol gives null for a null handle, which leads to -1, and
    // FreeLibrary accepts null too.
    void* pfn = FindSymbol(hLib, "QnaTestAnswer");
    const int nAnswer = pfn != nullptr ? reinterpret_cast<int (*)()>(pfn)() : -1;
    FreeLibrary(hLib);
    return nAnswer;
}

TEST_F(PlatformTest, LoadByVersionPrefersTheVersionedFileAndFallsBackToThePlainOne) {
    // libQnaTestLib.so.7 answers 43 where names carry versions; there is no .so.8.
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", "7"), QNA_VERSIONED_ANSWER);
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", "8"), 42);
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", ""), 42);
    EXPECT_EQ(LoadLibraryByVersion(nullptr, "7"), nullptr);

    // Neither file there: the error is the one the plain name gives.
    const std::string strMissing = UniqueName("QnaNoSuchLibrary");
    EXPECT_EQ(LoadLibraryByName(strMissing.c_str()), nullptr);
    // The text is copied before the next load, so that the two errors can be compared after the
    // second call has set its own.
    const std::string strPlainError = LastLoadError();
    EXPECT_EQ(LoadLibraryByVersion(strMissing.c_str(), "7"), nullptr);
    EXPECT_EQ(LastLoadError(), strPlainError);
    EXPECT_NE(strPlainError.find(LibraryFileName(strMissing.c_str())), std::string::npos) << strPlainError;

    // A redirect is loaded alone, though the versioned file is there.
    const std::string strRedirected = UniqueName("QnaRedirected");
    Seam::SetLibraryRedirect("QnaTestLib", LibraryFileName(strRedirected.c_str()).c_str());
    // The redirect leads to a file that does not exist. An answer of 43 or 42 would mean that the
    // versioned or the plain file had been tried after all.
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", "7"), -1);
    Seam::SetLibraryRedirect("QnaTestLib", nullptr);

    // A load made to fail fails whole, as one call: the next one loads the versioned file.
    Seam::FailNext(Seam::Call::LoadLibraryByName);
    // Version 8 needs two attempts, the versioned file and then the plain one. If the seam failed
    // only the first, the fallback would still answer 42; -1 shows that the whole call fails.
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", "8"), -1);
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", "7"), QNA_VERSIONED_ANSWER);
    // One call is let through and the next one fails. The version 8 load makes two attempts but
    // counts once: were they counted singly, its fallback would be the one to fail, and the answer
    // would be -1 instead of 42.
    Seam::FailNext(Seam::Call::LoadLibraryByName, 1);
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", "8"), 42);
    EXPECT_EQ(AnswerOfVersioned("QnaTestLib", "7"), -1);
}

// Each seam fails exactly the chosen call of its kind and no other.
struct SeamCase {
    Seam::Call eCall;
    const char* pszName;
};
// Each kind listed here needs its own case in SeamProbe::Run. A kind without one falls to the
// default, returns false and stops the test at its first, unarmed run.
const SeamCase kSeams[] = {
    {Seam::Call::CreateSection, "CreateSection"},
    {Seam::Call::OpenSection, "OpenSection"},
    {Seam::Call::MapSection, "MapSection"},
    {Seam::Call::CreatePresenceEvent, "CreatePresenceEvent"},
    {Seam::Call::OpenPresenceEvent, "OpenPresenceEvent"},
    {Seam::Call::WaitEvent, "WaitEvent"},
    {Seam::Call::LoadLibraryByName, "LoadLibraryByName"},
    {Seam::Call::OpenLogFile, "OpenLogFile"},
};

// Runs one call of the given kind on fresh objects; true when it succeeded.
class SeamProbe {
public:
    SeamProbe() : m_strSection(UniqueName("QnaSeamSec")), m_strEvent(UniqueName("QnaSeamEvt")),
                  m_strLog(UniqueName("QnaSeamLog") + ".txt") {
        // These two handles are held for the probe's whole life, so the open, map and wait calls
        // in Run have something to find. Build the probe before arming a seam, or the failure may
        // be spent here.
        m_hSection = CreateSection(m_strSection.c_str(), 4096);
        m_hEvent = CreatePresenceEvent(m_strEvent.c_str());
    }
    ~SeamProbe() {
        CloseHandle(m_hSection);
        CloseHandle(m_hEvent);
        QorTestSupport::RemoveFile(m_strLog);
    }
    // A constructor cannot use the ASSERT macros, which return from the function, so the test asks
    // here whether the setup worked.
    bool Ready() const { return m_hSection != nullptr && m_hEvent != nullptr; }
    bool Run(Seam::Call eCall) {
        switch (eCall) {
            // The name already exists, so this opens the probe's own section again. Closing the
            // extra handle does not end it, because m_hSection still holds it.
            case Seam::Call::CreateSection: return Closed(CreateSection(m_strSection.c_str(), 4096));
            case Seam::Call::OpenSection: return Closed(OpenSection(m_strSection.c_str()));
            case Seam::Call::MapSection: {
                void* p = MapSection(m_hSection, nullptr);
                if (p != nullptr) UnmapSection(p);
                return p != nullptr;
            }
            case Seam::Call::CreatePresenceEvent: return Closed(CreatePresenceEvent(m_strEvent.c_str()));
            case Seam::Call::OpenPresenceEvent: return Closed(OpenPresenceEvent(m_strEvent.c_str()));
            case Seam::Call::WaitEvent: return WaitEvent(m_hEvent, 0) == WaitResult::Signalled;
            case Seam::Call::LoadLibraryByName: {
                Handle h = LoadLibraryByName("QnaTestLib");
                FreeLibrary(h);
                return h != nullptr;
            }
            case Seam::Call::OpenLogFile: {
                Handle h = OpenLogFile(m_strLog.c_str(), false);
                CloseLogFile(h);
                return h != nullptr;
            }
            default: return false;
        }
    }

private:
    // Closes at once, so Run can be repeated without piling up handles. A null handle from a
    // failed call is ignored by CloseHandle, and afterwards h is only compared, not used.
    static bool Closed(Handle h) {
        CloseHandle(h);
        return h != nullptr;
    }
    std::string m_strSection, m_strEvent, m_strLog;
    Handle m_hSection = nullptr;
    Handle m_hEvent = nullptr;
};

TEST_F(PlatformTest, FailNextFailsExactlyTheChosenCall) {
    for (const SeamCase& c : kSeams) {
        SCOPED_TRACE(c.pszName);
        SeamProbe probe;
        ASSERT_TRUE(probe.Ready());
        // The call must work before the seam is armed, or a failure later on would prove nothing
        // about the seam.
        ASSERT_TRUE(probe.Run(c.eCall));

        Seam::FailNext(c.eCall);
        // Other kinds are untouched.
        for (const SeamCase& other : kSeams) {
            // The seven other kinds run while the failure is pending. They must neither fail nor
            // use it up, and the check after the loop shows that it is still there.
            if (other.eCall != c.eCall) {
                EXPECT_TRUE(probe.Run(other.eCall)) << other.pszName;
            }
        }
        EXPECT_FALSE(probe.Run(c.eCall));
        EXPECT_TRUE(probe.Run(c.eCall));

        // The number is how many calls pass before the one that fails: with 2, the four runs give
        // true, true, false, true.
        Seam::FailNext(c.eCall, 2);
        EXPECT_TRUE(probe.Run(c.eCall));
        EXPECT_TRUE(probe.Run(c.eCall));
        EXPECT_FALSE(probe.Run(c.eCall));
        EXPECT_TRUE(probe.Run(c.eCall));

        // This failure is armed but not used, so the success below shows that Reset drops pending
        // failures.
        Seam::FailNext(c.eCall);
        Seam::Reset();
        EXPECT_TRUE(probe.Run(c.eCall));
    }
}

TEST_F(PlatformTest, FailedCreateLeavesNoObjectBehind) {
    const std::string strName = UniqueName("QnaSeamGone");
    Seam::FailNext(Seam::Call::CreateSection);
    EXPECT_EQ(CreateSection(strName.c_str(), 4096), nullptr);
    // A create that failed only after making the object would return null yet leave the name
    // behind, and this open would find it.
    EXPECT_EQ(OpenSection(strName.c_str()), nullptr);
    Seam::FailNext(Seam::Call::CreatePresenceEvent);
    EXPECT_EQ(CreatePresenceEvent(strName.c_str()), nullptr);
    EXPECT_EQ(OpenPresenceEvent(strName.c_str()), nullptr);
}

std::vector<std::string> g_texts;
std::vector<std::string> g_captions;
// The sinks take a plain function pointer, so the results go to globals. The strings are copied,
// since the pointers need not stay valid after the call.
void CaptureText(const char* pszText, const char* pszCaption) {
    g_texts.emplace_back(pszText);
    g_captions.emplace_back(pszCaption);
}

TEST_F(PlatformTest, SinksReceiveTheBoxAndTheDebugChannel) {
    g_texts.clear();
    g_captions.clear();
    // Both channels share one sink, so the single list of texts also shows the order of the calls.
    Seam::SetMessageBoxSink(&CaptureText);
    Seam::SetDebugOutputSink(&CaptureText);
    ShowMessageBox("box text", "caption");
    WriteDebugOutput("\ndebug text");
    EXPECT_EQ(g_texts, (std::vector<std::string>{"box text", "\ndebug text"}));
    EXPECT_EQ(g_captions[0], "caption");
}

uint32_t g_dwSlept = 0;
int g_nSleeps = 0;
void CountSleep(uint32_t dwMs) {
    g_dwSlept += dwMs;
    ++g_nSleeps;
}
// This is 16 below the point where a 32-bit counter wraps to 0, so the value also shows that large
// ticks come through whole.
uint32_t FixedTick() { return 0xFFFFFFF0u; }

TEST_F(PlatformTest, SleepHookAndTickSource) {
    Seam::SetSleepHook(&CountSleep);
    // A sleep of 0 must reach the hook as well: it adds nothing to the sum, and only the count of
    // 2 shows it.
    Sleep(0);
    Sleep(100000);  // observed, not slept
    EXPECT_EQ(g_nSleeps, 2);
    EXPECT_EQ(g_dwSlept, 100000u);
    Seam::SetTickSource(&FixedTick);
    EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
    // The real functions must be back before the measurement. With the fixed tick still in place
    // the elapsed time would be 0, and the loop's Sleep would not wait.
    Seam::Reset();

    // The real counter moves forward with real time, never ahead of it by more than its own
    // granularity (wine's ticks come in steps of about 16 ms). Both clocks are read around the
    // same stretch, so a busy machine stretches both alike.
    const auto tStart = std::chrono::steady_clock::now();
    // The steady clock is read before the first tick and again after the last, so the real stretch
    // encloses the ticks and a delay between the readings can only make it longer.
    const uint32_t dwBefore = TickCount();
    while (std::chrono::steady_clock::now() - tStart < std::chrono::milliseconds(100)) Sleep(10);
    // Unsigned subtraction stays right across one wrap: from 0xFFFFFFF0 to 0x0000000A it gives 26.
    const uint32_t dwElapsed = TickCount() - dwBefore;
    const auto nRealMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_GT(dwElapsed, 0u);
    EXPECT_LE(static_cast<long long>(dwElapsed), nRealMs + 50);
    Sleep(0);
}

// A time stamp's milliseconds belong to its seconds: over two second boundaries of the real
// clock, no reading comes before the one it follows.
TEST_F(PlatformTest, CalendarWithMillisecondsIsOneReading) {
    int64_t nFirst = 0, nPrevS = 0;
    uint16_t wPrevMs = 0;
    CalendarNowWithMilliseconds(&nFirst, &wPrevMs);
    nPrevS = nFirst;
    uint64_t nReadings = 0;
    // Starting part-way through a second, the loop runs for one to two seconds. It does not sleep,
    // so that many readings fall close to each boundary.
    while (nPrevS < nFirst + 2) {
        int64_t nS = 0;
        uint16_t wMs = 0;
        CalendarNowWithMilliseconds(&nS, &wMs);
        ASSERT_LT(wMs, 1000);
        // Equal readings are allowed, a step back is not. After 10.999, both 10.999 and 11.000
        // pass, while 10.000 fails: that is what comes of pairing the old second with the new
        // millisecond.
        ASSERT_TRUE(nS > nPrevS || (nS == nPrevS && wMs >= wPrevMs))
            << nPrevS << "." << wPrevMs << " then " << nS << "." << wMs << " after " << nReadings << " readings";
        nPrevS = nS;
        wPrevMs = wMs;
        ++nReadings;
    }
    // The seams still pin either part.
    Seam::SetCalendarSource([]() -> int64_t { return 1797555903; });
    Seam::SetUtcMillisecondsSource([]() -> uint16_t { return 7; });
    int64_t nS = 0;
    uint16_t wMs = 0;
    CalendarNowWithMilliseconds(&nS, &wMs);
    EXPECT_EQ(nS, 1797555903);
    EXPECT_EQ(wMs, 7);
}

TEST_F(PlatformTest, LocalTimeFormattingAndConversion) {
    struct Case {
        int64_t nSeconds;
        const char* pszPattern;
        const char* pszExpected;
    };
    // The expected texts hold only in a local zone eight hours ahead of UTC: second 0 reads
    // 08:00:00, and 1797555903, which is 01:05:03 UTC, reads 09:05:03.
    const Case aCases[] = {
        {1797555903, "%H:%M:%S", "09:05:03"},
        {1797555903, "%Y-%m-%d %H:%M:%S", "2026-12-18 09:05:03"},
        {0, "%Y-%m-%d %H:%M:%S", "1970-01-01 08:00:00"},
        {1797555903, "", ""},
    };
    for (const Case& c : aCases) {
        // The string starts with other contents, so each case shows that they are replaced. This
        // matters most for the empty pattern, where strftime's result of 0 does not tell success
        // from failure.
        std::string str = "junk";
        EXPECT_TRUE(FormatLocalCalendar(c.nSeconds, c.pszPattern, &str)) << c.pszPattern;
        EXPECT_EQ(str, c.pszExpected);
    }
    int64_t nSeconds = 0;
    ASSERT_TRUE(MakeLocalCalendar(2026, 12, 18, 9, 5, 3, &nSeconds));
    EXPECT_EQ(nSeconds, 1797555903);
    // Out-of-range components are normalised as mktime does.
    ASSERT_TRUE(MakeLocalCalendar(2026, 12, 17, 33, 5, 3, &nSeconds));
    EXPECT_EQ(nSeconds, 1797555903);

    const LocalTime lt = LocalNow();
    EXPECT_GE(lt.nYear, 2020);
    // Months count from 1 here, unlike tm_mon, which runs from 0 to 11.
    EXPECT_TRUE(lt.nMonth >= 1 && lt.nMonth <= 12);
    EXPECT_TRUE(lt.nMilliseconds >= 0 && lt.nMilliseconds <= 999);
    EXPECT_LE(UtcMilliseconds(), 999);
}

TEST_F(PlatformTest, ProbeOfMemory) {
    char szStack[64] = {};
    EXPECT_FALSE(IsReadWritable(nullptr, 16));
    EXPECT_TRUE(IsReadWritable(szStack, sizeof szStack));
    EXPECT_TRUE(IsReadWritable(szStack, 0));
    // The block is longer than 24 pages of 4096 bytes, so the probe has to deal with a range that
    // crosses page boundaries.
    std::vector<unsigned char> heap(100000, 0xCD);
    EXPECT_TRUE(IsReadWritable(heap.data(), heap.size()));
    EXPECT_EQ(heap[0], 0xCD);  // probing leaves the contents as they were
    EXPECT_EQ(heap[99999], 0xCD);
    // A range that wraps around the address space.
    EXPECT_FALSE(IsReadWritable(reinterpret_cast<void*>(~uintptr_t(0) - 15), 64));
    // The first page of the address space is never mapped.
    EXPECT_FALSE(IsReadWritable(reinterpret_cast<void*>(uintptr_t(16)), 16));
    EXPECT_FALSE(IsReadable(reinterpret_cast<void*>(uintptr_t(16)), 16));
    EXPECT_FALSE(IsReadable(nullptr, 16));
    EXPECT_TRUE(IsReadable(heap.data(), heap.size()));

    // A read-only view of a section.
    const QorTestSupport::CReadOnlyPage page(UniqueName("QnaProbe"));
    ASSERT_NE(page.Section(), nullptr);
    ASSERT_NE(page.ReadOnly(), nullptr);
    // The page can be read, so a probe that tested reading alone would wrongly answer yes; write
    // access has to be tested too.
    EXPECT_FALSE(IsReadWritable(page.As<void>(), 16));
    EXPECT_TRUE(IsReadable(page.ReadOnly(), 16));  // lists the library only reads may live there
}

}  // namespace
