// The library's fixed names live in /dev/shm, where a real-time host of the machine's own may be
// up. Each test process takes a /dev/shm of its own before main when it may (root: a mount
// namespace of its own, shared with the children it starts); otherwise a host found up is
// refused at once with a word, rather than failing tests that would meet its objects.
#include "QorNetAlm/NetAlmNames.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kTaken[] = "QNA_TEST_PRIVATE_SHM";

bool TakePrivateShm(std::string* pstrWhy) {
    if (geteuid() != 0) {
        *pstrWhy = "not root";
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *pstrWhy = std::strerror(errno);
        return false;
    }
    return true;
}

const bool g_bPrivateShm = [] {
    if (std::getenv(kTaken) != nullptr) return true;  // a child of a test: its parent's /dev/shm
    std::string strWhy;
    if (TakePrivateShm(&strWhy)) {
        setenv(kTaken, "1", 1);
        return true;
    }
    const std::string strSection = std::string("/dev/shm/") + kNetAlmSection;
    if (access(strSection.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "these tests use the names %s and %s, and %s exists: a real-time host is up on this "
                             "machine (or left its objects). Run the tests as root (each then takes a /dev/shm of its "
                             "own; here: %s), or where no host runs\n",
                     kNetAlmSection, kNetAlmEvent, strSection.c_str(), strWhy.c_str());
        std::_Exit(1);
    }
    return false;
}();

}  // namespace
