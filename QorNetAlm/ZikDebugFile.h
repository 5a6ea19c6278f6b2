// The library's diagnostic text log: one object writes one file, one time-stamped line per
// call, flushed at once. While switched off every call returns at once and touches no file,
// so owners call WriteLine without testing the settings again.
#ifndef QORNETALM_ZIKDEBUGFILE_H
#define QORNETALM_ZIKDEBUGFILE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "QorNetAlm/QorTypes.h"
#include "QorNetAlm/QorNonCopyable.h"
#include "QorNetAlm/platform/QorPlatform.h"

class CZikDebugFile : private CQorNonCopyable {
public:
    CZikDebugFile();
    virtual ~CZikDebugFile();

    // Stores the switch; opens and closes nothing. Always TRUE.
    BOOL Enable(BOOL bEnable);
    // While on: stores the name (does not reopen). While off: FALSE, nothing changes.
    BOOL SetFileName(std::string strName);
    // Opens the stored name anew, emptying the file. Failure shows "文件打开失败！".
    BOOL Open();
    // While on: stores a non-empty name, then opens as Open. Failure shows "文件创建失败！".
    BOOL Create(std::string strName);
    // Appends "HH:MM:SS mmmms text" and CR LF.
    BOOL WriteLine(std::string strText);
    // Appends "YYYY-MM-DD HH:MM:SS mmm  text" and CR LF; with bOpenClose the file is opened
    // for appending before and closed after.
    BOOL WriteDatedLine(std::string strText, BOOL bOpenClose);

private:
    BOOL OpenLocked(bool bAppend);
    void CloseLocked();

    std::atomic<BOOL> m_bEnable;  // read unlocked by the switched-off fast path
    QorPlatform::Handle m_file;
    std::string m_strFileName;
    std::string m_strTime;
    std::string m_strMs;
    uint16_t m_wNowMilliseconds;  // the UTC clock's millisecond field as last read
    int64_t m_tmNow;              // the calendar time as last read
    std::mutex m_mutex;           // keeps each line whole when owners write from several threads
};

#endif
