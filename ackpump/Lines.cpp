/*
 * Formats printf-style text, stamps its lines with the UTC time once that is switched on, and
 * writes it to a standard stream or a log file. Out and Err differ only in the stream and
 * line-start flag they hand to Say, which formats before it takes the mutex. That mutex guards the
 * flags and the log file pointer, so SendLinesToFile can switch the target while other threads
 * print.
 */
#include "Lines.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace QorBridge {
namespace {

std::atomic<bool> g_bStamped{false};
std::mutex g_mutex;
// Whether the next byte of each stream begins a line.
bool g_bOutLineStart = true, g_bErrLineStart = true;
// The log file both go to instead, when one is given.
FILE* g_pFile = nullptr;

std::string Stamp() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{now - day};
    char szStamp[40];
    std::snprintf(szStamp, sizeof szStamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
    return szStamp;
}

void Say(FILE* pTo, bool* pbLineStart, const char* pszFormat, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so the second pass for a long text needs its own copy.
    va_copy(again, args);
    char szShort[512];
    const int nLength = std::vsnprintf(szShort, sizeof szShort, pszFormat, args);
    std::string strText;
    // A length of 512 already takes the long way, as the terminator needs the last byte; a
    // negative one, a formatting error, leaves the text empty.
    if (nLength > 0 && static_cast<size_t>(nLength) < sizeof szShort) {
        strText.assign(szShort, static_cast<size_t>(nLength));
    } else if (nLength > 0) {
        strText.resize(static_cast<size_t>(nLength) + 1);
        std::vsnprintf(&strText[0], strText.size(), pszFormat, again);
        strText.resize(static_cast<size_t>(nLength));
    }
    va_end(again);
    std::lock_guard<std::mutex> lock(g_mutex);
    // In the file both streams form one sequence of lines, so they share one line-start flag.
    if (g_pFile != nullptr) {
        pTo = g_pFile;
        pbLineStart = &g_bOutLineStart;
    }
    std::string strOut;
    if (!g_bStamped.load(std::memory_order_relaxed)) {
        strOut = std::move(strText);
    } else {
        const std::string strStamp = Stamp();
        strOut.reserve(strText.size() + 64);
        // At a line start, "a\nb" becomes stamp, "a\n", stamp, "b" and leaves the flag false, so
        // the next call continues b's line without a stamp.
        for (size_t i = 0; i < strText.size();) {
            if (*pbLineStart) strOut += strStamp;
            const size_t nNewline = strText.find('\n', i);
            const size_t nEnd = nNewline == std::string::npos ? strText.size() : nNewline + 1;
            strOut.append(strText, i, nEnd - i);
            *pbLineStart = nNewline != std::string::npos;
            i = nEnd;
        }
    }
    // One write for the call: what another thread says comes before it or after it.
    std::fwrite(strOut.data(), 1, strOut.size(), pTo);
    std::fflush(pTo);
}

}  // namespace

void Out(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    Say(stdout, &g_bOutLineStart, pszFormat, args);
    va_end(args);
}

void Err(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    Say(stderr, &g_bErrLineStart, pszFormat, args);
    va_end(args);
}

void StampOutputLines() {
    std::fflush(stdout);
    std::fflush(stderr);
    g_bStamped.store(true);
}

bool SendLinesToFile(const std::string& strPath, std::string* pstrWhy) {
    FILE* const pFile = std::fopen(strPath.c_str(), "a");
    if (pFile == nullptr) {
        *pstrWhy = "cannot open the log file " + strPath + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Say writes under this same lock, so no thread is still using the file closed here.
    if (g_pFile != nullptr) std::fclose(g_pFile);
    g_pFile = pFile;
    return true;
}

}  // namespace QorBridge
