// The downlink's mark files on a file whose bytes are the fuzzer's: LoadMarks (the older text
// form) and MarkFile::Open (the slots, or the text form converted).
//
// A refusal says "state FILE ...". A file not in the slot form is the text form: MarkFile
// takes exactly what LoadMarks reads, or refuses what LoadMarks refuses. A file MarkFile took
// is read again as the same marks, and a mark set then is there on the next open.
#include <cstdint>
#include <string>

#include "fuzz/FuzzFiles.h"
#include "ackpump/Files.h"

namespace {

using namespace QorBridge;

bool StartsWith(const std::string& str, const std::string& strHead) { return str.compare(0, strHead.size(), strHead) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const std::string s_strPath = FuzzFiles::Path("marks");
    const std::string strFile(reinterpret_cast<const char*>(pData), nSize);
    FuzzFiles::Put(s_strPath, strFile.data(), strFile.size());
    const std::string strRefusal = "state " + s_strPath;

    Marks text;
    std::string strTextError;
    const bool bText = LoadMarks(s_strPath, &text, &strTextError);
    FUZZ_REQUIRE(bText || StartsWith(strTextError, strRefusal + " line "));

    Marks marks;
    std::string strError;
    bool bOpen = false;
    {
        MarkFile file;
        bOpen = file.Open(s_strPath, &marks, &strError);
        FUZZ_REQUIRE(bOpen || StartsWith(strError, strRefusal));
        if (!StartsWith(strFile, "QNAM")) {
            FUZZ_REQUIRE(bOpen == bText);
            FUZZ_REQUIRE(!bOpen || marks == text);
        }
        if (bOpen) {
            const uint16_t wStation = static_cast<uint16_t>(nSize % 97);
            const uint64_t qwMark = nSize * 0x9E3779B97F4A7C15ull;
            FUZZ_REQUIRE(file.Reserve(wStation, &strError) && file.Set(wStation, qwMark, &strError));
            marks[wStation] = qwMark;
        }
    }
    if (bOpen) {
        MarkFile again;
        Marks marksAgain;
        FUZZ_REQUIRE(again.Open(s_strPath, &marksAgain, &strError));
        FUZZ_REQUIRE(marksAgain == marks);
    }
    FuzzFiles::Remove(s_strPath);
    FuzzFiles::Remove(s_strPath + ".new");
    return 0;
}
