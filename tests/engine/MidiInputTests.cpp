#include "engine/MidiTestSupport.h"
#include "base/MidiRecordingLimits.h"
#include "base/DevLog.h"
#include "engine/EngineTestAccess.h"

#include <gtest/gtest.h>

using namespace tambo::test;

namespace
{
    // A prepared engine whose tracks listen to "in-a" (channel 0 = every channel).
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

        void listen (int i, const juce::String& device, int channel)
        {
            const juce::ScopedLock sl (track (i).settingsLock);
            track (i).midiInputDevice = device;
            track (i).midiInputChannel = channel;
        }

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
            const juce::ScopedLock ml (track (i).midiLock);

            for (auto* e : track (i).recordedMidi)
                list.push_back ({ (int) e->message.getTimeStamp(), e->message.getRawData()[0] });

            return list;
        }

        void route (const juce::MidiMessage& m, const juce::String& from = "in-a")
        {
            engine.routeMidiInput (m, from, "Input " + from);
        }

        LoopEngine engine;
    };

    juce::MidiMessage note (int channel, int velocity = 100)
    {
        // A device time stamp, which recording must not carry into the loop position.
        return juce::MidiMessage::noteOn (channel, 60, (juce::uint8) velocity).withTimeStamp (12345.0);
    }
}

TEST (MidiInput, RecordingAndOverdubStampTheirPositions)
{
    InputRig rig (3);
    rig.setState (0, LoopEngine::Recording, 500);
    rig.setState (1, LoopEngine::Overdub, 1000, 1000, 250);
    rig.setState (2, LoopEngine::Playing, 1000, 1000, 250);

    rig.route (note (1));
    rig.route (note (2), "in-b"); // another device

    EXPECT_EQ (rig.recorded (0), (std::vector<std::pair<int, int>> { { 500, 0x90 } }));
    EXPECT_EQ (rig.recorded (1), (std::vector<std::pair<int, int>> { { 250, 0x90 } }));
    EXPECT_TRUE (rig.recorded (2).empty());

    // A pad note reaches every recording track whatever it listens to, at its offset.
    rig.listen (0, "", 0);
    EngineTestAccess::recordMidiIntoTracks (rig.engine, note (10), false, {}, 7);
    EngineTestAccess::recordMidiIntoTracks (rig.engine, note (10), false, {}, -600); // before the start: dropped
    EXPECT_EQ (rig.recorded (0).size(), 2u);
    EXPECT_EQ (rig.recorded (0)[1], std::make_pair (507, 0x99));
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
        EXPECT_EQ (rig.recorded().size(), c.recorded ? 1u : 0u);
    }
}

TEST (MidiInput, NothingIsRecordedWhileNoDeviceRuns)
{
    InputRig rig (1, false);
    rig.setState (0, LoopEngine::Recording, 10);
    rig.route (note (1));
    EXPECT_TRUE (rig.recorded().empty());

    rig.engine.handleIncomingMidiMessage (nullptr, note (1)); // a null source is ignored
}

TEST (MidiInput, ANoteOnStartsArmedTracksOnlyInFreeSyncRecord)
{
    InputRig rig (2);
    rig.listen (1, "in-b", 0);
    rig.setState (0, LoopEngine::Armed);
    rig.setState (1, LoopEngine::Armed);

    rig.route (note (1, 0)); // velocity 0 is a note-off
    rig.route (juce::MidiMessage::controllerEvent (1, 64, 127));
    EXPECT_FALSE (rig.track (0).midiTriggerPending.load());

    rig.engine.setSyncRecord (false);
    rig.route (note (1));
    EXPECT_FALSE (rig.track (0).midiTriggerPending.load());

    rig.engine.setSyncRecord (true);
    rig.route (note (1));
    EXPECT_TRUE (rig.track (0).midiTriggerPending.load());
    EXPECT_FALSE (rig.track (1).midiTriggerPending.load()); // listens to another device
    EXPECT_EQ (rig.recorded (0), (std::vector<std::pair<int, int>> { { 0, 0x90 } }));

    // The next block starts the recording at its first sample; the note is the loop's first event.
    std::vector<float> in (256), out (256);
    const float* inputs[1] = { in.data() };
    float* outputs[1] = { out.data() };
    rig.engine.processBlock (inputs, 1, outputs, 1, 256);
    EXPECT_EQ (rig.track (0).state.load(), (int) LoopEngine::Recording);
    EXPECT_EQ (rig.track (1).state.load(), (int) LoopEngine::Armed);
}

TEST (MidiInput, WhileATrackPlaysANoteOnDoesNotStartArmedTracks)
{
    InputRig rig (2);
    rig.setState (0, LoopEngine::Playing, 1000, 1000, 0);
    rig.setState (1, LoopEngine::Armed);
    rig.route (note (1));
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
    ASSERT_EQ (listener.offered.size(), 2u);
    EXPECT_EQ (listener.offered[0].first, note (1).getNoteNumber());
    EXPECT_EQ (rig.recorded().size(), 2u);

    rig.engine.setMidiControlListener (nullptr);
    rig.route (note (1));
    EXPECT_EQ (listener.offered.size(), 2u);
    EXPECT_EQ (rig.recorded().size(), 3u);
}

TEST (MidiInput, RetiredEventsAreFreedOnTheMessageThread)
{
    InputRig rig;
    rig.setState (0, LoopEngine::Recording, 10);
    rig.route (note (1));

    {
        const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
        EngineTestAccess::resetTrack (rig.engine, rig.track());
    }

    {
        const juce::ScopedLock ml (rig.track().midiLock);
        EXPECT_EQ (rig.track().retiredMidi.getNumEvents(), 1);
    }

    rig.engine.clearTrackMidi();
    const juce::ScopedLock ml (rig.track().midiLock);
    EXPECT_EQ (rig.track().retiredMidi.getNumEvents(), 0);
    EXPECT_EQ (rig.track().recordedMidi.getNumEvents(), 0);
}

TEST (MidiInput, ATakeKeepsAtMostTheCapAndLogsTheFirstDropOnce)
{
    InputRig rig (2);
    rig.setState (0, LoopEngine::Recording, 500);
    rig.setState (1, LoopEngine::Recording, 500);

    auto countCapLines = []
    {
        int count = 0;

        for (auto& line : juce::StringArray::fromLines (getRecentLogText()))
            count += line.contains ("Track 1: recorded MIDI reached") ? 1 : 0;

        return count;
    };

    auto fillTo = [&rig] (int count)
    {
        const juce::ScopedLock ml (rig.track (0).midiLock);

        for (int i = rig.track (0).recordedMidi.getNumEvents(); i < count; ++i)
            rig.track (0).recordedMidi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i & 127), (double) i);
    };

    auto numEvents = [&rig] (int track)
    {
        const juce::ScopedLock ml (rig.track (track).midiLock);
        return rig.track (track).recordedMidi.getNumEvents();
    };

    const auto linesBefore = countCapLines();
    fillTo (maxRecordedMidiEventsPerTrack - 1);

    for (int i = 0; i < 5; ++i)
        rig.route (note (1));

    EXPECT_EQ (numEvents (0), maxRecordedMidiEventsPerTrack);
    EXPECT_EQ (numEvents (1), 5) << "the other track records on";
    EXPECT_EQ (countCapLines(), linesBefore + 1);

    // A new take starts empty and may fill up, and be reported, again.
    {
        const juce::ScopedLock ml (rig.track (0).midiLock);
        rig.track (0).recordedMidi.clear();
    }

    rig.route (note (1));
    EXPECT_EQ (numEvents (0), 1);
    fillTo (maxRecordedMidiEventsPerTrack);
    rig.route (note (1));
    rig.route (note (1));
    EXPECT_EQ (numEvents (0), maxRecordedMidiEventsPerTrack);
    EXPECT_EQ (countCapLines(), linesBefore + 2);
}
