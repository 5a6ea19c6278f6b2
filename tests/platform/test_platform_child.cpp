// The other process of the cross-process platform tests. It takes hold of named objects or a
// log file, says so by creating a ready file, and then waits to be killed (at most a minute).
//   platform_child hold-objects <name> <ready file>   creates <name>_MEM (writes "child" and, at
//                                                     byte 8, its handle's holder mark) and <name>_EVT
//   platform_child open-section <name> <ready file>   opens <name>_MEM and holds it
//   platform_child hold-log <log file> <ready file>   opens the log through CZikDebugFile, writes one line
#include <cstdio>
#include <cstring>
#include <string>

#include "QorNetAlm/ZikDebugFile.h"
#include "QorNetAlm/platform/QorPlatform.h"

namespace {

bool SayReady(const char* pszReady) {
    FILE* f = std::fopen(pszReady, "wb");
    if (f == nullptr) return false;
    std::fputs("ready", f);
    return std::fclose(f) == 0;
}

int WaitToBeKilled() {
    for (int i = 0; i < 600; ++i) QorPlatform::Sleep(100);
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string strCommand = argv[1];
    const std::string strName = argv[2];
    if (strCommand == "hold-objects") {
        QorPlatform::Handle hSection = QorPlatform::CreateSection((strName + "_MEM").c_str(), 4096);
        void* pView = hSection != nullptr ? QorPlatform::MapSection(hSection, nullptr) : nullptr;
        QorPlatform::Handle hEvent = QorPlatform::CreatePresenceEvent((strName + "_EVT").c_str());
        if (pView == nullptr || hEvent == nullptr) return 1;
        std::memcpy(pView, "child", 6);
        const int32_t lMark = QorPlatform::SectionHolderMark(hSection);
        std::memcpy(static_cast<char*>(pView) + 8, &lMark, sizeof lMark);
    } else if (strCommand == "open-section") {
        QorPlatform::Handle hSection = QorPlatform::OpenSection((strName + "_MEM").c_str());
        if (hSection == nullptr) return 1;
    } else if (strCommand == "hold-log") {
        static CZikDebugFile log;  // stays open until the process dies
        log.Enable(TRUE);
        if (!log.Create(strName) || !log.WriteLine("child")) return 1;
    } else {
        return 2;
    }
    if (!SayReady(argv[3])) return 1;
    return WaitToBeKilled();
}
