// What the bridge says: every line goes through here, to standard output (Out) or standard
// error (Err), formatted as printf formats. A call writes through at once; the lines of the two
// streams and of several threads do not interleave.
#ifndef QORNETALM_ACKPUMP_LINES_H
#define QORNETALM_ACKPUMP_LINES_H

#include <string>

namespace QorBridge {

void Out(const char* pszFormat, ...) __attribute__((format(gnu_printf, 1, 2)));
void Err(const char* pszFormat, ...) __attribute__((format(gnu_printf, 1, 2)));

// From here on every line starts with the UTC time (2026-01-31T23:59:59.123Z) and leaves the
// process whole, when its newline is written.
void StampOutputLines();

// From here on the lines of both go to the end of the file strPath instead (made when missing),
// for a process without a console. false with the reason in *pstrWhy; the lines stay where
// they went.
bool SendLinesToFile(const std::string& strPath, std::string* pstrWhy);

}  // namespace QorBridge

#endif
