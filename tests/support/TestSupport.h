// Small helpers shared by the test executables.
#ifndef QORNETALM_TESTS_TESTSUPPORT_H
#define QORNETALM_TESTS_TESTSUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace QorTestSupport {

// A name no other test process uses: prefix, a random part and a counter.
std::string UniqueName(const std::string& strPrefix);

// The whole file, or an empty vector when it cannot be read; *pbExists says which.
std::vector<unsigned char> ReadFileBytes(const std::string& strPath, bool* pbExists = nullptr);
bool FileExists(const std::string& strPath);
void RemoveFile(const std::string& strPath);

// Bytes of a value, for comparing byte images.
template <typename T>
std::vector<unsigned char> BytesOf(const T& value) {
    std::vector<unsigned char> v(sizeof(T));
    std::memcpy(v.data(), &value, sizeof(T));
    return v;
}

}  // namespace QorTestSupport

#endif
