// What the bridge keeps on disk: the spool of batches not yet through (the uplink's net alarms
// until the far side has applied them, the acknowledgement pump's until the broker has them),
// and the high-water mark per station of what was applied. Both survive a process kill at any
// moment: what was written is in the page cache, whole files are replaced by rename, a mark is
// one write in place. Sync calls bound what a machine crash can take back.
#ifndef QORNETALM_ACKPUMP_FILES_H
#define QORNETALM_ACKPUMP_FILES_H

#include "Wire.h"

#include <qornetalm/platform/files.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace QorBridge {

// The spool: a 24-byte header ("QNAS", version 2, zeros, then the number after the last record
// ever written to it, u64, and its complement, rewritten in place after each append, so that a
// spool cut short still knows how far it numbered), then frames of a u32 length, a u32
// CRC-32 of the length's bytes and the batch, and one encoded batch, little-endian. A batch of no
// records carries only the next sequence number, so that numbering goes on after everything was
// confirmed. A file of the older form (frames of a length and a batch, no header) is read and
// converted on opening. One spool holds batches of one kind: BatchT is Batch or AckBatch.
// What a spool frame puts before its batch: the batch's length and the check.
constexpr size_t kSpoolFrameBytes = 8;
constexpr size_t kSpoolHeaderBytes = 24;

// CRC-32 (the common reflected 0xEDB88320 one), for the spool's frames.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t dwCrc = 0);

template <class BatchT>
class BasicSpool {
public:
    BasicSpool() = default;
    ~BasicSpool();
    BasicSpool(const BasicSpool&) = delete;
    BasicSpool& operator=(const BasicSpool&) = delete;
    // Reads what the file holds (a missing file is an empty spool) and opens it for appending.
    // A frame torn at the very end, from a kill in the middle of an append, is dropped; a frame
    // that fails its check anywhere else is damage: the frames that check out are kept, the
    // file as found is kept beside it as FILE.damaged, and Notes() says what was dropped.
    // False with *pError only when the file cannot be read or written.
    bool Open(const std::string& strPath, std::string* pError);
    // Batches still to be confirmed, oldest first, and the next sequence number (from 1).
    const std::deque<BatchT>& Loaded() const { return m_loaded; }
    uint64_t NextSequence() const { return m_qwNext; }
    // What Open found worth saying: damage, what was kept and dropped, a conversion.
    const std::vector<std::string>& Notes() const { return m_notes; }
    // True when the file was missing or empty, or damaged: its next number says little.
    bool Lost() const { return m_bLost; }
    // One batch, written (a process kill keeps it) but not flushed to the disk. A write that
    // fails (a full disk) leaves the file as it was, so that it can be tried again.
    bool Append(const std::vector<uint8_t>& bytes, std::string* pError);
    // The same for a batch of nBytes already laid out at pFrame + kSpoolFrameBytes: the frame's
    // length and check go in front of it, and one write takes all.
    bool AppendInPlace(uint8_t* pFrame, size_t nBytes, std::string* pError);
    // The appends so far, on the disk.
    bool Sync(std::string* pError);
    // Replaces the file with these batches (and the next number), atomically.
    bool Rewrite(const std::vector<const std::vector<uint8_t>*>& batches, uint64_t qwNext, uint16_t wStation,
                 std::string* pError);

private:
    bool PutNumbered(uint64_t qwNext, std::string* pError);

    bool WriteFrame(const uint8_t* pFrame, size_t nBytes, std::string* pError);

    std::string m_strPath;
    QorPlatform::Handle m_hFile = nullptr;
    uint64_t m_qwEnd = 0;  // where the last whole frame ends
    std::deque<BatchT> m_loaded;
    uint64_t m_qwNext = 1;
    std::vector<std::string> m_notes;
    bool m_bLost = false;
};
using Spool = BasicSpool<Batch>;
using AckSpool = BasicSpool<AckBatch>;

// Where the uplink's take from the ring lands: the view of a file, so that a record the ring let
// go of is in the file at once, and a kill before the spool has it loses nothing. A 64-byte
// header, then the room for one spool frame (kSpoolFrameBytes, the batch header, the records):
//   "QNAT" | version u32 = 1 | the take begun: its first number u64, the ring's read position
//   and capacity before it, i32 each, CRC-32 of those 24 bytes | what it took: the first number
//   again u64, the count u32, CRC-32 of those 16 bytes
// little-endian. A kill inside the take leaves no count for its number; the records the ring
// let go of are then those up to its read position now: the ring publishes that position only
// after copying the records out.
class TakeFile {
public:
    struct Found {
        bool bBegun = false;  // a take whose number the spool may not have
        uint64_t qwFirst = 0;
        int32_t lReadPos = 0;
        int32_t lCapacity = 0;
        bool bCounted = false;  // it returned: nRecords is what it took
        uint32_t nRecords = 0;
    };

    TakeFile() = default;
    ~TakeFile();
    TakeFile(const TakeFile&) = delete;
    TakeFile& operator=(const TakeFile&) = delete;
    // Maps the file with room for dwRecords records; Left() is what the last run left in it (a
    // file that is new, of another size or damaged leaves nothing). False with *pError.
    bool Open(const std::string& strPath, uint32_t dwRecords, std::string* pError);
    const Found& Left() const { return m_found; }
    // The frame: kSpoolFrameBytes, then the batch header, then Records().
    uint8_t* Frame() const { return m_pView + kHeaderBytes; }
    NetAlmItem* Records() const {
        return reinterpret_cast<NetAlmItem*>(Frame() + kSpoolFrameBytes + kWireHeaderBytes);
    }
    uint32_t Room() const { return m_dwRecords; }
    // Said before a take, with what the ring's header held; then what it took.
    void Begin(uint64_t qwFirst, int32_t lReadPos, int32_t lCapacity);
    void Took(uint64_t qwFirst, uint32_t nRecords);

private:
    static constexpr size_t kHeaderBytes = 64;
    uint8_t* m_pView = nullptr;
    uint32_t m_dwBytes = 0;
    uint32_t m_dwRecords = 0;
    Found m_found;
};

// Station number to the highest sequence number applied. LoadMarks reads the older text form
// ("STATION MARK" lines) that MarkFile converts.
using Marks = std::map<uint16_t, uint64_t>;
bool LoadMarks(const std::string& strPath, Marks* pMarks, std::string* pError);

// The downlink's marks, one 16-byte slot per station written in place, so that recording a
// mark is a single write in place: a 16-byte header ("QNAM", version 1, zeros), then station N's slot
// at 16 + 16 * N: the mark u64 and its complement u64, little-endian; an all-zero slot is no
// mark. A file in the older "STATION MARK" text form is converted on opening.
class MarkFile {
public:
    ~MarkFile();
    // Creates the file when missing; refuses a damaged one. False with *pError.
    bool Open(const std::string& strPath, Marks* pMarks, std::string* pError);
    // Takes the disk's room for a station's slot, so that setting its mark later is a write in
    // place that a full disk cannot refuse. False with *pError.
    bool Reserve(uint16_t wStation, std::string* pError);
    // Written when this returns true: a process kill keeps it, a machine crash may not.
    bool Set(uint16_t wStation, uint64_t qwMark, std::string* pError);
    // The marks set so far, on the disk.
    bool Sync(std::string* pError);

private:
    bool OpenMarks(const std::string& strPath, Marks* pMarks, std::string* pError);

    std::string m_strPath;
    QorPlatform::Handle m_hFile = nullptr;
};

// Writes the file's new content beside it, flushes it to the disk and renames it over the old.
bool ReplaceFile(const std::string& strPath, const std::string& strContent, std::string* pError);

}  // namespace QorBridge

#endif
