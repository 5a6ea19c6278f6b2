/*
 * Writes time-stamped lines to one log file whose name, handle and clock readings are shared under
 * one mutex. The object starts switched off, and nothing is opened or written until Enable turns
 * it on. Create or Open then supplies the handle that WriteLine needs, while WriteDatedLine can
 * open and close the file itself. OpenLocked and CloseLocked leave the locking to their callers.
 */
#include "QorNetAlm/ZikDebugFile.h"

#include "QorNetAlm/QorFormat.h"

namespace {

const char kCaption[] = "QorNetAlm";
const char kCreateFailed[] = "文件创建失败！";
const char kOpenFailed[] = "文件打开失败！";

// The file is written as a text-mode stream would: every line feed becomes CR LF.
std::string ToTextMode(const std::string& strLine) {
    std::string strOut;
    // The 8 spare bytes cover the added carriage returns of a text with few line feeds; with more,
    // the string simply grows.
    strOut.reserve(strLine.size() + 8);
    for (char c : strLine) {
        if (c == '\n') strOut += '\r';
        strOut += c;
    }
    return strOut;
}

}  // namespace

CZikDebugFile::CZikDebugFile()
    : m_bEnable(FALSE), m_file(nullptr), m_strFileName("c:\\ZikAlmDebug.txt"), m_wNowMilliseconds(0), m_tmNow(0) {}

// Takes no lock, so no other thread may still be using the object.
CZikDebugFile::~CZikDebugFile() { CloseLocked(); }

BOOL CZikDebugFile::Enable(BOOL bEnable) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEnable = bEnable;
    return TRUE;
}

BOOL CZikDebugFile::SetFileName(std::string strName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bEnable) return FALSE;
    m_strFileName.swap(strName);
    return TRUE;
}

BOOL CZikDebugFile::Open() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bEnable) return FALSE;
        if (OpenLocked(false)) return TRUE;
    }
    // Shown outside the lock: the box waits for the user, other writers need not.
    QorPlatform::ShowMessageBox(kOpenFailed, kCaption);
    return FALSE;
}

BOOL CZikDebugFile::Create(std::string strName) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bEnable) return FALSE;
        // The new name stays stored even when the open fails, so a later Open tries the same file.
        if (!strName.empty()) m_strFileName.swap(strName);
        if (OpenLocked(false)) return TRUE;
    }
    QorPlatform::ShowMessageBox(kCreateFailed, kCaption);
    return FALSE;
}

BOOL CZikDebugFile::WriteLine(std::string strText) {
    if (!m_bEnable.load(std::memory_order_relaxed)) return FALSE;  // the one test a switched-off object costs
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested again because the switch may have been turned off while this thread waited for
        // the lock.
        if (!m_bEnable || m_file == nullptr) return FALSE;
        QorPlatform::CalendarNowWithMilliseconds(&m_tmNow, &m_wNowMilliseconds);
        QorPlatform::FormatLocalCalendar(m_tmNow, "%H:%M:%S", &m_strTime);
        // Padded to three digits: 7 gives " 007ms".
        m_strMs = QorFormat(" %03dms", static_cast<int>(m_wNowMilliseconds));
        const std::string strLine = ToTextMode(m_strTime + m_strMs + " " + strText + "\n");
        return QorPlatform::WriteLogFile(m_file, strLine.data(), strLine.size()) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CZikDebugFile::WriteDatedLine(std::string strText, BOOL bOpenClose) {
    if (!m_bEnable.load(std::memory_order_relaxed)) return FALSE;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bEnable) return FALSE;
        // With bOpenClose, OpenLocked first closes a handle left by Open or Create, so afterwards
        // WriteLine returns FALSE until the file is opened again. Only a failed open falls through
        // to the message box, after the lock is released.
        if (!bOpenClose || OpenLocked(true)) {
            if (m_file == nullptr) return FALSE;
            BOOL bResult = FALSE;
            // The inner try keeps an exception while the line is built from skipping the close
            // below.
            try {
                QorPlatform::CalendarNowWithMilliseconds(&m_tmNow, &m_wNowMilliseconds);
                QorPlatform::FormatLocalCalendar(m_tmNow, "%Y-%m-%d %H:%M:%S", &m_strTime);
                m_strMs = QorFormat(" %03d ", static_cast<int>(m_wNowMilliseconds));
                const std::string strLine = ToTextMode(m_strTime + m_strMs + " " + strText + "\n");
                bResult = QorPlatform::WriteLogFile(m_file, strLine.data(), strLine.size()) ? TRUE : FALSE;
            } catch (...) {
                bResult = FALSE;
            }
            // Closed after the write whether or not it succeeded.
            if (bOpenClose) CloseLocked();
            return bResult;
        }
    } catch (...) {
        return FALSE;
    }
    QorPlatform::ShowMessageBox(kOpenFailed, kCaption);
    return FALSE;
}

BOOL CZikDebugFile::OpenLocked(bool bAppend) {
    // Closing first keeps a reopen from leaking the old handle; if the open fails, m_file is left
    // null.
    CloseLocked();
    m_file = QorPlatform::OpenLogFile(m_strFileName.c_str(), bAppend);
    return m_file != nullptr ? TRUE : FALSE;
}

void CZikDebugFile::CloseLocked() {
    if (m_file != nullptr) {
        QorPlatform::CloseLogFile(m_file);
        m_file = nullptr;
    }
}
