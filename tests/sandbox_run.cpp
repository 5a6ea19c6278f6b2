// Runs a program in a sandbox that refuses process_vm_readv with EPERM, as the default seccomp
// profiles of container runtimes do for unprivileged containers:
//   sandbox_run PROGRAM [ARGS...]
// Exits 1 when the filter cannot be set up or is not in force; otherwise becomes the program.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sandbox_run PROGRAM [ARGS...]\n");
        return 2;
    }
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "sandbox_run: cannot set the filter: %s\n", std::strerror(errno));
        return 1;
    }
    // The filter must be what the program meets: a copy of one byte of our own is refused.
    char byFrom = 1, byTo = 0;
    struct iovec local = {&byTo, 1}, remote = {&byFrom, 1};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != -1 || errno != EPERM) {
        std::fprintf(stderr, "sandbox_run: process_vm_readv is not refused\n");
        return 1;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "sandbox_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 1;
}
