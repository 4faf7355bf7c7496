// SPDX-License-Identifier: MIT
#include "seccomp.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "descriptors.h"

namespace korvalt_test {

namespace {

// The audit architecture of the system calls that this program, and so
// korvalt, makes; 0 where the tests know none.
#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_S390X;
#elif defined(__arm__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_I386;
#else
constexpr std::uint32_t audit_arch = 0;
#endif

sock_filter statement(std::uint16_t code, std::uint32_t k)
{
    return {code, 0, 0, k};
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return {code, if_true, if_false, k};
}

// The offset in seccomp_data of the low or high 32 bits of an argument.
// In 32-bit unsigned arithmetic throughout, which is size_t's width on
// 32-bit systems and narrower than it on 64-bit ones.
std::uint32_t argument_word(std::uint32_t argument, bool high)
{
    constexpr std::uint32_t arguments = offsetof(seccomp_data, args);
    constexpr std::uint32_t argument_size = sizeof(std::uint64_t);
    const bool little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    return arguments + argument * argument_size + (high == little_endian ? 4U : 0U);
}

// A classic BPF program that makes the kernel refuse the writes that
// `refusal` names, and lets every other call through.
std::vector<sock_filter> refusal_filter(const Refusal &refusal)
{
    constexpr std::uint16_t load = BPF_LD | BPF_W | BPF_ABS;
    constexpr std::uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
    const sock_filter allow = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_filter refuse =
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(refusal.error) &
                                                        SECCOMP_RET_DATA));
    std::vector<sock_filter> program = {
        statement(load, offsetof(seccomp_data, arch)),
        jump(equal, audit_arch, 1, 0),
        allow,
        statement(load, offsetof(seccomp_data, nr)),
        jump(equal, static_cast<std::uint32_t>(SYS_write), 1, 0),
        allow,
        statement(load, argument_word(0, false)),
        jump(equal, static_cast<std::uint32_t>(refusal.fd), 1, 0),
        allow,
    };
    if (refusal.larger_than) {
        program.insert(program.end(),
                       {
                           statement(load, argument_word(2, true)),
                           jump(equal, 0, 1, 0),
                           refuse,
                           statement(load, argument_word(2, false)),
                           jump(BPF_JMP | BPF_JGT | BPF_K, *refusal.larger_than, 0, 1),
                           refuse,
                           allow,
                       });
    } else {
        program.push_back(refuse);
    }
    return program;
}

} // namespace

struct RefusalFilter::Program {
    std::vector<sock_filter> filter;
    sock_fprog whole;
};

RefusalFilter::RefusalFilter(const Refusal &refusal) : program_(std::make_unique<Program>())
{
    program_->filter = refusal_filter(refusal);
    program_->whole = {static_cast<unsigned short>(program_->filter.size()),
                       program_->filter.data()};
}

RefusalFilter::~RefusalFilter() = default;

int RefusalFilter::install() const
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program_->whole) != 0)
        return errno;
    return 0;
}

// qemu-user, for one, refuses its guest's filters.  Tried once, in a child
// that refuses writes to a descriptor that is not open.
std::optional<std::string> seccomp_missing()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (audit_arch == 0)
            return "seccomp filters: the tests know no audit architecture for this machine";
        const int unused = 1000;
        const RefusalFilter filter({unused, EMSGSIZE, {}});
        const pid_t pid = fork();
        if (pid < 0)
            fail_system("fork");
        if (pid == 0) {
            const int error = filter.install();
            if (error != 0)
                _exit(error & 0x7f);
            _exit(write(unused, "x", 1) < 0 && errno == EMSGSIZE ? 0 : 0xff);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                fail_system("waitpid");
        }
        if (status == 0)
            return std::nullopt;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0xff)
            return std::string("seccomp filters cannot be set here (") +
                   std::strerror(WEXITSTATUS(status)) + ")";
        return "seccomp filters are set here but do not refuse calls";
    }();
    return why;
}

} // namespace korvalt_test
