// Writes the loaders' seed corpora, OUT/<target>/<name>, from files the bridge's own code
// writes: fuzz/corpus holds what this writes, and run_fuzz checks that it still does.
//   fuzz-seeds OUT
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzFiles.h"
#include "ackpump/Files.h"

namespace {

using namespace QorBridge;
namespace fs = std::filesystem;

std::string g_strOut;
// Scratch folder inside OUT for the files that the bridge's classes write. `main` sets both paths
// before any seed function runs.
std::string g_strWork;

// Ends the process at once with code 1, so callers need no error path: code after a failed check
// runs only if the step worked. The scratch folder then stays behind until the next run clears it.
void Fail(const std::string& strWhy) {
    std::fprintf(stderr, "fuzz-seeds: %s\n", strWhy.c_str());
    std::exit(1);
}

// A seed of the same name is overwritten whole, but files under other names in the target's folder
// are left as they are.
void Seed(const char* pszTarget, const char* pszName, const std::string& strBytes) {
    fs::create_directories(g_strOut + "/" + pszTarget);
    FuzzFiles::Put(g_strOut + "/" + pszTarget + "/" + pszName, strBytes.data(), strBytes.size());
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string FileOf(const std::string& strPath) {
    std::string str;
    if (!FuzzFiles::Get(strPath, &str)) Fail("cannot read " + strPath);
    return str;
}

// Every value comes from the arguments, a constant or the index, never from the clock, so each run
// yields the same bytes and the corpus can be compared. With `nRecords` 0 the batch still carries
// its station and first number.
Batch Alarms(uint64_t qwFirst, size_t nRecords) {
    Batch b;
    b.wStation = 7;
    b.qwFirst = qwFirst;
    for (size_t i = 0; i < nRecords; ++i) {
        NetAlmItem item;
        item.dwAlmTagID = MakeAlmTagID(24042 + static_cast<uint32_t>(i), 3);
        item.tmOccurTime = CMsTime(1700000000 + static_cast<int32_t>(i), 125);
        item.tmAckTime = CMsTime(0, 0);
        b.records.push_back(item);
    }
    return b;
}

// Station 300 is 0x012C, which needs two bytes that differ, unlike the 7 of `Alarms`. The records
// share one second and differ in the milliseconds.
AckBatch Acks(uint64_t qwFirst, size_t nRecords) {
    AckBatch b;
    b.wStation = 300;
    b.qwFirst = qwFirst;
    for (size_t i = 0; i < nRecords; ++i) {
        AlmAckItem item;
        item.dwAlmTagID = MakeAlmTagID(5 + static_cast<uint32_t>(i), 1);
        item.tmOccurTime = CMsTime(1700000100, static_cast<int16_t>(i));
        b.records.push_back(item);
    }
    return b;
}

// A spool as the bridge leaves it after these appends.
template <class SpoolT, class BatchT>
std::string SpoolFile(const char* pszName, const std::vector<BatchT>& batches) {
    const std::string strPath = g_strWork + "/" + pszName;
    std::string strError;
    {
        // This scope destroys the spool before `FileOf` reads the file, so the seed holds what is
        // on disk once the writer has finished.
        SpoolT spool;
        if (!spool.Open(strPath, &strError)) Fail(strError);
        for (const BatchT& b : batches) {
            if (!spool.Append(EncodeBatch(b), &strError)) Fail(strError);
        }
    }
    return FileOf(strPath);
}

void WireSeeds() {
    Seed("wire", "alarms", Bytes(EncodeBatch(Alarms(1, 2))));
    // Two records from 0xFFFFFFFFFFFFFFFE take the last two 64-bit sequence numbers, right at the
    // edge of overflow.
    Seed("wire", "acks", Bytes(EncodeBatch(Acks(0xFFFFFFFFFFFFFFFEull, 2))));
    Seed("wire", "empty", Bytes(EncodeBatch(Alarms(1000, 0))));
    Seed("wire", "applied", Bytes(EncodeApplied(Applied{7, 99})));
    Seed("wire", "topic", "qna\n" + StationTopic("qna", 7, kTopicAlarms) + "\n" + kTopicAlarms);
    // The prefix has a slash of its own, and 65535 is the largest 16-bit station.
    Seed("wire", "topic_last", "site/a\n" + StationTopic("site/a", 65535, kTopicApplied) + "\n" + kTopicApplied);
}

void SpoolSeeds() {
    // The batches follow on without a gap: 1 and 2, then 3. The acknowledgements below do the same
    // with 10 to 12, then 13.
    const std::string strAlarms = SpoolFile<Spool>("alarms", std::vector<Batch>{Alarms(1, 2), Alarms(3, 1)});
    const std::string strAcks = SpoolFile<AckSpool>("acks", std::vector<AckBatch>{Acks(10, 3), Acks(13, 1)});
    // Byte 0 says the kind: 0 net alarms, 1 acknowledgements.
    Seed("spool", "alarms", std::string(1, '\0') + strAlarms);
    Seed("spool", "acks", std::string(1, '\1') + strAcks);
    // A kill in the middle of the last append.
    Seed("spool", "alarms_torn", std::string(1, '\0') + strAlarms.substr(0, strAlarms.size() - 5));
    // A byte gone bad in the first frame's batch.
    std::string strDamaged = strAlarms;
    // XOR flips a single bit, so the byte surely changes while the file's length and the frame's
    // header stay as written.
    strDamaged[kSpoolHeaderBytes + kSpoolFrameBytes + 9] ^= 0x40;
    Seed("spool", "alarms_damaged", std::string(1, '\0') + strDamaged);
    // The older form: frames of a length and a batch, no header.
    const auto OldFrame = [](const Batch& b) {
        const std::vector<uint8_t> bytes = EncodeBatch(b);
        std::string str;
        // Length in four bytes, lowest first: 300 would give 2C 01 00 00.
        for (int i = 0; i < 4; ++i) str += static_cast<char>(bytes.size() >> (8 * i));
        return str + Bytes(bytes);
    };
    const std::string strOld = OldFrame(Alarms(1, 2)) + OldFrame(Alarms(3, 1));
    Seed("spool", "alarms_old", std::string(1, '\0') + strOld);
    // A batch up to the last sequence number, after which the spool has no number to go on.
    Seed("spool", "alarms_old_last_number", std::string(1, '\0') + strOld + OldFrame(Alarms(UINT64_MAX - 1, 2)));
}

void MarkSeeds() {
    const std::string strPath = g_strWork + "/marks";
    std::string strError;
    {
        MarkFile file;
        Marks marks;
        if (!file.Open(strPath, &marks, &strError)) Fail(strError);
        // Each station is reserved before its mark is set, and station 40 covers a mark of zero.
        for (const auto& [wStation, qwMark] : Marks{{0, 5}, {7, 1234567}, {40, 0}}) {
            if (!file.Reserve(wStation, &strError) || !file.Set(wStation, qwMark, &strError)) Fail(strError);
        }
    }
    Seed("marks", "slots", FileOf(strPath));
    Seed("marks", "text", "7 1234567\n0 5\n");
}

void TakeSeeds() {
    // Byte 0: the room in records.
    constexpr uint32_t kRoom = 4;
    // Each call uses its own work file, so the second state does not build on the first. `take` is
    // destroyed before the file is read.
    const auto Left = [&](const char* pszName, bool bCounted) {
        const std::string strPath = g_strWork + "/" + pszName;
        std::string strError;
        {
            TakeFile take;
            if (!take.Open(strPath, kRoom, &strError)) Fail(strError);
            take.Begin(41, 3, 8);
            if (bCounted) take.Took(41, 2);
        }
        // The leading byte repeats the room given to `Open`, so the seed's room matches its file.
        Seed("take", pszName, std::string(1, static_cast<char>(kRoom)) + FileOf(strPath));
    };
    Left("begun", false);
    Left("counted", true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail("usage: fuzz-seeds OUT");
    g_strOut = argv[1];
    g_strWork = g_strOut + "/.work";
    std::error_code ec;
    // Leftovers of a stopped run must go first, or the spools would open old files and the seeds
    // would differ. An error here is ignored.
    fs::remove_all(g_strWork, ec);
    fs::create_directories(g_strWork);
    WireSeeds();
    SpoolSeeds();
    MarkSeeds();
    TakeSeeds();
    fs::remove_all(g_strWork);
    return 0;
}
