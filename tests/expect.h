// SPDX-License-Identifier: MIT
// What korvalt is expected to write, and how a difference is shown.
#ifndef KORVALT_TESTS_EXPECT_H
#define KORVALT_TESTS_EXPECT_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child.h"

namespace korvalt_test {

extern const std::string greeting;
extern const std::string greeting_and_heading;

// Far more than a pipe or a stream buffer holds, so standard error is
// written out many times before the end.
extern const std::vector<std::string> long_listing_args;

// Standard error's listing of `args`: "1: a2: b".
std::string listing_of(const std::vector<std::string> &args);

// The largest argument Linux passes: 32 pages with its final NUL.  Every
// byte but NUL, over and over, so that a piece out of place shows.
std::string largest_argument();

// The C library's description of the error number `error`, and a line
// feed, as korvalt ends its write error's message: "Broken pipe\n" with
// glibc; other systems word some differently.
std::string described(int error);

// Shows control and non-ASCII bytes in failure messages.
std::string visible(const std::string &bytes);

// Compares bytes, and on a difference shows where they part rather than
// all of a long listing.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected);

struct FaultCase {
    const char *name;
    Child child;
    std::optional<std::string> out; // checked where standard output is captured
    std::optional<std::string> err; // likewise for standard error
    std::string ended;
};

// Runs a fault case's korvalt and checks the streams it names and how the
// run ended.
void expect_outcome(const FaultCase &c, const Child &child);

// Each case, on blocking descriptors and again on non-blocking ones: a
// fault on a non-blocking descriptor ends the run as on a blocking one.
void expect_outcomes_blocking_or_not(const std::vector<FaultCase> &cases);

} // namespace korvalt_test

#endif
