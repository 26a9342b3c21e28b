#include "engine/EngineRig.h"
#include "engine/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <thread>

using tambo::test::EngineRig;
using State = LoopEngine::TrackState;
using Event = LoopEngine::LoopEvent;

namespace
{
    float ramp (int channel, long sample)
    {
        return (float) (sample % 997) * 0.001f + (float) channel * 0.25f;
    }
}

TEST (BlockProcessing, QuantiserFiguresForAFourSecondBar)
{
    struct Case { int recorded; int length; bool snap; };

    // 48000 Hz: minimum 7200, tolerance 12000, bar 192000.
    const Case cases[] = {
        { 52800, 48000, true },    // 1.1 s snaps to a quarter
        { 72000, 96000, false },   // 1.5 s waits for the half
        { 124800, 192000, false }, // 2.6 s waits for the bar
        { 201600, 192000, true },  // 4.2 s snaps to the bar
        { 240000, 384000, false }, // 5 s waits for two bars
        { 388800, 384000, true },  // 8.1 s snaps to two bars
        { 48000, 48000, true },    // exactly on a quarter
        { 7000, 48000, false },    // below the minimum: wait for the quarter
    };

    for (auto c : cases)
    {
        SCOPED_TRACE (c.recorded);
        const auto [length, snap] = fitLoopLength (c.recorded, 192000, 7200, 12000);
        EXPECT_EQ (length, c.length);
        EXPECT_EQ (snap, c.snap);
    }

    EXPECT_EQ (fitLoopLength (5000, 0, 7200, 12000), std::make_pair (5000, false));
    EXPECT_EQ (fitLoopLength (2, 3, 1, 0), std::make_pair (3, false)) << "tiny bars use candidates of 1";

    LoopEngine engine;
    engine.prepare (48000.0, 512, 2);
    EXPECT_EQ (engine.getMinLoopSamples(), 7200);
    EXPECT_EQ (engine.getLateToleranceSamples(), 12000);
    EXPECT_EQ (engine.quantiseLoopLength (52800, 192000), std::make_pair (48000, true));
}

TEST (BlockProcessing, FreeRecordingPlaysBackItsInputModuloTheLoop)
{
    EngineRig rig (48000.0, 100, 1);
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);

    t.mainButtonRequest = true;
    const long start = rig.now;
    rig.step (ramp);
    EXPECT_EQ (rig.takeEvent (0), Event::RecordingStarted);
    EXPECT_EQ (t.state.load(), State::Recording);

    rig.steps (99, ramp);
    t.mainButtonRequest = true;
    const long closeAt = rig.now;
    rig.step (ramp);

    EXPECT_EQ (rig.takeEvent (0), Event::PlaybackStarted);
    ASSERT_EQ (t.loopLength.load(), 10000);

    for (int i = 0; i < 250; ++i)
    {
        for (int k = 0; k < rig.block; ++k)
        {
            const long j = rig.now - rig.block + k - closeAt;
            for (int c = 0; c < 2; ++c)
                ASSERT_FLOAT_EQ (rig.outputs[(size_t) c][(size_t) k], ramp (c, start + j % 10000)) << "at " << j;
        }
        rig.step();
    }
}

TEST (BlockProcessing, SyncRecordArmsOnAHundredthButNotBelow)
{
    EngineRig rig (48000.0, 64, 1);
    auto& t = rig.track (0);

    t.mainButtonRequest = true;
    rig.step();
    EXPECT_EQ (rig.takeEvent (0), Event::ArmedWaiting);
    EXPECT_EQ (t.state.load(), State::Armed);

    rig.steps (3, [] (int, long) { return -0.0099f; });
    EXPECT_EQ (t.state.load(), State::Armed);

    const long onset = rig.now + 37;
    rig.step ([onset] (int c, long s) { return s == onset && c == 1 ? -0.01f : 0.0f; });
    EXPECT_EQ (t.state.load(), State::Recording);
    EXPECT_EQ (rig.takeEvent (0), Event::RecordingStarted);
    EXPECT_EQ (t.recordedSamples.load(), 64 - 37);
    EXPECT_FLOAT_EQ (t.audio.getLoopSample (1, 0), -0.01f);

    // A pending MIDI note-on starts an armed track at the first sample of the next block.
    t.clearRequest = true;
    rig.step();
    t.mainButtonRequest = true;
    rig.step();
    ASSERT_EQ (t.state.load(), State::Armed);
    t.midiTriggerPending = true;
    rig.step();
    EXPECT_EQ (t.state.load(), State::Recording);
    EXPECT_EQ (t.recordedSamples.load(), 64);
    EXPECT_FALSE (t.midiTriggerPending.load());
}

TEST (BlockProcessing, BarSyncedStartDropsTheRoundTrip)
{
    EngineRig rig (48000.0, 1024, 2);
    rig.engine.setRoundTripLatency (300);
    rig.loadLoop (0, 96000, State::Playing, 95000);
    auto& t = rig.track (1);

    t.mainButtonRequest = true;
    rig.step (ramp);
    EXPECT_EQ (rig.takeEvent (1), Event::RecordingStarted);
    EXPECT_EQ (t.state.load(), State::Recording);
    EXPECT_EQ (t.recordStartOffset.load(), 300);
    EXPECT_EQ (t.recordedSamples.load(), 24) << "started at block sample 1000";

    const long barStart = rig.now - 24;
    rig.steps (3, ramp);
    for (int x : { 0, 1, 500, 2000 })
        EXPECT_FLOAT_EQ (t.audio.getLoopSample (0, x), ramp (0, barStart + 300 + x)) << x;
}

TEST (BlockProcessing, RequestPriorities)
{
    EngineRig rig (48000.0, 128, 3);

    // Clear-all takes the whole block; the rest waits one block.
    rig.loadLoop (0, 9600, State::Stopped);
    rig.loadLoop (1, 9600, State::Playing);
    rig.engine.requestClearAll();
    rig.engine.requestStopAll();
    rig.track (2).mainButtonRequest = true;
    rig.step();
    EXPECT_EQ (rig.engine.takeGlobalEvent(), Event::Cleared);
    EXPECT_EQ (rig.track (1).state.load(), State::Empty);
    EXPECT_EQ (rig.takeEvent (1), 0);
    EXPECT_TRUE (EngineTestAccess::isStopAllRequested (rig.engine));
    EXPECT_TRUE (rig.track (2).mainButtonRequest.load());
    rig.step();
    EXPECT_FALSE (EngineTestAccess::isStopAllRequested (rig.engine));
    EXPECT_EQ (rig.track (2).state.load(), State::Armed);

    // Clear over stop over press, one per block.
    rig.loadLoop (0, 9600, State::Playing);
    auto& t = rig.track (0);
    t.clearRequest = t.stopRequest = t.mainButtonRequest = true;
    rig.step();
    EXPECT_EQ (rig.takeEvent (0), Event::Cleared);
    EXPECT_TRUE (t.stopRequest.load());
    EXPECT_TRUE (t.mainButtonRequest.load());
    rig.step();
    EXPECT_FALSE (t.stopRequest.load());
    EXPECT_TRUE (t.mainButtonRequest.load());
    EXPECT_EQ (t.state.load(), State::Empty) << "a stop on an empty track does nothing";
    rig.step();
    EXPECT_EQ (t.state.load(), State::Armed);

    // Stop-all with play-all: every playing loop restarts from 0, armed tracks empty.
    rig.engine.clearAllTracks();
    rig.loadLoop (0, 9600, State::Playing, 500);
    rig.loadLoop (1, 9600, State::Overdub, 700);
    rig.track (2).state = State::Armed;
    rig.engine.requestStopAll();
    rig.engine.requestPlayAll();
    rig.step();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (rig.track (i).state.load(), State::Playing);
        EXPECT_EQ (rig.track (i).playPosition.load(), 128);
        EXPECT_EQ (rig.takeEvent (i), Event::PlaybackStarted);
    }
    EXPECT_EQ (rig.track (2).state.load(), State::Empty);
    EXPECT_EQ (rig.takeEvent (2), Event::Cleared);
}

TEST (BlockProcessing, PressOnStoppedQueuesCancelsAndStarts)
{
    EngineRig rig (48000.0, 100, 2);
    rig.loadLoop (0, 1000, State::Playing, 100);
    rig.loadLoop (1, 800, State::Stopped, 0, [] (int, int) { return 0.5f; });
    auto& t = rig.track (1);

    t.mainButtonRequest = true;
    rig.step();
    EXPECT_TRUE (t.playAtNextBar.load());
    t.mainButtonRequest = true;
    rig.step();
    EXPECT_FALSE (t.playAtNextBar.load()) << "a second press cancels";

    t.mainButtonRequest = true; // master at 300: the next bar is 7 blocks away
    rig.steps (7);
    EXPECT_EQ (t.state.load(), State::Stopped);
    rig.step();
    EXPECT_EQ (t.state.load(), State::Playing);
    EXPECT_EQ (rig.takeEvent (1), Event::PlaybackStarted);
    EXPECT_EQ (t.playPosition.load(), 100);

    // With nothing else playing it starts at once from where it stood.
    rig.track (0).stopRequest = true;
    t.stopRequest = true;
    rig.step();
    t.playPosition = 0;
    t.mainButtonRequest = true;
    rig.step();
    EXPECT_EQ (t.state.load(), State::Playing);
    EXPECT_EQ (rig.takeEvent (1), Event::PlaybackStarted);
    EXPECT_FLOAT_EQ (rig.outputs[0][0], 0.5f);
}

TEST (BlockProcessing, StopsAndShortPressesWhileRecording)
{
    struct Case { int recordBlocks; bool stopFirst; int state; int event; };

    // 48000 Hz, blocks of 480 (10 ms); no bar.
    const Case cases[] = {
        { 200, true, State::Stopped, Event::PlaybackStopped }, // 2 s: closes into Stopped
        { 10, true, State::Empty, Event::Cleared },            // 0.1 s: cleared
        { 10, false, State::Recording, Event::PressIgnoredTooShort },
    };

    for (auto c : cases)
    {
        EngineRig rig (48000.0, 480, 1);
        rig.engine.setSyncRecord (false);
        auto& t = rig.track (0);
        t.mainButtonRequest = true;
        rig.steps (c.recordBlocks, ramp);
        (c.stopFirst ? t.stopRequest : t.mainButtonRequest) = true;
        rig.step (ramp);

        SCOPED_TRACE (c.recordBlocks);
        EXPECT_EQ (t.state.load(), c.state);
        EXPECT_EQ (rig.takeEvent (0), c.event);
        EXPECT_EQ (t.playPosition.load(), 0);
        if (c.state == State::Stopped)
            EXPECT_EQ (t.loopLength.load(), 96000);
    }
}

TEST (BlockProcessing, QueuedCloseAfterStopThenPressPlays)
{
    EngineRig rig (48000.0, 480, 2);
    rig.loadLoop (0, 192000, State::Playing, 0);
    auto& t = rig.track (1);
    t.mainButtonRequest = true;
    rig.step (ramp); // starts at the master's boundary, block sample 0
    rig.steps (149, ramp);  // 72000 samples: waits for 96000
    t.stopRequest = true;
    rig.step (ramp);
    EXPECT_EQ (rig.takeEvent (1), Event::CloseQueued);
    EXPECT_EQ (t.targetLength.load(), 96000);
    EXPECT_TRUE (t.stopWhenRecordingEnds.load());

    t.mainButtonRequest = true;
    rig.step (ramp);
    EXPECT_FALSE (t.stopWhenRecordingEnds.load());
    rig.steps (48, ramp);
    EXPECT_EQ (t.state.load(), State::Playing);
    EXPECT_EQ (rig.takeEvent (1), Event::PlaybackStarted);
    EXPECT_EQ (t.loopLength.load(), 96000);
}

TEST (BlockProcessing, SnapsOrWaitsForTheQuantisedLength)
{
    // 48000 Hz with a 192000-sample bar, no latency, blocks of 480.
    struct Case { int recordBlocks; int event; int length; int closeEvent; };

    for (auto c : { Case { 110, Event::CloseTrimmed, 48000, 0 }, Case { 150, Event::CloseQueued, 96000, Event::PlaybackStarted } })
    {
        EngineRig rig (48000.0, 480, 2);
        rig.loadLoop (0, 192000, State::Playing, 0);
        auto& t = rig.track (1);
        t.mainButtonRequest = true;
        rig.steps (c.recordBlocks, ramp);
        t.mainButtonRequest = true;
        rig.step (ramp);

        SCOPED_TRACE (c.recordBlocks);
        EXPECT_EQ (rig.takeEvent (1), c.event);

        if (c.closeEvent == 0)
        {
            EXPECT_EQ (t.state.load(), State::Playing);
            EXPECT_EQ (t.loopLength.load(), c.length);
            continue;
        }

        EXPECT_EQ (t.state.load(), State::Recording);
        EXPECT_EQ (t.targetLength.load(), c.length);
        rig.steps ((c.length - c.recordBlocks * 480) / 480 - 2, ramp);
        EXPECT_EQ (t.state.load(), State::Recording);
        rig.step (ramp);
        EXPECT_EQ (t.state.load(), State::Playing);
        EXPECT_EQ (rig.takeEvent (1), c.closeEvent);
        EXPECT_EQ (t.loopLength.load(), c.length);
    }
}

TEST (BlockProcessing, OverdubLayerFeedbackUndoAndCommit)
{
    // A 1000-sample loop of 0.1, a round trip of 100, blocks of 250.
    EngineRig rig (48000.0, 250, 1);
    rig.engine.setRoundTripLatency (100);
    rig.loadLoop (0, 1000, State::Playing, 0, [] (int, int) { return 0.1f; });
    auto& t = rig.track (0);

    t.mainButtonRequest = true;
    const long start = rig.now;
    rig.step ([start] (int, long s) { return s == start + 130 ? 0.3f : 0.0f; });
    EXPECT_EQ (rig.takeEvent (0), Event::OverdubStarted);
    EXPECT_FLOAT_EQ (t.audio.getLayerSample (0, 30), 0.3f) << "written one round trip behind position 130";
    EXPECT_FLOAT_EQ (t.audio.getLayerSample (0, 130), 0.0f);
    EXPECT_TRUE (t.layerHasAudio.load());

    // Each pass keeps 0.95 of the previous ones; the sum is clipped.
    rig.steps (3, [] (int, long) { return 0.5f; }); // positions 250..999, layer 150..899
    EXPECT_FLOAT_EQ (t.audio.getLayerSample (0, 500), 0.5f);
    rig.steps (4, [] (int, long) { return 0.5f; });
    EXPECT_FLOAT_EQ (t.audio.getLayerSample (0, 500), 0.5f + 0.95f * 0.5f);
    rig.steps (4, [] (int, long) { return 0.5f; });
    EXPECT_FLOAT_EQ (t.audio.getLayerSample (0, 500), 1.0f);
    EXPECT_FLOAT_EQ (t.audio.getLoopSample (0, 500), 0.1f) << "the loop itself is never written while overdubbing";

    // Back to Playing: the layer is heard; undo mutes it from the next played block.
    t.mainButtonRequest = true;
    rig.step();
    EXPECT_EQ (rig.takeEvent (0), Event::OverdubStopped);
    EXPECT_EQ (t.playPosition.load(), 250);
    rig.step();
    EXPECT_FLOAT_EQ (rig.outputs[0][0], 0.1f + 1.0f);
    t.undoToggleRequest = true;
    rig.step();
    EXPECT_TRUE (t.layerUndone.load());
    EXPECT_FLOAT_EQ (rig.outputs[0][0], 0.1f);
    t.undoToggleRequest = true;
    rig.step();
    EXPECT_FALSE (t.layerUndone.load());
    EXPECT_FLOAT_EQ (rig.outputs[0][100], 1.1f);

    // The next overdub press commits a heard layer into the loop...
    t.mainButtonRequest = true;
    rig.step();
    EXPECT_FLOAT_EQ (t.audio.getLoopSample (0, 500), 1.1f);
    EXPECT_EQ (t.audio.getLayerMagnitude (0, 0, 1000), 0.0f) << "cleared, then written with silence";

    // ...and discards an undone one.
    rig.step ([] (int, long) { return 0.2f; });
    t.mainButtonRequest = true;
    rig.step();
    t.undoToggleRequest = true;
    rig.step();
    EXPECT_TRUE (t.layerUndone.load());
    t.mainButtonRequest = true;
    rig.step();
    EXPECT_EQ (t.state.load(), State::Overdub);
    EXPECT_FALSE (t.layerUndone.load());
    EXPECT_FLOAT_EQ (t.audio.getLoopSample (0, 500), 1.1f);
    for (int x : { 0, 30, 400, 999 })
        EXPECT_FLOAT_EQ (t.audio.getLoopSample (0, x), (x >= 150 && x < 900) || x == 30 ? 1.1f : 1.075f) << x;
}

TEST (BlockProcessing, ASecondOverdubPressLeavesTheEarlierPassToLaterBlocks)
{
    // A loop of 4800 samples of 0.1 (75 blocks of 64), no round trip, and so little deferred
    // work per block that a pass takes hundreds of blocks to be added in.
    EngineRig rig (48000.0, 64, 1);
    EngineTestAccess::setDeferredWorkLimit (rig.engine, 16);
    rig.loadLoop (0, 4800, State::Playing, 0, [] (int, int) { return 0.1f; });
    auto& t = rig.track (0);
    const float heard = 0.1f + 0.2f;

    // Pass A: 0.2 over the whole loop, once.
    t.mainButtonRequest = true;
    rig.steps (75, [] (int, long) { return 0.2f; });
    t.mainButtonRequest = true;
    while (t.playPosition.load() != 4800 - 128)
        rig.step();

    // A is committed; pass B (0.3) crosses the loop start; B is undone and committed (dropped)
    // while A is still waiting to be added in.
    t.mainButtonRequest = true;
    rig.steps (4, [] (int, long) { return 0.3f; });
    t.mainButtonRequest = true;
    rig.step();
    t.undoToggleRequest = true;
    rig.step();
    ASSERT_TRUE (t.layerUndone.load());
    t.mainButtonRequest = true;
    rig.step();
    ASSERT_EQ (t.state.load(), State::Overdub);

    // The press did not add A in: far from where B was written, the loop is still bare...
    EXPECT_EQ (t.audio.getLoopSample (0, 2400), 0.1f);
    EXPECT_TRUE (t.audio.hasPendingPasses());

    // ...yet A is heard all round, B nowhere, and A is what is saved.
    for (int i = 0; i < 75; ++i)
    {
        rig.step();
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ (rig.outputs[1][(size_t) k], heard) << "block " << i << " sample " << k;
    }

    juce::AudioBuffer<float> saved;
    rig.engine.copyTrackAudio (t, 4800, saved);
    for (int x = 0; x < 4800; ++x)
        ASSERT_EQ (saved.getSample (0, x), heard) << x;

    // In the end the loop holds A, and the layer only the (silent) pass being written.
    while (t.audio.hasPendingPasses())
        rig.step();
    for (int x = 0; x < 4800; ++x)
    {
        ASSERT_EQ (t.audio.getLoopSample (1, x), heard) << x;
        ASSERT_EQ (t.audio.getLayerSample (1, x), 0.0f) << x;
    }

    if (tambo::test::AllocationGuard::isCounting())
        EXPECT_EQ (rig.allocationsInBlocks, 0);
}

TEST (BlockProcessing, MonoTrackPlaysOnBothOutputs)
{
    EngineRig rig (48000.0, 128, 1, 1, 1);
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);
    ASSERT_EQ (t.getNumChannels(), 1);

    t.mainButtonRequest = true;
    rig.steps (100, ramp);
    t.mainButtonRequest = true;
    rig.step();
    ASSERT_EQ (t.loopLength.load(), 12800);

    // The device is now stereo without the buffers being re-made.
    std::vector<float> left (128), right (128);
    float* outs[] = { left.data(), right.data() };
    rig.engine.processBlock (nullptr, 0, outs, 2, 128);
    for (int k : { 0, 5, 127 })
    {
        EXPECT_FLOAT_EQ (left[(size_t) k], ramp (0, 128 + k));
        EXPECT_FLOAT_EQ (right[(size_t) k], left[(size_t) k]);
    }
}

TEST (BlockProcessing, TheMaximumLengthClosesWithEvent7)
{
    // 100 Hz: maximum 60000 (two chunks); the worker appends the second as the take nears it.
    EngineRig rig (100.0, 50, 1);
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);
    t.mainButtonRequest = true;
    rig.steps (1199, ramp);

    EXPECT_EQ (t.state.load(), State::Recording);
    rig.step (ramp);
    EXPECT_EQ (t.state.load(), State::Playing);
    EXPECT_EQ (rig.takeEvent (0), Event::MaxLengthReached);
    EXPECT_EQ (t.loopLength.load(), 60000);
    EXPECT_EQ (t.getCapacity(), 60000);
    EXPECT_FLOAT_EQ (t.audio.getLoopSample (0, 59999), ramp (0, 59999));
    EXPECT_FLOAT_EQ (t.audio.getLoopSample (1, 3001), ramp (1, 3001));
}

TEST (BlockProcessing, ALoopClosingOnItsTargetPlaysFromItsOwnFirstBar)
{
    // A 2 s master, three samples in at absolute sample 0, so its bars start at 95997 + k x 96000;
    // blocks of 512. A take armed at sample 5120 starts on the bar at 95997 and waits for its
    // target, which it reaches inside a block. From then on it must play as if it had been playing since its
    // first sample: position (now - 96000) mod length, in whichever bar of its own it is, with
    // the master before or after it in track order and round trips below, equal to and above
    // the block.
    constexpr int bar = 96000;
    constexpr long takeStart = bar - 3;

    for (int bars2 : { 1, 2, 4, 8 }) // half a bar, one, two and four bars
    {
        for (int roundTrip : { 0, 200, 512, 700 })
        {
            for (int recorder : { 0, 1 })
            {
                const int length = bar * bars2 / 2;
                SCOPED_TRACE ("length " + juce::String (length) + " round trip " + juce::String (roundTrip)
                              + " recorder " + juce::String (recorder));

                EngineRig rig (48000.0, 512, 2);
                rig.engine.setRoundTripLatency (roundTrip);
                rig.loadLoop (1 - recorder, bar, State::Playing, 3);
                auto& t = rig.track (recorder);

                rig.steps (10);
                t.mainButtonRequest = true;
                while (t.state.load() != State::Recording || t.recordedSamples.load() - roundTrip < length * 4 / 5)
                    rig.step();

                t.mainButtonRequest = true;
                rig.step();
                ASSERT_EQ (rig.takeEvent (recorder), Event::CloseQueued);
                ASSERT_EQ (t.targetLength.load(), length);

                while (t.state.load() == State::Recording)
                    rig.step();

                ASSERT_EQ (rig.takeEvent (recorder), Event::PlaybackStarted);
                ASSERT_EQ (t.loopLength.load(), length);
                ASSERT_NE ((takeStart + roundTrip + length) % 512, 0) << "the close falls inside a block";

                for (int i = 0; i < 400; ++i)
                {
                    ASSERT_EQ (t.playPosition.load(), (rig.now - takeStart) % length) << "block " << i;
                    rig.step();
                }
            }
        }
    }
}

TEST (BlockProcessing, InputMonitoringAddsEachInputOncePerOutput)
{
    EngineRig rig (48000.0, 64, 3, 2, 2);
    rig.engine.setInputMonitoring (true);
    rig.track (0).inputSelector = -1;  // 1 -> L, 2 -> R
    rig.track (1).inputSelector = 0;   // 1 -> both
    rig.track (2).inputSelector = inputSelectors::noInput;
    rig.step ([] (int c, long) { return c == 0 ? 0.25f : 0.125f; });
    EXPECT_FLOAT_EQ (rig.outputs[0][10], 0.25f);
    EXPECT_FLOAT_EQ (rig.outputs[1][10], 0.125f + 0.25f);

    EXPECT_EQ (rig.engine.getActiveInputCount(), 2);
    EXPECT_FLOAT_EQ (rig.engine.getInputPeak (0), 0.25f);
    rig.step();
    EXPECT_FLOAT_EQ (rig.engine.getInputPeak (0), 0.25f * 0.85f);
}

