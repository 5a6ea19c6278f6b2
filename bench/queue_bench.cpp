// queue-bench: the shared alarm queue against the peers a user would pick instead, across real
// processes, 16-byte records, capacity 2001 where the peer allows, each process pinned to its
// own core. Throughput at saturation (median of several runs), one-way latency at a paced rate
// (one record every 10 us, stamped by the producer with the monotonic clock).
//
//   queue-bench [--quick]
//
// Prints a table and, as its last line, one JSON object.
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QorNetAlm/NetAlmNames.h"
#include "QorNetAlm/zikqueuetempl.h"

namespace {

// The same queue with Get's destination probe compiled out, to price the probe.
struct ZikSharedNoProbe : ZikShared {
    static constexpr bool kProbeDestination = false;
};

using OurQueue = CZikQueue<NetAlmItem, ZikShared>;
using OurQueueNoProbe = CZikQueue<NetAlmItem, ZikSharedNoProbe>;

constexpr int32_t kCapacity = kNetAlmSlots;  // as the real-time host builds it
constexpr int32_t kAddList = 64;                // records per AddList / bulk push
constexpr int32_t kGetList = kCapacity - 1;     // records per GetList / bulk pop: a full ring
constexpr int64_t kPaceNs = 10000;  // latency runs: one record every 10 us

bool g_bQuick = false;
// The cores this process was allowed at its start (taskset, a cgroup): the benchmark's
// processes are placed on these only, by index.
std::vector<int> g_cores;
int g_nCpus = 1;

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void ReadAllowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) g_cores.push_back(i);
        }
    }
    g_nCpus = static_cast<int>(g_cores.size());
}

std::string CoreList() {
    std::string str;
    for (int n : g_cores) str += (str.empty() ? "" : ",") + std::to_string(n);
    return str;
}

// The nIndex-th allowed core (wrapping): the same index is the same core in every run.
void Pin(int nIndex) {
    if (g_nCpus < 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(g_cores[static_cast<size_t>(nIndex % g_nCpus)], &set);
    sched_setaffinity(0, sizeof set, &set);
}

inline void CpuRelax() { __builtin_ia32_pause(); }

NetAlmItem Stamped(uint32_t nSeq, int64_t nNs) {
    NetAlmItem item;
    item.dwAlmTagID = nSeq;
    std::memcpy(reinterpret_cast<unsigned char*>(&item) + 4, &nNs, 8);
    return item;
}
int64_t StampOf(const NetAlmItem& item) {
    int64_t nNs;
    std::memcpy(&nNs, reinterpret_cast<const unsigned char*>(&item) + 4, 8);
    return nNs;
}

std::string Unique(const char* pszTag) {
    static int s_n = 0;
    return std::string("qbench_") + pszTag + "_" + std::to_string(getpid()) + "_" + std::to_string(s_n++);
}

// What parent and producers share: start line, and what producers report back.
struct Control {
    std::atomic<int32_t> nReady;
    std::atomic<int32_t> bGo;
    std::atomic<int32_t> bStop;
    std::atomic<int64_t> nRuns[8];      // lists (or single Adds) a producer made
    std::atomic<int64_t> nBusyRuns[8];  // of which ended early with -8
};

Control* NewControl() {
    void* p = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    return new (p) Control{};
}

// Runs producer(k) in nProducers forked processes pinned to cores 2, 4, ...; consumer() here on
// core 0 once all are ready. Returns what consumer returns.
template <typename R>
R RunProcesses(int nProducers, Control* pCtl, const std::function<void(int)>& producer,
               const std::function<R()>& consumer) {
    std::vector<pid_t> pids;
    for (int k = 0; k < nProducers; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            Pin(1 + k);
            pCtl->nReady.fetch_add(1);
            while (pCtl->bGo.load() == 0) CpuRelax();
            producer(k);
            _exit(0);
        }
        pids.push_back(pid);
    }
    Pin(0);
    while (pCtl->nReady.load() < nProducers) CpuRelax();
    pCtl->bGo.store(1);
    R r = consumer();
    pCtl->bStop.store(1);
    for (pid_t pid : pids) {
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
            std::fprintf(stderr, "a producer process failed\n");
            std::exit(1);
        }
    }
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs one throughput measurement nReps times; the median records per second.
double MedianRate(int nReps, const std::function<double()>& once) {
    std::vector<double> v;
    for (int i = 0; i < nReps; ++i) v.push_back(once());
    return Median(v);
}

// ---- The transports, each as producer and consumer halves -------------------------------
//
// Each Transport gives: Setup() in the parent before fork, Attach() in a producer (opens by
// name where the peer has names), Send(list, n) -> records accepted, Receive(buf, n) -> taken.

// Our queue both ways it is used: the parent owns the section, a forked producer opens it.
struct OursShared {
    explicit OursShared(const char* pszTag) : strName(Unique(pszTag)) {}
    std::string strName;
    OurQueue owner;
    OurQueue peer;
    int64_t nBusy = 0;
    void Setup() {
        if (owner.Create(kCapacity, strName) != kCapacity) std::exit(2);
    }
    // The forked producer leaves the parent's inherited object alone and opens by name.
    void Attach() {
        if (peer.Open(strName) != kCapacity) std::exit(3);
    }
};

struct OursBatch : OursShared {
    OursBatch() : OursShared("ours") {}
    int32_t Send(const NetAlmItem* p, int32_t n) {
        int32_t lStop = 0;
        const int32_t k = peer.AddList(p, n, &lStop);
        if (lStop == ZIKQ_BUSY) ++nBusy;
        return k;
    }
    int32_t Receive(NetAlmItem* p, int32_t n) { return owner.GetList(p, n, nullptr); }
    static constexpr int32_t kSendMax = kAddList;
    static constexpr int32_t kReceiveMax = kGetList;
};

struct OursLiteral : OursShared {
    OursLiteral() : OursShared("lit") {}
    int32_t Send(const NetAlmItem* p, int32_t n) {
        int32_t k = 0;
        while (k < n) {
            const int32_t l = peer.Add(p + k);
            if (l < 0) {
                if (l == ZIKQ_BUSY) ++nBusy;
                break;
            }
            ++k;
        }
        return k;
    }
    int32_t Receive(NetAlmItem* p, int32_t n) {
        int32_t k = 0;
        while (k < n && owner.Get(p + k) >= 0) ++k;
        return k;
    }
    static constexpr int32_t kSendMax = kAddList;
    static constexpr int32_t kReceiveMax = kGetList;
};

namespace bip = boost::interprocess;

struct BoostMq {
    std::string strName = Unique("bmq");
    bip::message_queue* pOwner = nullptr;
    bip::message_queue* pPeer = nullptr;
    int64_t nBusy = 0;
    void Setup() {
        bip::message_queue::remove(strName.c_str());
        pOwner = new bip::message_queue(bip::create_only, strName.c_str(), kCapacity, sizeof(NetAlmItem));
    }
    void Attach() { pPeer = new bip::message_queue(bip::open_only, strName.c_str()); }
    int32_t Send(const NetAlmItem* p, int32_t n) {
        int32_t k = 0;
        while (k < n && pPeer->try_send(p + k, sizeof(NetAlmItem), 0)) ++k;
        return k;
    }
    int32_t Receive(NetAlmItem* p, int32_t n) {
        int32_t k = 0;
        bip::message_queue::size_type nGot = 0;
        unsigned int uPrio = 0;
        while (k < n && pOwner->try_receive(p + k, sizeof(NetAlmItem), nGot, uPrio)) ++k;
        return k;
    }
    ~BoostMq() {
        delete pOwner;
        delete pPeer;
        if (pOwner != nullptr) bip::message_queue::remove(strName.c_str());
    }
    static constexpr int32_t kSendMax = kAddList;
    static constexpr int32_t kReceiveMax = kGetList;
};

long g_nPosixDepth = 10;

struct PosixMq {
    std::string strName = "/" + Unique("pmq");
    mqd_t qOwner = static_cast<mqd_t>(-1);
    mqd_t qPeer = static_cast<mqd_t>(-1);
    int64_t nBusy = 0;
    void Setup() {
        mq_attr attr{};
        attr.mq_maxmsg = g_nPosixDepth;
        attr.mq_msgsize = sizeof(NetAlmItem);
        qOwner = mq_open(strName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NONBLOCK, 0600, &attr);
        if (qOwner == static_cast<mqd_t>(-1)) {
            std::perror("mq_open");
            std::exit(4);
        }
    }
    void Attach() { qPeer = mq_open(strName.c_str(), O_WRONLY | O_NONBLOCK); }
    int32_t Send(const NetAlmItem* p, int32_t n) {
        int32_t k = 0;
        while (k < n && mq_send(qPeer, reinterpret_cast<const char*>(p + k), sizeof(NetAlmItem), 0) == 0) ++k;
        return k;
    }
    int32_t Receive(NetAlmItem* p, int32_t n) {
        int32_t k = 0;
        char buf[sizeof(NetAlmItem)];
        while (k < n && mq_receive(qOwner, buf, sizeof buf, nullptr) == static_cast<ssize_t>(sizeof buf)) {
            std::memcpy(p + k, buf, sizeof buf);
            ++k;
        }
        return k;
    }
    ~PosixMq() {
        if (qOwner != static_cast<mqd_t>(-1)) {
            mq_close(qOwner);
            mq_unlink(strName.c_str());
        }
        if (qPeer != static_cast<mqd_t>(-1)) mq_close(qPeer);
    }
    static constexpr int32_t kSendMax = kAddList;
    static constexpr int32_t kReceiveMax = kGetList;
};

// The lock-free ceiling: one producer, one consumer, indexes in the same shared memory.
using Spsc = boost::lockfree::spsc_queue<NetAlmItem, boost::lockfree::capacity<kCapacity>>;

struct SpscShm {
    Spsc* pQueue = nullptr;
    int64_t nBusy = 0;
    void Setup() {
        void* p = mmap(nullptr, sizeof(Spsc), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::exit(5);
        pQueue = new (p) Spsc();
    }
    void Attach() {}
    int32_t Send(const NetAlmItem* p, int32_t n) {
        return static_cast<int32_t>(pQueue->push(p, static_cast<Spsc::size_type>(n)));
    }
    int32_t Receive(NetAlmItem* p, int32_t n) {
        return static_cast<int32_t>(pQueue->pop(p, static_cast<Spsc::size_type>(n)));
    }
    ~SpscShm() {
        if (pQueue != nullptr) {
            pQueue->~Spsc();
            munmap(pQueue, sizeof(Spsc));
        }
    }
    static constexpr int32_t kSendMax = kAddList;
    static constexpr int32_t kReceiveMax = kGetList;
};

// ---- Measurements -------------------------------------------------------------------------

// Saturation: nProducers each push nPer records as fast as the transport takes them; the
// consumer's time from the first record to the last.
template <typename T>
double Throughput(int nProducers, int64_t nPer) {
    T t;
    t.Setup();
    Control* pCtl = NewControl();
    const int64_t nTotal = nPer * nProducers;
    const double dRate = RunProcesses<double>(
        nProducers, pCtl,
        [&](int) {
            t.Attach();
            std::vector<NetAlmItem> list(T::kSendMax);
            for (int32_t i = 0; i < T::kSendMax; ++i) list[static_cast<size_t>(i)] = Stamped(static_cast<uint32_t>(i), 0);
            int64_t nSent = 0;
            while (nSent < nPer) {
                const int32_t n = static_cast<int32_t>(std::min<int64_t>(T::kSendMax, nPer - nSent));
                const int32_t k = t.Send(list.data(), n);
                nSent += k;
                if (k == 0) CpuRelax();
            }
        },
        [&]() {
            std::vector<NetAlmItem> buf(T::kReceiveMax);
            int64_t nGot = 0, t0 = 0;
            while (nGot < nTotal) {
                const int32_t k = t.Receive(buf.data(), T::kReceiveMax);
                if (k > 0 && nGot == 0) t0 = NowNs();
                nGot += k;
                if (k == 0) CpuRelax();
            }
            const int64_t t1 = NowNs();
            return static_cast<double>(nTotal) / (static_cast<double>(t1 - t0) * 1e-9);
        });
    munmap(pCtl, sizeof(Control));
    return dRate;
}

// Paced: one record every kPaceNs, stamped; the consumer's median of receive time - stamp.
template <typename T>
double LatencyP50(int64_t nRecords) {
    T t;
    t.Setup();
    Control* pCtl = NewControl();
    const double d = RunProcesses<double>(
        1, pCtl,
        [&](int) {
            t.Attach();
            int64_t tNext = NowNs();
            for (int64_t i = 0; i < nRecords; ++i) {
                while (NowNs() < tNext) CpuRelax();
                tNext += kPaceNs;
                NetAlmItem item = Stamped(static_cast<uint32_t>(i), NowNs());
                while (t.Send(&item, 1) == 0) {
                    item = Stamped(static_cast<uint32_t>(i), NowNs());
                }
            }
        },
        [&]() {
            std::vector<NetAlmItem> buf(T::kReceiveMax);
            std::vector<double> lat;
            lat.reserve(static_cast<size_t>(nRecords));
            while (static_cast<int64_t>(lat.size()) < nRecords) {
                const int32_t k = t.Receive(buf.data(), T::kReceiveMax);
                if (k == 0) {
                    CpuRelax();
                    continue;
                }
                const int64_t tNow = NowNs();
                for (int32_t i = 0; i < k; ++i) lat.push_back(static_cast<double>(tNow - StampOf(buf[static_cast<size_t>(i)])));
            }
            // The first tenth warms caches and the branch predictors.
            lat.erase(lat.begin(), lat.begin() + static_cast<std::ptrdiff_t>(lat.size() / 10));
            return Median(lat);
        });
    munmap(pCtl, sizeof(Control));
    return d;
}

// Four producers at a paced rate each, lists of nList records; the share of their AddList
// calls (runs: a list is at most one run) that ended early with -8, and of the literal
// producer's single Adds (when bOneLiteral: producer 0 adds per record).
struct BusyShare {
    double dBatch;    // share of AddList calls that stopped with -8
    double dLiteral;  // share of producer 0's single Adds that returned -8 (bOneLiteral)
};

BusyShare PacedBusyShare(int nProducers, int64_t nRatePer, int32_t nList, double dSeconds, bool bOneLiteral) {
    OurQueue owner;
    const std::string strName = Unique("busy");
    if (owner.Create(kCapacity, strName) != kCapacity) std::exit(2);
    Control* pCtl = NewControl();
    const int64_t nPeriodNs = 1000000000LL * nList / nRatePer;
    const int64_t nCalls = static_cast<int64_t>(dSeconds * 1e9) / nPeriodNs;
    RunProcesses<int>(
        nProducers, pCtl,
        [&](int k) {
            OurQueue q;
            if (q.Open(strName) != kCapacity) _exit(3);
            std::vector<NetAlmItem> list(static_cast<size_t>(nList));
            const bool bLiteral = bOneLiteral && k == 0;
            int64_t tNext = NowNs() + k * (nPeriodNs / nProducers);
            int64_t nRuns = 0, nBusy = 0;
            for (int64_t c = 0; c < nCalls; ++c) {
                while (NowNs() < tNext) CpuRelax();
                tNext += nPeriodNs;
                int32_t nDone = 0;
                bool bFirst = true;
                while (nDone < nList) {
                    if (bLiteral) {
                        const int32_t l = q.Add(&list[static_cast<size_t>(nDone)]);
                        ++nRuns;
                        if (l == ZIKQ_BUSY) ++nBusy;
                        if (l >= 0) ++nDone;
                        continue;
                    }
                    int32_t lStop = 0;
                    nDone += q.AddList(list.data() + nDone, nList - nDone, &lStop);
                    if (bFirst) {
                        ++nRuns;
                        if (lStop == ZIKQ_BUSY) ++nBusy;
                        bFirst = false;
                    }
                }
            }
            pCtl->nRuns[k].store(nRuns);
            pCtl->nBusyRuns[k].store(nBusy);
        },
        [&]() {
            std::vector<NetAlmItem> buf(kGetList);
            const int64_t nTotal = nCalls * nList * nProducers;
            int64_t nGot = 0;
            while (nGot < nTotal) {
                const int32_t k = owner.GetList(buf.data(), kGetList, nullptr);
                nGot += k;
                if (k == 0) CpuRelax();
            }
            return 0;
        });
    BusyShare share{0, 0};
    int64_t nRuns = 0, nBusy = 0;
    for (int k = 0; k < nProducers; ++k) {
        if (bOneLiteral && k == 0) {
            const int64_t n = pCtl->nRuns[0].load();
            share.dLiteral = n == 0 ? 0 : static_cast<double>(pCtl->nBusyRuns[0].load()) / static_cast<double>(n);
            continue;
        }
        nRuns += pCtl->nRuns[k].load();
        nBusy += pCtl->nBusyRuns[k].load();
    }
    share.dBatch = nRuns == 0 ? 0 : static_cast<double>(nBusy) / static_cast<double>(nRuns);
    munmap(pCtl, sizeof(Control));
    return share;
}

// The drain of a full ring (2000 records) into one array, with and without Get's probe. Both
// builds work on one section (views of the same alignment) and drain in turn, on one pinned
// core, in random order within each pair: each pass starts one slot further round the ring,
// and the copy's speed depends on where it starts, so both builds must see every start alike.
// The result is the ratio of the medians, less 1.
template <typename Q>
double DrainOnceNs(Q& q, std::vector<NetAlmItem>& in, std::vector<NetAlmItem>& out, bool bList) {
    if (q.AddList(in.data(), kGetList, nullptr) != kGetList) std::exit(6);
    const int64_t t0 = NowNs();
    int32_t n = 0;
    if (bList) {
        n = q.GetList(out.data(), kGetList, nullptr);
    } else {
        while (n < kGetList && q.Get(&out[static_cast<size_t>(n)]) >= 0) ++n;
    }
    const int64_t t1 = NowNs();
    if (n != kGetList) std::exit(7);
    return static_cast<double>(t1 - t0);
}

double ProbeOverhead(bool bList, int nReps) {
    Pin(0);
    OurQueue qWith;
    OurQueueNoProbe qWithout;
    const std::string strName = Unique("drain");
    if (qWith.Create(kCapacity, strName) != kCapacity) std::exit(2);
    if (qWithout.Open(strName) != kCapacity) std::exit(2);
    std::vector<NetAlmItem> in(kGetList), out(kGetList);
    std::vector<double> vWith, vWithout;
    uint32_t uRand = 2463534242u;
    for (int r = 0; r < nReps; ++r) {
        uRand ^= uRand << 13;
        uRand ^= uRand >> 17;
        uRand ^= uRand << 5;
        if (uRand & 1u) {
            vWith.push_back(DrainOnceNs(qWith, in, out, bList));
            vWithout.push_back(DrainOnceNs(qWithout, in, out, bList));
        } else {
            vWithout.push_back(DrainOnceNs(qWithout, in, out, bList));
            vWith.push_back(DrainOnceNs(qWith, in, out, bList));
        }
    }
    return Median(vWith) / Median(vWithout) - 1.0;
}

// POSIX message queues hold msg_max messages at most (10 by default). As root the run may
// raise it to the ring's depth and put it back afterwards.
struct MsgMax {
    long nOld = -1;
    bool bRaised = false;
    static long Read() {
        FILE* f = std::fopen("/proc/sys/fs/mqueue/msg_max", "r");
        long n = -1;
        if (f != nullptr) {
            if (std::fscanf(f, "%ld", &n) != 1) n = -1;
            std::fclose(f);
        }
        return n;
    }
    static bool Write(long n) {
        FILE* f = std::fopen("/proc/sys/fs/mqueue/msg_max", "w");
        if (f == nullptr) return false;
        const bool b = std::fprintf(f, "%ld\n", n) > 0;
        return std::fclose(f) == 0 && b;
    }
    long Raise(long nWant) {
        nOld = Read();
        if (nOld >= nWant) return nWant;
        if (geteuid() == 0 && Write(nWant) && Read() == nWant) {
            bRaised = true;
            return nWant;
        }
        return nOld > 0 ? nOld : 10;
    }
    ~MsgMax() {
        if (bRaised) Write(nOld);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            g_bQuick = true;
        } else {
            std::fprintf(stderr, "usage: queue-bench [--quick]\n");
            return 2;
        }
    }
    ReadAllowedCores();
    const int nReps = g_bQuick ? 3 : 7;
    const int64_t nFast = g_bQuick ? 4000000 : 20000000;  // records per run, fast transports
    const int64_t nSlow = g_bQuick ? 400000 : 2000000;    // per run, kernel and mutex queues
    const int64_t nLat = g_bQuick ? 20000 : 100000;       // paced records per latency run
    const double dBusySeconds = g_bQuick ? 1.0 : 4.0;

    MsgMax msgMax;
    g_nPosixDepth = msgMax.Raise(kCapacity - 1);

    std::printf("queue-bench%s: %d cpus allowed (%s), 16-byte records, capacity %d, lists of %d in, up to %d out\n",
                g_bQuick ? " --quick" : "", g_nCpus, CoreList().c_str(), kCapacity, kAddList, kGetList);
    std::fflush(stdout);

    const double dOurs1p = MedianRate(nReps, [&] { return Throughput<OursBatch>(1, nFast); });
    const double dLit1p = MedianRate(nReps, [&] { return Throughput<OursLiteral>(1, nFast / 4); });
    const double dOurs4p = MedianRate(nReps, [&] { return Throughput<OursBatch>(4, nFast / 4); });
    const double dBoost = MedianRate(nReps, [&] { return Throughput<BoostMq>(1, nSlow); });
    const double dPosix = MedianRate(nReps, [&] { return Throughput<PosixMq>(1, nSlow); });
    const double dSpsc = MedianRate(nReps, [&] { return Throughput<SpscShm>(1, nFast * 2); });

    std::vector<double> vOursLat, vLitLat, vBoostLat, vPosixLat, vSpscLat;
    for (int i = 0; i < (g_bQuick ? 3 : 5); ++i) {
        vOursLat.push_back(LatencyP50<OursBatch>(nLat));
        vLitLat.push_back(LatencyP50<OursLiteral>(nLat));
        vBoostLat.push_back(LatencyP50<BoostMq>(nLat));
        vPosixLat.push_back(LatencyP50<PosixMq>(nLat));
        vSpscLat.push_back(LatencyP50<SpscShm>(nLat));
    }
    const double dOursLat = Median(vOursLat), dLitLat = Median(vLitLat), dBoostLat = Median(vBoostLat),
                 dPosixLat = Median(vPosixLat), dSpscLat = Median(vSpscLat);

    std::vector<double> vBusy, vBusyMixedLit;
    for (int i = 0; i < 3; ++i) {
        vBusy.push_back(PacedBusyShare(4, 100000, 16, dBusySeconds, false).dBatch);
        const BusyShare mixed = PacedBusyShare(4, 100000, 16, dBusySeconds, true);
        vBusyMixedLit.push_back(mixed.dLiteral);
    }
    const double dBusy = Median(vBusy), dBusyMixedLit = Median(vBusyMixedLit);

    std::vector<double> vProbeList, vProbeSingle;
    for (int i = 0; i < (g_bQuick ? 3 : 7); ++i) {
        vProbeList.push_back(ProbeOverhead(true, g_bQuick ? 4002 : 20010));
        vProbeSingle.push_back(ProbeOverhead(false, g_bQuick ? 2001 : 8004));
    }
    const double dProbeList = Median(vProbeList), dProbeSingle = Median(vProbeSingle);

    auto M = [](double d) { return d / 1e6; };
    std::printf("\n%-58s %14s %10s\n", "measurement", "value", "ours/peer");
    std::printf("%-58s %11.2f M/s %10s\n", "1. ours, AddList 64 / GetList 2000, 1 producer", M(dOurs1p), "");
    std::printf("%-58s %11.2f M/s %9.1fx\n", "2. ours, literal Add / Get per record, 1 producer", M(dLit1p), dOurs1p / dLit1p);
    std::printf("%-58s %11.2f M/s %10s\n", "3. ours, AddList / GetList, 4 producers (saturation)", M(dOurs4p), "");
    std::printf("%-58s %11.2f M/s %9.1fx\n", "4a. Boost.Interprocess message_queue, try_send/try_receive", M(dBoost),
                dOurs1p / dBoost);
    std::printf("%-58s %11.2f M/s %9.1fx\n",
                (std::string("4b. POSIX mq, non-blocking, depth ") + std::to_string(g_nPosixDepth)).c_str(), M(dPosix),
                dOurs1p / dPosix);
    std::printf("%-58s %11.2f M/s %9.2fx\n", "4c. boost::lockfree::spsc_queue in shm, bulk 64 / 2000", M(dSpsc),
                dOurs1p / dSpsc);
    std::printf("%-58s %11.0f ns %10s\n", "latency p50, ours AddList 1 / GetList, 1 per 10 us", dOursLat, "");
    std::printf("%-58s %11.0f ns %9.2fx\n", "latency p50, ours literal", dLitLat, dLitLat / dBoostLat);
    std::printf("%-58s %11.0f ns %9.2fx\n", "latency p50, Boost message_queue", dBoostLat, dOursLat / dBoostLat);
    std::printf("%-58s %11.0f ns %9.2fx\n", "latency p50, POSIX mq", dPosixLat, dOursLat / dPosixLat);
    std::printf("%-58s %11.0f ns %9.2fx\n", "latency p50, spsc_queue", dSpscLat, dOursLat / dSpscLat);
    std::printf("%-58s %13.5f %10s\n", "3. 4 x 100k/s lists of 16: share of AddList ending -8", dBusy, "");
    std::printf("%-58s %13.5f %10s\n", "   same, 3 list producers + 1 literal: literal Add -8 share", dBusyMixedLit, "");
    std::printf("%-58s %13.4f %10s\n", "5. probe cost, GetList drain of 2000 (fraction)", dProbeList, "");
    std::printf("%-58s %13.4f %10s\n", "   probe cost, 2000 single Gets into one array", dProbeSingle, "");
    if (!msgMax.bRaised && g_nPosixDepth < kCapacity - 1) {
        std::printf("POSIX mq depth %ld: msg_max could not be raised (not root or read-only /proc)\n", g_nPosixDepth);
    }
    std::printf(
        "{\"ours_1p\": %.0f, \"ours_literal_1p\": %.0f, \"ours_4p\": %.0f, \"boost_mq\": %.0f, \"posix_mq\": %.0f, "
        "\"spsc_ceiling\": %.0f, \"ours_p50_ns\": %.0f, \"ours_literal_p50_ns\": %.0f, \"boost_mq_p50_ns\": %.0f, "
        "\"posix_mq_p50_ns\": %.0f, \"spsc_p50_ns\": %.0f, \"ours_4p_busy_share\": %.6f, "
        "\"literal_among_batch_busy_share\": %.6f, \"probe_overhead\": %.4f, \"probe_overhead_single_get\": %.4f, "
        "\"posix_mq_depth\": %ld, \"quick\": %s}\n",
        dOurs1p, dLit1p, dOurs4p, dBoost, dPosix, dSpsc, dOursLat, dLitLat, dBoostLat, dPosixLat, dSpscLat, dBusy,
        dBusyMixedLit, dProbeList, dProbeSingle, g_nPosixDepth, g_bQuick ? "true" : "false");
    return 0;
}
