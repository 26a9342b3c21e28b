#include "engine/PadDelay.h"

#include <gtest/gtest.h>

namespace
{
// Runs blocks of a stream with one impulse through the delay line; returns the delayed stream.
std::vector<float> runStream (int delay, int blockSize, int ringLength, int impulseAt, int total)
{
    juce::AudioBuffer<float> render (2, blockSize * 2), delayed (2, blockSize * 2), ring (2, ringLength);
    ring.clear();
    int writePosition = 0;
    std::vector<float> out;
    for (int done = 0; done < total; done += blockSize)
    {
        render.clear();
        if (impulseAt >= done && impulseAt < done + blockSize)
        {
            render.setSample (0, impulseAt - done, 1.0f);
            render.setSample (1, impulseAt - done, -0.5f);
        }
        processPadDelayLine (render, ring, writePosition, delay, delayed, blockSize);
        for (int k = 0; k < blockSize; ++k)
        {
            EXPECT_EQ (delayed.getSample (1, k), -0.5f * delayed.getSample (0, k));
            out.push_back (delayed.getSample (0, k));
        }
    }
    return out;
}

int findImpulse (const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return (int) i;
    return -1;
}
} // namespace

TEST (PadDelay, DelaysTheRenderByTheRoundTrip)
{
    struct Case
    {
        int delay, blockSize, impulseAt, expectedAt;
    };
    for (auto c : { Case { 480, 256, 100, 580 }, Case { 0, 256, 100, 100 }, Case { 480, 64, 1000, 1480 },
                    Case { 47999, 512, 10, 48009 }, Case { 60000, 512, 10, 48009 } }) // clamped to ring length - 1
    {
        SCOPED_TRACE (c.delay);
        const auto out = runStream (c.delay, c.blockSize, 48000, c.impulseAt, 48000 * 2);
        EXPECT_EQ (findImpulse (out), c.expectedAt);
    }
}

TEST (PadDelay, ABlockLongerThanTheBuffersGivesRecordingsNoPadSound)
{
    juce::AudioBuffer<float> render (2, 64), delayed (2, 64), ring (2, 1000);
    render.clear();
    render.setSample (0, 0, 1.0f);
    ring.clear();
    delayed.clear();
    delayed.setSample (0, 3, 0.7f); // stale content
    int writePosition = 5;
    processPadDelayLine (render, ring, writePosition, 0, delayed, 128);
    EXPECT_EQ (delayed.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (writePosition, 5);

    // An empty ring does the same.
    juce::AudioBuffer<float> noRing;
    delayed.setSample (0, 3, 0.7f);
    processPadDelayLine (render, noRing, writePosition, 0, delayed, 64);
    EXPECT_EQ (delayed.getMagnitude (0, 64), 0.0f);
}
