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
    const Row rows[] = {
        {"--screenshot --list", true},
        {"  --out-dir\tshots\n--screenshot", true},
        {"--Screenshot", false},
        {"\"--screenshot\"", false},
        {"--screenshots", false},
        {"", false},
    };

    for (const auto& r : rows)
        EXPECT_EQ (isScreenshotMode (tokenise (r.line)), r.screenshot) << r.line;

    EXPECT_EQ (tokenise ("--out-dir \"my shots\" --list").joinIntoString ("|"), "--out-dir|\"my shots\"|--list");
}
