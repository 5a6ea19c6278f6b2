// Log files and the user-facing channels, once for every system: a test's sink takes a text
// before the system sees it.
#include "QorNetAlm/platform/QorPlatformShared.h"

namespace QorPlatform {

using QorTest::Call;

std::string LogFilePath(const char* pszName) {
    return pszName == nullptr ? std::string() : Native::LogFilePath(pszName);
}

Handle OpenLogFile(const char* pszName, bool bAppend) {
    if (pszName == nullptr) return nullptr;
    return Faults::Reach<Call::OpenLogFile>(pszName, bAppend);
}

bool WriteLogFile(Handle hFile, const void* pData, size_t nBytes) {
    return IsOfKind(hFile, HandleRep::Kind::LogFile) && Native::WriteLogFile(hFile, pData, nBytes);
}

void CloseLogFile(Handle hFile) {
    if (IsOfKind(hFile, HandleRep::Kind::LogFile)) Native::CloseHandle(hFile);
}

void ShowMessageBox(const char* pszText, const char* pszCaption) {
    if (QorTest::TextSink pfnSink = Seams::MessageBoxSink()) {
        pfnSink(pszText, pszCaption);
        return;
    }
    Native::ShowMessageBox(pszText, pszCaption);
}

void WriteDebugOutput(const char* pszText) {
    if (QorTest::TextSink pfnSink = Seams::DebugOutputSink()) {
        pfnSink(pszText, "");
        return;
    }
    Native::WriteDebugOutput(pszText);
}

}  // namespace QorPlatform
