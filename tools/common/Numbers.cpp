// Numbers on the command lines of netalm and qornetalm-bridge: decimal, whatever the leading
// zeros.
#include "Numbers.h"

#include <climits>

namespace NetAlmTool {

namespace {

// Digits only, with an optional minus sign where allowed; no overflow.
bool ParseDigits(const std::string& str, bool bSigned, long long* pn) {
    size_t i = 0;
    const bool bMinus = bSigned && !str.empty() && str[0] == '-';
    if (bMinus) ++i;
    // An empty string fails here, and so does a lone minus sign, because at least one digit must
    // follow it.
    if (i >= str.size()) return false;
    unsigned long long n = 0;
    for (; i < str.size(); ++i) {
        if (str[i] < '0' || str[i] > '9') return false;
        n = n * 10 + static_cast<unsigned>(str[i] - '0');
        if (n > static_cast<unsigned long long>(LLONG_MAX)) return false;
    }
    *pn = bMinus ? -static_cast<long long>(n) : static_cast<long long>(n);
    return true;
}

}  // namespace

bool ParseDecimal(const std::string& str, long long nMin, long long nMax, long long* pn) {
    long long n = 0;
    // The sign is accepted where the range reaches below zero, so "-0" fails with nMin 0. *pn is
    // written after the range check, so a failed call leaves it as it was.
    if (!ParseDigits(str, nMin < 0, &n) || n < nMin || n > nMax) return false;
    *pn = n;
    return true;
}

bool ParseSecondsMs(const std::string& str, long long nMinMs, long long nMaxMs, long long* pnMs) {
    const size_t nDot = str.find('.');
    long long nWhole = 0, nFraction = 0;
    // Without a dot, substr takes the whole text. The bounds keep the multiplication by 1000 below
    // within range.
    if (!ParseDigits(str.substr(0, nDot), nMinMs < 0, &nWhole) || nWhole > LLONG_MAX / 1000 ||
        nWhole < LLONG_MIN / 1000) {
        return false;
    }
    if (nDot != std::string::npos) {
        const std::string strFraction = str.substr(nDot + 1);
        if (strFraction.empty() || strFraction.size() > 3 || strFraction[0] == '-' ||
            !ParseDigits(strFraction, false, &nFraction)) {
            return false;
        }
        // Pads the decimals to milliseconds: "1.5" gives 5, then 50, then 500, and "1.05" gives 5,
        // then 50.
        for (size_t k = strFraction.size(); k < 3; ++k) nFraction *= 10;
    }
    // The sign is read from the text because a whole part of "-0" parses as plain 0: "-0.5" must
    // become -500, not 500.
    const bool bNegative = !str.empty() && str[0] == '-';
    const long long nMs = nWhole * 1000 + (bNegative ? -nFraction : nFraction);
    if (nMs < nMinMs || nMs > nMaxMs) return false;
    *pnMs = nMs;
    return true;
}

std::string ParseBroker(const std::string& strText, std::string* pstrHost, int* pnPort) {
    // The last colon splits the text, so a host may itself contain colons: "[::1]:1883" gives host
    // "[::1]" and port 1883.
    const size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos || nColon == 0) return "--broker takes HOST:PORT";
    long long nPort = 0;
    // The bound is wider than the port range so that 70000 gets the message about the range below,
    // while 100000 or letters get the one about the form.
    if (!ParseDecimal(strText.substr(nColon + 1), 0, 99999, &nPort)) return "--broker takes HOST:PORT, not '" + strText + "'";
    if (nPort < 1 || nPort > 65535) return "--broker port must be from 1 to 65535";
    *pstrHost = strText.substr(0, nColon);
    *pnPort = static_cast<int>(nPort);
    return std::string();
}

}  // namespace NetAlmTool
