/*
 * Checks the command-line helpers end to end. Each raw line is split by tokeniseCommandLine, and
 * the token list then goes to isScreenshotMode, getOptionValue or getOptionValues, so every case
 * tests tokenising and lookup together.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

TEST (CommandLine, OnlyTheExactUnquotedOptionSelectsScreenshotMode)
{
    using namespace tambo::commandLine;

    struct Row
    {
        const char* line;
        bool screenshot;
    };
    // Matching is exact and case-sensitive: "--Screenshot", "--screenshots" and a quoted
    // "--screenshot" do not count, and the empty line selects nothing.
    const Row rows[] = {
        {"--screenshot --list", true},
        {"  --out-dir\tshots\n--screenshot", true},
        {"--Screenshot", false},
        {"\"--screenshot\"", false},
        {"--screenshots", false},
        {"", false},
    };

    for (const auto& r : rows)
        EXPECT_EQ (isScreenshotMode (tokeniseCommandLine (r.line)), r.screenshot) << r.line;

    // Tokens keep their quotes; only the option lookups below strip them.
    EXPECT_EQ (tokeniseCommandLine ("--out-dir \"my shots\" --list").joinIntoString ("|"), "--out-dir|\"my shots\"|--list");
}

TEST (CommandLine, OptionValuesAreTheNextTokensWithoutTheirQuotes)
{
    using namespace tambo::commandLine;

    struct Row
    {
        const char* line;
        const char* firstOutDir; // "<default>" when the option has no value
        const char* presets;     // every value of "--preset", joined with "|"
    };
    // The first "--out-dir" wins. An option with no next token gives the default, or adds nothing
    // to the list. Quotes are removed anywhere in a value, so a"b c"d is one value, "ab cd".
    const Row rows[] = {
        {"--screenshot --out-dir shots --preset a --preset b", "shots", "a|b"},
        {"--out-dir \"My Shots\" --out-dir other", "My Shots", ""},
        {"--out-dir", "<default>", ""},
        {"--preset a --preset", "<default>", "a"},
        {"--OUT-DIR shots \"--out-dir\" quoted", "<default>", ""},
        {"--out-dir a\"b c\"d --preset \"x y\"", "ab cd", "x y"},
    };

    for (const auto& r : rows)
    {
        const auto tokens = tokeniseCommandLine (r.line);
        EXPECT_EQ (getOptionValue (tokens, "--out-dir", "<default>"), r.firstOutDir) << r.line;
        EXPECT_EQ (getOptionValues (tokens, "--preset").joinIntoString ("|"), r.presets) << r.line;
    }
}
