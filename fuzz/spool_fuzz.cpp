// The bridge's spool loader on a file whose bytes are the fuzzer's: what a kill, a full disk,
// a damaged disk or an older bridge may have left. Byte 0: bit 0 = a spool of acknowledgements
// (AckSpool), else of net alarms (Spool); bit 1 = no file at all. The rest is the file.
//
// Open refuses only a version it does not read, and then leaves the file alone. What it keeps
// are batches with records, numbered upward, all below the next number; a file it found
// damaged is kept beside it byte for byte. Whatever it found, it leaves a file that the next
// Open reads as the same batches and number, with nothing to say.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzFiles.h"
#include "ackpump/Files.h"

namespace {

using namespace QorBridge;

template <class BatchT>
bool SameBatches(const std::deque<BatchT>& x, const std::deque<BatchT>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].wStation != y[i].wStation || x[i].qwFirst != y[i].qwFirst ||
            x[i].records.size() != y[i].records.size() ||
            std::memcmp(x[i].records.data(), y[i].records.data(), x[i].records.size() * sizeof x[i].records[0]) != 0) {
            return false;
        }
    }
    return true;
}

bool StartsWith(const std::string& str, const std::string& strHead) { return str.compare(0, strHead.size(), strHead) == 0; }

template <class SpoolT>
void Check(const std::string& strPath, const std::string& strFile) {
    std::string strError;
    SpoolT spool;
    if (!spool.Open(strPath, &strError)) {
        FUZZ_REQUIRE(StartsWith(strError, "spool " + strPath + " is of a version this bridge does not read"));
        std::string strNow;
        FUZZ_REQUIRE(FuzzFiles::Get(strPath, &strNow) && strNow == strFile);
        return;
    }
    uint64_t qwAfter = 0;
    for (const auto& batch : spool.Loaded()) {
        FUZZ_REQUIRE(!batch.records.empty() && batch.qwFirst >= qwAfter);
        const uint64_t qwLast = batch.qwFirst + (batch.records.size() - 1);
        FUZZ_REQUIRE(qwLast >= batch.qwFirst && qwLast < spool.NextSequence());
        qwAfter = qwLast + 1;
    }
    FUZZ_REQUIRE(spool.NextSequence() >= 1);
    std::string strDamaged;
    const bool bDamaged = FuzzFiles::Get(strPath + ".damaged", &strDamaged);
    FUZZ_REQUIRE(!bDamaged || strDamaged == strFile);
    bool bSaysDamaged = false;
    for (const std::string& strNote : spool.Notes()) {
        FUZZ_REQUIRE(StartsWith(strNote, "spool " + strPath + ": "));
        const std::string strKept = "kept as " + strPath + ".damaged";
        if (strNote.size() >= strKept.size() && strNote.compare(strNote.size() - strKept.size(), strKept.size(), strKept) == 0) {
            bSaysDamaged = true;
        }
    }
    FUZZ_REQUIRE(bDamaged == bSaysDamaged);

    SpoolT again;
    FUZZ_REQUIRE(again.Open(strPath, &strError));
    FUZZ_REQUIRE(again.Notes().empty());
    FUZZ_REQUIRE(again.NextSequence() == spool.NextSequence() && SameBatches(again.Loaded(), spool.Loaded()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) return 0;
    static const std::string s_strPath = FuzzFiles::Path("spool");
    const std::string strFile(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
    const bool bNoFile = (pData[0] & 2u) != 0;
    if (!bNoFile) FuzzFiles::Put(s_strPath, strFile.data(), strFile.size());
    if (pData[0] & 1u) {
        Check<AckSpool>(s_strPath, strFile);
    } else {
        Check<Spool>(s_strPath, strFile);
    }
    FuzzFiles::Remove(s_strPath);
    FuzzFiles::Remove(s_strPath + ".damaged");
    return 0;
}
