// netalm area: the active alarms of one data area, as an operator station reads them.
#include "Commands.h"
#include "NetAlmTool.h"

#include <qornetalm/qornetalm.h>

namespace NetAlmTool {

// Starts the operator side, reads the area once into a list of its own and prints that. An area
// without active alarms is a success with a count of zero; a negative result is the failure.
int CommandArea(const AreaOptions& o) {
    IQorNetAlm lib;
    if (!LoadQorNetAlm(&lib, "area")) return kCannotStart;
    if (const int nStart = StartOperatorSide(lib, "area", o.nWaitMs, "area", stdout); nStart != kOk) return nStart;
    std::vector<NetAlmItem> list;
    const int nResult = ReadArea(lib, static_cast<uint32_t>(o.nArea), &list);
    // Closed before the result is looked at, so the failure and the success path both leave the
    // library closed.
    lib.CloseOPNetAlm();
    if (nResult < 0) {
        std::fprintf(stderr, "netalm area: GetAreaRTAlmList failed with %d%s\n", nResult,
                     nResult == kQorNetAlmAreaListFailed ? " (the data client call failed)" : "");
        return kCannotStart;
    }
    std::printf("area %lld: %s\n", o.nArea, Count(list.size(), "active alarm").c_str());
    for (const NetAlmItem& item : list) std::printf("  %s\n", AlarmText(item, o.bUtc).c_str());
    return kOk;
}

}  // namespace NetAlmTool
