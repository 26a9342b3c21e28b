#include "engine/MidiTestSupport.h"
#include "base/MidiRecordingLimits.h"
#include "base/DevLog.h"
#include "engine/EngineTestAccess.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace tambo::test;

namespace
{
    // A prepared engine whose tracks listen to "in-a" (channel 0 = every channel). Messages
    // routed in are recorded by the next block.
    struct InputRig
    {
        explicit InputRig (int numTracks = 1, bool prepared = true)
        {
            if (prepared)
                engine.prepare (48000.0, 256, 2);

            for (int i = 0; i < numTracks; ++i)
                engine.addTrack();

            if (prepared)
                engine.prepareLoopBuffers (false);

            for (int i = 0; i < numTracks; ++i)
                listen (i, "in-a", 0);
        }

        LoopEngine::Track& track (int i = 0) { return *engine.getTrack (i); }

        void listen (int i, const juce::String& device, int channel) { engine.setTrackMidiInput (i, device, channel); }

        void setState (int i, int state, int recorded = 0, int length = 0, int position = 0)
        {
            const juce::ScopedLock sl (EngineTestAccess::engineLock (engine));
            track (i).state = state;
            track (i).recordedSamples = recorded;
            track (i).loopLength = length;
            track (i).playPosition = position;
        }

        std::vector<std::pair<int, int>> recorded (int i = 0) // (time, first byte)
        {
            std::vector<std::pair<int, int>> list;

            for (auto* e : engine.copyTrackMidi (i))
                list.push_back ({ (int) e->message.getTimeStamp(), e->message.getRawData()[0] });

            return list;
        }

        void route (const juce::MidiMessage& m, const juce::String& from = "in-a")
        {
            engine.routeMidiInput (m, from, "Input " + from);
        }

        void block()
        {
            std::vector<float> silence (256), out[2] = { std::vector<float> (256), std::vector<float> (256) };
            const float* inputs[2] = { silence.data(), silence.data() };
            float* outputs[2] = { out[0].data(), out[1].data() };
            AllocationGuard guard;
            engine.processBlock (inputs, 2, outputs, 2, 256);
            allocationsInBlocks += guard.getAllocations() + guard.getDeallocations();
        }

        LoopEngine engine;
        long allocationsInBlocks = 0;
    };

    juce::MidiMessage note (int channel, int velocity = 100)
    {
        // A device time stamp, which recording must not carry into the loop position.
        return juce::MidiMessage::noteOn (channel, 60, (juce::uint8) velocity).withTimeStamp (12345.0);
    }

    int countLogLines (const juce::String& text)
    {
        int count = 0;

        for (auto& line : juce::StringArray::fromLines (getRecentLogText()))
            count += line.contains (text) ? 1 : 0;

        return count;
    }
}

TEST (MidiInput, RecordingAndOverdubStampTheirPositionsAtTheNextBlock)
{
    InputRig rig (3);
    rig.setState (0, LoopEngine::Recording, 500);
    rig.setState (1, LoopEngine::Overdub, 1000, 1000, 250);
    rig.setState (2, LoopEngine::Playing, 1000, 1000, 250);

    rig.route (note (1));
    rig.route (note (2), "in-b"); // another device
    EXPECT_TRUE (rig.recorded (0).empty()) << "recorded by the block, not by the input thread";
    rig.block();

    EXPECT_EQ (rig.recorded (0), (std::vector<std::pair<int, int>> { { 500, 0x90 } }));
    EXPECT_EQ (rig.recorded (1), (std::vector<std::pair<int, int>> { { 250, 0x90 } }));
    EXPECT_TRUE (rig.recorded (2).empty());

    // A pad note reaches every recording track whatever it listens to, at its offset.
    rig.listen (0, "", 0);
    const int position = rig.track (0).recordedSamples.load();
    EngineTestAccess::queueMidiForTracks (rig.engine, note (10), false, {}, 7);
    EngineTestAccess::queueMidiForTracks (rig.engine, note (10), false, {}, -6000); // before the start: dropped
    rig.block();
    EXPECT_EQ (rig.recorded (0).size(), 2u);
    EXPECT_EQ (rig.recorded (0)[1], std::make_pair (position + 7, 0x99));
}

TEST (MidiInput, DeviceAndChannelFilter)
{
    struct Case { juce::String device; int channel; juce::MidiMessage message; bool recorded; };

    const Case cases[] = {
        { "in-a", 3, note (3), true },
        { "in-a", 3, note (4), false },
        { "in-a", 3, juce::MidiMessage::midiClock(), true }, // no channel: passes
        { "in-a", 0, note (16), true },
        { "in-A", 0, note (1), false },                      // identifiers match exactly
        { "", 0, note (1), false },                          // no input device: records nothing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.device + " " + juce::String (c.channel) + " " + c.message.getDescription());
        InputRig rig;
        rig.listen (0, c.device, c.channel);
        rig.setState (0, LoopEngine::Recording, 10);
        rig.route (c.message);
        rig.block();
        EXPECT_EQ (rig.recorded().size(), c.recorded ? 1u : 0u);
    }
}

TEST (MidiInput, NothingIsRecordedWhileNoDeviceRunsNorKeptForWhenOneStarts)
{
    InputRig rig (1, false);
    rig.setState (0, LoopEngine::Recording, 10);
    rig.route (note (1));
    rig.engine.handleIncomingMidiMessage (nullptr, note (1)); // a null source is ignored

    rig.engine.prepare (48000.0, 256, 2);
    rig.engine.prepareLoopBuffers (false);
    rig.setState (0, LoopEngine::Recording, 10);
    rig.block();
    EXPECT_TRUE (rig.recorded().empty());
}

TEST (MidiInput, ANoteOnStartsArmedTracksOnlyInSyncRecord)
{
    InputRig rig (2);
    rig.listen (1, "in-b", 0);
    rig.setState (0, LoopEngine::Armed);
    rig.setState (1, LoopEngine::Armed);

    rig.route (note (1, 0)); // velocity 0 is a note-off
    rig.route (juce::MidiMessage::controllerEvent (1, 64, 127));
    rig.block();
    EXPECT_EQ (rig.track (0).state.load(), (int) LoopEngine::Armed);

    rig.engine.setSyncRecord (false);
    rig.route (note (1));
    rig.block();
    EXPECT_EQ (rig.track (0).state.load(), (int) LoopEngine::Armed);

    // The block that records the note starts the track at its first sample: the note is the
    // loop's first event.
    rig.engine.setSyncRecord (true);
    rig.route (note (1));
    rig.block();
    EXPECT_EQ (rig.track (0).state.load(), (int) LoopEngine::Recording);
    EXPECT_EQ (rig.track (0).recordedSamples.load(), 256);
    EXPECT_EQ (rig.track (1).state.load(), (int) LoopEngine::Armed); // listens to another device
    EXPECT_EQ (rig.recorded (0), (std::vector<std::pair<int, int>> { { 0, 0x90 } }));
}

TEST (MidiInput, WhileATrackPlaysANoteOnDoesNotStartArmedTracks)
{
    InputRig rig (2);
    rig.setState (0, LoopEngine::Playing, 1000, 1000, 100); // the next bar lies beyond the block
    rig.setState (1, LoopEngine::Armed);
    rig.route (note (1));
    rig.block();
    EXPECT_EQ (rig.track (1).state.load(), (int) LoopEngine::Armed);
    EXPECT_FALSE (rig.track (1).midiTriggerPending.load());
    EXPECT_TRUE (rig.recorded (1).empty());
}

TEST (MidiInput, TheControlListenerIsOfferedEachMessageWhichIsStillRecorded)
{
    struct Listener final : MidiControlListener
    {
        std::vector<std::pair<int, juce::String>> offered;
        void handleMidiControl (const juce::MidiMessage& message, const juce::String& sourceIdentifier,
                                const juce::String&) override
        {
            offered.emplace_back (message.getNoteNumber(), sourceIdentifier);
        }
    };

    InputRig rig;
    Listener listener;
    rig.engine.setMidiControlListener (&listener);
    rig.setState (0, LoopEngine::Recording, 100);

    rig.route (note (1));
    rig.route (note (1));
    ASSERT_EQ (listener.offered.size(), 2u) << "offered at once, on the input thread";
    EXPECT_EQ (listener.offered[0].first, note (1).getNoteNumber());
    rig.block();
    EXPECT_EQ (rig.recorded().size(), 2u);

    rig.engine.setMidiControlListener (nullptr);
    rig.route (note (1));
    rig.block();
    EXPECT_EQ (listener.offered.size(), 2u);
    EXPECT_EQ (rig.recorded().size(), 3u);
}

TEST (MidiInput, AnInputThreadNeverWaitsForABlock)
{
    InputRig rig;
    rig.setState (0, LoopEngine::Recording, 100);

    // A block that takes long holds the engine's lock on the device's thread.
    std::atomic<bool> holding { false }, release { false };
    std::thread device ([&]
    {
        const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
        holding = true;

        while (! release.load())
            std::this_thread::yield();
    });

    while (! holding.load())
        std::this_thread::yield();

    // The input thread hands its messages over meanwhile and returns.
    std::atomic<int> routed { 0 };
    std::thread input ([&]
    {
        for (int i = 0; i < 50; ++i)
        {
            rig.route (note (1));
            ++routed;
        }
    });

    const auto giveUp = juce::Time::getMillisecondCounter() + 5000;

    while (routed.load() < 50 && juce::Time::getMillisecondCounter() < giveUp)
        std::this_thread::yield();

    EXPECT_EQ (routed.load(), 50) << "the input thread waited for the block's lock";
    release = true;
    device.join();
    input.join();

    rig.block();
    EXPECT_EQ (rig.recorded().size(), 50u);
}

TEST (MidiInput, RecordedEventsAreThoseOfAPlainSequenceAndTheBlockNeverAllocates)
{
    // Notes, controllers and SysEx from two threads into a recording and an overdubbing track
    // while blocks run; pad notes with their offsets; takes cleared and recorded again. Each
    // track's events must be those (times, bytes, order) that adding every message to a plain
    // sequence at the position the block stamped gives.
    InputRig rig (2);
    std::mt19937 random (7);
    auto pick = [&random] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); };
    juce::MidiMessageSequence expected[2];

    rig.setState (0, LoopEngine::Recording, 0);
    rig.setState (1, LoopEngine::Overdub, 4000, 4000, 0);

    auto randomMessage = [&]
    {
        const int kind = pick (10);

        if (kind == 0)
        {
            std::vector<juce::uint8> body ((size_t) (1 + pick (600)));
            for (auto& b : body)
                b = (juce::uint8) pick (128);
            return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
        }

        if (kind < 4)
            return juce::MidiMessage::controllerEvent (1 + pick (16), pick (128), pick (128));

        return juce::MidiMessage::noteOn (1 + pick (16), pick (128), (juce::uint8) pick (128));
    };

    for (int b = 0; b < 600; ++b)
    {
        const int positions[2] = { rig.track (0).recordedSamples.load(), rig.track (1).playPosition.load() };
        std::vector<std::pair<juce::MidiMessage, int>> messages; // message, offset (-1: from the device)

        for (int m = pick (6); m > 0; --m)
            messages.emplace_back (randomMessage(), pick (5) == 0 ? pick (3000) : -1);

        // Half of them come from a thread of their own, as a device's would; their order
        // among themselves is kept.
        std::thread other ([&]
        {
            for (size_t i = 0; i < messages.size(); i += 2)
                if (messages[i].second < 0)
                    rig.route (messages[i].first);
        });

        other.join();

        for (size_t i = 0; i < messages.size(); ++i)
        {
            if (messages[i].second >= 0)
                EngineTestAccess::queueMidiForTracks (rig.engine, messages[i].first, false, {}, messages[i].second);
            else if (i % 2 == 1)
                rig.route (messages[i].first);
        }

        // The queue's order: the other thread's first, then this one's.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < messages.size(); ++i)
            {
                const bool fromOther = messages[i].second < 0 && i % 2 == 0;

                if (fromOther != (pass == 0))
                    continue;

                const int offset = std::max (0, messages[i].second);

                for (int t = 0; t < 2; ++t)
                    expected[t].addEvent (messages[i].first.withTimeStamp (positions[t] + offset));
            }

        if (b == 300)
        {
            // A new take on track 0: its storage goes back and is used again.
            rig.track (0).clearRequest = true;
            rig.block();
            rig.setState (0, LoopEngine::Recording, 0);
            expected[0].clear();
        }

        rig.block();

        if (b % 50 == 0)
            rig.engine.doHousekeeping(); // as the worker does when a block asks
    }

    for (int t = 0; t < 2; ++t)
    {
        const auto got = rig.engine.copyTrackMidi (t);
        ASSERT_EQ (got.getNumEvents(), expected[t].getNumEvents()) << "track " << t;

        for (int i = 0; i < got.getNumEvents(); ++i)
        {
            const auto& a = got.getEventPointer (i)->message;
            const auto& e = expected[t].getEventPointer (i)->message;
            ASSERT_EQ (a.getTimeStamp(), e.getTimeStamp()) << "track " << t << " event " << i;
            ASSERT_EQ (a.getRawDataSize(), e.getRawDataSize()) << "track " << t << " event " << i;
            ASSERT_EQ (std::memcmp (a.getRawData(), e.getRawData(), (size_t) a.getRawDataSize()), 0) << "track " << t << " event " << i;
        }
    }

    if (AllocationGuard::isCounting())
        EXPECT_EQ (rig.allocationsInBlocks, 0);
}

TEST (MidiInput, ATakeKeepsAtMostTheCapAndLogsTheFirstDropOnce)
{
    InputRig rig (2);
    const juce::String capLine ("Track 1: recorded MIDI reached");

    // Track 1 holds one event less than the cap (loaded), and records.
    auto fill = [&rig] (int count)
    {
        LoopEngine::TrackLoad load;
        load.lengthSamples = 1000;
        load.midiInputDevice = "in-a";

        for (int i = 0; i < count; ++i)
            load.midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i & 127), (double) i / 1000.0);

        ASSERT_TRUE (rig.engine.loadTrack (0, std::move (load)));
        rig.setState (0, LoopEngine::Recording, 500);
    };

    const auto linesBefore = countLogLines (capLine);
    fill (maxRecordedMidiEventsPerTrack - 1);
    rig.setState (1, LoopEngine::Recording, 500);

    for (int i = 0; i < 5; ++i)
        rig.route (note (1));

    rig.block();
    rig.engine.doHousekeeping(); // writes what the block reported
    EXPECT_EQ (rig.engine.copyTrackMidi (0).getNumEvents(), maxRecordedMidiEventsPerTrack);
    EXPECT_EQ (rig.engine.copyTrackMidi (1).getNumEvents(), 5) << "the other track records on";
    EXPECT_EQ (countLogLines (capLine), linesBefore + 1);

    // A new take starts empty and may fill up, and be reported, again.
    rig.track (0).clearRequest = true;
    rig.block();
    rig.setState (0, LoopEngine::Recording, 500);
    rig.route (note (1));
    rig.block();
    EXPECT_EQ (rig.engine.copyTrackMidi (0).getNumEvents(), 1);

    fill (maxRecordedMidiEventsPerTrack);
    rig.route (note (1));
    rig.route (note (1));
    rig.block();
    rig.engine.doHousekeeping();
    EXPECT_EQ (rig.engine.copyTrackMidi (0).getNumEvents(), maxRecordedMidiEventsPerTrack);
    EXPECT_EQ (countLogLines (capLine), linesBefore + 2);
}

// A SysEx longer than the input path carries is not recorded, but it is not lost without a
// word either: the housekeeping reports it with the other dropped input.
TEST (MidiInput, AMessageTooLongToCarryIsCountedAsDropped)
{
    InputRig rig;
    rig.setState (0, LoopEngine::Recording, 500);

    for (int size : { MidiInputQueue::maxMessageBytes - 2, MidiInputQueue::maxMessageBytes - 1, 70000 })
    {
        // F0, the body, F7: size + 2 bytes in all; the first fits exactly, one byte more does not.
        std::vector<juce::uint8> body ((size_t) size, 0x11);
        rig.route (juce::MidiMessage::createSysExMessage (body.data(), size));
    }

    rig.route (note (1));
    rig.block();
    rig.engine.doHousekeeping();

    const auto recorded = rig.engine.copyTrackMidi (0);
    ASSERT_EQ (recorded.getNumEvents(), 2) << "the SysEx that fits and the note";
    EXPECT_EQ (recorded.getEventPointer (0)->message.getRawDataSize(), MidiInputQueue::maxMessageBytes);
    EXPECT_EQ (countLogLines ("MIDI in: dropped 2 message(s) (longer than 65535 bytes)"), 1);
}

TEST (MidiInput, ACopyTakenWhileBlocksRecordIsTheEventsOfOneMoment)
{
    // An overdubbing track holding many events records a stream while the message thread copies
    // its MIDI again and again, a slice at a time: each copy must hold the loaded events and the
    // first n messages of the stream, for some n, in time order (never a torn mix of moments).
    InputRig rig;
    LoopEngine::TrackLoad load;
    load.lengthSamples = 48000;
    load.state = LoopEngine::Overdub;
    load.midiInputDevice = "in-a";

    for (int i = 0; i < 20000; ++i)
        load.midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), (double) (i * 2));

    ASSERT_TRUE (rig.engine.loadTrack (0, std::move (load)));

    auto streamMessage = [] (int id) { return juce::MidiMessage::controllerEvent (1 + (id >> 14), (id >> 7) & 127, id & 127); };
    auto idOf = [] (const juce::MidiMessage& m) { return (m.getChannel() - 1) << 14 | m.getControllerNumber() << 7 | m.getControllerValue(); };

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        while (! done.load())
        {
            rig.block();
            rig.engine.doHousekeeping();
        }
    });

    std::thread input ([&]
    {
        for (int id = 0; id < 30000 && ! done.load(); ++id)
        {
            rig.route (streamMessage (id));

            if (id % 50 == 0)
                juce::Thread::sleep (1);
        }
    });

    int copies = 0, largest = 0;

    for (; copies < 60; ++copies)
    {
        const auto midi = rig.engine.copyTrackMidi (0);
        std::vector<int> ids;
        int notes = 0;
        bool inOrder = true;

        for (int i = 0; i < midi.getNumEvents(); ++i)
        {
            const auto& m = midi.getEventPointer (i)->message;
            inOrder = inOrder && (i == 0 || midi.getEventPointer (i - 1)->message.getTimeStamp() <= m.getTimeStamp());

            if (m.isNoteOn())
                ++notes;
            else
                ids.push_back (idOf (m));
        }

        std::sort (ids.begin(), ids.end());
        bool firstN = true;

        for (size_t i = 0; i < ids.size(); ++i)
            firstN = firstN && ids[i] == (int) i;

        ASSERT_TRUE (inOrder) << "copy " << copies;
        ASSERT_EQ (notes, 20000) << "copy " << copies;
        ASSERT_TRUE (firstN) << "copy " << copies << " of " << ids.size() << " stream events";
        largest = std::max (largest, (int) ids.size());
    }

    done = true;
    input.join();
    audio.join();
    EXPECT_GT (largest, 0);
}
