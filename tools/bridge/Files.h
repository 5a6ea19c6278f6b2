// What the bridge keeps on disk: the spool of batches not yet confirmed by the broker (the
// uplink's net alarms, the acknowledgement pump's acknowledgements), and the high-water mark
// per station of what was applied. Both survive a kill at any moment: appends
// reach the disk before the bridge goes on, and whole files are replaced by rename.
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
    // One batch, on the disk when this returns true.
    bool Append(const std::vector<uint8_t>& bytes, std::string* pError);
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

// Station number to the highest sequence number applied; the file is "station mark" lines.
using Marks = std::map<uint16_t, uint64_t>;
bool LoadMarks(const std::string& strPath, Marks* pMarks, std::string* pError);
bool SaveMarks(const std::string& strPath, const Marks& marks, std::string* pError);

// Writes the file's new content beside it, flushes it to the disk and renames it over the old.
bool ReplaceFile(const std::string& strPath, const std::string& strContent, std::string* pError);

}  // namespace QorBridge

#endif
