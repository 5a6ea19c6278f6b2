// Millisecond time values: CMsTime, a calendar time of whole seconds plus milliseconds, and
// CMsTimeSpan, its duration. CMsTime is part of the alarm records' byte layout (6 bytes,
// packed, little-endian) that other processes and the data client read.
#ifndef QORNETALM_MSTIME_H
#define QORNETALM_MSTIME_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class CMsTimeSpan;

namespace QorMsTimeDetail {
inline std::string MsText(int16_t nMilliSec) {
    char szBuf[16];
    std::snprintf(szBuf, sizeof szBuf, ".%d", static_cast<int>(nMilliSec));
    return szBuf;
}
// Ordering of both time types: seconds first, then milliseconds, each as signed values;
// results are int32_t truth values like the rest of the records' interface. The key packs
// the pair so that one integer comparison keeps that order exactly.
template <class T>
struct Ordered {
    friend int32_t operator==(const T& a, const T& b) { return Key(a) == Key(b); }
    friend int32_t operator!=(const T& a, const T& b) { return Key(a) != Key(b); }
    friend int32_t operator<(const T& a, const T& b) { return Key(a) < Key(b); }
    friend int32_t operator>(const T& a, const T& b) { return Key(a) > Key(b); }
    friend int32_t operator<=(const T& a, const T& b) { return Key(a) <= Key(b); }
    friend int32_t operator>=(const T& a, const T& b) { return Key(a) >= Key(b); }

private:
    static int64_t Key(const T& t) { return int64_t{SecondsOf(t)} * 65536 + (int32_t{t.m_nMilliSec} + 32768); }
};
}  // namespace QorMsTimeDetail

#pragma pack(push, 1)

// Milliseconds are always read sign-extended; neither type keeps them within 0..999 by
// itself, and the arithmetic folds at most one carry or borrow.
class CMsTimeSpan : public QorMsTimeDetail::Ordered<CMsTimeSpan> {
public:
    CMsTimeSpan() : m_lSeconds(0), m_nMilliSec(0) {}
    CMsTimeSpan(int32_t lSeconds, int16_t nMilliSec) : m_lSeconds(lSeconds), m_nMilliSec(nMilliSec) {}
    // From a total of milliseconds; the remainder keeps the sign of the total.
    explicit CMsTimeSpan(int32_t lTotalMs)
        : m_lSeconds(lTotalMs / 1000), m_nMilliSec(static_cast<int16_t>(lTotalMs % 1000)) {}

    int32_t TotalSeconds() const { return m_lSeconds; }
    std::string MsText() const { return QorMsTimeDetail::MsText(m_nMilliSec); }

    CMsTimeSpan operator+(const CMsTimeSpan& o) const;
    CMsTimeSpan operator-(const CMsTimeSpan& o) const;

    int32_t m_lSeconds;
    int16_t m_nMilliSec;
};

class CMsTime : public QorMsTimeDetail::Ordered<CMsTime> {
public:
    CMsTime() : m_tSeconds(0), m_nMilliSec(0) {}
    CMsTime(int32_t tSeconds, int16_t nMilliSec) : m_tSeconds(tSeconds), m_nMilliSec(nMilliSec) {}
    // Whole seconds; milliseconds 0.
    CMsTime(int32_t tSeconds) : m_tSeconds(tSeconds), m_nMilliSec(0) {}  // NOLINT: converting on purpose
    // Local wall-clock components (four-digit year, month from 1), converted as mktime does
    // with the daylight flag -1. Components that 32-bit calendar seconds cannot hold, or that
    // the system cannot convert, give the calendar second -1.
    CMsTime(int32_t nYear, int32_t nMonth, int32_t nDay, int32_t nHour, int32_t nMinute,
            int32_t nSecond, int16_t nMilliSec);

    CMsTime& operator=(int32_t tSeconds) {
        m_tSeconds = tSeconds;
        m_nMilliSec = 0;
        return *this;
    }

    // Both fields from one reading of the present local time.
    void SetNow();
    int32_t CalendarSeconds() const { return m_tSeconds; }
    // The seconds as local time by a strftime pattern; the milliseconds take no part. Empty
    // when the seconds cannot be converted to local time.
    std::string FormatLocal(const char* pszPattern) const;
    std::string MsText() const { return QorMsTimeDetail::MsText(m_nMilliSec); }

    CMsTime operator+(const CMsTimeSpan& span) const;
    CMsTime operator-(const CMsTimeSpan& span) const;
    CMsTimeSpan operator-(const CMsTime& o) const;

    int32_t m_tSeconds;   // seconds since 1970-01-01 00:00:00 UTC
    int16_t m_nMilliSec;  // 0..999 in every value this library makes itself
};

#pragma pack(pop)

inline int32_t SecondsOf(const CMsTimeSpan& t) { return t.m_lSeconds; }
inline int32_t SecondsOf(const CMsTime& t) { return t.m_tSeconds; }

static_assert(sizeof(CMsTime) == 6, "CMsTime is 6 bytes in every record");
static_assert(sizeof(CMsTimeSpan) == 6, "CMsTimeSpan is packed like CMsTime");
static_assert(offsetof(CMsTimeSpan, m_lSeconds) == 0 && offsetof(CMsTimeSpan, m_nMilliSec) == 4,
              "CMsTimeSpan: seconds at 0, milliseconds at 4");
static_assert(offsetof(CMsTime, m_tSeconds) == 0 && offsetof(CMsTime, m_nMilliSec) == 4,
              "CMsTime: seconds at 0, milliseconds at 4");

namespace QorMsTimeDetail {
// Sum with one carry: the millisecond sum is held in 16 bits, and 1000 is taken from it once.
inline void AddWithCarry(int32_t& lSeconds, int16_t& nMs, int32_t lAddSeconds, int16_t nAddMs) {
    int16_t nSum = static_cast<int16_t>(nMs + nAddMs);
    lSeconds = static_cast<int32_t>(static_cast<uint32_t>(lSeconds) + static_cast<uint32_t>(lAddSeconds));
    if (nSum >= 1000) {
        nSum = static_cast<int16_t>(nSum - 1000);
        lSeconds = static_cast<int32_t>(static_cast<uint32_t>(lSeconds) + 1u);
    }
    nMs = nSum;
}
// Difference with one borrow.
inline void SubWithBorrow(int32_t& lSeconds, int16_t& nMs, int32_t lSubSeconds, int16_t nSubMs) {
    lSeconds = static_cast<int32_t>(static_cast<uint32_t>(lSeconds) - static_cast<uint32_t>(lSubSeconds));
    if (nMs < nSubMs) {
        nMs = static_cast<int16_t>(nMs + 1000 - nSubMs);
        lSeconds = static_cast<int32_t>(static_cast<uint32_t>(lSeconds) - 1u);
    } else {
        nMs = static_cast<int16_t>(nMs - nSubMs);
    }
}
}  // namespace QorMsTimeDetail

namespace QorMsTimeDetail {
// a + b, or a - b, as a value of type R, folding one carry or borrow.
template <class R, class A, class B>
R Combine(const A& a, const B& b, bool bSubtract) {
    int32_t lSeconds = SecondsOf(a);
    int16_t nMs = a.m_nMilliSec;
    (bSubtract ? SubWithBorrow : AddWithCarry)(lSeconds, nMs, SecondsOf(b), b.m_nMilliSec);
    return R(lSeconds, nMs);
}
}  // namespace QorMsTimeDetail

inline CMsTimeSpan CMsTimeSpan::operator+(const CMsTimeSpan& o) const {
    return QorMsTimeDetail::Combine<CMsTimeSpan>(*this, o, false);
}
inline CMsTimeSpan CMsTimeSpan::operator-(const CMsTimeSpan& o) const {
    return QorMsTimeDetail::Combine<CMsTimeSpan>(*this, o, true);
}
inline CMsTime CMsTime::operator+(const CMsTimeSpan& span) const {
    return QorMsTimeDetail::Combine<CMsTime>(*this, span, false);
}
inline CMsTime CMsTime::operator-(const CMsTimeSpan& span) const {
    return QorMsTimeDetail::Combine<CMsTime>(*this, span, true);
}
inline CMsTimeSpan CMsTime::operator-(const CMsTime& o) const {
    return QorMsTimeDetail::Combine<CMsTimeSpan>(*this, o, true);
}

#endif
