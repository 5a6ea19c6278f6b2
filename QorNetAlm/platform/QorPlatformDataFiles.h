// <qornetalm/platform/files.h>: the platform's durable files, for host programs that keep
// state on disk (the bridge's spool and marks, the acknowledgement pump's spool). They are in
// the platform archive (qornetalm_platform, QorNetAlm::Platform) with the rest of it; the
// library itself does not use them.
#ifndef QORNETALM_PLATFORM_FILES_H
#define QORNETALM_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace QorPlatform {

// The platform's opaque handle, as QorPlatform.h declares it. Null means none.
struct HandleRep;
using Handle = HandleRep*;

// ---- Mapped files -------------------------------------------------------------------------

// A file of exactly dwSize bytes (made when missing, zeros where it grows) mapped for reading
// and writing: what is stored in the view is the file's content, kept through a kill of this
// process at any instruction. Its blocks are taken when it is mapped, so that a store into the
// view never meets a full disk. Null with *pstrError saying why.
void* MapFile(const char* pszPath, uint32_t dwSize, std::string* pstrError);
bool UnmapFile(void* pView, uint32_t dwSize);

// ---- Data files ---------------------------------------------------------------------------
//
// Files written in place at offsets of the caller's choosing. A write is the system's when the
// call returns: a kill of this process keeps it; FlushDataFile makes it survive a machine
// crash. Others may read, write, rename and remove the file while it is open. A failed call
// says why in *pstrWhy, in the system's words.

// Opens the file for writing; with bCreate it is made (owner read-write) when missing.
Handle OpenDataFile(const char* pszPath, bool bCreate, std::string* pstrWhy);
// All nBytes at qwAt, or false (a full disk may leave a part of them written).
bool WriteDataFileAt(Handle hFile, const void* pData, size_t nBytes, uint64_t qwAt, std::string* pstrWhy);
// The file ends at qwEnd: cut there, or grown with zeros.
bool SetDataFileEnd(Handle hFile, uint64_t qwEnd, std::string* pstrWhy);
// The disk's room for the qwBytes at qwAt, taken now: a later write there cannot meet a full
// disk. The file grows to their end when it is shorter.
bool ReserveDataFile(Handle hFile, uint64_t qwAt, uint64_t qwBytes, std::string* pstrWhy);
// Every write so far on the disk.
bool FlushDataFile(Handle hFile, std::string* pstrWhy);
void CloseDataFile(Handle hFile);
// Puts strContent in the file's place whole, or leaves the old one: written beside it as
// PATH.new, flushed, moved over it in one step, and the move itself made durable. False with
// *pstrError naming the step and the file ("cannot write PATH.new: ...").
bool ReplaceDataFile(const char* pszPath, const std::string& strContent, std::string* pstrError);

// Whether this user can make files in a folder.
enum class FolderState { Usable, Missing, NotFolder, NotWritable };
FolderState CheckFolder(const char* pszPath, std::string* pstrWhy);

// Ends this process at once, as a kill from outside would: no handler, flush or destructor runs.
[[noreturn]] void KillThisProcess();

}  // namespace QorPlatform

#endif
