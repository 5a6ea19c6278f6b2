// A folder of the test's own, removed with what is in it.
#ifndef QORNETALM_TESTS_BRIDGE_TESTFOLDER_H
#define QORNETALM_TESTS_BRIDGE_TESTFOLDER_H

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace QorBridgeTest {

class TestFolder {
public:
    // Under the system's folder for temporary files; empty Path() when none could be made.
    explicit TestFolder(const char* pszTag) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               std::random_device{}());
        for (int i = 0; i < 100; ++i) {
            const std::filesystem::path path = base / (std::string(pszTag) + "." + std::to_string(random() % 1000000000));
            if (std::filesystem::create_directory(path, ec)) {
                m_strPath = path.generic_string();
                return;
            }
        }
    }
    ~TestFolder() {
        std::error_code ec;
        if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

}  // namespace QorBridgeTest

#endif
