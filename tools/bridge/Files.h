// What the bridge keeps on disk: the spool of batches not yet through (the uplink's net alarms
// until the far side has applied them, the acknowledgement pump's until the broker has them),
// and the high-water mark per station of what was applied. Both survive a process kill at any
// moment: what was written is in the page cache, whole files are replaced by rename, a mark is
// one pwrite in place. Sync calls bound what a machine crash can take back.
#ifndef QORNETALM_TOOLS_BRIDGE_FILES_H
#define QORNETALM_TOOLS_BRIDGE_FILES_H

#include "tools/bridge/Wire.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace QorBridge {

// The spool: frames of a u32 little-endian length and one encoded batch. A batch of no records
// carries only the next sequence number, so that numbering goes on after everything was confirmed.
// One spool holds batches of one kind: BatchT is Batch or AckBatch.
// What a spool frame puts before its batch: the batch's length, u32 little-endian.
constexpr size_t kSpoolFrameBytes = 4;

template <class BatchT>
class BasicSpool {
public:
    BasicSpool() = default;
    ~BasicSpool();
    BasicSpool(const BasicSpool&) = delete;
    BasicSpool& operator=(const BasicSpool&) = delete;
    // Reads what the file holds (a missing file is an empty spool) and opens it for appending.
    // A torn last frame, from a kill in the middle of an append, is dropped. False with *pError.
    bool Open(const std::string& strPath, std::string* pError);
    // Batches still to be confirmed, oldest first, and the next sequence number (from 1).
    const std::deque<BatchT>& Loaded() const { return m_loaded; }
    uint64_t NextSequence() const { return m_qwNext; }
    // One batch, written (a process kill keeps it) but not flushed to the disk.
    bool Append(const std::vector<uint8_t>& bytes, std::string* pError);
    // The same for a batch of nBytes already laid out at pFrame + kSpoolFrameBytes: the frame's
    // length goes in front of it, and one write takes both.
    bool AppendInPlace(uint8_t* pFrame, size_t nBytes, std::string* pError);
    // The appends so far, on the disk.
    bool Sync(std::string* pError);
    // Replaces the file with these batches (and the next number), atomically.
    bool Rewrite(const std::vector<const std::vector<uint8_t>*>& batches, uint64_t qwNext, uint16_t wStation,
                 std::string* pError);

private:
    std::string m_strPath;
    int m_fd = -1;
    std::deque<BatchT> m_loaded;
    uint64_t m_qwNext = 1;
};
using Spool = BasicSpool<Batch>;
using AckSpool = BasicSpool<AckBatch>;

// Station number to the highest sequence number applied. LoadMarks reads the older text form
// ("STATION MARK" lines) that MarkFile converts.
using Marks = std::map<uint16_t, uint64_t>;
bool LoadMarks(const std::string& strPath, Marks* pMarks, std::string* pError);

// The downlink's marks, one 16-byte slot per station written in place, so that recording a
// mark is a single pwrite: a 16-byte header ("QNAM", version 1, zeros), then station N's slot
// at 16 + 16 * N: the mark u64 and its complement u64, little-endian; an all-zero slot is no
// mark. A file in the older "STATION MARK" text form is converted on opening.
class MarkFile {
public:
    ~MarkFile();
    // Creates the file when missing; refuses a damaged one. False with *pError.
    bool Open(const std::string& strPath, Marks* pMarks, std::string* pError);
    // Written when this returns true: a process kill keeps it, a machine crash may not.
    bool Set(uint16_t wStation, uint64_t qwMark, std::string* pError);
    // The marks set so far, on the disk.
    bool Sync(std::string* pError);

private:
    std::string m_strPath;
    int m_fd = -1;
};

// Writes the file's new content beside it, flushes it to the disk and renames it over the old.
bool ReplaceFile(const std::string& strPath, const std::string& strContent, std::string* pError);

}  // namespace QorBridge

#endif
