// Hosts that end at every stage, each scenario a process of its own: a host that links the
// library, one that loads it with IQorNetAlm and (Linux) one that opens it with dlopen, after
// each kind of use, end by returning from main without Close, by exit() from a second thread
// while the main thread is still calling, by unloading the library while initialised (then
// loading it again), or after both Close calls. Each must end with 0 and its buffered output
// intact (under the sanitizers a report at exit is a non-zero exit as well), and afterwards new
// hosts must find a working machine.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lifecycle_test_support.h"

using namespace Lifecycle;

namespace {

struct Scenario {
    std::string strHost;  // executable
    std::string strKind;
    std::string strEnding;
};
void PrintTo(const Scenario& s, std::ostream* pOut) { *pOut << s.strHost << " " << s.strKind << " " << s.strEnding; }

std::vector<Scenario> AllScenarios() {
    struct HostEndings {
        const char* pszHost;
        std::vector<const char*> endings;
    };
    const std::vector<HostEndings> hosts = {
        {"lifecycle_host", {kEndReturn, kEndExitThread, kEndClosed}},
        {"lifecycle_host_loader", {kEndReturn, kEndExitThread, kEndUnload, kEndDestroy, kEndClosed}},
#ifndef _WIN32
        {"lifecycle_host_dlopen", {kEndDlclose}},
#endif
    };
    std::vector<Scenario> all;
    for (const HostEndings& h : hosts) {
        for (const char* pszEnding : h.endings) {
            for (const char* pszKind : {kKindRt, kKindOp, kKindAck, kKindArea, kKindRtOp}) {
                all.push_back({h.pszHost, pszKind, pszEnding});
            }
        }
    }
    return all;
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
    std::string str = info.param.strHost.substr(std::string("lifecycle_").size()) + "_" + info.param.strKind + "_" +
                      info.param.strEnding;
    for (char& c : str) {
        if (c == '-') c = '_';
    }
    return str;
}

// The lines the scenario prints, the last just before its ending.
std::string ExpectedOutput(const Scenario& s) {
    std::string str = "started\nused\n";
    if (s.strEnding == kEndClosed) str += "closed\n";
    if (IsUnloadEnding(s.strEnding)) str += "unloaded\nused again\n";
    return str + "end " + s.strKind + " " + s.strEnding + "\n";
}

class LifecycleScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(LifecycleScenario, EndsWithZeroAndItsOutputAndLeavesTheMachineWorking) {
    const Scenario& s = GetParam();
    CTempFiles files;
    CServingRt rt;  // the real-time host of an operator-only scenario
    const bool bRtElsewhere = NeedsRtElsewhere(s.strKind);
    if (bRtElsewhere) {
        ASSERT_TRUE(rt.Start());
    }

    const std::string strOut = files.Make("stdout");
    QorSpawn::CChild host;
    const std::string strExe = QorSpawn::SiblingExecutable(s.strHost);
    ASSERT_TRUE(host.Start(strExe, {"scenario", s.strKind, s.strEnding, strOut, kInitWaitMs})) << strExe;
    int nExit = -1;
    ASSERT_TRUE(host.Wait(kChildWaitMs, &nExit)) << "the host did not end";
    EXPECT_EQ(kChildOk, nExit) << "exit code (128 + n: signal n)";
    bool bExists = false;
    const std::vector<unsigned char> out = ReadWholeFile(strOut, &bExists);
    EXPECT_TRUE(bExists) << "no stdout file";
    std::string strText;
    for (unsigned char c : out) {
        if (c != '\r') strText += static_cast<char>(c);  // a text stream on Windows ends lines with CR LF
    }
    EXPECT_EQ(ExpectedOutput(s), strText) << "buffered stdout";

    if (bRtElsewhere) {
        std::vector<NetAlmItem> got;
        ASSERT_TRUE(rt.Stop(&got));
        if (s.strKind == kKindOp) {
            // Every record the host had accepted, in order; one per use round, more when
            // the second thread cut a loop of them short.
            const size_t nRounds = IsUnloadEnding(s.strEnding) ? 2 : 1;
            if (s.strEnding == kEndExitThread) {
                EXPECT_GE(got.size(), nRounds);
            } else {
                EXPECT_EQ(nRounds, got.size());
            }
            EXPECT_TRUE(SameRecords(Records(kScenarioProducer, 0, static_cast<uint32_t>(got.size())), got));
        } else {
            EXPECT_TRUE(got.empty()) << "an operator that published nothing:" << Describe(got);
        }
    }
    ExpectNewHostsWork();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LifecycleScenario, ::testing::ValuesIn(AllScenarios()), ScenarioName);

}  // namespace
