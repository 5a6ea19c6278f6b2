// What only the POSIX side of the platform layer has to get right: where log files go and how
// they are opened, the modes and owners of the shared-memory objects, objects left by a dead
// holder, and the standard-error form of the message box and the debug channel.
// Built only for POSIX targets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QorNetAlm/ZikDebugFile.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/SeamTest.h"
#include "support/TestSupport.h"

#ifndef QORNETALM_LOG_DIR
#error "the test needs the log directory the library was built with"
#endif

namespace {

using namespace QorPlatform;
namespace Seam = QorTest;
using QorTestSupport::UniqueName;

#ifdef QORNETALM_SHARE_WITH_GROUP
constexpr mode_t kExpectedMode = 0660;
#else
constexpr mode_t kExpectedMode = 0600;
#endif

class PosixPlatformTest : public QorTestSupport::CSeamTest {
protected:
    void TearDown() override {
        for (const std::string& s : m_paths) unlink(s.c_str());
        for (const std::string& s : m_shm) {
            shm_unlink(s.c_str());
            shm_unlink((s + ".lock").c_str());
        }
        CSeamTest::TearDown();
    }
    std::string NewPath(const std::string& strPrefix) {
        std::string s = UniqueName(strPrefix);
        unlink(s.c_str());
        m_paths.push_back(s);
        return s;
    }
    // A unique object name; its shm objects are removed after the test.
    std::string NewObjectName(const std::string& strPrefix) {
        std::string s = UniqueName(strPrefix);
        m_shm.push_back("/" + s);
        return s;
    }
    static std::string ShmFile(const std::string& strName) { return "/dev/shm/" + strName; }
    static bool ShmExists(const std::string& strName) {
        struct stat st;
        return stat(ShmFile(strName).c_str(), &st) == 0;
    }
    static ino_t ShmInode(const std::string& strName) {
        struct stat st;
        return stat(ShmFile(strName).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // An object as a holder that died leaves it: the name exists, nobody holds a lock on it.
    static void MakeLeftover(const std::string& strName, size_t nSize, unsigned char byFill) {
        int nFd = shm_open(("/" + strName).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(nFd, 0) << std::strerror(errno);
        ASSERT_EQ(ftruncate(nFd, static_cast<off_t>(nSize)), 0);
        std::vector<unsigned char> fill(nSize, byFill);
        ASSERT_EQ(write(nFd, fill.data(), nSize), static_cast<ssize_t>(nSize));
        close(nFd);
    }

    std::vector<std::string> m_paths;
    std::vector<std::string> m_shm;
};

// ---- Log files ----------------------------------------------------------------------------

TEST_F(PosixPlatformTest, DriveNamesMapIntoTheLogDirectory) {
    const std::string strDir = QORNETALM_LOG_DIR;
    struct Case {
        const char* pszName;
        std::string strPath;
    };
    const Case aCases[] = {
        {"c:\\Name.txt", strDir + "/Name.txt"},
        {"C:\\ZikNetAlmOPT.txt", strDir + "/ZikNetAlmOPT.txt"},
        {"c:/Name.txt", strDir + "/Name.txt"},
        {"c:\\sub\\dir\\Name.txt", strDir + "/Name.txt"},
        {"ZikMemOPNetD.txt", "ZikMemOPNetD.txt"},  // relative names stay in the current directory
        {"sub/Name.txt", "sub/Name.txt"},
        {"c:Name.txt", "c:Name.txt"},
    };
    for (const Case& c : aCases) EXPECT_EQ(LogFilePath(c.pszName), c.strPath) << c.pszName;
    EXPECT_EQ(LogFilePath(nullptr), "");
}

TEST_F(PosixPlatformTest, NewLogFileIsOwnerReadWriteOnly) {
    const std::string strFile = NewPath("QnaMode") + ".txt";
    m_paths.push_back(strFile);
    const mode_t uOld = umask(0);  // the mode must not depend on a lenient umask
    CZikDebugFile log;
    log.Enable(TRUE);
    const BOOL bCreated = log.Create(strFile);
    umask(uOld);
    ASSERT_EQ(bCreated, TRUE);
    struct stat st;
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A log file that another user made (say in a shared working directory, mode 0666) would let
// that user read what the library writes: it is refused and left as it was.
TEST_F(PosixPlatformTest, LogFileOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    const std::string strPath = NewPath("QnaForeignLog");
    int nFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(write(nFd, "theirs", 6), 6);
    ASSERT_EQ(fchown(nFd, 65534, 65534), 0);
    close(nFd);
    EXPECT_EQ(OpenLogFile(strPath.c_str(), false), nullptr);
    EXPECT_EQ(OpenLogFile(strPath.c_str(), true), nullptr);
    const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strPath);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "theirs");
}

TEST_F(PosixPlatformTest, SymbolicLinkAtTheLogPathIsNotFollowed) {
    const std::string strTarget = NewPath("QnaLinkTarget");
    const std::string strLink = NewPath("QnaLink");
    {
        FILE* f = std::fopen(strTarget.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("precious\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(symlink(strTarget.c_str(), strLink.c_str()), 0);
    CZikDebugFile log;
    log.Enable(TRUE);
    EXPECT_EQ(log.Create(strLink), FALSE);
    EXPECT_EQ(log.WriteDatedLine("x", TRUE), FALSE);
    EXPECT_EQ(log.WriteLine("x"), FALSE);
    EXPECT_EQ(Boxes().size(), 2u);
    const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strTarget);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "precious\n");

    // A dangling link does not create its target either.
    const std::string strMissing = NewPath("QnaLinkMissing");
    const std::string strDangling = NewPath("QnaLinkDangling");
    ASSERT_EQ(symlink(strMissing.c_str(), strDangling.c_str()), 0);
    EXPECT_EQ(OpenLogFile(strDangling.c_str(), false), nullptr);
    EXPECT_FALSE(QorTestSupport::FileExists(strMissing));
}

TEST_F(PosixPlatformTest, OnlyAPlainFileIsALogFile) {
    // A FIFO with no reader would block an ordinary open for writing for ever.
    const std::string strFifo = NewPath("QnaFifo");
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    EXPECT_EQ(OpenLogFile(strFifo.c_str(), false), nullptr);
    EXPECT_EQ(OpenLogFile(strFifo.c_str(), true), nullptr);
    // A directory neither.
    EXPECT_EQ(OpenLogFile(".", true), nullptr);
}

TEST_F(PosixPlatformTest, LogFileLockIsAdvisoryExclusive) {
    // Another program that takes the same advisory lock keeps the log from being opened, and
    // an open log keeps that program out; readers are not stopped.
    const std::string strFile = NewPath("QnaLock");
    Handle h = OpenLogFile(strFile.c_str(), false);
    ASSERT_NE(h, nullptr);
    int nFd = open(strFile.c_str(), O_RDWR);
    ASSERT_GE(nFd, 0);
    EXPECT_NE(flock(nFd, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(WriteLogFile(h, "abc", 3));
    char sz[4] = {};
    EXPECT_EQ(read(nFd, sz, 3), 3);
    EXPECT_STREQ(sz, "abc");
    CloseLogFile(h);
    EXPECT_EQ(flock(nFd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OpenLogFile(strFile.c_str(), true), nullptr);
    close(nFd);
    h = OpenLogFile(strFile.c_str(), true);
    ASSERT_NE(h, nullptr);
    CloseLogFile(h);
    EXPECT_EQ(QorTestSupport::ReadFileBytes(strFile).size(), 3u);  // appending kept it
}

// ---- Named objects ------------------------------------------------------------------------

TEST_F(PosixPlatformTest, NamedObjectsAreOwnerOnly) {
    const std::string strSection = NewObjectName("QnaModeSec");
    const std::string strEvent = NewObjectName("QnaModeEvt");
    const mode_t uOld = umask(0);
    Handle hSection = CreateSection(strSection.c_str(), 4096);
    Handle hEvent = CreatePresenceEvent(strEvent.c_str());
    umask(uOld);
    ASSERT_NE(hSection, nullptr);
    ASSERT_NE(hEvent, nullptr);
    for (const std::string& s : {strSection, strEvent}) {
        struct stat st;
        ASSERT_EQ(stat(ShmFile(s).c_str(), &st), 0) << s;
        EXPECT_EQ(st.st_mode & 07777, kExpectedMode) << s;
        EXPECT_EQ(st.st_uid, geteuid());
        ASSERT_EQ(stat(ShmFile(s + ".lock").c_str(), &st), 0) << s;
        EXPECT_EQ(st.st_mode & 0077 & ~kExpectedMode, 0u) << s;
    }
    CloseHandle(hSection);
    CloseHandle(hEvent);
    // The last close removes the name, and its guard with it.
    for (const std::string& s : {strSection, strEvent}) {
        EXPECT_FALSE(ShmExists(s)) << s;
        EXPECT_FALSE(ShmExists(s + ".lock")) << s;
    }
    // A failed open leaves nothing behind either.
    const std::string strUnknown = NewObjectName("QnaModeNone");
    EXPECT_EQ(OpenSection(strUnknown.c_str()), nullptr);
    EXPECT_EQ(OpenPresenceEvent(strUnknown.c_str()), nullptr);
    EXPECT_FALSE(ShmExists(strUnknown + ".lock"));
}

// Threads of one process hold objects through descriptors of their own, as processes do:
// while one handle anchors a section, every create and open finds that very object; a name
// that comes and goes under churn leaves nothing behind at the end.
TEST_F(PosixPlatformTest, ConcurrentCreateAndCloseAgreeOnOneObject) {
    const std::string strAnchored = NewObjectName("QnaChurnA");
    const std::string strChurned = NewObjectName("QnaChurnB");
    Handle hAnchor = CreateSection(strAnchored.c_str(), 4096);
    ASSERT_NE(hAnchor, nullptr);
    volatile uint32_t* pAnchor = static_cast<volatile uint32_t*>(MapSection(hAnchor, nullptr));
    ASSERT_NE(pAnchor, nullptr);
    pAnchor[0] = 0xC0FFEEu;

    std::atomic<int> nWrong{0};
    std::atomic<int> nFailed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                Handle h = (i + t) % 2 == 0 ? CreateSection(strAnchored.c_str(), 4096) : OpenSection(strAnchored.c_str());
                const uint32_t* p = h != nullptr ? static_cast<const uint32_t*>(MapSectionReadOnly(h, nullptr)) : nullptr;
                if (p == nullptr) {
                    ++nFailed;
                } else if (p[0] != 0xC0FFEEu) {
                    ++nWrong;
                }
                if (p != nullptr) UnmapSection(p);
                CloseHandle(h);

                Handle hChurn = CreateSection(strChurned.c_str(), 4096);
                if (hChurn == nullptr) ++nFailed;
                CloseHandle(hChurn);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(nFailed.load(), 0);
    EXPECT_EQ(nWrong.load(), 0);
    UnmapSection(const_cast<uint32_t*>(pAnchor));
    CloseHandle(hAnchor);
    for (const std::string& s : {strAnchored, strChurned}) {
        EXPECT_FALSE(ShmExists(s)) << s;
        EXPECT_FALSE(ShmExists(s + ".lock")) << s;
    }
}

TEST_F(PosixPlatformTest, LeftoverOfADeadHolderIsGone) {
    const std::string strSection = NewObjectName("QnaDeadSec");
    MakeLeftover(strSection, 4096, 0xAB);
    EXPECT_EQ(OpenSection(strSection.c_str()), nullptr);
    EXPECT_FALSE(ShmExists(strSection));
    EXPECT_FALSE(ShmExists(strSection + ".lock"));

    const std::string strEvent = NewObjectName("QnaDeadEvt");
    MakeLeftover(strEvent, 4, 0x01);
    // A look sees a leftover event that nobody holds for what it is, and leaves it.
    Handle hLook = OpenPresenceEventReadOnly(strEvent.c_str());
    ASSERT_NE(hLook, nullptr);
    EXPECT_FALSE(IsPresenceCreatorAlive(hLook));
    EXPECT_FALSE(IsPresenceEventHeld(hLook));
    CloseHandle(hLook);
    EXPECT_TRUE(ShmExists(strEvent));
    EXPECT_EQ(OpenPresenceEvent(strEvent.c_str()), nullptr);
    EXPECT_FALSE(ShmExists(strEvent));

    // Create replaces it by a fresh, empty object of the asked size.
    const std::string strRecreated = NewObjectName("QnaDeadRe");
    MakeLeftover(strRecreated, 8192, 0xAB);
    Handle h = CreateSection(strRecreated.c_str(), 4096);
    ASSERT_NE(h, nullptr);
    uint32_t dwSize = 0;
    unsigned char* p = static_cast<unsigned char*>(MapSection(h, &dwSize));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dwSize, 4096u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[4095], 0);
    UnmapSection(p);
    CloseHandle(h);

    // A leftover event is replaced by a signalled one.
    const std::string strEventRe = NewObjectName("QnaDeadEvtRe");
    MakeLeftover(strEventRe, 4, 0x00);
    Handle hEvent = CreatePresenceEvent(strEventRe.c_str());
    ASSERT_NE(hEvent, nullptr);
    EXPECT_EQ(WaitEvent(hEvent, 0), WaitResult::Signalled);
    CloseHandle(hEvent);
}

TEST_F(PosixPlatformTest, HeldObjectIsNeverReplaced) {
    const std::string strName = NewObjectName("QnaHeld");
    Handle h1 = CreateSection(strName.c_str(), 4096);
    ASSERT_NE(h1, nullptr);
    const ino_t uInode = ShmInode(strName);
    ASSERT_NE(uInode, 0u);
    unsigned char* p1 = static_cast<unsigned char*>(MapSection(h1, nullptr));
    ASSERT_NE(p1, nullptr);
    p1[7] = 0x42;

    for (int i = 0; i < 3; ++i) {
        Handle h2 = CreateSection(strName.c_str(), 4096);
        ASSERT_NE(h2, nullptr);
        EXPECT_EQ(ShmInode(strName), uInode);
        unsigned char* p2 = static_cast<unsigned char*>(MapSection(h2, nullptr));
        ASSERT_NE(p2, nullptr);
        EXPECT_EQ(p2[7], 0x42);
        UnmapSection(p2);
        CloseHandle(h2);  // not the last holder: the name stays
        EXPECT_EQ(ShmInode(strName), uInode);
    }
    UnmapSection(p1);
    CloseHandle(h1);
    EXPECT_FALSE(ShmExists(strName));
}

TEST_F(PosixPlatformTest, ObjectOfAnotherOwnerIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
    constexpr uid_t kOther = 65534;
    const std::string strName = NewObjectName("QnaForeign");
    MakeLeftover(strName, 4096, 0xAB);
    ASSERT_EQ(chown(ShmFile(strName).c_str(), kOther, kOther), 0);
    EXPECT_EQ(CreateSection(strName.c_str(), 4096), nullptr);
    EXPECT_EQ(OpenSection(strName.c_str()), nullptr);
    EXPECT_EQ(OpenPresenceEvent(strName.c_str()), nullptr);
    EXPECT_EQ(CreatePresenceEvent(strName.c_str()), nullptr);
    // Refused, and left as it is.
    struct stat st;
    ASSERT_EQ(stat(ShmFile(strName).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_size, 4096);

    // The same for a guard object of another owner.
    const std::string strGuarded = NewObjectName("QnaForeignGuard");
    int nFd = shm_open(("/" + strGuarded + ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(fchown(nFd, kOther, kOther), 0);
    close(nFd);
    EXPECT_EQ(CreateSection(strGuarded.c_str(), 4096), nullptr);
    EXPECT_FALSE(ShmExists(strGuarded));
}

// Another user's things under our names, or things of the wrong kind: every look at them
// returns at once (a FIFO is never opened for reading in a way that waits), nothing is
// followed or replaced, and the refusal names what lies there, its kind and its owner.
TEST_F(PosixPlatformTest, ForeignThingsUnderOurNamesAreRefusedAtOnceAndNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make things of another user";
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* pszWhat;
        bool bGuard;  // under the guard's name rather than the object's
        const char* pszKind;
    };
    const Case cases[] = {
        {"FIFO as the object", false, "a FIFO"},
        {"FIFO as the guard", true, "a FIFO"},
        {"another user's file as the object", false, "a file"},
        {"another user's file as the guard", true, "a file"},
        {"symbolic link as the object", false, "a symbolic link"},
        {"symbolic link as the guard", true, "a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const std::string strName = NewObjectName("QnaHostile");
        const std::string strPath = ShmFile(strName) + (c.bGuard ? ".lock" : "");
        const std::string strTarget = NewPath("QnaHostileTarget");
        if (std::string(c.pszKind) == "a FIFO") {
            ASSERT_EQ(mkfifo(strPath.c_str(), 0666), 0);
        } else if (std::string(c.pszKind) == "a file") {
            int nFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            ASSERT_GE(nFd, 0);
            ASSERT_EQ(ftruncate(nFd, 4096), 0);
            close(nFd);
        } else {
            int nFd = open(strTarget.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(nFd, 0);
            close(nFd);
            ASSERT_EQ(symlink(strTarget.c_str(), strPath.c_str()), 0);
        }
        ASSERT_EQ(lchown(strPath.c_str(), kOther, kOther), 0);
        ClearCaptured();
        EXPECT_EQ(CreateSection(strName.c_str(), 4096), nullptr);
        EXPECT_EQ(OpenSection(strName.c_str()), nullptr);
        EXPECT_EQ(CreatePresenceEvent(strName.c_str()), nullptr);
        EXPECT_EQ(OpenPresenceEvent(strName.c_str()), nullptr);
        const std::string strProblem = NamedObjectProblem(strName.c_str(), true);
        EXPECT_NE(strProblem.find(strPath + " is " + c.pszKind + " owned by uid 65534"), std::string::npos) << strProblem;
        const std::vector<std::string> lines = DebugLines();
        ASSERT_FALSE(lines.empty()) << "nothing on the debug channel";
        EXPECT_NE(lines[0].find(strPath + " is " + c.pszKind + " owned by uid 65534"), std::string::npos) << lines[0];
        struct stat st;
        ASSERT_EQ(lstat(strPath.c_str(), &st), 0) << "left where it was";
        EXPECT_EQ(st.st_uid, kOther);
        unlink(strPath.c_str());
    }
    EXPECT_EQ(NamedObjectProblem(NewObjectName("QnaNothing").c_str(), true), "") << "a free name stands in nobody's way";
}

// A /dev/shm that has no room for another name: the refusal says why, and does not call a
// name that is simply not there another user's thing.
TEST_F(PosixPlatformTest, FullShmDirectoryIsRefusedWithItsReasonNotAsAForeignThing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a /dev/shm of its own";
    const std::string strName = UniqueName("QnaFull");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A /dev/shm of the child's own with a handful of inodes, all taken.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m,nr_inodes=8") != 0) {
            _exit(77);
        }
        for (int i = 0; i < 64; ++i) {
            const int nFd = open(("/dev/shm/fill" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (nFd < 0) break;
            close(nFd);
        }
        ClearCaptured();
        if (CreateSection(strName.c_str(), 4096) != nullptr) _exit(2);
        const std::vector<std::string> lines = DebugLines();
        if (lines.empty()) _exit(3);
        if (lines[0].find("(" + std::string(std::strerror(ENOSPC)) + "): refused") == std::string::npos) _exit(4);
        if (lines[0].find("not a shared-memory object") != std::string::npos) _exit(5);
        _exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    if (WEXITSTATUS(nStatus) == 77) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "2: created anyway; 3: no line; 4: no reason; 5: called a foreign thing";
}

// A process stopped while it holds a name's guard is named, with its state; a holder that is
// gone, or a name nobody guards, names nobody.
TEST_F(PosixPlatformTest, StoppedHolderOfANameGuardIsNamed) {
    const std::string strName = NewObjectName("QnaGuardHeld");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int nFd = open((ShmFile(strName) + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (nFd < 0 || flock(nFd, LOCK_EX) != 0) _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(nStatus)) << "the child ended first: " << nStatus;
    const std::string strHolder = NameGuardHolder(strName.c_str());
    kill(pid, SIGKILL);
    waitpid(pid, &nStatus, 0);
    EXPECT_EQ(0u, strHolder.find(ShmFile(strName) + ".lock is held by process " + std::to_string(pid) + " (")) << strHolder;
    EXPECT_NE(std::string::npos, strHolder.find(", stopped)")) << strHolder;
    EXPECT_EQ("", NameGuardHolder(strName.c_str())) << "a killed holder holds nothing";
    EXPECT_EQ("", NameGuardHolder(NewObjectName("QnaGuardFree").c_str()));
}

// A create or open waits for a guard that another holds no longer than an Init may take in
// all, then fails as for an absent object; once the guard is free it succeeds.
TEST_F(PosixPlatformTest, GuardHeldByAnotherIsWaitedForBoundedly) {
    const std::string strName = NewObjectName("QnaGuardHeld");
    int nGuard = shm_open(("/" + strName + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(nGuard, 0);
    ASSERT_EQ(flock(nGuard, LOCK_EX), 0);  // another description: conflicts as another process would
    EXPECT_EQ(CreateSection(strName.c_str(), 4096), nullptr);
    EXPECT_EQ(CreatePresenceEvent(strName.c_str()), nullptr);
    EXPECT_FALSE(ShmExists(strName));
    close(nGuard);
    Handle h = CreateSection(strName.c_str(), 4096);
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
}

TEST_F(PosixPlatformTest, NonPlainObjectIsRefused) {
    // Only a regular shared-memory object is ours; a name that is something else is not used.
    const std::string strName = NewObjectName("QnaDirObj");
    ASSERT_EQ(mkdir(ShmFile(strName).c_str(), 0700), 0);
    EXPECT_EQ(CreateSection(strName.c_str(), 4096), nullptr);
    EXPECT_EQ(OpenSection(strName.c_str()), nullptr);
    rmdir(ShmFile(strName).c_str());
}

TEST_F(PosixPlatformTest, ReadOnlyPageIsNotWritable) {
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    unsigned char* pBytes = static_cast<unsigned char*>(p);
    ASSERT_EQ(mprotect(pBytes + nPage, nPage, PROT_READ), 0);
    EXPECT_FALSE(IsReadWritable(pBytes + nPage, 16));
    EXPECT_FALSE(IsReadWritable(pBytes + nPage - 8, 16));  // straddles into the read-only page
    EXPECT_TRUE(IsReadWritable(pBytes, 16));
    EXPECT_TRUE(IsReadable(pBytes + nPage - 8, 16));
    munmap(p, 2 * nPage);

    void* pNone = mmap(nullptr, nPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pNone, MAP_FAILED);
    EXPECT_FALSE(IsReadWritable(static_cast<unsigned char*>(pNone) + 64, 16));
    EXPECT_FALSE(IsReadable(static_cast<unsigned char*>(pNone) + 64, 16));
    // A range of many pages whose last page cannot be read.
    void* pWide = mmap(nullptr, 300 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pWide, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<unsigned char*>(pWide) + 299 * nPage, nPage, PROT_NONE), 0);
    EXPECT_FALSE(IsReadable(pWide, 300 * nPage));
    EXPECT_FALSE(IsReadWritable(pWide, 300 * nPage));
    EXPECT_TRUE(IsReadWritable(pWide, 299 * nPage));
    munmap(pWide, 300 * nPage);
    munmap(pNone, nPage);
}

// One bad page among n, wherever it lies, fails the probe of the whole range, whether the range
// is probed a page at a time or in one call (more pages), and as the word beside a list; good
// ranges keep their bytes.
TEST_F(PosixPlatformTest, ProbeFindsTheBadPageWhereverItLies) {
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        size_t nPages;
        size_t nBad;  // the page made bad; nPages: none
        int nProt;
    };
    const Case kCases[] = {{1, 0, PROT_NONE}, {2, 1, PROT_READ}, {4, 3, PROT_NONE}, {4, 0, PROT_READ},
                           {5, 4, PROT_NONE}, {5, 2, PROT_READ}, {9, 8, PROT_READ}, {4, 4, 0},
                           {9, 9, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.nPages << " pages, bad " << c.nBad << " prot " << c.nProt);
        void* p = mmap(nullptr, (c.nPages + 1) * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        unsigned char* pBytes = static_cast<unsigned char*>(p);
        for (size_t i = 0; i < c.nPages; ++i) std::memset(pBytes + i * nPage, static_cast<int>(0x40 + i), nPage);
        const bool bBad = c.nBad < c.nPages;
        if (bBad) {
            ASSERT_EQ(mprotect(pBytes + c.nBad * nPage, nPage, c.nProt), 0);
        }
        // From the middle of the first page to the middle of the last.
        unsigned char* pFrom = pBytes + nPage / 2;
        const size_t nBytes = (c.nPages - 1) * nPage + 16;
        EXPECT_EQ(!bBad, IsReadWritable(pFrom, nBytes));
        EXPECT_EQ(!bBad || c.nProt == PROT_READ, IsReadable(pFrom, nBytes));
        uint32_t* pdwWord = reinterpret_cast<uint32_t*>(pBytes + c.nPages * nPage);  // the spare page
        EXPECT_TRUE(ProbeCallStart(pdwWord, pFrom, nBytes, true));
        EXPECT_EQ(!bBad, IsReadWritableInline(pFrom, nBytes));
        if (bBad) {
            EXPECT_FALSE(ProbeCallStart(reinterpret_cast<uint32_t*>(pBytes + c.nBad * nPage), pFrom, nBytes, false))
                << "a word on the bad page";
        }
        ForgetProbes();
        if (bBad) {
            ASSERT_EQ(mprotect(pBytes + c.nBad * nPage, nPage, PROT_READ), 0);
        }
        for (size_t i = 0; i < c.nPages; ++i) {
            EXPECT_EQ(0x40 + i, pBytes[i * nPage]) << "page " << i;
            EXPECT_EQ(0x40 + i, pBytes[i * nPage + nPage - 1]) << "page " << i;
        }
        munmap(p, (c.nPages + 1) * nPage);
    }
}

// Memory whose faults are not those of an ordinary bad page: addresses above the user half,
// and not canonical at all (a general protection fault, which the kernel reports without an
// address), and a page of a mapping beyond the end of its file (SIGBUS, not SIGSEGV).
TEST_F(PosixPlatformTest, ProbeOfMemoryThatFaultsOtherwiseFails) {
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const int nFd = memfd_create("QnaProbePastEnd", MFD_CLOEXEC);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(ftruncate(nFd, static_cast<off_t>(nPage)), 0);
    void* pFile = mmap(nullptr, 2 * nPage, PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
    close(nFd);
    ASSERT_NE(pFile, MAP_FAILED);
    const uintptr_t kAddresses[] = {uintptr_t{1} << 63, uintptr_t{1} << 47, ~uintptr_t{0} << 47,
                                    reinterpret_cast<uintptr_t>(pFile) + nPage};
    uint32_t dwWord = 0;
    for (const uintptr_t u : kAddresses) {
        SCOPED_TRACE(testing::Message() << std::hex << u);
        unsigned char* p = reinterpret_cast<unsigned char*>(u);
        EXPECT_FALSE(IsReadable(p, 16));
        EXPECT_FALSE(IsReadWritable(p, 16));
        EXPECT_FALSE(ProbeCallStart(reinterpret_cast<uint32_t*>(p), &dwWord, sizeof dwWord, false));
        EXPECT_TRUE(ProbeCallStart(&dwWord, p, 16, false));
        EXPECT_FALSE(IsReadWritableInline(p, 16));
    }
    EXPECT_TRUE(IsReadWritable(pFile, nPage));  // the file's own page
    munmap(pFile, 2 * nPage);
}

// ---- Standard error as the box and the debug channel --------------------------------------

// Runs f with standard error sent to a file and returns what arrived there.
template <typename F>
std::string CaptureStderr(const std::string& strFile, F f) {
    int nFile = open(strFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int nSaved = dup(STDERR_FILENO);
    dup2(nFile, STDERR_FILENO);
    f();
    dup2(nSaved, STDERR_FILENO);
    close(nSaved);
    close(nFile);
    const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strFile);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(PosixPlatformTest, BoxAndDebugChannelWriteWholeLinesToStandardError) {
    Seam::Reset();  // the real channels
    const std::string strFile = NewPath("QnaStderr");
    const std::string strOut = CaptureStderr(strFile, [] {
        ShowMessageBox("\xce\xc4\xbc\xfe", "QorNetAlm");
        WriteDebugOutput("\nScan begin: 42 ms.");
        WriteDebugOutput("ends in a line feed\n");
        ShowMessageBox(nullptr, nullptr);
    });
    EXPECT_EQ(strOut, "QorNetAlm: \xce\xc4\xbc\xfe\n\nScan begin: 42 ms.\nends in a line feed\n: \n");
}

}  // namespace
