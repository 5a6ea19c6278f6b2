// smallcall-bench: the price of the smallest exported calls, one AddNetAlmList of one record
// and the GetNetAlmList that takes it back, in one process through the library's own exports.
// What it measures beyond the ring is each call's check of the caller's buffers.
//
//   smallcall-bench [--library=PATH] [Google Benchmark options]
//
// PATH is the library to load (default: libQorNetAlm.so beside this program): the same
// program then times two builds of the library against each other. The data client the
// operator side needs is the one the library finds beside itself.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QorNetAlm/qornetalm.h"

namespace {

struct Exports {
    int (*InitRT)();
    int (*InitOP)();
    void (*CloseRT)();
    void (*CloseOP)();
    int (*Add)(NetAlmItem*, uint32_t, uint32_t*, uint32_t);
    int (*Get)(NetAlmItem*, uint32_t, uint32_t*, uint32_t);
};
Exports g_exports{};

template <typename F>
bool Bind(void* hLib, const char* pszName, F* pf) {
    *pf = reinterpret_cast<F>(dlsym(hLib, pszName));
    if (*pf == nullptr) std::fprintf(stderr, "smallcall-bench: no export %s\n", pszName);
    return *pf != nullptr;
}

std::string BesideThisProgram(const char* pszName) {
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return pszName;
    std::string str(path.data(), static_cast<size_t>(n));
    return str.substr(0, str.rfind('/') + 1) + pszName;
}

// One record in, the same record out: both sides of one process, the ring empty between pairs.
void AddThenGetOne(benchmark::State& state) {
    NetAlmItem item{};
    item.dwAlmTagID = 0x01000007u;
    for (auto _ : state) {
        uint32_t dwAdded = 0;
        uint32_t dwTaken = 0;
        NetAlmItem out{};
        const int nAdd = g_exports.Add(&item, sizeof item, &dwAdded, 0);
        const int nGet = g_exports.Get(&out, sizeof out, &dwTaken, 0);
        if (nAdd < 0 || nGet < 0 || dwTaken != sizeof out || out.dwAlmTagID != item.dwAlmTagID) {
            state.SkipWithError("a pair did not move its record");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(AddThenGetOne);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string strLibrary = BesideThisProgram("libQorNetAlm.so");
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--library=", 10) == 0) {
            strLibrary = argv[i] + 10;
        } else {
            std::fprintf(stderr, "usage: smallcall-bench [--library=PATH] [benchmark options]\n");
            return 2;
        }
    }
    void* hLib = dlopen(strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hLib == nullptr) {
        std::fprintf(stderr, "smallcall-bench: %s\n", dlerror());
        return 3;
    }
    if (!Bind(hLib, "InitRTNetAlm", &g_exports.InitRT) || !Bind(hLib, "InitOPNetAlm", &g_exports.InitOP) ||
        !Bind(hLib, "CloseRTNetAlm", &g_exports.CloseRT) || !Bind(hLib, "CloseOPNetAlm", &g_exports.CloseOP) ||
        !Bind(hLib, "AddNetAlmList", &g_exports.Add) || !Bind(hLib, "GetNetAlmList", &g_exports.Get)) {
        return 3;
    }
    if (g_exports.InitRT() != 1 || g_exports.InitOP() != 1) {
        std::fprintf(stderr, "smallcall-bench: the library's sides do not start (a real-time host already up?)\n");
        return 3;
    }
    benchmark::AddCustomContext("library", strLibrary);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_exports.CloseOP();
    g_exports.CloseRT();
    return 0;
}
