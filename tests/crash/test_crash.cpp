// Publishers and a draining real-time host as separate processes (crash_child), one of them
// killed at a random moment round after round and replaced: a new publisher with a new
// producer id, or a new real-time host (a real-time restart). On POSIX some rounds also make a
// child fork; the fork child closes (or not) and ends while its parent goes on.
//
// Every accepted record must reach a host exactly once, whole and in its producer's order, and
// the others must be moving again soon after each kill. The accounting is exact: publishers
// report each call's accepted records before the next call, and hosts take records straight
// into their own region, so the records a killed host had already copied out are visible.
//
// QNA_CRASH_KILLS (default 1000, 200 on Windows) sets the rounds, QNA_CRASH_SEED the choices,
// QNA_CRASH_SECONDS (default 200) bounds the time the rounds may take.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>

#include <fstream>
#endif

#include "QorNetAlm/zikqueuetempl.h"
#include "crash_common.h"
#include "spawn/QorSpawn.h"
#include "support/TestSupport.h"

using namespace CrashTest;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
constexpr uint32_t kDefaultKills = 200;
constexpr bool kCanFork = false;
#else
constexpr uint32_t kDefaultKills = 1000;
constexpr bool kCanFork = true;

// A stopped process shows state T in /proc/PID/stat, after the parenthesised command name.
bool IsStopped(int32_t lPid) {
    std::ifstream in("/proc/" + std::to_string(lPid) + "/stat");
    std::string str;
    std::getline(in, str);
    const std::string::size_type n = str.rfind(')');
    return n != std::string::npos && n + 2 < str.size() && (str[n + 2] == 'T' || str[n + 2] == 't');
}
bool StopNow(int32_t lPid) {
    if (kill(lPid, SIGSTOP) != 0) return false;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!IsStopped(lPid)) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
    }
    return true;
}
#endif
constexpr uint32_t kDefaultSeconds = 200;

constexpr uint32_t kPublishersOne = 1;   // one record per call
constexpr uint32_t kPublishersList = 2;  // lists of 1 to kMaxList records
constexpr uint32_t kMaxList = 64;
constexpr uint32_t kHostMaxTake = 600;          // a take spans up to three counter holds
constexpr uint32_t kLogCapacity = 2u << 20;     // records a host's log holds
constexpr uint32_t kMaxKillDelayMs = 20;
constexpr uint32_t kForkOneIn = 5;              // rounds that also fork
constexpr uint32_t kNoWaitOneIn = 6;            // rounds whose next kill comes before recovery
constexpr uint32_t kAimOneIn = 3;               // kills aimed at a victim inside a call
constexpr auto kAimMost = std::chrono::milliseconds(30);
constexpr auto kRecoveryDeadline = std::chrono::seconds(20);
constexpr auto kStartDeadline = std::chrono::seconds(60);
constexpr double kRecoveryBoundSeconds = 2.0;

const char* const kQueueName = "QORNETALM_MEM";

uint32_t EnvNumber(const char* pszName, uint32_t dwDefault) {
    const char* psz = std::getenv(pszName);
    if (psz == nullptr || *psz == '\0') return dwDefault;
    char* pEnd = nullptr;
    const unsigned long v = std::strtoul(psz, &pEnd, 10);
    return pEnd != nullptr && *pEnd == '\0' ? static_cast<uint32_t>(v) : dwDefault;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- The ledger: every record delivered, against what each producer had accepted -------------

struct Entry {
    unsigned char aby[kRecordBytes];
    RecordKind kind;
};

Entry EntryAt(const unsigned char* p) {
    Entry e;
    std::memcpy(e.aby, p, kRecordBytes);
    uint32_t dwProducer = 0, dwSeq = 0;
    e.kind = Classify(e.aby, &dwProducer, &dwSeq);
    return e;
}

// Whether u can be a copy of the same record as q: no byte that both have differs.
bool Compatible(const Entry& q, const Entry& u) {
    for (uint32_t k = 0; k < kRecordBytes; ++k) {
        if (q.aby[k] != 0 && u.aby[k] != 0 && q.aby[k] != u.aby[k]) return false;
    }
    return true;
}

Entry Merge(const Entry& a, const Entry& b) {
    if (a.kind == RecordKind::Whole || b.kind == RecordKind::Empty) return a;
    if (b.kind == RecordKind::Whole || a.kind == RecordKind::Empty) return b;
    unsigned char aby[kRecordBytes];
    for (uint32_t k = 0; k < kRecordBytes; ++k) aby[k] = a.aby[k] != 0 ? a.aby[k] : b.aby[k];
    return EntryAt(aby);
}

void TrimEmpty(std::vector<Entry>& v) {
    while (!v.empty() && v.back().kind == RecordKind::Empty) v.pop_back();
}

class CLedger {
public:
    // A publisher's live region gives the end of what it offered so far: nothing beyond can
    // have been delivered.
    void AddProducer(uint32_t dwProducer, const ChildCtl* pLive) { m_books[dwProducer].pLive = pLive; }
    void FinishProducer(uint32_t dwProducer, uint32_t dwAccepted, uint32_t dwEnd, bool bKilled) {
        Book& b = m_books[dwProducer];
        b.pLive = nullptr;
        b.bFinished = true;
        b.dwAccepted = dwAccepted;
        b.dwEnd = bKilled ? dwEnd : dwAccepted;  // only a killed publisher leaves records in flight
    }

    // A host that ended (killed or stopped), in the order the hosts ran. Its log up to the
    // published count was committed; what lies beyond, up to the end its last call could fill,
    // it had copied but may not have committed. Such records come again, first, to the next
    // host; those that do not come again were delivered to this one.
    void HostEnded(const ChildCtl* pHost) {
        const uint32_t dwCap = pHost->dwLogCapacity;
        const uint32_t dwDone = std::min(Load(pHost->dwDone), dwCap);
        const uint32_t dwEnd = std::min(std::max(Load(pHost->dwEnd), dwDone), dwCap);
        const unsigned char* pLog = LogOf(const_cast<ChildCtl*>(pHost));
        std::vector<Entry> held;
        for (uint32_t i = dwDone; i < dwEnd; ++i) held.push_back(EntryAt(pLog + i * kRecordBytes));
        TrimEmpty(held);
        const uint64_t nU = uint64_t{dwDone} + held.size();
        auto U = [&](uint64_t t) {
            return t < dwDone ? EntryAt(pLog + t * kRecordBytes) : held[static_cast<size_t>(t - dwDone)];
        };
        // The earliest start in the pending records whose whole rest this host's records repeat.
        size_t j = 0;
        for (; j < m_pending.size(); ++j) {
            bool bMatch = true;
            for (size_t t = 0; j + t < m_pending.size() && t < nU && bMatch; ++t) bMatch = Compatible(m_pending[j + t], U(t));
            if (bMatch) break;
        }
        for (size_t i = 0; i < j; ++i) FeedHeld(m_pending[i]);
        const std::vector<Entry> tail(m_pending.begin() + static_cast<std::ptrdiff_t>(j), m_pending.end());
        for (size_t t = 0; t < tail.size() && t < dwDone; ++t) {
            if (tail[t].kind == RecordKind::Whole) ++m_nRedelivered;
        }
        for (uint32_t i = 0; i < dwDone; ++i) Feed(EntryAt(pLog + i * kRecordBytes));
        // Pending now: this host's copied records, merged with what it repeated of the old tail.
        std::vector<Entry> next;
        const size_t nOld = tail.size() > dwDone ? tail.size() - dwDone : 0;
        const size_t nNext = std::max(held.size(), nOld);
        Entry empty{};
        empty.kind = RecordKind::Empty;
        for (size_t i = 0; i < nNext; ++i) {
            next.push_back(Merge(i < held.size() ? held[i] : empty, i < nOld ? tail[dwDone + i] : empty));
        }
        TrimEmpty(next);
        m_pending.swap(next);
    }

    // After the last host: records a killed host held that never came again were its own.
    void Flush() {
        for (const Entry& e : m_pending) FeedHeld(e);
        m_pending.clear();
    }

    struct Figures {
        uint64_t nAccepted = 0, nDelivered = 0, nRedelivered = 0, nLost = 0, nDuplicated = 0, nTorn = 0,
                 nReordered = 0, nUnexpected = 0;
        std::vector<std::string> lostSamples;  // a few gaps, to say where records went missing
    };
    Figures Finish() const {
        Figures f;
        f.nDelivered = m_nDelivered;
        f.nRedelivered = m_nRedelivered;
        f.nDuplicated = m_nDuplicated;
        f.nTorn = m_nTorn;
        f.nReordered = m_nReordered;
        f.nUnexpected = m_nUnexpected;
        for (const auto& [dwProducer, b] : m_books) {
            const uint32_t A = b.dwAccepted;
            f.nAccepted += A;
            // Distinct records delivered below A, and from A on.
            uint64_t nBelow = std::min(b.dwContiguous, A);
            uint64_t nAbove = b.dwContiguous > A ? b.dwContiguous - A : 0;
            for (uint32_t s : b.extra) (s < A ? nBelow : nAbove) += 1;
            f.nLost += A - nBelow;
            if (A > nBelow && f.lostSamples.size() < 5) {
                // The first gap below A, for the report.
                uint32_t s = b.dwContiguous;
                while (b.extra.count(s) == 0 && s < A) ++s;
                f.lostSamples.push_back("producer " + std::to_string(dwProducer) + " records " +
                                        std::to_string(b.dwContiguous) + " to " + std::to_string(s - 1) + " of " +
                                        std::to_string(A) + " accepted");
            }
            // From A on only a prefix of a killed publisher's call in flight may have arrived.
            uint64_t nPrefix = 0;
            if (b.dwContiguous > A) {
                nPrefix = b.dwContiguous - A;
            } else if (b.dwContiguous < A) {
                for (uint32_t s = A; b.extra.count(s) != 0; ++s) ++nPrefix;
            }
            nPrefix = std::min<uint64_t>(nPrefix, b.dwEnd > A ? b.dwEnd - A : 0);
            f.nUnexpected += nAbove - nPrefix;
        }
        return f;
    }
    bool AllFinished() const {
        for (const auto& kv : m_books) {
            if (!kv.second.bFinished) return false;
        }
        return true;
    }

private:
    struct Book {
        const ChildCtl* pLive = nullptr;
        bool bFinished = false;
        uint32_t dwAccepted = 0;
        uint32_t dwEnd = 0;
        uint32_t dwContiguous = 0;  // [0, dwContiguous) delivered
        std::set<uint32_t> extra;   // delivered above dwContiguous
        bool bAny = false;
        uint32_t dwMaxSeen = 0;
    };

    void FeedHeld(const Entry& e) {
        if (e.kind == RecordKind::Whole || e.kind == RecordKind::Torn) Feed(e);
    }
    void Feed(const Entry& e) {
        uint32_t dwProducer = 0, dwSeq = 0;
        if (Classify(e.aby, &dwProducer, &dwSeq) != RecordKind::Whole) {
            ++m_nTorn;
            return;
        }
        const auto it = m_books.find(dwProducer);
        if (it == m_books.end()) {
            ++m_nUnexpected;
            return;
        }
        Book& b = it->second;
        const uint32_t dwBound = b.pLive != nullptr ? Load(b.pLive->dwEnd) : b.dwEnd;
        if (dwSeq >= dwBound) {
            ++m_nUnexpected;
            return;
        }
        if (dwSeq < b.dwContiguous || b.extra.count(dwSeq) != 0) {
            ++m_nDuplicated;
            return;
        }
        if (b.bAny && dwSeq < b.dwMaxSeen) ++m_nReordered;
        b.bAny = true;
        b.dwMaxSeen = std::max(b.dwMaxSeen, dwSeq);
        ++m_nDelivered;
        if (dwSeq == b.dwContiguous) {
            ++b.dwContiguous;
            while (!b.extra.empty() && *b.extra.begin() == b.dwContiguous) {
                b.extra.erase(b.extra.begin());
                ++b.dwContiguous;
            }
        } else {
            b.extra.insert(dwSeq);
        }
    }

    std::map<uint32_t, Book> m_books;
    std::vector<Entry> m_pending;  // records killed hosts held that may come again
    uint64_t m_nDelivered = 0, m_nRedelivered = 0, m_nDuplicated = 0, m_nTorn = 0, m_nReordered = 0,
             m_nUnexpected = 0;
};

// ---- The processes -----------------------------------------------------------------------------

enum Kind : int { kPublisherOne = 0, kPublisherList = 1, kHost = 2, kKinds = 3 };
const char* const kKindNames[kKinds] = {"one-record publishers", "list publishers", "real-time hosts"};

struct Child {
    Kind kind = kHost;
    uint32_t dwProducer = 0;
    std::unique_ptr<CRegion> region;
    std::unique_ptr<QorSpawn::CChild> proc;
    int32_t lSnapshot = 0;  // lCallsStarted just after the latest kill
    ChildCtl* Ctl() const { return region->Get(); }
};

class CScenario {
public:
    explicit CScenario(uint32_t dwSeed) : m_rng(dwSeed), m_strChild(QorSpawn::SiblingExecutable("crash_child")) {}

    ~CScenario() {
        for (auto& c : m_children) c->proc->Kill();  // a failed run leaves nothing behind
    }

    // The host first, then the publishers, each up.
    bool Start(std::string* pstrWhy) {
        std::unique_ptr<Child> host = StartChild(kHost);
        if (!host) return Fail(pstrWhy, "cannot start " + m_strChild);
        m_children.push_back(std::move(host));
        if (!WaitUp(*m_children.back())) return Fail(pstrWhy, "the real-time host did not come up");
        for (uint32_t i = 0; i < kPublishersOne + kPublishersList; ++i) {
            std::unique_ptr<Child> pub = StartChild(i < kPublishersOne ? kPublisherOne : kPublisherList);
            if (!pub) return Fail(pstrWhy, "cannot start a publisher");
            m_children.push_back(std::move(pub));
        }
        for (auto& c : m_children) {
            if (!WaitUp(*c)) return Fail(pstrWhy, "a publisher did not come up");
        }
        return true;
    }

    // The rounds: an optional fork, a random pause, a kill and its replacement, and (mostly)
    // the wait until publishers and host move again.
    void Run(uint32_t nKills, Clock::duration budget) {
        const auto tStart = Clock::now();
        m_bRounds = true;
        for (uint32_t nRound = 0; nRound < nKills && m_bRounds; ++nRound) {
            if (Clock::now() - tStart > budget) {
                m_strStopped = "time budget reached after " + std::to_string(nRound) + " kills";
                break;
            }
            if (kCanFork && m_rng() % kForkOneIn == 0) RequestFork();
            PauseMs(m_rng() % (kMaxKillDelayMs + 1));
            size_t nVictim = m_rng() % m_children.size();
            Child& host = HostChild();
            if (Load(host.Ctl()->dwDone) > kLogCapacity / 2 || !AnotherPublisherUp(*m_children[nVictim])) {
                nVictim = IndexOf(host);
            }
            const Kind kind = m_children[nVictim]->kind;
            if (m_rng() % kAimOneIn == 0) {
                if (kCanFork) {
                    ++m_anAimed[kind];
                    if (CatchHoldingACounter(*m_children[nVictim])) ++m_anCaughtHolding[kind];
                } else {
                    AimInsideACall(*m_children[nVictim]);
                }
            }
            const auto tKill = Clock::now();
            if (!KillAndReplace(nVictim)) {
                m_strStopped = "a replacement could not be started";
                break;
            }
            if (m_rng() % kNoWaitOneIn == 0) continue;
            if (!WaitRecovery(tKill, kind)) {
                if (m_strStopped.empty()) {
                    m_strStopped = "no recovery within " + std::to_string(kRecoveryDeadline.count()) + " s after kill " +
                                   std::to_string(nRound + 1) + " (one of the " + kKindNames[kind] + ")";
                }
                break;
            }
            AccountEnded();
        }
        m_dRoundsSeconds = Seconds(Clock::now() - tStart);
        m_bRounds = false;
        AccountEnded();
    }

    // Publishers finish and close, then the host drains the queue; the queue's own header must
    // then say that nothing waits.
    void Stop() {
        // A host replaced in the last round must hold the section before the publishers let go
        // of it: records live only while some process holds it.
        {
            Child& host = HostChild();
            const auto tUp = Clock::now() + kStartDeadline;
            while (Load(host.Ctl()->lUp) == 0 && Clock::now() < tUp && host.proc->Started()) PauseMs(1);
        }
        for (auto& c : m_children) {
            if (c->kind != kHost) Store(c->Ctl()->lStop, 1);
        }
        for (auto& c : m_children) {
            if (c && c->kind != kHost) EndChild(c);
        }
        Child& host = HostChild();
        Store(host.Ctl()->lStop, 1);
        const auto tEnd = Clock::now() + kStartDeadline;
        while (Load(host.Ctl()->lDrained) == 0 && Clock::now() < tEnd && host.proc->Started()) PauseMs(1);
        if (Load(host.Ctl()->lDrained) != 0) {
            m_bDrained = true;
            m_nWaitingAtEnd = RecordsWaiting();
        }
        Store(host.Ctl()->lRelease, 1);
        for (auto& c : m_children) {
            if (c) EndChild(c);
        }
        m_children.clear();
        AccountEnded();
        m_ledger.Flush();
    }

    // ---- Figures ----
    uint64_t m_anKills[kKinds] = {};
    uint64_t m_anInsideCall[kKinds] = {};
    uint64_t m_anAimed[kKinds] = {};          // kills aimed at a held counter
    uint64_t m_anCaughtHolding[kKinds] = {};  // of them, victims stopped holding it
    uint64_t m_nHostRestarts = 0, m_nPublishersReplaced = 0;
    std::vector<std::string> m_endedOnTheirOwn;  // kind and exit code of children that ended unasked
    std::vector<std::string> m_badEnds;          // children that did not end cleanly when asked
    uint64_t m_anForksAsked[kForkVariants + 1] = {};
    uint64_t m_nForksDone = 0, m_nForksReaped = 0, m_nForksBad = 0;
    uint64_t m_nErrors = 0, m_nBadResults = 0, m_nReinits = 0;
    int32_t m_lLastError = 0;
    double m_adLongest[kKinds] = {};
    uint64_t m_nMeasured = 0, m_nUnrecovered = 0;
    std::string m_strStopped;
    double m_dRoundsSeconds = 0;
    bool m_bDrained = false;
    int64_t m_nWaitingAtEnd = -1;  // records in the shared queue after the drain; -1 unknown
    CLedger m_ledger;

private:
    static bool Fail(std::string* pstrWhy, const std::string& str) {
        *pstrWhy = str;
        return false;
    }

    std::unique_ptr<Child> StartChild(Kind kind) {
        auto c = std::make_unique<Child>();
        c->kind = kind;
        c->region = std::make_unique<CRegion>();
        c->proc = std::make_unique<QorSpawn::CChild>();
        const std::string strName = QorTestSupport::UniqueName("qnacrash");
        const uint32_t dwSize = kLogOffset + (kind == kHost ? kLogCapacity * kRecordBytes : 0);
        if (!c->region->Create(strName.c_str(), dwSize)) return nullptr;
        ChildCtl* p = c->Ctl();
        p->dwRole = kind == kHost ? kRoleHost : kRolePublisher;
        p->dwMaxList = kind == kHost ? kHostMaxTake : kind == kPublisherList ? kMaxList : 1;
        p->dwSeed = static_cast<uint32_t>(m_rng());
        p->dwLogCapacity = kind == kHost ? kLogCapacity : 0;
        if (kind != kHost) {
            c->dwProducer = ++m_dwLastProducer;
            p->dwProducer = c->dwProducer;
            m_ledger.AddProducer(c->dwProducer, p);
        }
        Store(p->dwMagic, kMagic);
        if (!c->proc->Start(m_strChild, {strName})) {
            if (kind != kHost) m_ledger.FinishProducer(c->dwProducer, 0, 0, true);
            return nullptr;
        }
        return c;
    }

    bool WaitUp(Child& c) {
        const auto tEnd = Clock::now() + kStartDeadline;
        while (Load(c.Ctl()->lUp) == 0) {
            if (Clock::now() > tEnd || !c.proc->Started()) return false;
            PauseMs(1);
        }
        return true;
    }

    Child& HostChild() {
        for (auto& c : m_children) {
            if (c && c->kind == kHost) return *c;
        }
        return *m_children.front();  // unreachable: there is always one host
    }
    size_t IndexOf(const Child& c) const {
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (m_children[i].get() == &c) return i;
        }
        return 0;
    }

    // Records live only while some process holds the section: a publisher is killed only while
    // another one is up (a replacement cannot come up while no real-time host is).
    bool AnotherPublisherUp(const Child& victim) const {
        if (victim.kind == kHost) return true;
        for (const auto& c : m_children) {
            if (c.get() != &victim && c->kind != kHost && Load(c->Ctl()->lUp) != 0) return true;
        }
        return false;
    }

    void RequestFork() {
        std::vector<Child*> up;
        for (auto& c : m_children) {
            if (Load(c->Ctl()->lUp) != 0) up.push_back(c.get());
        }
        if (up.empty()) return;
        Child& c = *up[m_rng() % up.size()];
        const int32_t lVariant = 1 + static_cast<int32_t>(m_rng() % kForkVariants);
        Store(c.Ctl()->lForkVariant, lVariant);
        Add(c.Ctl()->lForkRequests, 1);
        ++m_anForksAsked[lVariant];
    }

    // Until the child has begun a call and not yet returned (or a short while has passed):
    // the kill that follows then often lands inside the library, holding a counter.
    static void AimInsideACall(const Child& c) {
        const ChildCtl* p = c.Ctl();
        const auto tEnd = Clock::now() + kAimMost;
        while (Load(p->lCallsStarted) == Load(p->lCallsDone) && Clock::now() < tEnd) {
        }
    }

    // POSIX: stops the child at random moments until it is found inside a call with the counter
    // it takes (the write counter for a publisher, the read counter for the host) held and not
    // moving, and leaves it stopped there for the kill. false when that did not happen in time:
    // the child then runs on.
    bool CatchHoldingACounter(const Child& c) {
#if defined(_WIN32)
        (void)c;
        return false;
#else
        const ChildCtl* p = c.Ctl();
        const int32_t lPid = Load(p->lPid);
        if (lPid <= 0) return false;
        QorPlatform::Handle h = QorPlatform::OpenSection(kQueueName);
        uint32_t dwSize = 0;
        const void* pView = h == nullptr ? nullptr : QorPlatform::MapSectionReadOnly(h, &dwSize);
        bool bCaught = false;
        if (pView != nullptr && dwSize >= sizeof(QueueHeader)) {
            const QueueHeader* q = static_cast<const QueueHeader*>(pView);
            const int32_t& lLock = c.kind == kHost ? q->lReadLock : q->lWriteLock;
            const auto tEnd = Clock::now() + kAimMost;
            while (!bCaught && Clock::now() < tEnd) {
                // Stopped as soon as a call begins, or after a random spin: the stop lands a few
                // microseconds later, somewhere in the call or just after it.
                const int32_t lCall = Load(p->lCallsStarted);
                const auto tGo = Clock::now() + std::chrono::microseconds(m_rng() % 2000);
                while (Load(p->lCallsStarted) == lCall && Clock::now() < tGo) {
                }
                if (!StopNow(lPid)) {
                    kill(lPid, SIGCONT);
                    break;
                }
                if (Load(p->lCallsStarted) != Load(p->lCallsDone)) {
                    const int32_t lSeen = Load(lLock);
                    const auto tSteady = Clock::now() + std::chrono::microseconds(50);
                    while (Clock::now() < tSteady) {
                    }
                    bCaught = lSeen >= 1 && Load(lLock) == lSeen;
                }
                if (!bCaught) kill(lPid, SIGCONT);
            }
        }
        if (pView != nullptr) QorPlatform::UnmapSection(pView);
        QorPlatform::CloseHandle(h);
        return bCaught;
#endif
    }

    // Kills child nVictim at once and starts its replacement in its place.
    bool KillAndReplace(size_t nVictim) {
        std::unique_ptr<Child> dead = std::move(m_children[nVictim]);
        dead->proc->Kill();
        ++m_anKills[dead->kind];
        if (Load(dead->Ctl()->lCallsStarted) != Load(dead->Ctl()->lCallsDone)) ++m_anInsideCall[dead->kind];
        for (auto& c : m_children) {
            if (c) c->lSnapshot = Load(c->Ctl()->lCallsStarted);
        }
        const Kind kind = dead->kind;
        Retire(std::move(dead), true);
        m_children[nVictim] = StartChild(kind);
        if (!m_children[nVictim]) {
            m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(nVictim));
            return false;
        }
        if (kind == kHost) {
            ++m_nHostRestarts;
        } else {
            ++m_nPublishersReplaced;
        }
        return true;
    }

    // A child that ended: its figures are read, its region kept for the ledger until the
    // rounds are quiet (a host's log is large).
    void Retire(std::unique_ptr<Child> c, bool bKilled) {
        ChildCtl* p = c->Ctl();
        m_nErrors += static_cast<uint64_t>(Load(p->lErrors));
        if (Load(p->lErrors) != 0) m_lLastError = Load(p->lLastError);
        m_nBadResults += static_cast<uint64_t>(Load(p->lBadResults));
        m_nReinits += static_cast<uint64_t>(Load(p->lReinits));
        m_nForksDone += static_cast<uint64_t>(Load(p->lForksDone));
        m_nForksReaped += static_cast<uint64_t>(Load(p->lForksReaped));
        m_nForksBad += static_cast<uint64_t>(Load(p->lForksBad));
        if (c->kind != kHost) {
            m_ledger.FinishProducer(c->dwProducer, Load(p->dwDone), Load(p->dwEnd), bKilled);
            c->region->Close();
            return;
        }
        m_endedHosts.push_back(std::move(c));
    }

    void AccountEnded() {
        for (auto& c : m_endedHosts) {
            m_ledger.HostEnded(c->Ctl());
            c->region->Close();
        }
        m_endedHosts.clear();
    }

    // One step of every wait: the parent's beat, and children that ended unasked (a crash, a
    // sanitizer report, an Init that gave up) are noted and, during the rounds, replaced.
    void Pump() {
        ++m_lBeat;
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (!m_children[i]) continue;  // ended while stopping
            Child& c = *m_children[i];
            Store(c.Ctl()->lBeat, m_lBeat);
            if (!m_bRounds) continue;
            int nExit = 0;
            if (!c.proc->Wait(0, &nExit)) continue;
            m_endedOnTheirOwn.push_back(std::string(kKindNames[c.kind]) + " exit " + std::to_string(nExit));
            const Kind kind = c.kind;
            Retire(std::move(m_children[i]), true);
            m_children[i] = StartChild(kind);
            if (!m_children[i]) {
                m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
                m_strStopped = "a replacement could not be started";
                m_bRounds = false;
                return;
            }
        }
    }

    void PauseMs(uint32_t dwMs) {
        const auto tEnd = Clock::now() + std::chrono::milliseconds(dwMs);
        do {
            Pump();
            if (dwMs > 0) QorPlatform::Sleep(1);
        } while (Clock::now() < tEnd);
    }

    // Until a publisher has had bytes accepted and the host has had records, each in a call
    // that began after the kill.
    bool WaitRecovery(Clock::time_point tKill, Kind kind) {
        bool bPublisher = false, bHost = false;
        for (;;) {
            Pump();
            if (!m_bRounds) return false;
            for (auto& c : m_children) {
                if (Load(c->Ctl()->lLastFilledCall) <= c->lSnapshot) continue;
                (c->kind == kHost ? bHost : bPublisher) = true;
            }
            const auto tNow = Clock::now();
            if (bPublisher && bHost) {
                m_adLongest[kind] = std::max(m_adLongest[kind], Seconds(tNow - tKill));
                ++m_nMeasured;
                return true;
            }
            if (tNow - tKill > kRecoveryDeadline) {
                ++m_nUnrecovered;
                return false;
            }
            QorPlatform::Sleep(1);
        }
    }

    // Waits for a child asked to end; one that does not end in time is killed.
    void EndChild(std::unique_ptr<Child>& c) {
        int nExit = -1;
        bool bEnded = false;
        const auto tEnd = Clock::now() + kStartDeadline;
        while (!(bEnded = c->proc->Wait(0, &nExit)) && Clock::now() < tEnd) PauseMs(1);
        if (!bEnded) {
            c->proc->Kill();
            m_badEnds.push_back(std::string(kKindNames[c->kind]) + " did not end when asked");
        } else if (nExit != 0) {
            m_badEnds.push_back(std::string(kKindNames[c->kind]) + " ended with " + std::to_string(nExit));
        }
        Retire(std::move(c), !bEnded || nExit != 0);
    }

    // Records waiting in the shared queue, from its header, read only.
    static int64_t RecordsWaiting() {
        QorPlatform::Handle h = QorPlatform::OpenSection(kQueueName);
        if (h == nullptr) return -1;
        uint32_t dwSize = 0;
        const void* pView = QorPlatform::MapSectionReadOnly(h, &dwSize);
        int64_t n = -1;
        if (pView != nullptr && dwSize >= sizeof(QueueHeader)) {
            const QueueHeader* q = static_cast<const QueueHeader*>(pView);
            const int32_t r = Load(q->lReadPos), w = Load(q->lWritePos), lCap = Load(q->lCapacity);
            if (lCap > 1 && r >= 0 && r < lCap && w >= 0 && w < lCap) n = (w - r + lCap) % lCap;
        }
        if (pView != nullptr) QorPlatform::UnmapSection(pView);
        QorPlatform::CloseHandle(h);
        return n;
    }

    std::mt19937 m_rng;
    std::string m_strChild;
    std::vector<std::unique_ptr<Child>> m_children;  // one host and the publishers, live
    std::vector<std::unique_ptr<Child>> m_endedHosts;  // not yet in the ledger
    uint32_t m_dwLastProducer = 0;
    int32_t m_lBeat = 0;
    bool m_bRounds = false;
};

void Figure(const std::string& str) {
    std::printf("crash: %s\n", str.c_str());
    std::fflush(stdout);
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : "; ") + x;
    return s.empty() ? "none" : s;
}

TEST(Crash, KilledRestartedAndForkedProcessesLoseNothingAccepted) {
    const uint32_t dwSeed = EnvNumber("QNA_CRASH_SEED", std::random_device{}());
    const uint32_t nKills = EnvNumber("QNA_CRASH_KILLS", kDefaultKills);
    const uint32_t nSeconds = EnvNumber("QNA_CRASH_SECONDS", kDefaultSeconds);
    Figure("seed " + std::to_string(dwSeed) + " (QNA_CRASH_SEED), kills asked " + std::to_string(nKills) +
           " (QNA_CRASH_KILLS), rounds bounded to " + std::to_string(nSeconds) + " s (QNA_CRASH_SECONDS)");

    CScenario s(dwSeed);
    std::string strWhy;
    ASSERT_TRUE(s.Start(&strWhy)) << strWhy;
    s.Run(nKills, std::chrono::seconds(nSeconds));
    s.Stop();
    const CLedger::Figures f = s.m_ledger.Finish();

    char sz[512];
    const uint64_t nKilled = s.m_anKills[kPublisherOne] + s.m_anKills[kPublisherList] + s.m_anKills[kHost];
    std::snprintf(sz, sizeof sz, "kills: %llu (%s %llu, %s %llu, %s %llu); inside a call %llu (%llu, %llu, %llu)",
                  static_cast<unsigned long long>(nKilled), kKindNames[0], static_cast<unsigned long long>(s.m_anKills[0]),
                  kKindNames[1], static_cast<unsigned long long>(s.m_anKills[1]), kKindNames[2],
                  static_cast<unsigned long long>(s.m_anKills[2]),
                  static_cast<unsigned long long>(s.m_anInsideCall[0] + s.m_anInsideCall[1] + s.m_anInsideCall[2]),
                  static_cast<unsigned long long>(s.m_anInsideCall[0]), static_cast<unsigned long long>(s.m_anInsideCall[1]),
                  static_cast<unsigned long long>(s.m_anInsideCall[2]));
    Figure(sz);
    std::snprintf(sz, sizeof sz, "kills aimed at a held counter: %llu, of them holding it when killed %llu (%llu, %llu, %llu)",
                  static_cast<unsigned long long>(s.m_anAimed[0] + s.m_anAimed[1] + s.m_anAimed[2]),
                  static_cast<unsigned long long>(s.m_anCaughtHolding[0] + s.m_anCaughtHolding[1] + s.m_anCaughtHolding[2]),
                  static_cast<unsigned long long>(s.m_anCaughtHolding[0]), static_cast<unsigned long long>(s.m_anCaughtHolding[1]),
                  static_cast<unsigned long long>(s.m_anCaughtHolding[2]));
    Figure(sz);
    Figure("restarts: " + std::to_string(s.m_nHostRestarts) + " real-time hosts; publishers replaced " +
           std::to_string(s.m_nPublishersReplaced) + "; rounds took " + std::to_string(s.m_dRoundsSeconds) + " s" +
           (s.m_strStopped.empty() ? "" : "; stopped early: " + s.m_strStopped));
    uint64_t nForksAsked = 0;
    for (uint64_t n : s.m_anForksAsked) nForksAsked += n;
    std::snprintf(sz, sizeof sz,
                  "forks: %llu asked (close+exit %llu, exit %llu, _exit %llu, close+_exit %llu), %llu done, %llu fork "
                  "children reaped, %llu bad",
                  static_cast<unsigned long long>(nForksAsked), static_cast<unsigned long long>(s.m_anForksAsked[1]),
                  static_cast<unsigned long long>(s.m_anForksAsked[2]), static_cast<unsigned long long>(s.m_anForksAsked[3]),
                  static_cast<unsigned long long>(s.m_anForksAsked[4]), static_cast<unsigned long long>(s.m_nForksDone),
                  static_cast<unsigned long long>(s.m_nForksReaped), static_cast<unsigned long long>(s.m_nForksBad));
    Figure(sz);
    Figure("accepted: " + std::to_string(f.nAccepted));
    Figure("delivered: " + std::to_string(f.nDelivered) + " (" + std::to_string(f.nRedelivered) +
           " of them copied by a killed host before it committed them, then taken again by the next)");
    Figure("lost: " + std::to_string(f.nLost) + (f.lostSamples.empty() ? "" : " (first gaps: " + Join(f.lostSamples) + ")"));
    Figure("duplicated: " + std::to_string(f.nDuplicated));
    Figure("torn: " + std::to_string(f.nTorn));
    Figure("reordered: " + std::to_string(f.nReordered));
    Figure("unexpected: " + std::to_string(f.nUnexpected) + " (never offered, or past a killed publisher's prefix)");
    Figure("call errors: " + std::to_string(s.m_nErrors) + " (last " + std::to_string(s.m_lLastError) +
           "); results against the contract " + std::to_string(s.m_nBadResults) + "; re-inits after -101 " +
           std::to_string(s.m_nReinits));
    const double dLongest = std::max({s.m_adLongest[0], s.m_adLongest[1], s.m_adLongest[2]});
    std::snprintf(sz, sizeof sz,
                  "longest recovery: %.3f s (after a publisher kill %.3f s, after a host kill %.3f s; %llu measured, %llu "
                  "not within %lld s)",
                  dLongest, std::max(s.m_adLongest[0], s.m_adLongest[1]), s.m_adLongest[2],
                  static_cast<unsigned long long>(s.m_nMeasured), static_cast<unsigned long long>(s.m_nUnrecovered),
                  static_cast<long long>(kRecoveryDeadline.count()));
    Figure(sz);
    Figure("children that ended unasked: " + Join(s.m_endedOnTheirOwn) + "; bad ends when asked: " + Join(s.m_badEnds));
    Figure("queue after the drain: " +
           (s.m_nWaitingAtEnd < 0 ? std::string(s.m_bDrained ? "unreadable" : "the host did not drain")
                                  : std::to_string(s.m_nWaitingAtEnd) + " records waiting"));

    EXPECT_GT(nKilled, 0u);
    EXPECT_TRUE(s.m_strStopped.empty() || s.m_strStopped.rfind("time budget", 0) == 0) << s.m_strStopped;
    EXPECT_TRUE(s.m_ledger.AllFinished());
    EXPECT_EQ(0u, f.nLost) << "accepted records never delivered";
    EXPECT_EQ(0u, f.nDuplicated);
    EXPECT_EQ(0u, f.nTorn);
    EXPECT_EQ(0u, f.nReordered);
    EXPECT_EQ(0u, f.nUnexpected);
    EXPECT_EQ(0u, s.m_nUnrecovered);
    EXPECT_LE(dLongest, kRecoveryBoundSeconds);
    EXPECT_EQ(0u, s.m_nErrors) << "last error " << s.m_lLastError;
    EXPECT_EQ(0u, s.m_nBadResults);
    EXPECT_TRUE(s.m_endedOnTheirOwn.empty()) << Join(s.m_endedOnTheirOwn);
    EXPECT_TRUE(s.m_badEnds.empty()) << Join(s.m_badEnds);
    EXPECT_EQ(0u, s.m_nForksBad);
    EXPECT_EQ(0, s.m_nWaitingAtEnd) << "the shared queue is drained completely at the end";
}

}  // namespace
