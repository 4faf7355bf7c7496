// SPDX-License-Identifier: MIT
#include "expect.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace korvalt_test {

// Expected standard output: the greeting alone where korvalt gets no arguments, with the heading
// after it otherwise; the heading ends with no line feed.
const std::string greeting = "Korvalt ...\n";
const std::string greeting_and_heading = "Korvalt ...\n\nArguments:";
// Each entry is 10 bytes plus its index's digits, so the listing comes to 138894 bytes.
const std::vector<std::string> long_listing_args(10000, "argument");

std::string listing_of(const std::vector<std::string> &args)
{
    std::string listing;
    for (std::size_t i = 0; i < args.size(); ++i)
        listing += std::to_string(i + 1) + ": " + args[i];
    return listing;
}

std::string described(int error)
{
    return std::string(std::strerror(error)) + "\n";
}

std::string largest_argument()
{
    // 131071 is 32 × 4096 less the byte that the NUL takes.
    std::string argument(131071, '\0');
    for (std::size_t k = 0; k < argument.size(); ++k)
        argument[k] = static_cast<char>(1 + k % 255);
    return argument;
}

std::string visible(const std::string &bytes)
{
    std::ostringstream shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            shown << "\\n";
        else if (byte < 0x20 || byte >= 0x7f)
            shown << "\\x" << std::hex << static_cast<int>(byte) << std::dec;
        else
            shown << c;
    }
    return shown.str();
}

::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const std::size_t shared = std::min(actual.size(), expected.size());
    std::size_t at = 0;
    while (at < shared && actual[at] == expected[at])
        ++at;
    // The shown window starts up to 20 bytes before the parting byte: at = 100 shows bytes 80 to
    // 139; from never passes either string's size, since at stays within the shorter.
    const std::size_t from = at < 20 ? 0 : at - 20;
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected, parting at byte " << at << ":\n  got      \""
           << visible(actual.substr(from, 60)) << "\"\n  expected \""
           << visible(expected.substr(from, 60)) << "\"";
}

void expect_outcome(const FaultCase &c, const Child &child)
{
    const Outcome r = run_korvalt(child);
    // An empty expectation leaves that stream unchecked.
    if (c.out) {
        EXPECT_TRUE(same_bytes(r.out, *c.out));
    }
    if (c.err) {
        EXPECT_TRUE(same_bytes(r.err, *c.err));
    }
    EXPECT_EQ(how_it_ended(r.status), c.ended);
}

void expect_outcomes_blocking_or_not(const std::vector<FaultCase> &cases)
{
    for (const bool nonblocking : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nonblocking ? ", non-blocking" : ""));
            // A copy, since the cases are const and both passes use them.
            Child child = c.child;
            child.nonblocking = nonblocking;
            expect_outcome(c, child);
        }
    }
}

} // namespace korvalt_test
