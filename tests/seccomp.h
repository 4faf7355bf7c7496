// SPDX-License-Identifier: MIT
// Writes that the kernel refuses, by a seccomp filter that the child sets
// before it starts korvalt.  Linux-only (seccomp_linux.cpp).
#ifndef KORVALT_TESTS_SECCOMP_H
#define KORVALT_TESTS_SECCOMP_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvalt_test {

// `write` on descriptor `fd` fails with `error`, where its size is larger
// than `larger_than`, or always where that is not given.
struct Refusal {
    int fd;
    int error;
    std::optional<std::uint32_t> larger_than;
};

// A refusal's filter, made before fork, so that the child only installs it.
class RefusalFilter {
  public:
    explicit RefusalFilter(const Refusal &refusal);
    RefusalFilter(const RefusalFilter &) = delete;
    RefusalFilter &operator=(const RefusalFilter &) = delete;
    ~RefusalFilter();

    // Sets the filter on this process and all it starts; only
    // async-signal-safe calls, so that a child may call it between fork and
    // execve.  Returns 0, or the error that refused it.
    int install() const;

  private:
    struct Program;
    std::unique_ptr<Program> program_;
};

// Why a child cannot refuse writes by a seccomp filter here, or nothing.
std::optional<std::string> seccomp_missing();

} // namespace korvalt_test

#endif
