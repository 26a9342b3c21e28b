// The engine defers the long buffer passes of resets and overdub presses (zeroing, adding a
// finished pass into the loop) and does them a slice per block; a device change that keeps the
// loops leaves them where they are, or, on another channel count, has the blocks copy them a
// slice at a time while they play on. These tests hold it to a plain model of the buffers that
// clears, commits and converts at once: over random presses, stops, clears, clear-alls, undos,
// overdubs with random input and device changes, the outputs and the saved audio must be the
// same to the last bit.

#include "support/AllocationGuard.h"
#include "engine/LoopEngine.h"
#include "engine/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using State = LoopEngine::TrackState;

namespace
{
    // What one track's buffers hold when every clear and commit is done at once. The engine's
    // state machine (states, lengths, positions, undo) is taken as it is; only what the buffers
    // hold, and so what is heard and saved, is modelled.
    struct PlainTrack
    {
        std::vector<float> loop[2], layer[2];

        explicit PlainTrack (int capacity)
        {
            for (int c = 0; c < 2; ++c)
            {
                loop[c].assign ((size_t) capacity, 0.0f);
                layer[c].assign ((size_t) capacity, 0.0f);
            }
        }

        int capacity() const { return (int) loop[0].size(); }

        // The track's channel count: a mono track keeps its second channel the same as its
        // first (it is played on both outputs and fed the first input).
        int channels = 2;

        void convertTo (int numChannels)
        {
            if (numChannels == 1)
            {
                loop[1] = loop[0];
                layer[1] = layer[0];
            }

            channels = numChannels;
        }

        // What track channel c takes from the inputs (the selector feeds channel c input c).
        int inputFor (int c) const { return std::min (c, channels - 1); }

        // The track's chunks grow as it records: so does the model, with silence.
        void growTo (int capacity)
        {
            for (int c = 0; c < 2; ++c)
            {
                loop[c].resize (std::max (loop[c].size(), (size_t) capacity), 0.0f);
                layer[c].resize (std::max (layer[c].size(), (size_t) capacity), 0.0f);
            }
        }

        void reset (int loopLength, int recordedSamples)
        {
            const int n = std::min (capacity(), std::max (loopLength, recordedSamples));

            for (int c = 0; c < 2; ++c)
            {
                std::fill (loop[c].begin(), loop[c].begin() + n, 0.0f);
                std::fill (layer[c].begin(), layer[c].begin() + n, 0.0f);
            }
        }

        void commit (int loopLength, bool undone)
        {
            for (int c = 0; c < 2; ++c)
            {
                if (! undone)
                    for (int x = 0; x < std::min (capacity(), loopLength); ++x)
                        loop[c][(size_t) x] += layer[c][(size_t) x];

                std::fill (layer[c].begin(), layer[c].end(), 0.0f);
            }
        }
    };

    struct TrackBefore
    {
        int state = 0, loopLength = 0, recordedSamples = 0, recordStartOffset = 0;
        bool undone = false, clear = false, stop = false, press = false;
    };

    struct TrackAtStart // as the block's rendering finds it
    {
        int state = 0, loopLength = 0, playPosition = 0, recordedSamples = 0, recordStartOffset = 0, capacity = 0;
        bool playAtNextBar = false;
    };

    struct Scenario
    {
        unsigned seed;
        int blockSize;
    };

    class BufferEquivalence : public ::testing::TestWithParam<Scenario> {};

    constexpr double rate = 8000.0; // minimum loop 1200 samples; an empty track holds 32768
    constexpr int numTracks = 3;
    constexpr int numBlocks = 5000;

    bool plays (int state, int loopLength) { return (state == State::Playing || state == State::Overdub) && loopLength > 0; }
}

TEST_P (BufferEquivalence, OutputsAndSavedAudioMatchPlainClearsAndCommits)
{
    const auto scenario = GetParam();
    std::mt19937 random (scenario.seed);
    auto chance = [&random] (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (random) < p; };
    auto pick = [&random] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); };

    const int block = scenario.blockSize;
    LoopEngine engine;
    engine.prepare (rate, block, 2);

    for (int i = 0; i < numTracks; ++i)
        engine.addTrack();

    engine.prepareLoopBuffers (false);
    const int latency = pick (300);
    engine.setRoundTripLatency (latency);
    engine.setSyncRecord (chance (0.5));
    // Little deferred work per block, so that it stays pending across many blocks, presses and
    // reads, as it does with long loops.
    EngineTestAccess::setDeferredWorkLimit (engine, 10 + pick (150));

    std::vector<PlainTrack> model;

    for (int i = 0; i < numTracks; ++i)
        model.emplace_back (engine.getTrack (i)->getCapacity());

    std::vector<float> input[2], output[2], expected[2];

    for (int c = 0; c < 2; ++c)
    {
        input[c].resize ((size_t) block);
        output[c].resize ((size_t) block);
        expected[c].resize ((size_t) block);
    }

    const float* inputs[2] = { input[0].data(), input[1].data() };
    float* outputs[2] = { output[0].data(), output[1].data() };
    std::uniform_real_distribution<float> noise (-0.6f, 0.6f);
    int burstTrack = -1, burstLeft = 0, burstWait = 0;
    long allocations = 0;
    int commits = 0, resets = 0, blocksAddingPasses = 0, blocksZeroing = 0;
    int deviceChanges = 0, conversions = 0, blocksConverting = 0;

    auto compareSavedAudio = [&] (int blockIndex)
    {
        for (int i = 0; i < numTracks; ++i)
        {
            auto& track = *engine.getTrack (i);
            const int length = track.loopLength.load();
            const bool undone = track.layerUndone.load();
            juce::AudioBuffer<float> saved;
            engine.copyTrackAudio (track, length, saved);
            ASSERT_EQ (saved.getNumSamples(), length);
            ASSERT_EQ (saved.getNumChannels(), model[(size_t) i].channels);

            for (int c = 0; c < saved.getNumChannels(); ++c)
                for (int x = 0; x < length; ++x)
                {
                    const float plain = undone ? model[(size_t) i].loop[c][(size_t) x]
                                               : model[(size_t) i].loop[c][(size_t) x] + model[(size_t) i].layer[c][(size_t) x];
                    ASSERT_EQ (saved.getSample (c, x), plain) << "track " << i << " channel " << c << " sample " << x
                                                              << " after block " << blockIndex;
                }
        }
    };

    // A driver or output change, half the time to a device of one output: the loops are kept,
    // every other track is emptied.
    auto changeDevice = [&]
    {
        for (int i = 0; i < numTracks; ++i)
            if (engine.getTrack (i)->loopLength.load() <= 0)
                model[(size_t) i].reset (engine.getTrack (i)->loopLength.load(), engine.getTrack (i)->recordedSamples.load());

        engine.prepare (rate, block, chance (0.5) ? 1 : 2);
        engine.prepareLoopBuffers (true);
        ++deviceChanges;
    };

    for (int b = 0; b < numBlocks; ++b)
    {
        // The performer: mostly waits; now and then one request, sometimes a run of presses on
        // one track, some at once (overdub, play, overdub: a new pass handed over at once).
        bool clearAllRequested = false;

        if (b % 1000 == 500)
            changeDevice();

        if (burstLeft > 0 && burstWait > 0)
        {
            --burstWait;
        }
        else if (burstLeft > 0)
        {
            // Some passes of a burst are undone before the next press drops them.
            engine.getTrack (burstTrack)->mainButtonRequest = true;
            engine.getTrack (burstTrack)->undoToggleRequest = chance (0.25);
            --burstLeft;
            burstWait = chance (0.5) ? 0 : pick (80);
        }
        else if (chance (1.0 / 30.0))
        {
            auto& track = *engine.getTrack (pick (numTracks));
            const int action = pick (100);

            if (action < 45)
                track.mainButtonRequest = true;
            else if (action < 57)
                track.stopRequest = true;
            else if (action < 67)
                track.clearRequest = true;
            else if (action < 82)
                track.undoToggleRequest = true;
            else if (action < 86)
            {
                engine.requestClearAll();
                clearAllRequested = true;
            }
            else if (action < 88)
            {
                // The message thread's clear-all, as before a loop is loaded.
                for (int i = 0; i < numTracks; ++i)
                    model[(size_t) i].reset (engine.getTrack (i)->loopLength.load(), engine.getTrack (i)->recordedSamples.load());

                engine.clearAllTracks();
            }
            else if (action < 91)
            {
                changeDevice();
            }
            else
            {
                burstTrack = pick (numTracks);
                burstLeft = 2 + pick (4);
            }
        }

        for (int c = 0; c < 2; ++c)
        {
            for (int k = 0; k < block; ++k)
                input[c][(size_t) k] = chance (0.02) ? 0.0f : noise (random);

            std::fill (output[c].begin(), output[c].end(), 0.0f);
            std::fill (expected[c].begin(), expected[c].end(), 0.0f);
        }

        TrackBefore before[numTracks];
        TrackAtStart atStart[numTracks];

        {
            const juce::ScopedLock sl (EngineTestAccess::engineLock (engine));
            tambo::test::AllocationGuard guard;

            for (int i = 0; i < numTracks; ++i)
            {
                auto& track = *engine.getTrack (i);
                before[i] = { track.state.load(), track.loopLength.load(), track.recordedSamples.load(),
                              track.recordStartOffset.load(), track.layerUndone.load(), track.clearRequest.load(),
                              track.stopRequest.load(), track.mainButtonRequest.load() };
            }

            // The steps of processBlock, with a look at the tracks between taking the requests
            // and rendering.
            EngineTestAccess::updateInputMeters (engine, inputs, 2, block);
            EngineTestAccess::applyPendingCommands (engine);

            for (int i = 0; i < numTracks; ++i)
            {
                auto& track = *engine.getTrack (i);
                atStart[i] = { track.state.load(), track.loopLength.load(), track.playPosition.load(),
                               track.recordedSamples.load(), track.recordStartOffset.load(), track.getCapacity(),
                               track.playAtNextBar.load() };
            }

            EngineTestAccess::process (engine, inputs, 2, outputs, 2, block);
            allocations += guard.getAllocations() + guard.getDeallocations();

            // A recording stops counting where its chunks end: the model records as far.
            for (int i = 0; i < numTracks; ++i)
                model[(size_t) i].growTo (atStart[i].capacity);

            for (int i = 0; i < numTracks; ++i)
            {
                blocksAddingPasses += engine.getTrack (i)->audio.hasPendingPasses() ? 1 : 0;
                blocksZeroing += engine.getTrack (i)->audio.hasStaleSamples() ? 1 : 0;
                blocksConverting += engine.getTrack (i)->audio.isConverting() ? 1 : 0;
            }
        }

        // A track that took another channel count in this block (its copy done before the block
        // played, or its take thrown away) did so before anything was written.
        for (int i = 0; i < numTracks; ++i)
        {
            const int channels = engine.getTrack (i)->getNumChannels();

            if (channels != model[(size_t) i].channels)
            {
                model[(size_t) i].convertTo (channels);
                ++conversions;
            }
        }

        // The worker keeps the chunks of recording tracks ahead of them (now, rather than
        // whenever its thread runs, so that every run records as far).
        engine.keepTrackChunks();

        // The requests as the plain model sees them: resets and commits done at once.
        const bool clearAllTaken = clearAllRequested && ! EngineTestAccess::isClearAllRequested (engine);

        for (int i = 0; i < numTracks; ++i)
        {
            auto& track = *engine.getTrack (i);
            auto& m = model[(size_t) i];
            const auto& was = before[i];
            const int minLoop = engine.getMinLoopSamples();

            if (clearAllTaken)
            {
                m.reset (was.loopLength, was.recordedSamples);
                ++resets;
                continue;
            }

            if (was.clear && ! track.clearRequest.load())
            {
                m.reset (was.loopLength, was.recordedSamples);
                ++resets;
            }
            else if (was.stop && ! track.stopRequest.load())
            {
                if (was.state == State::Armed
                    || (was.state == State::Recording && was.recordedSamples - was.recordStartOffset < minLoop))
                {
                    m.reset (was.loopLength, was.recordedSamples);
                    ++resets;
                }
            }
            else if (was.press && ! track.mainButtonRequest.load())
            {
                if (was.state == State::Empty)
                {
                    m.reset (was.loopLength, was.recordedSamples);
                    ++resets;
                }
                else if (was.state == State::Playing && was.loopLength > 0)
                {
                    m.commit (was.loopLength, was.undone);
                    ++commits;
                }
            }
        }

        // The block rendered plainly: recording, overdub and playback over the model's buffers.
        int bar = 0, barPosition = 0;

        for (int i = 0; i < numTracks; ++i)
        {
            if (plays (atStart[i].state, atStart[i].loopLength))
            {
                bar = atStart[i].loopLength;
                barPosition = atStart[i].playPosition;
                break;
            }
        }

        const int nextBarSample = bar > 0 ? (bar - barPosition % bar) % bar : 0;

        for (int i = 0; i < numTracks; ++i)
        {
            auto& m = model[(size_t) i];
            const auto& s = atStart[i];
            const bool undone = engine.getTrack (i)->layerUndone.load(); // as the block used it

            auto record = [&] (int from, int recorded, int offset)
            {
                for (int k = from; k < block; ++k)
                {
                    const int x = recorded + (k - from) - offset;

                    if (x >= s.capacity)
                        break;

                    if (x >= 0)
                        for (int c = 0; c < 2; ++c)
                            m.loop[c][(size_t) x] = input[m.inputFor (c)][(size_t) k];
                }
            };

            auto play = [&] (int from, int position, bool overdub)
            {
                const int length = s.loopLength;
                const int writeOffset = (length - latency % length) % length;

                for (int k = from; k < block; ++k)
                {
                    for (int c = 0; c < 2; ++c)
                    {
                        float v = m.loop[c][(size_t) position];

                        if (! undone)
                            v += m.layer[c][(size_t) position];

                        expected[c][(size_t) k] += v * 1.0f;
                    }

                    if (overdub)
                    {
                        const int x = (position + writeOffset) % length;

                        for (int c = 0; c < 2; ++c)
                        {
                            auto& sample = m.layer[c][(size_t) x];
                            sample = juce::jlimit (-1.0f, 1.0f, input[m.inputFor (c)][(size_t) k] + 0.95f * sample);
                        }
                    }

                    position = (position + 1) % length;
                }
            };

            switch (s.state)
            {
                case State::Armed:
                {
                    int start = -1;

                    if (bar > 0)
                    {
                        if (nextBarSample < block)
                            record (nextBarSample, 0, latency);
                    }
                    else
                    {
                        for (int k = 0; k < block && start < 0; ++k)
                            if (std::max (std::abs (input[0][(size_t) k]), std::abs (input[m.inputFor (1)][(size_t) k])) >= 0.01f)
                                start = k;

                        if (start >= 0)
                            record (start, 0, 0);
                    }
                    break;
                }

                case State::Recording:
                    record (0, s.recordedSamples, s.recordStartOffset);
                    break;

                case State::Overdub:
                case State::Playing:
                    if (s.loopLength > 0)
                        play (0, s.playPosition, s.state == State::Overdub);
                    break;

                case State::Stopped:
                    if (s.playAtNextBar && s.loopLength > 0)
                    {
                        const int start = bar > 0 ? nextBarSample : 0;

                        if (start < block)
                            play (start, 0, false);
                    }
                    break;

                default:
                    break;
            }
        }

        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < block; ++k)
                ASSERT_EQ (output[c][(size_t) k], expected[c][(size_t) k])
                    << "channel " << c << " sample " << k << " of block " << b << ", seed " << scenario.seed;

        if (b % 40 == 39)
        {
            compareSavedAudio (b);

            if (HasFatalFailure())
                return;
        }
    }

    compareSavedAudio (numBlocks);

    if (tambo::test::AllocationGuard::isCounting())
        EXPECT_EQ (allocations, 0);

    // The run did what it is for: many resets and commits, some of them of long loops.
    EXPECT_GT (resets, 20);
    EXPECT_GT (commits, 10);
    EXPECT_GT (blocksAddingPasses, 10);
    EXPECT_GT (blocksZeroing, 20);
    EXPECT_GT (deviceChanges, 4);
    EXPECT_GT (conversions, 2) << "kept loops taking another channel count";
    EXPECT_GT (blocksConverting, 10) << "blocks played while a copy ran";
}

INSTANTIATE_TEST_SUITE_P (Seeds, BufferEquivalence,
                          ::testing::Values (Scenario { 1, 128 }, Scenario { 2, 64 }, Scenario { 3, 200 },
                                             Scenario { 4, 128 }, Scenario { 5, 97 }, Scenario { 6, 256 },
                                             Scenario { 7, 64 }, Scenario { 8, 128 }, Scenario { 9, 32 },
                                             Scenario { 10, 160 }, Scenario { 11, 64 }, Scenario { 12, 128 },
                                             Scenario { 13, 48 }, Scenario { 14, 256 }, Scenario { 15, 100 },
                                             Scenario { 16, 64 }),
                          [] (const auto& info) { return "seed" + std::to_string (info.param.seed) + "_block"
                                                         + std::to_string (info.param.blockSize); });
