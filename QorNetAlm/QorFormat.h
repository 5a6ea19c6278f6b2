// printf-style formatting into a new string, as the log texts are built, and the one way a
// diagnostic line is written.
#ifndef QORNETALM_QORFORMAT_H
#define QORNETALM_QORFORMAT_H

#include <string>
#include <utility>

// Throws std::bad_alloc when memory runs out; owners turn that into their failure result.
std::string QorFormat(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Runs write(), which builds one diagnostic line and writes it. A line that cannot be built
// (memory ran out) is dropped: diagnostics never change what an operation does or returns.
template <typename Write>
void QorLogLine(Write&& write) noexcept {
    try {
        std::forward<Write>(write)();
    } catch (...) {
    }
}

#endif
