// A host in C++ that loads the library at run time with the loader class IQorNetAlm
// (QorNetAlm::Loader, or pkg-config qornetalm-loader). Without the library it still runs, and
// every list call says so; loaded, it is the real-time host and an operator in one process: it
// publishes an alarm stamped now, takes it out again and reads the alarms active in data area 1.
//   c++ host_loader.cpp $(pkg-config --cflags --libs qornetalm-loader) -o host_loader
// On Linux the library is found beside the program or on the library search path
// (LD_LIBRARY_PATH=<prefix>/lib); on Windows beside the program.
#include <qornetalm/IQorNetAlm.h>
#include <qornetalm/qornetalm.h>  // the named results
#include "pause.h"

#include <cstdio>

namespace {

constexpr int kInitTries = 20;
constexpr uint32_t kArea = 1;

}  // namespace

int main() {
    IQorNetAlm lib;
    NetAlmItem got[8] = {};
    uint32_t dwReSize = 0;
    if (lib.GetNetAlmList(got, sizeof got, &dwReSize) != kQorNetAlmLibraryNotLoaded || lib.InitRTNetAlm() != 0) {
        std::fprintf(stderr, "host_loader: before Load the calls did not answer as not loaded\n");
        return 1;
    }
    if (!lib.Load()) {
        std::fprintf(stderr, "host_loader: the library cannot be loaded\n");
        return 3;
    }
    if (lib.InitRTNetAlm() != 1) {
        std::fprintf(stderr, "host_loader: InitRTNetAlm failed\n");
        return 3;
    }
    for (int nTries = 0; lib.InitOPNetAlm() != 1; ++nTries) {
        if (nTries == kInitTries) {
            std::fprintf(stderr, "host_loader: InitOPNetAlm kept returning 0 (is the data client library installed?)\n");
            lib.CloseRTNetAlm();
            return 3;
        }
        PauseMs(100);  // no real-time host or data client yet: ask again after a pause
    }
    NetAlmItem item = {};
    item.dwAlmTagID = MakeAlmTagID(1001, 1);
    item.tmOccurTime.SetNow();
    const int nAdded = lib.AddNetAlmList(&item, sizeof item, &dwReSize);
    const int nTaken = lib.GetNetAlmList(got, sizeof got, &dwReSize);
    NetAlmItem area[32] = {};
    const int nArea = lib.GetAreaRTAlmList(kArea, area, sizeof area, &dwReSize);
    lib.CloseOPNetAlm();
    lib.CloseRTNetAlm();
    lib.Unload();

    std::printf("host_loader: added %d bytes, took %d bytes; area %u: %d bytes\n", nAdded, nTaken, kArea, nArea);
    for (int i = 0; i < nArea / static_cast<int>(sizeof(NetAlmItem)); ++i) {
        std::printf("host_loader: area %u: tag %u type %u occurred %s\n", kArea, AlmTagIDTag(area[i].dwAlmTagID),
                    AlmTagIDType(area[i].dwAlmTagID), area[i].tmOccurTime.FormatLocal("%Y-%m-%d %H:%M:%S").c_str());
    }
    const bool bRoundTrip = nAdded == static_cast<int>(sizeof item) && nTaken == static_cast<int>(sizeof item) &&
                            got[0].dwAlmTagID == item.dwAlmTagID && got[0].tmOccurTime == item.tmOccurTime;
    return bRoundTrip && nArea >= 0 && !lib.IsLoaded() ? 0 : 1;
}
