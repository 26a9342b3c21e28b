#include "engine/EngineRig.h"
#include "engine/MidiTestSupport.h"
#include "engine/EngineTestAccess.h"
#include "engine/ChunkMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

using tambo::test::AllocationGuard;
using tambo::test::EngineRig;
using State = LoopEngine::TrackState;

TEST (RealTime, AllocationGuardSeesThisThreadOnly)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    static int* volatile escapedInt = nullptr;
    static void* volatile escapedBlock = nullptr;

    {
        AllocationGuard guard;
        escapedInt = new int (3);
        delete escapedInt;
        escapedBlock = std::malloc (10);
        std::free (escapedBlock);
        EXPECT_EQ (guard.getFirstAllocationSize(), sizeof (int));
        EXPECT_EQ (guard.getAllocations(), 2);
        EXPECT_EQ (guard.getDeallocations(), 2);
    }

    std::atomic<bool> go { false }, done { false };
    std::thread other ([&]
    {
        while (! go.load())
            std::this_thread::yield();

        escapedInt = new int (5);
        delete escapedInt;
        done = true;
    });

    {
        AllocationGuard guard;
        go = true;

        while (! done.load())
            std::this_thread::yield();

        EXPECT_EQ (guard.getAllocations(), 0);
        EXPECT_EQ (guard.getDeallocations(), 0);
    }

    other.join();
}

TEST (RealTime, TheBlockNeverTouchesTheHeap)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    auto noise = [] (int c, long s) { return (float) ((s * 7919 + c * 104729) % 2001 - 1000) * 0.0005f; };

    // 1000 Hz: an empty track holds one chunk (32768 samples), maximum 600000; blocks of 64.
    EngineRig rig (1000.0, 64, 4);
    rig.engine.setRoundTripLatency (20);
    rig.engine.setInputMonitoring (true);
    rig.engine.setSyncRecord (false);
    auto& a = rig.track (0);
    auto& b = rig.track (1);
    auto& c = rig.track (2);
    auto& d = rig.track (3);

    EngineTestAccess::addRecordedMidi (rig.engine, a, juce::MidiMessage::noteOn (1, 60, 0.5f));

    // MIDI out: a and b send to one output (b on channel 3); their notes are ended when they
    // stop, are muted or cleared, and at the loop end when their note-off never comes.
    auto midiOutputs = std::make_shared<tambo::test::FakeMidiOutputs::State>();
    midiOutputs->present = { "out" };
    rig.engine.setMidiOutputProvider (std::make_unique<tambo::test::FakeMidiOutputs> (midiOutputs));
    rig.engine.setTrackMidiOutput (0, "out", 0);
    rig.engine.setTrackMidiOutput (1, "out", 3);

    // Free recording, close, overdub, commit, undo, mute.
    a.mainButtonRequest = true;
    rig.steps (20, noise);
    // Pad hits while recording: more than there are voices, so some are stolen; they sound,
    // pass the delay line and record their notes.
    for (int i = 0; i < 20; ++i)
        rig.engine.triggerPad (i % 16, 0.8f);
    rig.engine.clearTrackMidi(); // as the status timer does
    rig.steps (20, noise);
    a.mainButtonRequest = true;
    rig.steps (3, noise);
    ASSERT_EQ (a.state.load(), State::Playing);
    a.mainButtonRequest = true;
    rig.engine.triggerPad (15, 1.0f);
    rig.steps (5, noise);
    // A kit change while a hit rings: the voice finishes the old sound without freeing it.
    rig.engine.drumPlayer.setKit (3);
    rig.engine.triggerPad (0, 1.0f);
    rig.steps (45, noise);
    a.undoToggleRequest = true;
    rig.steps (2, noise);
    a.mainButtonRequest = true;
    rig.step (noise);
    a.mainButtonRequest = true; // commits
    rig.steps (5, noise);
    a.muted = true;
    rig.steps (2, noise);
    a.muted = false;

    // Bar-synced arm and start, a queued close reached inside a block.
    rig.engine.setSyncRecord (true);
    b.mainButtonRequest = true;
    rig.steps (60, noise);
    ASSERT_EQ (b.state.load(), State::Recording);
    b.mainButtonRequest = true;
    rig.steps (60, noise);
    ASSERT_EQ (b.state.load(), State::Playing);

    {
        juce::MidiMessageSequence sequence;

        for (int t = 0; t < 200; t += 10)
            sequence.addEvent (juce::MidiMessage::noteOn (1 + t % 16, t % 128, 0.5f), t);

        sequence.addEvent (juce::MidiMessage::noteOff (1, 0), 100);
        EngineTestAccess::setRecordedMidi (rig.engine, b, sequence);
    }

    rig.steps (60, noise);

    // A take longer than an empty track holds: chunks are appended between blocks.
    c.mainButtonRequest = true;
    rig.steps (600, noise);
    ASSERT_GT (c.getCapacity(), rig.engine.getInitialLoopCapacity());
    c.stopRequest = true;
    rig.steps (80, noise);

    // Stop, queued start, play-all, stop-all, clears.
    a.stopRequest = true;
    rig.step (noise);
    a.mainButtonRequest = true;
    rig.steps (40, noise);
    rig.engine.requestStopAll();
    rig.engine.requestPlayAll();
    rig.steps (3, noise);
    d.mainButtonRequest = true;
    rig.step (noise);

    // a is cleared with events in it; its storage goes back without being freed.
    EngineTestAccess::addRecordedMidi (rig.engine, a, juce::MidiMessage::noteOn (1, 62, 0.5f).withTimeStamp (10));

    d.clearRequest = true;
    a.clearRequest = true;
    rig.steps (2, noise);

    // Free-mode arming: an onset, then a pending MIDI trigger.
    rig.engine.clearAllTracks();
    d.mainButtonRequest = true;
    rig.step();
    ASSERT_EQ (d.state.load(), State::Armed);
    rig.step (noise);
    ASSERT_EQ (d.state.load(), State::Recording);
    b.mainButtonRequest = true;
    rig.step();
    b.midiTriggerPending = true;
    rig.step();
    rig.engine.requestClearAll();
    rig.steps (2, noise);

    EXPECT_EQ (rig.allocationsInBlocks, 0);
    EXPECT_TRUE (tambo::test::waitForSent (*midiOutputs->sinks.at ("out"), 40));

    // The maximum length reached inside a block (100 Hz: 60000 samples).
    EngineRig slow (100.0, 256, 1);
    slow.engine.setSyncRecord (false);
    slow.track (0).mainButtonRequest = true;
    while (slow.track (0).state.load() != State::Playing && slow.now < 70000)
        slow.step (noise);
    EXPECT_EQ (slow.track (0).lastEvent.load(), LoopEngine::MaxLengthReached);
    slow.steps (3, noise);
    EXPECT_EQ (slow.allocationsInBlocks, 0);
}

TEST (RealTime, StructuralChangesMakeTheirBuffersBeforeABlockIsHeldOff)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    // 48000 Hz: an empty track's chunks hold 2 x 2 x 98,304 floats.
    const std::size_t trackBuffers = 2 * 2 * 98304 * sizeof (float);
    EngineRig rig (48000.0, 64, 1);

    // A block (on a thread of its own, as the device runs it) holds the lock while this thread,
    // the message thread, makes the change: by the time the change waits for the lock, its new
    // buffers must exist already.
    auto madeWhileABlockHoldsTheLock = [&] (const std::function<void()>& change, std::size_t bytes)
    {
        // (Track audio chunks come from ChunkMemory's mappings, not the heap.)
        auto madeBytes = [] { return AllocationGuard::getLargeAllocationBytes() + ChunkMemory::shared().getTakenBytes(); };
        const auto before = madeBytes();
        std::atomic<bool> locked { false }, made { false };
        std::thread audio ([&]
        {
            const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
            locked = true;

            for (int i = 0; i < 2000 && ! made.load(); ++i)
            {
                made = madeBytes() - before >= bytes;
                juce::Thread::sleep (1);
            }
        });

        while (! locked.load())
            std::this_thread::yield();

        change();
        audio.join();
        return made.load();
    };

    EXPECT_TRUE (madeWhileABlockHoldsTheLock ([&] { rig.engine.addTrack(); }, trackBuffers));
    EXPECT_EQ (rig.engine.getNumTracks(), 2);
    EXPECT_EQ (rig.track (1).getCapacity(), 98304);

    // Emptying the tracks for a new device makes theirs the same way.
    EXPECT_TRUE (madeWhileABlockHoldsTheLock ([&] { rig.engine.prepareLoopBuffers (false); }, 2 * trackBuffers));
}

// The two tests below run blocks on a thread of their own while this one changes the tracks:
// in a sanitizer build, which counts no allocations, they still run for the thread checks.
TEST (RealTime, ReassigningATrackOutputWhileBlocksRunFreesNothingInThem)
{
    EngineRig rig (48000.0, 64, 1);
    auto outputs = std::make_shared<tambo::test::FakeMidiOutputs::State>();
    outputs->present = { "out-a", "out-b" };
    rig.engine.setMidiOutputProvider (std::make_unique<tambo::test::FakeMidiOutputs> (outputs));
    rig.engine.openMidiOutput ("out-b");
    rig.engine.setTrackMidiOutput (0, "out-a", 0);
    rig.loadLoop (0, 4800, State::Playing);

    // The block runs on a thread of its own, as a device runs it; this thread is the message
    // thread, handing the track a freshly made name over and over.
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        while (! done.load())
        {
            rig.step();
            ++blocks;
        }
    });

    for (int i = 0; blocks.load() < 20000; ++i)
        rig.engine.setTrackMidiOutput (0, juce::String ("out-") + (i % 2 == 0 ? "b" : "a"), 0);

    done = true;
    audio.join();
    EXPECT_EQ (rig.allocationsInBlocks, 0);
}

TEST (RealTime, LoadingAddingRemovingAndSavingTracksWhileBlocksRunLeavesTheHeapWorkOutsideThem)
{
    EngineRig rig (1000.0, 64, 2);
    auto outputs = std::make_shared<tambo::test::FakeMidiOutputs::State>();
    outputs->present = { "out" };
    rig.engine.setMidiOutputProvider (std::make_unique<tambo::test::FakeMidiOutputs> (outputs));

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        while (! done.load())
            rig.step ([] (int c, long s) { return (float) ((s + c) % 100) * 0.001f; });
    });

    // Loops of growing length with notes that sound across the loop end, replaced while they
    // play: the old buffers, events and names all go on this thread.
    for (int i = 0; i < 300; ++i)
    {
        LoopEngine::TrackLoad load;
        load.lengthSamples = 500 + 211 * i;
        load.audio.setSize (i % 2 + 1, 700);
        load.audio.clear();
        load.audio.setSample (0, 3, 0.5f);
        load.midiOutputDevice = "out";
        load.midiInputDevice = "in " + juce::String (i);
        for (int t = 0; t < 400; t += 40)
            load.midi.addEvent (juce::MidiMessage::noteOn (1, 40 + t / 40, 0.8f), t);
        load.state = i % 3 == 0 ? LoopEngine::Stopped : LoopEngine::Playing;
        load.playPosition = i * 13;
        EXPECT_TRUE (rig.engine.loadTrack (i % 2, std::move (load))); // no ASSERT: the audio thread must be joined

        // Tracks come and go, and the loops are saved, meanwhile: the list's storage, the
        // tracks and the copies are made and freed here too.
        if (i % 30 == 10)
            rig.engine.addTrack();
        else if (i % 30 == 25)
            rig.engine.removeLastTrack();
        else if (i % 30 == 20)
        {
            juce::AudioBuffer<float> saved;
            rig.engine.copyTrackAudio (*rig.engine.getTrack (0), rig.engine.getTrackStatus (0).loopLength, saved);
        }

        if (i % 50 == 0)
            juce::Thread::sleep (5);
    }

    done = true;
    audio.join();
    EXPECT_EQ (rig.allocationsInBlocks, 0);
    EXPECT_GT (rig.now, 0);
}

TEST (RealTime, ClearingALoadedLoopAgainAndAgainBeforeTheTimerRunsFreesNothingInTheBlock)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    // A loop with MIDI loaded and cleared three times with no status timer tick in between: each
    // clear's events must leave the track without being freed in a block.
    EngineRig rig (48000.0, 64, 1);

    for (int take = 0; take < 3; ++take)
    {
        LoopEngine::TrackLoad load;
        load.lengthSamples = 4800;
        load.state = State::Playing;

        for (int e = 0; e < 101; ++e)
            load.midi.addEvent (juce::MidiMessage::noteOn (1, 36 + e % 40, 0.5f), e * 40);

        ASSERT_TRUE (rig.engine.loadTrack (0, std::move (load)));
        rig.steps (2);
        rig.engine.requestTrackClear (0);
        rig.steps (2);
        ASSERT_EQ (rig.track (0).state.load(), State::Empty);
    }

    EXPECT_EQ (rig.allocationsInBlocks, 0);
    EXPECT_TRUE (rig.engine.copyTrackMidi (0).getNumEvents() == 0);
}
