// What the loader class IQorNetAlm asks of the system, in plain C++17 that any compiler takes.
// This tree answers it over the platform layer, test seams included (QorPlatformLoader.cpp);
// a Windows host built with another compiler compiles win32/LoaderCalls.cpp beside
// IQorNetAlm.cpp instead (both are in the zip's src/), which calls the system directly.
#ifndef QORNETALM_PLATFORM_QORPLATFORMLOADER_H
#define QORNETALM_PLATFORM_QORPLATFORMLOADER_H

#include <string>

namespace QorLoaderCalls {

// The library (QorNetAlm.dll; libQorNetAlm.so by its version's name where there is one), or
// null with *pstrWhy saying where it was looked for and the system's reason.
void* Open(std::string* pstrWhy);
void* Find(void* hLibrary, const char* pszName);
void Close(void* hLibrary);
// Its file's name, for messages.
std::string FileName();

}  // namespace QorLoaderCalls

#endif
