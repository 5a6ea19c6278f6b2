/*
 * Formats in two passes: results of up to 255 characters come from a stack buffer, longer ones are
 * formatted again into a string of the measured length.
 */
#include "QorNetAlm/QorFormat.h"

#include <cstdarg>
#include <cstdio>

std::string QorFormat(const char* pszFormat, ...) {
    char szSmall[256];
    va_list args;
    va_start(args, pszFormat);
    int n = std::vsnprintf(szSmall, sizeof szSmall, pszFormat, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof szSmall) return std::string(szSmall, static_cast<size_t>(n));
    std::string str(static_cast<size_t>(n), '\0');
    // The first pass used up args, so the list must be started again.
    va_start(args, pszFormat);
    std::vsnprintf(str.data(), str.size() + 1, pszFormat, args);
    va_end(args);
    return str;
}
