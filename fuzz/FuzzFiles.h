// Files for the loaders' fuzz targets: a folder of this process's own, and whole files in it.
// The folder is made under $TMPDIR, else under /dev/shm (a memory file system, where the
// loaders' flushes cost nothing), else in the system's temporary folder, and removed at exit;
// one left behind is a crashed run's.
#ifndef QORNETALM_FUZZ_FUZZFILES_H
#define QORNETALM_FUZZ_FUZZFILES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "fuzz/FuzzRequire.h"

namespace FuzzFiles {

inline const std::string& Folder() {
    static const std::string s_strFolder = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path base;
        if (const char* psz = std::getenv("TMPDIR"); psz != nullptr && *psz != '\0') {
            base = psz;
        } else if (fs::is_directory("/dev/shm", ec)) {
            base = "/dev/shm";
        } else {
            base = fs::temp_directory_path();
        }
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            const fs::path dir = base / ("qna-fuzz-" + std::to_string(rd()));
            if (fs::create_directory(dir, ec)) {
                static std::string s_strMade;
                s_strMade = dir.string();
                std::atexit([] {
                    std::error_code ecIgnored;
                    std::filesystem::remove_all(s_strMade, ecIgnored);
                });
                return dir.string();
            }
        }
        std::abort();  // no folder of our own to write in
    }();
    return s_strFolder;
}

inline std::string Path(const char* pszName) { return Folder() + "/" + pszName; }

inline void Put(const std::string& strPath, const void* p, size_t n) {
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    FUZZ_REQUIRE(f != nullptr);
    FUZZ_REQUIRE(n == 0 || std::fwrite(p, 1, n, f) == n);
    FUZZ_REQUIRE(std::fclose(f) == 0);
}

// The file's bytes; false when there is none.
inline bool Get(const std::string& strPath, std::string* pContent) {
    std::FILE* f = std::fopen(strPath.c_str(), "rb");
    if (f == nullptr) return false;
    pContent->clear();
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) pContent->append(buf, n);
    std::fclose(f);
    return true;
}

inline void Remove(const std::string& strPath) { std::remove(strPath.c_str()); }

}  // namespace FuzzFiles

#endif
