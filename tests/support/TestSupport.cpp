/*
 * Makes names that differ between processes and calls, and reads, probes and removes files through
 * the standard library.
 */
#include "support/TestSupport.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace QorTestSupport {

std::string UniqueName(const std::string& strPrefix) {
    // Drawn once per process; the counter tells its names apart, as in X_5_0 and then X_5_1.
    static const uint32_t uRandom = [] {
        std::random_device rd;
        return static_cast<uint32_t>(rd());
    }();
    static std::atomic<uint32_t> uCounter{0};
    return strPrefix + "_" + std::to_string(uRandom) + "_" + std::to_string(uCounter++);
}

std::vector<unsigned char> ReadFileBytes(const std::string& strPath, bool* pbExists) {
    std::ifstream in(strPath, std::ios::binary);
    // Set before the early return, so an empty file gives true and an unopened one false.
    if (pbExists != nullptr) *pbExists = static_cast<bool>(in);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return static_cast<bool>(in);
}

void RemoveFile(const std::string& strPath) { std::remove(strPath.c_str()); }

}  // namespace QorTestSupport
