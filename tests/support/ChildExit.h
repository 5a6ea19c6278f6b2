// Exit codes of the child processes that report why they ended: one set for all of them, so a
// number that a parent prints means the same whichever child ended with it. A child that a
// signal ended reports 128 + the signal (spawn/QorSpawn.h).
#ifndef QORNETALM_TESTS_CHILDEXIT_H
#define QORNETALM_TESTS_CHILDEXIT_H

namespace QorTestSupport {

enum ChildExit : int {
    kChildOk = 0,
    kChildUsage = 2,
    kChildNoLibrary = 3,
    kChildNotReady = 4,      // an Init did not return 1 in time
    kChildCallFailed = 5,    // a call returned what it must not
    kChildInconsistent = 6,  // what came back does not agree with what went in
    kChildReportFailed = 7,  // its report could not be written
    kChildTimedOut = 8,
    kChildNotOffered = 9,    // this child has no such ending
    kChildNoRegion = 10,     // its control region is missing or not one the parent set up
    kChildOrphaned = 11,     // its parent stopped beating
    kChildNotReleased = 12,  // the parent never let it go
};

}  // namespace QorTestSupport

#endif
