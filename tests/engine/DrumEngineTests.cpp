#include "engine/EngineRig.h"
#include "engine/Tempo.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

using tambo::test::AllocationGuard;
using tambo::test::EngineRig;
using State = LoopEngine::TrackState;

namespace
{
long findFirstNonZero (const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return (long) i;
    return -1;
}
} // namespace

//==============================================================================
TEST (DrumEngineTempo, UntaggedEngineHasNoTempo)
{
    EngineRig rig (48000.0, 256, 2);
    rig.loadLoop (0, 96000, State::Playing);
    EXPECT_EQ (rig.engine.getSamplesPerBeat(), 0.0);
    EXPECT_EQ (rig.engine.getTempoBpm(), 0.0);
    EXPECT_EQ (rig.engine.getTrackBars (0), 0.0);
    EXPECT_EQ (rig.engine.getTrackBars (1), 0.0);
    EXPECT_EQ (rig.engine.getTrackBars (7), 0.0);

    const auto c = countdownToNextBar (48000, rig.engine.getSamplesPerBeat(), rig.engine.getBeatsPerBar(), 48000.0);
    EXPECT_EQ (c.unit, BarCountdown::seconds);
    EXPECT_EQ (c.count, 1);
}

TEST (DrumEngineTempo, TempoFromBeatCounts)
{
    EngineRig rig (48000.0, 256, 1);
    rig.loadLoop (0, 96000, State::Playing);
    for (auto [bars, tempo] : { std::pair { 2.0, 240.0 }, std::pair { 1.0, 120.0 } })
    {
        rig.engine.setTrackBars (0, bars, 4);
        EXPECT_EQ (rig.engine.getTrackBeats (0), (int) (bars * 4));
        EXPECT_DOUBLE_EQ (rig.engine.getTempoBpm(), tempo);
        EXPECT_DOUBLE_EQ (rig.engine.getTrackBars (0), bars);
    }
}

TEST (DrumEngineTempo, TaggingATrackGivesEveryLoopItsBeats)
{
    EngineRig rig (48000.0, 256, 4);
    rig.loadLoop (0, 192000, State::Playing); // 4 s
    rig.loadLoop (1, 144000, State::Playing); // 3 s
    rig.loadLoop (2, 52800, State::Stopped);  // 1.1 s
    // Track 3 has no loop.

    rig.engine.setTrackBars (0, 2.0, 4);
    EXPECT_EQ (rig.engine.getTrackBeats (0), 8);
    EXPECT_EQ (rig.engine.getTrackBeats (1), 6);
    EXPECT_EQ (rig.engine.getTrackBeats (2), 2);
    EXPECT_EQ (rig.engine.getTrackBeats (3), 0);
    EXPECT_EQ (rig.engine.getBeatsPerBar(), 4);
    EXPECT_DOUBLE_EQ (rig.engine.getSamplesPerBeat(), 24000.0);

    // Re-tagging another track rescales the others, tagged or not.
    rig.engine.setTrackBars (1, 1.5, 3); // round (4.5) = 5 beats, halves away from zero
    EXPECT_EQ (rig.engine.getTrackBeats (1), 5);
    EXPECT_EQ (rig.engine.getBeatsPerBar(), 3);
    EXPECT_EQ (rig.engine.getTrackBeats (0), 7);  // 192000 / 28800 = 6.67
    EXPECT_EQ (rig.engine.getTrackBeats (2), 2);  // 1.83

    // Tagging an empty track changes nothing, not even the beats per bar.
    rig.engine.setTrackBars (3, 2.0, 7);
    EXPECT_EQ (rig.engine.getTrackBeats (3), 0);
    EXPECT_EQ (rig.engine.getBeatsPerBar(), 3);

    // Untagging: the beats per bar go only with the last tagged track.
    rig.engine.setTrackBars (0, 0.0, 4);
    EXPECT_EQ (rig.engine.getTrackBeats (0), 0);
    EXPECT_EQ (rig.engine.getBeatsPerBar(), 3);
    rig.engine.clearTrackBeats (1);
    EXPECT_EQ (rig.engine.getBeatsPerBar(), 3);
    rig.engine.setTrackBars (2, 1.0, 0);
    EXPECT_EQ (rig.engine.getBeatsPerBar(), 0);
    EXPECT_EQ (rig.engine.getTempoBpm(), 0.0);
}

TEST (DrumEngineTempo, InferBeatsFromTaggedLoops)
{
    EngineRig rig (48000.0, 256, 3);
    rig.loadLoop (0, 96000, State::Playing);
    rig.engine.setTrackBars (0, 1.0, 4); // 24000 samples per beat

    rig.loadLoop (1, 5000, State::Playing); // far shorter than half a beat
    rig.engine.inferBeatsFromOthers (1);
    EXPECT_EQ (rig.engine.getTrackBeats (1), 1);

    rig.loadLoop (2, 150000, State::Playing);
    rig.track (2).beatCount = 3; // already tagged: kept
    rig.engine.inferBeatsFromOthers (2);
    EXPECT_EQ (rig.engine.getTrackBeats (2), 3);
    rig.track (2).beatCount = 0;
    rig.engine.inferBeatsFromOthers (2);
    EXPECT_EQ (rig.engine.getTrackBeats (2), 6); // 6.25
}

TEST (DrumEngineTempo, SamplesToNextBar)
{
    EngineRig rig (48000.0, 256, 1);
    EXPECT_EQ (rig.engine.getSamplesToNextBar(), -1);

    rig.loadLoop (0, 96000, State::Playing, 90000);
    EXPECT_EQ (rig.engine.getSamplesToNextBar(), 6000);
    rig.loadLoop (0, 96000, State::Playing, 0);
    EXPECT_EQ (rig.engine.getSamplesToNextBar(), 0);
}

//==============================================================================
TEST (DrumEnginePads, APadHitWithoutADeviceDoesNothing)
{
    EngineRig rig (48000.0, 256, 1);
    rig.engine.setSyncRecord (false);
    rig.track (0).mainButtonRequest = true;
    rig.step();
    ASSERT_EQ (rig.track (0).state.load(), State::Recording);

    // The device stops: a hit now is not kept for when it starts again.
    rig.engine.resetDeviceFormat();
    rig.engine.triggerPad (12, 1.0f);
    rig.engine.prepare (48000.0, 256, 2);
    rig.steps (2);
    EXPECT_EQ (rig.engine.copyTrackMidi (0).getNumEvents(), 0);
}

TEST (DrumEnginePads, PadSoundLandsInTheRecordingOneRoundTripLater)
{
    EngineRig rig (48000.0, 256, 1);
    rig.engine.setSyncRecord (false);
    rig.engine.setRoundTripLatency (480);

    auto& t = rig.track (0);
    t.mainButtonRequest = true;
    const long recordStart = rig.now;
    rig.step();
    ASSERT_EQ (t.state.load(), State::Recording);

    rig.engine.triggerPad (12, 1.0f);
    std::vector<float> heard;
    for (int i = 0; i < 20; ++i)
    {
        rig.step();
        heard.insert (heard.end(), rig.outputs[0].begin(), rig.outputs[0].end());
        EXPECT_EQ (rig.outputs[0], rig.outputs[1]); // a mono kit on both outputs
    }

    const long heardAt = findFirstNonZero (heard);
    ASSERT_GE (heardAt, 0);
    const long heardAbsolute = heardAt + 256; // heard starts one block after the record start

    std::vector<float> recorded;

    for (int x = 0; x < t.recordedSamples.load(); ++x)
        recorded.push_back (t.audio.getLoopSample (0, x));
    const long recordedAt = findFirstNonZero (recorded);
    EXPECT_EQ (recordedAt, heardAbsolute - recordStart + 480);
    EXPECT_FLOAT_EQ (recorded[(size_t) recordedAt], heard[(size_t) heardAt]);
}

TEST (DrumEnginePads, AHitRecordsAShortNoteIntoRecordingTracks)
{
    EngineRig rig (48000.0, 256, 2);
    rig.engine.setSyncRecord (false);
    rig.track (0).mainButtonRequest = true;
    rig.step();
    ASSERT_EQ (rig.track (0).state.load(), State::Recording);

    rig.steps (3);
    rig.engine.triggerPad (1, 0.9f); // "Hat 2" shares note 42 with "Hat"
    rig.engine.triggerPad (12, 0.0f); // a silent hit still records velocity 1
    rig.step();

    const auto midi = rig.engine.copyTrackMidi (0);
    ASSERT_EQ (midi.getNumEvents(), 4);
    std::vector<juce::MidiMessage> ons, offs;
    for (int i = 0; i < midi.getNumEvents(); ++i)
    {
        const auto& m = midi.getEventPointer (i)->message;
        EXPECT_EQ (m.getChannel(), 10);
        (m.isNoteOn() ? ons : offs).push_back (m);
    }
    ASSERT_EQ (ons.size(), 2u);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (ons[0].getNoteNumber(), 42);
    EXPECT_EQ (ons[0].getVelocity(), 114);
    EXPECT_EQ (ons[1].getNoteNumber(), 36);
    EXPECT_EQ (ons[1].getVelocity(), 1);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ (offs[i].getTimeStamp() - ons[i].getTimeStamp(), 3360.0);

    // The untouched track records nothing.
    EXPECT_EQ (rig.engine.copyTrackMidi (1).getNumEvents(), 0);
}

TEST (DrumEnginePads, BlocksWithPadsDoNotAllocate)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    EngineRig rig (48000.0, 256, 2);
    rig.keepChunks = false; // (the take stays inside an empty track's chunks; the guards watch the blocks alone)
    rig.engine.setSyncRecord (false);
    rig.engine.setRoundTripLatency (300);
    rig.loadLoop (1, 48000, State::Playing);
    rig.track (0).mainButtonRequest = true;
    rig.step();
    rig.steps (4);

    // More hits than voices, so the synthesiser must steal.
    for (int i = 0; i < 20; ++i)
        rig.engine.drumPlayer.triggerDrumPad (i % numDrumPads, 0.8f);

    {
        AllocationGuard guard;
        rig.steps (40);
        EXPECT_EQ (guard.getAllocations(), 0) << "first allocation of " << guard.getFirstAllocationSize() << " bytes";
    }

    // A kit change while hits ring: the voices finish the old sounds on the audio thread
    // without freeing them there.
    rig.engine.drumPlayer.triggerDrumPad (14, 1.0f);
    rig.engine.drumPlayer.triggerDrumPad (15, 1.0f);
    rig.step();
    rig.engine.drumPlayer.setKit (2);
    EXPECT_GT (rig.engine.drumPlayer.getNumRetiredSounds(), 0);
    {
        AllocationGuard guard;
        rig.steps (600); // 3.2 s: every old hit has ended
        EXPECT_EQ (guard.getAllocations(), 0);
        EXPECT_EQ (guard.getDeallocations(), 0);
    }
    rig.engine.drumPlayer.releaseRetiredSounds();
    EXPECT_EQ (rig.engine.drumPlayer.getNumRetiredSounds(), 0);
}

// A device without any audio input (an output-only card): an armed track starts on a pad's
// sound or on a MIDI note and records the pads and the notes, as one set to no audio input does.
TEST (DrumEnginePads, ADeviceWithoutInputsRecordsThePadsAndMidiOfArmedTracks)
{
    EngineRig rig (48000.0, 256, 2, 2, 0);
    auto& pads = rig.track (0);
    auto& keys = rig.track (1);
    rig.engine.setTrackMidiInput (1, "keys-id", 0);
    pads.mainButtonRequest = true;
    keys.mainButtonRequest = true;
    rig.steps (4);
    ASSERT_EQ (pads.state.load(), State::Armed);
    ASSERT_EQ (keys.state.load(), State::Armed);

    rig.engine.triggerPad (0, 1.0f);
    rig.engine.routeMidiInput (juce::MidiMessage::noteOn (1, 60, 0.8f), "keys-id", "Keys");
    rig.step();
    EXPECT_EQ (pads.state.load(), State::Recording);
    EXPECT_EQ (keys.state.load(), State::Recording);

    rig.engine.routeMidiInput (juce::MidiMessage::noteOff (1, 60), "keys-id", "Keys");
    rig.steps (10);
    rig.engine.triggerPad (2, 1.0f);
    rig.steps (50); // 0.32 s in all
    pads.mainButtonRequest = true;
    keys.mainButtonRequest = true;
    rig.step();
    ASSERT_EQ (pads.state.load(), State::Playing);
    ASSERT_EQ (keys.state.load(), State::Playing);

    float padPeak = 0.0f;
    for (int x = 0; x < pads.loopLength.load(); ++x)
        padPeak = std::max (padPeak, std::abs (pads.audio.getLoopSample (0, x)));
    EXPECT_GT (padPeak, 0.1f) << "the pad's sound is in the loop";
    EXPECT_EQ (rig.engine.copyTrackMidi (0).getNumEvents(), 2) << "the note of the pad hit while recording";
    EXPECT_EQ (rig.engine.copyTrackMidi (1).getNumEvents(), 4) << "the played note, and the pad's as every take gets it";
    EXPECT_EQ (rig.allocationsInBlocks, 0);
}
