// A track's audio on its own: what is heard and read while a discarded take waits to be zeroed
// and while committed overdub passes wait to be folded into the loop, and the fold itself.

#include "engine/TrackAudio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    constexpr int capacity = 1000;

    struct AudioRig
    {
        explicit AudioRig (int samples = capacity)
        {
            auto storage = TrackAudio::Storage::makeSilent (2, samples);
            audio.swapStorage (storage);
        }

        void record (int begin, int count, float value)
        {
            std::vector<float> in ((size_t) count, value);
            const float* input[2] = { in.data(), in.data() };
            const float* pad[2] = { nullptr, nullptr };
            audio.writeRecording (begin, count, input, pad, 0);
        }

        // One block of `count` samples from `position`, overdubbing `value` when asked; returns
        // what the first output heard.
        std::vector<float> play (int length, int position, int count, bool undone, bool overdub = false, float value = 0.0f)
        {
            std::vector<float> out ((size_t) count, 0.0f), in ((size_t) count, value);
            float* outputs[1] = { out.data() };
            TrackAudio::PlayBlock block;
            block.length = length;
            block.position = position;
            block.numSamples = count;
            block.undone = undone;
            block.outputs = outputs;
            block.numOutputs = 1;
            block.overdub = overdub;
            block.input[0] = block.input[1] = in.data();
            bool overdubbed = false;
            audio.play (block, overdubbed);
            return out;
        }

        std::vector<float> heard (int count, bool undone)
        {
            juce::AudioBuffer<float> dest (2, count);
            dest.clear();
            audio.readHeard (0, count, 2, undone, dest);
            return { dest.getReadPointer (1), dest.getReadPointer (1) + count };
        }

        void finishDeferredWork (int length)
        {
            while (audio.hasDeferredWork())
                audio.doDeferredWork (37, length);
        }

        TrackAudio audio;
    };
}

TEST (TrackAudio, ADiscardedTakeIsSilenceBeforeItIsZeroedAndANewTakeWritesOverIt)
{
    AudioRig rig;
    rig.record (0, 800, 0.5f);
    rig.audio.discardTake (800);

    EXPECT_TRUE (rig.audio.hasStaleSamples());
    EXPECT_EQ (rig.heard (capacity, false), std::vector<float> (capacity, 0.0f));

    // A new take over what is not zeroed yet: its own samples, silence beyond them.
    rig.record (0, 100, 0.25f);
    auto expected = std::vector<float> (capacity, 0.0f);
    std::fill (expected.begin(), expected.begin() + 100, 0.25f);
    EXPECT_EQ (rig.heard (capacity, false), expected);

    rig.finishDeferredWork (0);
    EXPECT_EQ (rig.heard (capacity, false), expected);
    EXPECT_EQ (rig.audio.getLoopSample (0, 500), 0.0f) << "zeroed in the end";

    // Closing longer than what was written leaves no stale sample inside the loop it plays.
    rig.record (0, 800, 0.5f);
    rig.audio.discardTake (800);
    rig.record (0, 10, 0.75f);
    rig.audio.closeTake (400);
    const auto played = rig.play (400, 0, 400, false);
    EXPECT_EQ (played[5], 0.75f);
    EXPECT_EQ (std::vector<float> (played.begin() + 10, played.end()), std::vector<float> (390, 0.0f));
}

TEST (TrackAudio, ALayerThatCameWithTheLoopOrWasWrittenWhenSettledIsHeard)
{
    // A playing loop's layer is read only where a pass may have written it: these are the ways
    // a layer gets sound without an overdub.
    const int length = 600;

    for (const bool settled : { false, true })
    {
        AudioRig rig;
        juce::AudioBuffer<float> loop (2, length), layer (2, length);
        loop.clear();
        layer.clear();

        for (int c = 0; c < 2; ++c)
        {
            juce::FloatVectorOperations::fill (loop.getWritePointer (c), 0.25f, length);
            juce::FloatVectorOperations::fill (layer.getWritePointer (c, 0), 0.5f, 300);
        }

        auto storage = TrackAudio::Storage::makeSilent (2, capacity);
        storage.copyIntoLoop (loop, length);

        if (settled)
        {
            rig.audio.swapStorage (storage);
            rig.audio.setLoaded (length, 0);
            rig.audio.settle (length);

            for (int c = 0; c < 2; ++c)
                for (int x = 0; x < 300; ++x)
                    rig.audio.setLayerSample (c, x, 0.5f);
        }
        else
        {
            storage.copyIntoLayer (layer, 300);
            rig.audio.swapStorage (storage);
            rig.audio.setLoaded (length, 300);
        }

        auto expected = std::vector<float> ((size_t) length, 0.25f);
        std::fill (expected.begin(), expected.begin() + 300, 0.75f);
        std::vector<float> played;

        for (int position = 0; position < length; position += 64)
        {
            const auto block = rig.play (length, position, std::min (64, length - position), false);
            played.insert (played.end(), block.begin(), block.end());
        }

        EXPECT_EQ (played, expected) << (settled ? "settled" : "loaded");
        EXPECT_EQ (rig.play (length, 250, 100, true), std::vector<float> (100, 0.25f)) << "undone";
    }
}

TEST (TrackAudio, CommittedPassesAreHeardAsTheLoopUntilFoldedAndUndonePassesAreDropped)
{
    const int length = 200;
    AudioRig rig;
    rig.record (0, length, 0.1f);
    rig.audio.closeTake (length);

    rig.play (length, 0, length, false, true, 0.2f);   // pass 0
    rig.audio.commitPass (false, length);
    rig.play (length, 0, length, false, true, 0.05f);  // pass 1, undone when committed
    rig.audio.commitPass (true, length);
    rig.play (length, 50, 50, false, true, 0.3f);      // pass 2 over part of the loop, current

    auto expectedAt = [] (int x, bool currentUndone)
    {
        return 0.1f + 0.2f + (x >= 50 && x < 100 && ! currentUndone ? 0.3f : 0.0f);
    };

    for (bool undone : { false, true })
    {
        const auto before = rig.heard (length, undone);
        const auto played = rig.play (length, 0, length, undone);

        for (int x = 0; x < length; ++x)
        {
            ASSERT_FLOAT_EQ (before[(size_t) x], expectedAt (x, undone)) << x;
            ASSERT_FLOAT_EQ (played[(size_t) x], before[(size_t) x]) << x;
        }
    }

    rig.finishDeferredWork (length);
    EXPECT_FALSE (rig.audio.hasPendingPasses());
    EXPECT_FLOAT_EQ (rig.audio.getLoopSample (0, 10), 0.1f + 0.2f);
    EXPECT_FLOAT_EQ (rig.audio.getLayerSample (0, 10), 0.0f);
    EXPECT_FLOAT_EQ (rig.audio.getLayerSample (0, 60), 0.3f) << "the current pass stays in the layer";
    EXPECT_EQ (rig.heard (length, false)[60], expectedAt (60, false));
}

TEST (TrackAudio, PassNumbersNeverMeanTwoPassesWhenTheFoldNeverCatchesUp)
{
    // 300 passes over the whole loop, each committed at once with no deferred work in between:
    // pass numbers (mod 256) run out, and each loop sample must still receive every pass once.
    const int length = 64;
    AudioRig rig;
    rig.audio.closeTake (length);
    double expected = 0.0;

    for (int pass = 0; pass < 300; ++pass)
    {
        const float value = (float) ((pass % 7) + 1) * 0.001f;
        const bool undone = pass % 5 == 0;
        rig.play (length, 0, length, false, true, value);
        rig.audio.commitPass (undone, length);
        expected += undone ? 0.0 : value;
    }

    const auto heard = rig.heard (length, false);
    rig.finishDeferredWork (length);

    for (int x = 0; x < length; ++x)
    {
        ASSERT_NEAR (heard[(size_t) x], expected, 1e-4) << x;
        ASSERT_NEAR (rig.audio.getLoopSample (1, x), expected, 1e-4) << x;
    }
}

TEST (TrackAudio, RunsAcrossAChunkEdgeKeepEverySampleInItsPlace)
{
    // Every kind of run (recording, playing in vector runs and sample by sample, an overdub
    // write, the fold of a pass, a dropped pass, the zeroing of a discarded take, reading out)
    // starting just before, at and just after the edge between two chunks.
    constexpr int edge = TrackAudio::chunkFrames;
    constexpr int length = 2 * edge + 1000;
    struct Case { int start, count; };
    const Case cases[] = { { edge - 257, 300 }, { edge - 5, 10 }, { edge - 1, 2 }, { edge, 64 },
                           { edge + 1, 511 }, { edge - 300, 300 }, { 2 * edge - 64, 700 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("start " + std::to_string (c.start) + ", count " + std::to_string (c.count));
        AudioRig rig (length);
        auto& audio = rig.audio;
        ASSERT_EQ (audio.getNumChunks(), 3);

        std::vector<float> ramp ((size_t) c.count);

        for (int i = 0; i < c.count; ++i)
            ramp[(size_t) i] = (float) (i + 1) / 1024.0f;

        const float* input[2] = { ramp.data(), ramp.data() };
        const float* pad[2] = { nullptr, nullptr };
        audio.writeRecording (c.start, c.count, input, pad, 0);
        audio.closeTake (length);

        auto heard = [&] (bool undone)
        {
            juce::AudioBuffer<float> dest (2, length);
            dest.clear();
            audio.readHeard (c.start - 3, c.count + 6, 2, undone, dest);
            return std::vector<float> (dest.getReadPointer (1) + c.start - 3, dest.getReadPointer (1) + c.start + c.count + 3);
        };

        auto play = [&] (bool undone, bool overdub, float value)
        {
            return rig.play (length, c.start, c.count, undone, overdub, value);
        };

        auto expected = [&] (float add)
        {
            std::vector<float> v ((size_t) c.count + 6, 0.0f);

            for (int i = 0; i < c.count; ++i)
                v[(size_t) i + 3] = ramp[(size_t) i] + add;

            return v;
        };

        EXPECT_EQ (heard (false), expected (0.0f));
        EXPECT_EQ (play (false, false, 0.0f), ramp);

        // A first overdub pass of 0.5 over the same samples (written where it is played: no
        // round trip), folded into the loop a few samples at a time.
        play (false, true, 0.5f);
        EXPECT_EQ (audio.getLayerSample (0, c.start), 0.5f);
        EXPECT_EQ (audio.getLayerSample (1, c.start + c.count - 1), 0.5f);
        audio.commitPass (false, length);

        while (audio.hasDeferredWork())
            audio.doDeferredWork (37, length);

        EXPECT_EQ (heard (false), expected (0.5f));
        EXPECT_EQ (audio.getLayerSample (0, c.start + c.count - 1), 0.0f);

        // A second pass, undone when committed: heard sample by sample as dropped, then dropped.
        play (false, true, 0.25f);
        audio.commitPass (true, length);
        ASSERT_EQ (audio.getLayerHearing (false), TrackAudio::LayerHearing::byPass);
        EXPECT_EQ (heard (false), expected (0.5f));

        const auto played = play (false, false, 0.0f);

        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ (played[(size_t) i], ramp[(size_t) i] + 0.5f) << i;

        // The take thrown away is silence at once, and zeroed in the end.
        audio.discardTake (length);
        EXPECT_EQ (heard (false), std::vector<float> ((size_t) c.count + 6, 0.0f));

        while (audio.hasDeferredWork())
            audio.doDeferredWork (1000, 0);

        EXPECT_EQ (audio.getLoopMagnitude (0, 0, length), 0.0f);
        EXPECT_EQ (audio.getLayerMagnitude (1, 0, length), 0.0f);
    }
}

namespace
{
    // A take of two chunks and a bit with its overdub history: a committed pass still to be
    // folded in, one that was undone when committed, and a current pass over part of it; each
    // channel of the loop holds a ramp of its own.
    constexpr int conversionLength = 2 * TrackAudio::chunkFrames + 900;

    void overdub (TrackAudio& audio, int position, int count, float value)
    {
        std::vector<float> in ((size_t) count, value), out ((size_t) count, 0.0f);
        float* outputs[1] = { out.data() };
        TrackAudio::PlayBlock block;
        block.length = conversionLength;
        block.position = position;
        block.numSamples = count;
        block.outputs = outputs;
        block.numOutputs = 1;
        block.overdub = true;
        block.input[0] = block.input[1] = in.data();
        bool overdubbed = false;
        audio.play (block, overdubbed);
    }

    void makeHistory (TrackAudio& audio, int numChannels)
    {
        auto storage = TrackAudio::Storage::makeSilent (numChannels, conversionLength);
        audio.swapStorage (storage);

        std::vector<float> ramps[2];
        for (int c = 0; c < 2; ++c)
            for (int x = 0; x < conversionLength; ++x)
                ramps[c].push_back ((float) ((x * (c + 3)) % 1000) / 4096.0f - 0.1f);

        const float* input[2] = { ramps[0].data(), ramps[1].data() };
        const float* pad[2] = { nullptr, nullptr };
        audio.writeRecording (0, conversionLength, input, pad, 0);
        audio.closeTake (conversionLength);

        overdub (audio, 0, conversionLength, 0.2f);
        audio.commitPass (false, conversionLength);
        overdub (audio, 1000, 40000, 0.05f);
        audio.commitPass (true, conversionLength);
        overdub (audio, 30000, 9000, 0.03f);
    }

    // The loop and layer of channel c, sample by sample.
    std::vector<float> samplesOf (const TrackAudio& audio, int c, bool layer)
    {
        std::vector<float> v;
        for (int x = 0; x < conversionLength; ++x)
            v.push_back (layer ? audio.getLayerSample (c, x) : audio.getLoopSample (c, x));
        return v;
    }
}

TEST (TrackAudio, AConversionToAnotherChannelCountHoldsTheTakeAsSettledWhateverItDoesMeanwhile)
{
    // Each case makes the same history twice: the plain one does what happens meanwhile and is
    // settled; the other is converted to the other channel count, a slice at a time, with the
    // same things happening part-way. Source channel min (c, last) feeds channel c.
    enum class Meanwhile { nothing, overdubBehindTheCopy, commit, undoneCommit };
    struct Case { int from, to; Meanwhile meanwhile; const char* name; };
    const Case cases[] = { { 2, 1, Meanwhile::nothing, "stereo to mono" },
                           { 1, 2, Meanwhile::nothing, "mono to stereo" },
                           { 2, 1, Meanwhile::overdubBehindTheCopy, "an overdub where the copy has been" },
                           { 1, 2, Meanwhile::overdubBehindTheCopy, "an overdub where the copy has been, to stereo" },
                           { 2, 1, Meanwhile::commit, "a commit part-way" },
                           { 1, 2, Meanwhile::undoneCommit, "an undone pass committed part-way" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrackAudio plain, converted;
        makeHistory (plain, c.from);
        makeHistory (converted, c.from);

        auto target = TrackAudio::Storage::makeSilent (c.to, conversionLength);
        converted.beginConversion (target, conversionLength);
        ASSERT_FALSE (target.hasTable());
        ASSERT_TRUE (converted.isConverting());

        // Part-way (past the first chunk), the take goes on.
        for (int done = 0; done < TrackAudio::chunkFrames + 5000;)
            done += converted.doDeferredWork (997, conversionLength);

        ASSERT_TRUE (converted.isConverting());
        EXPECT_EQ (converted.getNumChannels(), c.from) << "nothing moves until the copy is done";

        for (auto* audio : { &plain, &converted })
        {
            switch (c.meanwhile)
            {
                case Meanwhile::nothing: break;
                case Meanwhile::overdubBehindTheCopy: overdub (*audio, 20000, 3000, 0.125f); break;
                case Meanwhile::commit: audio->commitPass (false, conversionLength); break;
                case Meanwhile::undoneCommit: audio->commitPass (true, conversionLength); break;
            }
        }

        while (converted.isConverting())
            converted.doDeferredWork (997, conversionLength);

        plain.settle (conversionLength);
        ASSERT_EQ (converted.getNumChannels(), c.to);
        EXPECT_FALSE (converted.hasDeferredWork());
        ASSERT_TRUE (converted.hasRetired());
        TrackAudio::Storage old;
        converted.takeRetired (old);
        EXPECT_EQ (old.getNumChannels(), c.from);

        for (int ch = 0; ch < c.to; ++ch)
        {
            EXPECT_EQ (samplesOf (converted, ch, false), samplesOf (plain, std::min (ch, c.from - 1), false)) << "loop " << ch;
            EXPECT_EQ (samplesOf (converted, ch, true), samplesOf (plain, std::min (ch, c.from - 1), true)) << "layer " << ch;
        }

        // Heard the same, the current pass undone or not, and it overdubs on from there.
        for (bool undone : { false, true })
        {
            juce::AudioBuffer<float> a (2, conversionLength), b (2, conversionLength);
            a.clear();
            b.clear();
            converted.readHeard (0, conversionLength, 1, undone, a);
            plain.readHeard (0, conversionLength, 1, undone, b);

            for (int x = 0; x < conversionLength; ++x)
                ASSERT_EQ (a.getSample (0, x), b.getSample (0, x)) << "sample " << x << (undone ? ", undone" : "");
        }

        overdub (converted, 35000, 3000, 0.25f);
        overdub (plain, 35000, 3000, 0.25f);
        EXPECT_EQ (samplesOf (converted, 0, true), samplesOf (plain, 0, true));
    }
}

TEST (TrackAudio, ATakeDiscardedWhileItIsConvertedTakesTheNewChannelCountSilent)
{
    TrackAudio audio;
    makeHistory (audio, 2);
    auto target = TrackAudio::Storage::makeSilent (1, conversionLength);
    audio.beginConversion (target, conversionLength);

    for (int done = 0; done < 40000;)
        done += audio.doDeferredWork (1000, conversionLength);

    audio.discardTake (conversionLength);
    EXPECT_FALSE (audio.isConverting());
    EXPECT_EQ (audio.getNumChannels(), 1);
    EXPECT_TRUE (audio.hasRetired());

    juce::AudioBuffer<float> heard (1, conversionLength);
    audio.readHeard (0, conversionLength, 1, false, heard);
    EXPECT_EQ (heard.findMinMax (0, 0, conversionLength), juce::Range<float> (0.0f, 0.0f)) << "heard as silence at once";

    while (audio.hasDeferredWork())
        audio.doDeferredWork (1000, 0);

    EXPECT_EQ (audio.getLoopMagnitude (0, 0, conversionLength), 0.0f) << "and zeroed in the end";
    EXPECT_EQ (audio.getLayerMagnitude (0, 0, conversionLength), 0.0f);

    // Called off: the target comes back, the take stays where it was.
    TrackAudio other;
    makeHistory (other, 2);
    auto second = TrackAudio::Storage::makeSilent (1, conversionLength);
    other.beginConversion (second, conversionLength);
    other.doDeferredWork (5000, conversionLength);
    other.cancelConversion (second);
    EXPECT_EQ (second.getNumChannels(), 1);
    EXPECT_FALSE (other.isConverting());
    EXPECT_EQ (other.getNumChannels(), 2);
    EXPECT_FALSE (other.hasRetired());
}

TEST (TrackAudio, WhatTheBlockReachesNextIsListedStretchByStretch)
{
    // Playing from near the loop's end (across a chunk edge) and on from its start, and the
    // front of a fold of committed passes with their pass numbers: every array's stretch, and
    // nothing else.
    TrackAudio audio;
    makeHistory (audio, 2);
    ASSERT_TRUE (audio.hasPendingPasses());
    std::vector<std::pair<const void*, std::size_t>> stretches;
    auto list = [&] (const void* p, std::size_t bytes) { stretches.emplace_back (p, bytes); };
    auto totalBytes = [&]
    {
        std::size_t total = 0;
        for (auto& s : stretches)
            total += s.second;
        return total;
    };

    audio.forEachStretchAhead (conversionLength - 1500, conversionLength, 3000, 0, list);
    EXPECT_EQ (stretches.size(), 3u * 4u) << "two chunks before the end, one after the start; four arrays each";
    EXPECT_EQ (totalBytes(), 3000u * 4u * sizeof (float));

    stretches.clear();
    audio.forEachStretchAhead (0, conversionLength, 0, 2048, list);
    EXPECT_EQ (stretches.size(), 5u);
    EXPECT_EQ (totalBytes(), 2048u * 4u * sizeof (float) + 2048u);

    stretches.clear();
    audio.settle (conversionLength);
    audio.forEachStretchAhead (0, conversionLength, 0, 2048, list);
    EXPECT_TRUE (stretches.empty()) << "no deferred work left";
}
