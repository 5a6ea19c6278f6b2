// The uplink's take file on a file whose bytes are the fuzzer's: what a kill inside a take,
// or anything else, left. Byte 0: the room in records (bits 0-6), or with bit 7 the room that
// makes the rest exactly the file's size (when there is such a room). The rest is the file.
//
// Open always maps the file. What it says was left is a take begun, or a take begun and
// counted within the room; a file of another size leaves nothing, and one that it keeps is
// kept byte for byte. A take said and counted is what the next Open finds.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzFiles.h"
#include "ackpump/Files.h"

namespace {

using namespace QorBridge;

// The header, the frame's prefix and the batch's header in front of the records.
constexpr size_t kFixedBytes = 64 + kSpoolFrameBytes + kWireHeaderBytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) return 0;
    static const std::string s_strPath = FuzzFiles::Path("take");
    const uint8_t* pFile = pData + 1;
    const size_t nFile = nSize - 1;
    uint32_t dwRecords = pData[0] & 0x7Fu;
    if ((pData[0] & 0x80u) != 0 && nFile >= kFixedBytes && (nFile - kFixedBytes) % sizeof(NetAlmItem) == 0) {
        dwRecords = static_cast<uint32_t>((nFile - kFixedBytes) / sizeof(NetAlmItem));
    }
    const size_t nBytes = kFixedBytes + size_t{dwRecords} * sizeof(NetAlmItem);
    FuzzFiles::Put(s_strPath, pFile, nFile);

    TakeFile::Found left;
    {
        TakeFile take;
        std::string strError;
        FUZZ_REQUIRE(take.Open(s_strPath, dwRecords, &strError));
        FUZZ_REQUIRE(take.Room() == dwRecords);
        left = take.Left();
        FUZZ_REQUIRE(left.bBegun || !left.bCounted);
        FUZZ_REQUIRE(!left.bCounted || left.nRecords <= dwRecords);
        if (nFile != nBytes) FUZZ_REQUIRE(!left.bBegun);
        // A file of the right size keeps its frame and records as they were.
        if (nFile == nBytes) FUZZ_REQUIRE(std::memcmp(take.Frame(), pFile + 64, nBytes - 64) == 0);
        left.qwFirst += 1;
        left.lReadPos ^= 0x55;
        left.nRecords = dwRecords == 0 ? 0 : left.nRecords % (dwRecords + 1);
        take.Begin(left.qwFirst, left.lReadPos, left.lCapacity);
        take.Took(left.qwFirst, left.nRecords);
    }
    {
        TakeFile again;
        std::string strError;
        FUZZ_REQUIRE(again.Open(s_strPath, dwRecords, &strError));
        const TakeFile::Found& found = again.Left();
        FUZZ_REQUIRE(found.bBegun && found.qwFirst == left.qwFirst && found.lReadPos == left.lReadPos &&
                found.lCapacity == left.lCapacity && found.bCounted && found.nRecords == left.nRecords);
    }
    FuzzFiles::Remove(s_strPath);
    return 0;
}
