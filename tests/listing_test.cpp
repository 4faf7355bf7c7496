// SPDX-License-Identifier: MIT
// The listing: the greeting on standard output, the heading before any
// entry, the entries on standard error with their indices, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "expect.h"
#include "needs.h"

namespace korvalt_test {
namespace {

// Each case pairs the arguments with the exact standard error bytes: index, colon, space and the
// argument, with no separator between entries, so an argument's own line feeds, colons or invalid
// bytes pass through unchanged.
struct ListingCase {
    const char *name;
    std::vector<std::string> args;
    std::string err;
};

TEST(Listing, ListsArgumentsOnStandardError)
{
    const std::vector<ListingCase> cases = {
        {"no arguments", {}, ""},
        {"one", {"alpha"}, "1: alpha"},
        {"several", {"alpha", "beta"}, "1: alpha2: beta"},
        {"empty arguments", {"", "x", ""}, "1: 2: x3: "},
        {"blanks, line feeds, colons",
         {" lead", "two words", "line\nfeed\n", "key: value", ":"},
         "1:  lead2: two words3: line\nfeed\n4: key: value5: :"},
        {"non-ASCII and invalid UTF-8",
         {"gr\303\274\303\237e", "\377\376", "\303", "\t\r\001"},
         "1: gr\303\274\303\237e2: \377\3763: \3034: \t\r\001"},
        {"option-like",
         {"--help", "-v", "--", "-", "--version"},
         "1: --help2: -v3: --4: -5: --version"},
        {"two-digit indices",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
         "1: a2: b3: c4: d5: e6: f7: g8: h9: i10: j11: k12: l"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Child child;
        child.args = c.args;
        // The expected output never contains this name, which shows the program name is not listed
        // and numbering starts at 1 with the first real argument.
        child.argv0 = "/path/to/program-name-zero";
        const Outcome r = run_korvalt(child);
        // Standard output holds the greeting alone when there are no arguments; once any argument
        // exists, the heading follows it.
        EXPECT_EQ(visible(r.out), visible(c.args.empty() ? greeting : greeting_and_heading));
        EXPECT_EQ(visible(r.err), visible(c.err));
        EXPECT_EQ(how_it_ended(r.status), exited(0));
    }
}

TEST(Listing, ThreeDigitIndicesHaveNoPaddingOrGrouping)
{
    Child child;
    // A thousand copies of one argument take the indices through one, two, three and four digits.
    child.args.assign(1000, "x");
    const Outcome r = run_korvalt(child);
    // The first entry starts "1: ", with no leading zero or space.
    EXPECT_EQ(r.err.substr(0, 6), "1: x2:");
    EXPECT_NE(r.err.find("x9: x10: x"), std::string::npos);
    // Each digit-count boundary is searched with "x" on both sides, so any padding or separator
    // would break the match.
    EXPECT_NE(r.err.find("x99: x100: x101: x"), std::string::npos);
    const std::string tail = "x999: x1000: x";
    // This guards the substr below against output shorter than the tail, where the subtraction
    // would wrap around.
    ASSERT_GE(r.err.size(), tail.size());
    // The listing ends right after entry 1000's argument, with no grouping mark in 1000 and
    // nothing written after it.
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(how_it_ended(r.status), exited(0));
}

// Linux passes an empty program name for an empty argument vector, so this
// shows that such a start behaves like a run without arguments.
TEST(Listing, EmptyArgumentVectorPrintsOnlyTheGreeting)
{
    if (const std::string why = missing({Need::EmptyArgv}); !why.empty())
        GTEST_SKIP() << why;
    Child child;
    child.empty_argv = true;
    const Outcome r = run_korvalt(child);
    // Raw bytes are compared here, and standard error must stay empty.
    EXPECT_EQ(r.out, greeting);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(how_it_ended(r.status), exited(0));
}

TEST(Listing, HeadingPrecedesEntriesInASharedPipe)
{
    struct {
        std::vector<std::string> args;
        std::string out;
    } const cases[] = {
        {{"alpha", "beta"}, "Korvalt ...\n\nArguments:1: alpha2: beta"},
        // Fills standard error's buffer several times before the end.
        {long_listing_args, greeting_and_heading + listing_of(long_listing_args)},
    };
    // Every case runs on a blocking pipe and again on a non-blocking one, where a full pipe makes
    // writes fail or write only part, yet the bytes must still arrive complete and in order.
    for (const bool nonblocking : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.args.size()) + " arguments" +
                         (nonblocking ? ", non-blocking" : ""));
            Child child;
            child.args = c.args;
            // Both streams share one pipe, so the byte order there shows that the heading comes
            // before the first entry.
            child.err = Sink::WithStdout;
            child.nonblocking = nonblocking;
            const Outcome r = run_korvalt(child);
            EXPECT_TRUE(same_bytes(r.out, c.out));
            EXPECT_EQ(how_it_ended(r.status), exited(0));
        }
    }
}

} // namespace
} // namespace korvalt_test
