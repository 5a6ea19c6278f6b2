// Times a stretch of code by the lifetime of an object: construction reports the start,
// destruction the end and the milliseconds between, on the debugger output channel.
#ifndef QORNETALM_ZIKDEBUGTRACE_H
#define QORNETALM_ZIKDEBUGTRACE_H

#include <cstdint>
#include <string>

class CZikDebugTrace {
public:
    CZikDebugTrace();
    explicit CZikDebugTrace(std::string strName);
    virtual ~CZikDebugTrace();
    CZikDebugTrace(const CZikDebugTrace&) = delete;
    CZikDebugTrace& operator=(const CZikDebugTrace&) = delete;

private:
    void ReportBegin();

    std::string m_strName;
    uint16_t m_wNowMilliseconds;  // the UTC clock's millisecond field: a mark, not a duration
    uint32_t m_dwBeginTick;
    uint32_t m_dwCost;
};

#endif
