#include "engine/Tempo.h"

#include <gtest/gtest.h>

TEST (Tempo, RoundBeatsRoundsHalvesAwayFromZero)
{
    EXPECT_EQ (roundBeats (4.5), 5);
    EXPECT_EQ (roundBeats (2.5), 3); // not to even
    EXPECT_EQ (roundBeats (-2.5), -3);
    EXPECT_EQ (roundBeats (4.49), 4);
    EXPECT_EQ (roundBeats (3.0e9), 0);
    EXPECT_EQ (roundBeats (std::nan ("")), 0);
}

TEST (Tempo, BeatsForLength)
{
    EXPECT_EQ (beatsForLength (0, 12000.0), 0);
    EXPECT_EQ (beatsForLength (48000, 0.0), 0);
    EXPECT_EQ (beatsForLength (96000, 12000.0), 8);
    EXPECT_EQ (beatsForLength (18000, 12000.0), 2); // 1.5 beats round up
    EXPECT_EQ (beatsForLength (100, 12000.0), 1);   // shorter than half a beat still one beat
}

TEST (Tempo, CountdownToNextBar)
{
    struct Case
    {
        int samples;
        double spb;
        int bpb;
        double rate;
        int count, unit;
    };
    const Case cases[] {
        { 30000, 12000.0, 4, 48000.0, 3, BarCountdown::beats },
        { 100000, 12000.0, 4, 48000.0, 3, BarCountdown::bars }, // 9 beats
        { 48000, 12000.0, 4, 48000.0, 4, BarCountdown::beats }, // exactly one bar of beats
        { 30000, 0.0, 0, 48000.0, 1, BarCountdown::seconds },   // no tags
        { 100000, 0.0, 4, 48000.0, 3, BarCountdown::seconds },
        { 0, 12000.0, 4, 48000.0, 0, BarCountdown::seconds },   // on the boundary
        { -1, 12000.0, 4, 48000.0, 0, BarCountdown::seconds },  // no bar
        { 30000, 0.0, 0, 0.0, 0, BarCountdown::seconds },       // nothing known
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.samples);
        const auto r = countdownToNextBar (c.samples, c.spb, c.bpb, c.rate);
        EXPECT_EQ (r.count, c.count);
        EXPECT_EQ (r.unit, c.unit);
    }
}
