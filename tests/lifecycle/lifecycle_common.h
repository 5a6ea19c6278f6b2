// What the lifecycle hosts and the tests that start them share: the scenario words, the exit
// codes, records whose bytes say who made them, and small file helpers that need nothing but
// the C library (the hosts link the library or its loader only).
#ifndef QORNETALM_TESTS_LIFECYCLE_COMMON_H
#define QORNETALM_TESTS_LIFECYCLE_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qornetalm.h"
#include "support/ChildExit.h"

namespace Lifecycle {

// Kinds of use before the ending.
inline constexpr const char* kKindRt = "rt";      // InitRTNetAlm, GetNetAlmList
inline constexpr const char* kKindOp = "op";      // InitOPNetAlm (real-time host elsewhere), AddNetAlmList
inline constexpr const char* kKindAck = "ack";    // AddAlmAck, GetAlmAckList, SetAlmAck
inline constexpr const char* kKindArea = "area";  // GetAreaRTAlmList
inline constexpr const char* kKindRtOp = "rtop";  // both sides in one process

// Endings.
inline constexpr const char* kEndReturn = "return";           // return from main, no Close
inline constexpr const char* kEndExitThread = "exit-thread";  // exit() from a second thread mid-use
inline constexpr const char* kEndUnload = "unload";           // IQorNetAlm::Unload while initialised
inline constexpr const char* kEndDestroy = "destroy";         // IQorNetAlm destroyed while initialised
inline constexpr const char* kEndDlclose = "dlclose";         // dlclose of the library while initialised
inline constexpr const char* kEndClosed = "closed";           // both Close calls, then return

inline bool NeedsRtElsewhere(const std::string& strKind) {
    return strKind == kKindOp || strKind == kKindAck || strKind == kKindArea;
}
// Endings that take the library away while initialised; the host then loads it again.
inline bool IsUnloadEnding(const std::string& strEnding) {
    return strEnding == kEndUnload || strEnding == kEndDestroy || strEnding == kEndDlclose;
}

// Exit codes of the hosts.
using enum QorTestSupport::ChildExit;

// The producer numbers in the type byte: who published a record.
inline constexpr uint32_t kScenarioProducer = 5;

// Record nSeq of a producer: every byte depends on both.
inline NetAlmItem MakeRecord(uint32_t dwProducer, uint32_t dwSeq) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(dwSeq & 0xFFFFFFu, dwProducer);
    item.tmOccurTime =
        CMsTime(static_cast<int32_t>(1700000000u + dwSeq), static_cast<int16_t>((dwSeq * 7u + dwProducer) % 1000u));
    item.tmAckTime =
        CMsTime(static_cast<int32_t>(1800000000u + dwSeq), static_cast<int16_t>((dwSeq * 13u + 3u) % 1000u));
    return item;
}
inline bool SameBytes(const NetAlmItem& a, const NetAlmItem& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool FileThere(const std::string& strPath) {
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) return false;
    std::fclose(pFile);
    return true;
}

inline bool WriteWholeFile(const std::string& strPath, const void* pData, size_t nBytes) {
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) return false;
    const bool bOk = nBytes == 0 || std::fwrite(pData, 1, nBytes, pFile) == nBytes;
    return std::fclose(pFile) == 0 && bOk;
}

inline std::vector<unsigned char> ReadWholeFile(const std::string& strPath, bool* pbExists) {
    std::vector<unsigned char> bytes;
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    *pbExists = pFile != nullptr;
    if (pFile == nullptr) return bytes;
    unsigned char abyBuf[4096];
    for (size_t n; (n = std::fread(abyBuf, 1, sizeof abyBuf, pFile)) > 0;) {
        bytes.insert(bytes.end(), abyBuf, abyBuf + n);
    }
    std::fclose(pFile);
    return bytes;
}

}  // namespace Lifecycle

#endif
