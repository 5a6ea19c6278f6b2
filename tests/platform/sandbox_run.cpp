// Runs a program in a sandbox that refuses process_vm_readv with EPERM, as the default seccomp
// profiles of container runtimes do for unprivileged containers, and with it the other calls
// the memory probes use (futex's FUTEX_WAKE_OP, rt_sigprocmask with an invalid `how`), so that
// the last way left is the one that must work:
//   sandbox_run PROGRAM [ARGS...]
// Exits 1 when the filter cannot be set up or is not in force; otherwise becomes the program.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <signal.h>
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
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigprocmask, 0, 2),
        // `how` (the low half of the first argument) above SIG_SETMASK
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, SIG_SETMASK, 4, 5),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_futex, 0, 4),
        // the operation without its private and clock flags
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, static_cast<__u32>(FUTEX_CMD_MASK)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FUTEX_WAKE_OP, 0, 1),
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
    int nWord = 0;
    if (syscall(SYS_futex, &nWord, FUTEX_WAKE_OP_PRIVATE, 0, 0, &nWord, FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0)) !=
            -1 ||
        errno != EPERM || syscall(SYS_rt_sigprocmask, -1, &local, nullptr, size_t{8}) != -1 || errno != EPERM) {
        std::fprintf(stderr, "sandbox_run: the other probe calls are not refused\n");
        return 1;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "sandbox_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 1;
}
