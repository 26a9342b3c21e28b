// The texts and numbers behind the dialogs, the news badge and the saved latency.
#include "main/DialogRules.h"

#include <gtest/gtest.h>

#include <limits>

TEST (DialogRules, NewsItemAndSeenIds)
{
    EXPECT_EQ (dialogRules::newsMenuText (0), "News...");
    EXPECT_EQ (dialogRules::newsMenuText (-1), "News...");
    EXPECT_EQ (dialogRules::newsMenuText (2), "News (2 new)...");
    EXPECT_EQ (dialogRules::newsMenuText (12), "News (12 new)...");

    // A value edited by hand may hold blank or Windows-style lines; none of them is an id.
    EXPECT_EQ (dialogRules::parseSeenIds ("a\n\nb\r\nc"), juce::StringArray ({"a", "b", "c"}));
    EXPECT_TRUE (dialogRules::parseSeenIds ({}).isEmpty());

    const std::vector<tambo::Announcement> list{{"x", "t", "m", {}}, {"y", "t", "m", {}}};
    EXPECT_EQ (dialogRules::seenIdsText (list), "x\ny");
    EXPECT_EQ (dialogRules::parseSeenIds (dialogRules::seenIdsText (list)), juce::StringArray ({"x", "y"}));
}

TEST (DialogRules, SavedLatencyInSamples)
{
    struct Row
    {
        double ms, rate;
        int samples;
    };
    const Row rows[] = {
        {10.4, 48000.0, 499}, // 499.2
        {10.4, 44100.0, 459}, // 458.64
        {2.5, 1000.0, 3},     // halves go away from zero
        {10.0, 48000.0, 480},
        {0.01, 48000.0, 0}, // 0.48 rounds to no latency
        {0.0, 48000.0, 0},
        {-3.0, 48000.0, 0},
        {10.0, 0.0, 0},
        {10.0, -48000.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 48000.0, 0},
        {std::numeric_limits<double>::infinity(), 48000.0, 0},
        {1.0e300, 48000.0, 0}, // beyond an int: a damaged file, not a latency
    };

    for (const auto& r : rows)
        EXPECT_EQ (dialogRules::latencySamplesFromMs (r.ms, r.rate), r.samples) << r.ms << " ms at " << r.rate;

    EXPECT_EQ (dialogRules::measuredLatencyText (10.0, 480), "Measured latency: 10.0 ms (480 samples)");
    EXPECT_EQ (dialogRules::measuredLatencyText (5.3333, 256), "Measured latency: 5.3 ms (256 samples)");
}
