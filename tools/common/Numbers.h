// Numbers as the tools' users type them: decimal, whatever the leading zeros (never octal or
// hexadecimal, as a stream or CLI11 would read them).
#ifndef QORNETALM_TOOLS_COMMON_NUMBERS_H
#define QORNETALM_TOOLS_COMMON_NUMBERS_H

#include <string>

namespace NetAlmTool {

// A whole decimal number, whatever its leading zeros (never octal or hexadecimal), within
// [nMin, nMax]. A minus sign only where nMin is below 0.
bool ParseDecimal(const std::string& str, long long nMin, long long nMax, long long* pn);
// Seconds with at most three decimals ("0.1", "1700000001.5"), as milliseconds, within
// [nMinMs, nMaxMs].
bool ParseSecondsMs(const std::string& str, long long nMinMs, long long nMaxMs, long long* pnMs);
// A broker's HOST:PORT, the port from 1 to 65535: empty, or what is wrong in the words of the
// tools' --broker option.
std::string ParseBroker(const std::string& strText, std::string* pstrHost, int* pnPort);
}  // namespace NetAlmTool

#endif
