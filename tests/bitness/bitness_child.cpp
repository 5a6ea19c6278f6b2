// The other build's process in the tests across bitnesses. Usage: bitness_child ROLE ARGS...
//   queue-write NAME   builds the queue of BitnessImage.h in the section NAME (which the parent
//                      holds open) and runs its sequence
//   queue-read NAME    checks that the section NAME holds the image byte for byte, then opens it
//                      as a queue and takes the records waiting, which must be the image's
//   logs               runs the logged session, leaving its log files for the parent
// Exit codes: support/ChildExit.h; what differed goes to standard error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitness/BitnessSession.h"
#include "support/ChildExit.h"
#include "support/MappedSection.h"

using namespace BitnessImage;
using namespace QorTestSupport;

namespace {

int QueueWrite(const std::string& strName) {
    CZikQueue<NetAlmItem, ZikShared> q;
    if (q.Create(kCapacity, strName) != kCapacity) return kChildNotReady;
    return WriteSequence(q) ? kChildOk : kChildCallFailed;
}

int QueueRead(const std::string& strName) {
    CMappedSection section;
    if (!section.Open(strName, kSectionBytes)) return kChildNoRegion;
    const int64_t nAt = FirstDifference(SectionBytes(), section.Bytes(), kSectionBytes);
    if (nAt >= 0) {
        std::fprintf(stderr, "bitness_child: the section differs from the image at byte %lld\n",
                     static_cast<long long>(nAt));
        return kChildInconsistent;
    }
    CZikQueue<NetAlmItem, ZikShared> q;
    if (q.Open(strName) != kCapacity) return kChildNotReady;
    const std::vector<NetAlmItem> expect = Waiting();
    NetAlmItem got[kCapacity];
    int32_t lStop = 0;
    const int32_t n = q.GetList(got, kCapacity, &lStop);
    if (n != static_cast<int32_t>(expect.size()) || lStop != ZIKQ_EMPTY) return kChildCallFailed;
    return std::memcmp(got, expect.data(), expect.size() * sizeof(NetAlmItem)) == 0 ? kChildOk : kChildInconsistent;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string strRole = argc > 1 ? argv[1] : "";
    if (strRole == "queue-write" && argc == 3) return QueueWrite(argv[2]);
    if (strRole == "queue-read" && argc == 3) return QueueRead(argv[2]);
    if (strRole == "logs" && argc == 2) {
        RemoveSessionLogs();
        return RunLoggedSession() ? kChildOk : kChildCallFailed;
    }
    return kChildUsage;
}
