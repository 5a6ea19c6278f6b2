// printf-style formatting into a new string, as the log texts are built.
#ifndef QORNETALM_QORFORMAT_H
#define QORNETALM_QORFORMAT_H

#include <string>

// Throws std::bad_alloc when memory runs out; owners turn that into their failure result.
std::string QorFormat(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

#endif
