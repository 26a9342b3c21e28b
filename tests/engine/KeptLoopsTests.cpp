// A driver or output change keeps the loops while the new device already runs blocks: the
// change holds a block off only to swap pointers, the loops go on bit for bit, and what they
// were held in before goes back to the system.

#include "engine/ChunkMemory.h"
#include "engine/EngineRig.h"
#include "engine/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using tambo::test::AllocationGuard;
using tambo::test::EngineRig;
using State = LoopEngine::TrackState;

namespace
{
    float noiseAt (int channel, long sample)
    {
        auto x = (unsigned) (sample * 7919 + channel * 104729) * 2654435761u;
        return (float) ((int) (x >> 16) % 2001 - 1000) * 0.0004f;
    }

    // 8000 Hz: an empty track holds one chunk (32768 samples); blocks of 64. Track 0 records a
    // take and overdubs on it (a committed pass still being folded in, a pass going on), track 1
    // holds a loaded loop longer than a chunk with an undone pass on it, track 2 is armed.
    void playTheScene (EngineRig& rig)
    {
        rig.engine.setSyncRecord (false);
        rig.engine.setRoundTripLatency (100);
        EngineTestAccess::setDeferredWorkLimit (rig.engine, 200);
        auto& a = rig.track (0);
        auto& b = rig.track (1);

        rig.loadLoop (1, 50000, State::Playing, 0, [] (int c, int x) { return noiseAt (c + 5, x); });
        a.mainButtonRequest = true;
        rig.steps (400, noiseAt);
        a.mainButtonRequest = true; // closes
        rig.steps (5, noiseAt);
        a.mainButtonRequest = true; // overdubs
        b.mainButtonRequest = true;
        rig.steps (300, noiseAt);
        a.mainButtonRequest = true; // plays
        b.mainButtonRequest = true;
        rig.steps (3, noiseAt);
        b.undoToggleRequest = true;
        a.mainButtonRequest = true; // commits and overdubs again
        rig.track (2).mainButtonRequest = true;
        rig.steps (20, noiseAt);
        ASSERT_EQ (a.state.load(), State::Overdub);
        ASSERT_TRUE (a.audio.hasPendingPasses());
        ASSERT_EQ (b.state.load(), State::Playing);
        ASSERT_TRUE (b.layerUndone.load());
        ASSERT_EQ (rig.track (2).state.load(), State::Armed);
    }

    void expectSameOutputs (EngineRig& changed, EngineRig& twin, int channels, int blocks, const char* when)
    {
        for (int i = 0; i < blocks; ++i)
        {
            changed.step (noiseAt);
            twin.step (noiseAt);

            for (int o = 0; o < channels; ++o)
                ASSERT_EQ (changed.outputs[(size_t) o], twin.outputs[(size_t) o]) << "output " << o << ", block " << i << " " << when;
        }
    }

    void expectSameSavedAudio (EngineRig& changed, EngineRig& twin, int track, int channels)
    {
        juce::AudioBuffer<float> kept, plain;
        ASSERT_TRUE (changed.engine.copyTrackAudio (changed.track (track), changed.track (track).loopLength.load(), kept));
        ASSERT_TRUE (twin.engine.copyTrackAudio (twin.track (track), twin.track (track).loopLength.load(), plain));
        ASSERT_EQ (kept.getNumSamples(), plain.getNumSamples());

        for (int c = 0; c < channels; ++c)
            for (int x = 0; x < kept.getNumSamples(); ++x)
                ASSERT_EQ (kept.getSample (c, x), plain.getSample (c, x)) << "track " << track << " channel " << c << " sample " << x;
    }

    std::size_t madeBytes() { return AllocationGuard::getLargeAllocationBytes() + ChunkMemory::shared().getTakenBytes(); }

    void stepUntilConverted (EngineRig& rig, EngineRig& twin, int channels)
    {
        for (int i = 0; i < 5000; ++i)
        {
            bool converted = true;

            for (int t = 0; t < rig.engine.getNumTracks(); ++t)
                converted = converted && rig.track (t).getNumChannels() == channels;

            if (converted)
                return;

            rig.step (noiseAt);
            twin.step (noiseAt);
            ASSERT_EQ (rig.outputs[0], twin.outputs[0]) << "block " << i << " of the copy";
        }

        FAIL() << "the tracks never took " << channels << " channel(s)";
    }
}

TEST (KeptLoops, AtTheSameChannelCountEveryLoopStaysWhereItIsBitForBit)
{
    // Two rigs play the same scene; one goes through a device change that keeps the loops.
    EngineRig changed (8000.0, 64, 3), twin (8000.0, 64, 3);
    playTheScene (changed);
    playTheScene (twin);

    const auto before = madeBytes();
    const auto capacity = changed.track (0).getCapacity();
    changed.engine.prepareLoopBuffers (true);
    twin.track (2).clearRequest = true; // (the change ends the recording)

    EXPECT_EQ (madeBytes(), before) << "nothing copied, nothing made";
    EXPECT_EQ (changed.track (0).getCapacity(), capacity);
    EXPECT_EQ (changed.track (0).state.load(), State::Overdub);
    EXPECT_EQ (changed.track (2).state.load(), State::Empty);

    // The overdub goes on, the pass waiting to be folded in is heard and then folded, the undone
    // pass stays silent until it is brought back, and then the next press commits.
    expectSameOutputs (changed, twin, 2, 300, "after the change");
    changed.track (1).undoToggleRequest = true;
    twin.track (1).undoToggleRequest = true;
    changed.track (0).mainButtonRequest = true;
    twin.track (0).mainButtonRequest = true;
    expectSameOutputs (changed, twin, 2, 200, "after the undo");

    for (int t = 0; t < 2; ++t)
        expectSameSavedAudio (changed, twin, t, 2);

    EXPECT_EQ (changed.allocationsInBlocks, 0);
}

TEST (KeptLoops, AnotherChannelCountIsCopiedByTheBlocksWhileTheLoopsPlayOn)
{
    // Stereo to mono and back: a mono track plays its one channel on both outputs, so the
    // changed rig's first output stays the twin's (which stays stereo) throughout: while the
    // blocks copy the loops (a slice each), and while the takes overdub, commit and undo there.
    EngineRig changed (8000.0, 64, 3), twin (8000.0, 64, 3);
    playTheScene (changed);
    playTheScene (twin);
    auto& a = changed.track (0);

    changed.engine.prepare (8000.0, 64, 1);
    changed.engine.prepareLoopBuffers (true);
    twin.track (2).clearRequest = true;
    ASSERT_EQ (changed.track (2).getNumChannels(), 1) << "an emptied track gets its new storage at once";
    ASSERT_EQ (a.getNumChannels(), 2) << "a kept loop is the blocks' to copy";

    expectSameOutputs (changed, twin, 1, 40, "while the blocks copy");
    a.mainButtonRequest = true; // back to playing: the pass stays
    twin.track (0).mainButtonRequest = true;
    expectSameOutputs (changed, twin, 1, 40, "while the blocks copy");
    ASSERT_EQ (a.getNumChannels(), 2) << "the copy still runs";
    a.mainButtonRequest = true; // commits what the copy holds already
    twin.track (0).mainButtonRequest = true;
    changed.track (1).undoToggleRequest = true;
    twin.track (1).undoToggleRequest = true;
    expectSameOutputs (changed, twin, 1, 2, "while the blocks copy");
    stepUntilConverted (changed, twin, 1);
    ASSERT_FALSE (HasFatalFailure());

    EXPECT_EQ (a.state.load(), State::Overdub);
    expectSameOutputs (changed, twin, 1, 200, "after the copy");
    EXPECT_EQ (changed.outputs[1], changed.outputs[0]);

    for (int t = 0; t < 2; ++t)
        expectSameSavedAudio (changed, twin, t, 1);

    // Back to stereo: both channels start as the one, then the overdub writes each its own.
    changed.engine.prepare (8000.0, 64, 2);
    changed.engine.prepareLoopBuffers (true);
    stepUntilConverted (changed, twin, 2);
    ASSERT_FALSE (HasFatalFailure());
    expectSameOutputs (changed, twin, 1, 100, "back on stereo");

    for (int t = 0; t < 2; ++t)
        expectSameSavedAudio (changed, twin, t, 1);

    EXPECT_EQ (changed.allocationsInBlocks, 0);
}

TEST (KeptLoops, AnotherChannelCountMakesNoStorageForTheLoopsOnTheCallingThread)
{
    // Two stereo loops of 100,000 samples; the device now has one output. The change (on the
    // message thread) makes no chunk for the loops' new storage, neither the first time nor when
    // it is made again while the copies run: the engine's worker makes the chunks as the
    // blocks' copy needs them. Held off meanwhile (its lock taken here), it makes none of them
    // while the change is measured.
    EngineRig rig (8000.0, 64, 2);
    rig.loadLoop (0, 100000, State::Playing, 0, [] (int c, int x) { return noiseAt (c, x); });
    rig.loadLoop (1, 100000, State::Stopped, 0, [] (int c, int x) { return noiseAt (c + 3, x); });
    auto& memory = ChunkMemory::shared();

    long allocationsOfAChangeThatKeepsEverything = 0;
    {
        const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (rig.engine));
        AllocationGuard guard;
        rig.engine.prepareLoopBuffers (true);
        allocationsOfAChangeThatKeepsEverything = guard.getAllocations();
    }

    rig.engine.prepare (8000.0, 64, 1);

    {
        const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (rig.engine));
        const auto taken = memory.getTakenBytes();
        const auto large = AllocationGuard::getLargeAllocationBytes();
        rig.engine.prepareLoopBuffers (true);
        EXPECT_EQ (memory.getTakenBytes(), taken) << "no chunk made on this thread";
        EXPECT_EQ (AllocationGuard::getLargeAllocationBytes(), large);
        ASSERT_TRUE (rig.track (0).audio.isConverting());

        // Made again before a block has copied anything: the tracks are on their way to one
        // channel already, and get nothing made for them.
        AllocationGuard guard;
        rig.engine.prepareLoopBuffers (true);
        EXPECT_LE (guard.getAllocations(), allocationsOfAChangeThatKeepsEverything) << "a target made and thrown away";
        EXPECT_EQ (memory.getTakenBytes(), taken);
    }

    for (int i = 0; i < 2000 && (rig.track (0).getNumChannels() != 1 || rig.track (1).getNumChannels() != 1); ++i)
        rig.step();

    EXPECT_EQ (rig.track (0).getNumChannels(), 1);
    EXPECT_EQ (rig.track (1).getNumChannels(), 1);
    EXPECT_EQ (rig.track (1).state.load(), State::Stopped);
    EXPECT_EQ (rig.allocationsInBlocks, 0);

    for (int x : { 0, 32767, 32768, 99999 })
        EXPECT_EQ (rig.track (1).audio.getLoopSample (0, x), noiseAt (3, x)) << x;
}

TEST (KeptLoops, ACopyWhoseTargetLacksChunksWaitsAndGoesOnWhenTheyCome)
{
    // The worker is held off: the blocks copy nothing, play on at the old channel count, and
    // leave the rest of their deferred work to the other tracks; once chunks come the copy ends
    // bit for bit.
    EngineRig changed (8000.0, 64, 2), twin (8000.0, 64, 2);

    for (auto* rig : { &changed, &twin })
    {
        rig->loadLoop (0, 70000, State::Playing, 0, [] (int c, int x) { return noiseAt (c, x); });
        rig->loadLoop (1, 20000, State::Playing, 0, [] (int c, int x) { return noiseAt (c + 3, x); });
    }

    changed.keepChunks = false;
    changed.engine.prepare (8000.0, 64, 1);

    {
        const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (changed.engine));
        changed.engine.prepareLoopBuffers (true);
        expectSameOutputs (changed, twin, 1, 50, "while the copy waits");
        EXPECT_EQ (changed.track (0).getNumChannels(), 2);
        EXPECT_TRUE (changed.track (0).audio.isConverting());
    }

    changed.keepChunks = true;
    stepUntilConverted (changed, twin, 1);
    ASSERT_FALSE (HasFatalFailure());
    expectSameOutputs (changed, twin, 1, 50, "after the copy");
    EXPECT_EQ (changed.allocationsInBlocks, 0);
}

TEST (KeptLoops, WhatHeldTheLoopsOnTheOtherChannelCountGoesBackAFewSlotsARoundWhileTheyPlay)
{
    // Two stereo loops of 300,000 samples play on; the device goes mono. Once the blocks have
    // copied them, the stereo chunks they leave are of no use to any track, and their memory
    // goes back although the loops play (the worker's round does it, never the block), a few
    // slots a round: every page given back makes the audio thread's CPU flush its address
    // translations too, and megabytes at once made blocks late.
    EngineRig rig (8000.0, 64, 2);
    rig.loadLoop (0, 300000, State::Playing, 0, [] (int c, int x) { return noiseAt (c, x); });
    rig.loadLoop (1, 300000, State::Playing, 0, [] (int c, int x) { return noiseAt (c + 3, x); });
    rig.steps (10);

    auto& memory = ChunkMemory::shared();
    const std::size_t stereoChunkBytes = TrackAudio::Chunk::bytesFor (2);
    const std::size_t loopBytes = 2 * ((300000 + TrackAudio::chunkFrames - 1) / TrackAudio::chunkFrames) * stereoChunkBytes;
    const auto freeBefore = memory.getFreeResidentBytes();

    // (The engine's own worker held off: every round is one of this thread's, after a block.)
    const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (rig.engine));
    rig.keepChunks = false;
    rig.engine.prepare (8000.0, 64, 1);
    rig.engine.prepareLoopBuffers (true);

    for (int round = 0; round < 5000; ++round)
    {
        const bool converted = rig.track (0).getNumChannels() == 1 && rig.track (1).getNumChannels() == 1;

        if (converted && memory.getFreeResidentBytes() <= freeBefore + loopBytes / 4)
            break;

        rig.step();
        const auto released = memory.getReleasedBytes();
        rig.engine.keepTrackChunks();
        ASSERT_LE (memory.getReleasedBytes() - released, std::size_t (2) << 20) << "round " << round;
    }

    ASSERT_EQ (rig.track (0).getNumChannels(), 1);
    ASSERT_EQ (rig.track (1).getNumChannels(), 1);

    EXPECT_LE (memory.getFreeResidentBytes(), freeBefore + loopBytes / 4);
    EXPECT_EQ (rig.track (0).state.load(), State::Playing);
}

TEST (KeptLoops, ATakeThatClosesOrIsClearedWhileTheChangeIsMadeIsMetUnderTheLock)
{
    // The change looks at the tracks and makes what they need before it takes the lock; the
    // device's blocks go on meanwhile. Here, in between, track 0's recording closes (it now has
    // a loop to keep, on one channel) and track 1's loop is cleared (it now needs an empty
    // track's new storage).
    EngineRig rig (8000.0, 64, 2);
    rig.engine.setSyncRecord (false);
    auto& recording = rig.track (0);
    auto& cleared = rig.track (1);

    recording.mainButtonRequest = true;
    const long start = rig.now;
    rig.steps (300, noiseAt);
    ASSERT_EQ (recording.state.load(), State::Recording);
    rig.loadLoop (1, 50000, State::Stopped, 0, [] (int c, int x) { return noiseAt (c, x); });

    int attempts = 0;
    EngineTestAccess::onLoopBuffersMade (rig.engine, [&]
    {
        if (attempts++ > 0)
            return;

        recording.mainButtonRequest = true;
        cleared.clearRequest = true;
        rig.step (noiseAt);
    });

    rig.engine.prepare (8000.0, 64, 1);
    rig.engine.prepareLoopBuffers (true);
    EngineTestAccess::onLoopBuffersMade (rig.engine, {});

    EXPECT_EQ (attempts, 2) << "made again for what the tracks need now";
    EXPECT_EQ (cleared.state.load(), State::Empty);
    EXPECT_EQ (cleared.getNumChannels(), 1);
    ASSERT_EQ (recording.state.load(), State::Playing);
    const int length = recording.loopLength.load();
    EXPECT_EQ (length, 300 * 64);

    for (int i = 0; i < 2000 && recording.getNumChannels() != 1; ++i)
        rig.step (noiseAt);

    ASSERT_EQ (recording.getNumChannels(), 1);

    for (int x : { 0, 1, 9000, length - 1 })
        EXPECT_EQ (recording.audio.getLoopSample (0, x), noiseAt (0, start + x)) << x;

    // At the same channel count a loop cleared in between is emptied where it is.
    rig.loadLoop (1, 50000, State::Playing, 0, [] (int c, int x) { return noiseAt (c, x); });
    const auto made = madeBytes();
    EngineTestAccess::onLoopBuffersMade (rig.engine, [&] { cleared.clearRequest = true; rig.step(); });
    rig.engine.prepareLoopBuffers (true);
    EngineTestAccess::onLoopBuffersMade (rig.engine, {});
    EXPECT_EQ (madeBytes(), made);
    EXPECT_EQ (cleared.state.load(), State::Empty);
    EXPECT_EQ (recording.state.load(), State::Playing);
    EXPECT_EQ (rig.allocationsInBlocks, 0);
}

TEST (KeptLoops, DeviceChangesWhileBlocksRunLeaveTheHeapWorkOutsideThem)
{
    // The blocks run on a thread of their own, as a device runs them, with the engine's own
    // worker keeping chunks and freeing what conversions leave; this thread changes the device
    // over and over, between one and two outputs, while loops play, overdub and are cleared.
    // (In a sanitizer build, which counts no allocations, this still runs for the thread checks.)
    EngineRig rig (8000.0, 64, 3);
    rig.keepChunks = false;
    rig.engine.setSyncRecord (false);
    rig.loadLoop (0, 70000, State::Overdub, 0, [] (int c, int x) { return noiseAt (c, x); });
    rig.loadLoop (1, 20000, State::Playing, 0, [] (int c, int x) { return noiseAt (c + 1, x); });

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        while (! done.load())
            rig.step (noiseAt);
    });

    for (int i = 0; i < 60; ++i)
    {
        rig.engine.prepare (8000.0, 64, i % 3 == 0 ? 1 : 2);
        rig.engine.prepareLoopBuffers (true);

        if (i % 10 == 5)
            rig.engine.pressTrack (0);
        else if (i % 10 == 7)
            rig.engine.pressTrack (2);
        else if (i % 20 == 9)
            rig.engine.requestTrackClear (2);

        juce::Thread::sleep (3);
    }

    done = true;
    audio.join();
    EXPECT_EQ (rig.allocationsInBlocks, 0);
    EXPECT_GT (rig.now, 0);
    EXPECT_EQ (rig.track (0).loopLength.load(), 70000);
    EXPECT_EQ (rig.track (1).loopLength.load(), 20000);
}
