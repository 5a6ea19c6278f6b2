#include "QorNetAlm/ZikDebugTrace.h"

#include "QorNetAlm/QorFormat.h"
#include "QorNetAlm/platform/QorPlatform.h"

CZikDebugTrace::CZikDebugTrace() : m_wNowMilliseconds(0), m_dwBeginTick(0), m_dwCost(0) { ReportBegin(); }

CZikDebugTrace::CZikDebugTrace(std::string strName)
    : m_strName(std::move(strName)), m_wNowMilliseconds(0), m_dwBeginTick(0), m_dwCost(0) {
    ReportBegin();
}

void CZikDebugTrace::ReportBegin() {
    m_dwBeginTick = QorPlatform::TickCount();
    m_wNowMilliseconds = QorPlatform::UtcMilliseconds();
    // The label is literal text: it never reaches a format string.
    QorLogLine([&] {
        QorPlatform::WriteDebugOutput(
            ("\n" + m_strName + QorFormat(" begin: %d ms.", static_cast<int>(m_wNowMilliseconds))).c_str());
    });
}

CZikDebugTrace::~CZikDebugTrace() {
    m_dwCost = QorPlatform::TickCount();
    m_wNowMilliseconds = QorPlatform::UtcMilliseconds();
    m_dwCost = m_dwCost - m_dwBeginTick;  // unsigned: right across a wrap of the tick counter
    // Printed unsigned too: a stretch of more than 24.8 days is not a negative cost.
    QorLogLine([&] {
        QorPlatform::WriteDebugOutput(("\n" + m_strName +
                                       QorFormat(" end: %d ms. cost: %u ms.", static_cast<int>(m_wNowMilliseconds),
                                                 static_cast<unsigned>(m_dwCost)))
                                          .c_str());
    });
}
