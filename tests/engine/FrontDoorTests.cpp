#include "engine/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tambo::test::EngineRig;
using State = LoopEngine::TrackState;

namespace
{
    auto noise = [] (int c, long s) { return (float) ((s * 7919 + c * 104729) % 2001 - 1000) * 0.0005f; };

    // The output of the next `samples` samples, channel 0.
    std::vector<float> listen (EngineRig& rig, int samples)
    {
        std::vector<float> heard;

        while ((int) heard.size() < samples)
        {
            rig.step();
            heard.insert (heard.end(), rig.outputs[0].begin(), rig.outputs[0].end());
        }

        heard.resize ((size_t) samples);
        return heard;
    }
}

TEST (FrontDoor, OneEnumNamesTheStatesForEngineAndViews)
{
    EXPECT_EQ (LoopEngine::Overdub, trackStates::Overdub);
    EXPECT_EQ (trackStateName (LoopEngine::Stopped), "Stopped");
    EXPECT_EQ (LoopEngine::trackStateName (9), "Unknown");
}

TEST (FrontDoor, AnIndexOutOfRangeDoesNothing)
{
    EngineRig rig (1000.0, 64, 1);

    for (int index : { -1, 1, std::numeric_limits<int>::max() })
    {
        EXPECT_EQ (rig.engine.getTrack (index), nullptr);
        rig.engine.pressTrack (index);
        rig.engine.setTrackGain (index, 0.5f);
        rig.engine.setTrackMidiOutput (index, "out", 3);
        EXPECT_EQ (rig.engine.getTrackStatus (index).capacity, 0);
        EXPECT_EQ (rig.engine.getTrackStatus (index).gain, 1.0f);
        EXPECT_EQ (rig.engine.takeTrackEvent (index), 0);
        EXPECT_TRUE (rig.engine.getTrackMidiOutputDevice (index).isEmpty());
        EXPECT_FALSE (rig.engine.loadTrack (index, { {}, 100 }));
    }

    EXPECT_FALSE (rig.track (0).mainButtonRequest.load());
}

TEST (FrontDoor, SettersClampWhatTheyAreGiven)
{
    EngineRig rig (1000.0, 64, 1);
    auto& engine = rig.engine;

    struct GainCase { float given, stored; };
    for (auto c : { GainCase { 0.5f, 0.5f }, GainCase { 3.0f, 2.0f }, GainCase { -1.0f, 0.0f },
                    GainCase { std::numeric_limits<float>::quiet_NaN(), 1.0f } })
    {
        engine.setTrackGain (0, c.given);
        EXPECT_EQ (engine.getTrackStatus (0).gain, c.stored) << c.given;
    }

    engine.setTrackMidiInput (0, "in", 17);
    engine.setTrackMidiOutput (0, "", -3);
    EXPECT_EQ (engine.getTrackStatus (0).midiInputChannel, 16);
    EXPECT_EQ (engine.getTrackStatus (0).midiOutputChannel, 0);
    EXPECT_EQ (engine.getTrackMidiInputDevice (0), "in");

    EXPECT_EQ (engine.getInputPeak (-1), 0.0f);
    EXPECT_EQ (engine.getInputPeak (LoopEngine::maxInputMeters), 0.0f);
}

TEST (FrontDoor, TheCallsDriveATrackThroughATake)
{
    EngineRig rig (1000.0, 50, 2);
    auto& engine = rig.engine;
    engine.setSyncRecord (false);

    engine.pressTrack (0);
    rig.steps (10, noise);
    EXPECT_EQ (engine.takeTrackEvent (0), LoopEngine::RecordingStarted);
    EXPECT_EQ (engine.takeTrackEvent (0), LoopEngine::NoEvent);
    EXPECT_FALSE (engine.hasRecordedContent());

    engine.pressTrack (0);
    rig.step (noise);
    auto status = engine.getTrackStatus (0);
    EXPECT_EQ (status.state, State::Playing);
    EXPECT_EQ (status.loopLength, 500);
    EXPECT_EQ (status.capacity, engine.getInitialLoopCapacity());
    EXPECT_EQ (status.numChannels, 2);
    EXPECT_GT (status.outputPeak, 0.0f);
    EXPECT_TRUE (engine.hasRecordedContent());

    engine.pressTrack (0); // overdub
    rig.steps (3, noise);
    engine.requestUndoToggle (0);
    rig.step();
    status = engine.getTrackStatus (0);
    EXPECT_EQ (status.state, State::Overdub);
    EXPECT_TRUE (status.layerHasAudio);
    EXPECT_TRUE (status.layerUndone);

    engine.requestTrackStop (0);
    rig.step();
    EXPECT_EQ (engine.getTrackStatus (0).state, State::Stopped);

    engine.requestTrackClear (0);
    rig.step();
    EXPECT_EQ (engine.getTrackStatus (0).state, State::Empty);
    EXPECT_EQ (engine.takeTrackEvent (0), LoopEngine::Cleared);
    EXPECT_FALSE (engine.hasRecordedContent());
}

// A loader that wrote into a track cleared a moment before, while the block still had the old
// take's zeroing to do, lost the part of the new loop that the zeroing reached.
TEST (FrontDoor, ALoadedTrackPlaysAllOfItsLoopRightAfterAClear)
{
    EngineRig rig (48000.0, 512, 2);
    auto& engine = rig.engine;
    engine.setSyncRecord (false);

    engine.pressTrack (0);
    rig.steps (250, noise);
    engine.pressTrack (0);
    rig.steps (2, noise);
    ASSERT_EQ (engine.getTrackStatus (0).state, State::Playing);

    engine.requestTrackClear (0);
    rig.step();

    LoopEngine::TrackLoad load;
    load.lengthSamples = 96000;
    load.audio.setSize (1, 96000);
    load.audio.clear();
    for (int x = 0; x < 96000; ++x)
        load.audio.setSample (0, x, 0.25f + (float) (x % 7) * 0.01f);
    load.state = State::Playing;
    ASSERT_TRUE (engine.loadTrack (0, std::move (load)));

    const auto heard = listen (rig, 96000);
    int wrong = 0;
    for (int x = 0; x < 96000; ++x)
        wrong += heard[(size_t) x] != 0.25f + (float) (x % 7) * 0.01f ? 1 : 0;

    EXPECT_EQ (wrong, 0);
}

TEST (FrontDoor, ALoadSetsEveryFieldOfTheTrack)
{
    EngineRig rig (1000.0, 64, 2);
    auto& engine = rig.engine;
    engine.setSyncRecord (false);
    auto& t = rig.track (0);

    // A track in the middle of things: overdubbing with an undone layer, requests pending.
    rig.loadLoop (0, 300, State::Playing);
    engine.pressTrack (0);
    rig.steps (3, noise);
    engine.requestUndoToggle (0);
    rig.step();
    engine.pressTrack (0);
    engine.requestTrackStop (0);
    engine.requestUndoToggle (0);

    struct Case { int length; int audioSamples; int audioChannels; int state; int position; int loadedState; int loadedPosition; };
    const Case cases[] = {
        { 400, 200, 1, State::Stopped, 0, State::Stopped, 0 },       // shorter audio: silence after it
        { 400, 900, 2, State::Playing, 450, State::Playing, 50 },    // longer audio: cut; position wraps
        { 400, 0, 0, State::Recording, 0, State::Stopped, 0 },       // no audio: a silent loop; not recording
        { 700000, 10, 1, State::Overdub, 5, State::Overdub, 5 },     // longer than the maximum: capped
    };

    for (auto c : cases)
    {
        SCOPED_TRACE (c.length);
        LoopEngine::TrackLoad load;
        load.lengthSamples = c.length;
        load.audio.setSize (c.audioChannels, c.audioSamples);
        for (int ch = 0; ch < c.audioChannels; ++ch)
            for (int x = 0; x < c.audioSamples; ++x)
                load.audio.setSample (ch, x, (float) (x + 1) * 0.001f + (float) ch);
        load.state = c.state;
        load.playPosition = c.position;
        load.gain = 1.5f;
        load.muted = true;
        load.inputSelector = -4;
        load.midiInputDevice = "in-1";
        load.midiInputChannel = 2;
        load.midiOutputChannel = 9;
        load.beatCount = 8;
        load.midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 10);

        ASSERT_TRUE (engine.loadTrack (0, std::move (load)));

        const int length = std::min (c.length, engine.getMaxLoopSamples());
        const auto status = engine.getTrackStatus (0);
        EXPECT_EQ (status.state, c.loadedState);
        EXPECT_EQ (status.loopLength, length);
        EXPECT_EQ (status.recordedSamples, length);
        EXPECT_EQ (status.playPosition, c.loadedPosition);
        EXPECT_EQ (status.capacity, std::max (length, engine.getInitialLoopCapacity()));
        EXPECT_FALSE (status.layerHasAudio);
        EXPECT_FALSE (status.layerUndone);
        EXPECT_FALSE (status.autoStopAtTarget);
        EXPECT_EQ (status.gain, 1.5f);
        EXPECT_TRUE (status.muted);
        EXPECT_EQ (status.inputSelector, -4);
        EXPECT_EQ (status.midiInputChannel, 2);
        EXPECT_EQ (status.midiOutputChannel, 9);
        EXPECT_EQ (status.beatCount, 8);
        EXPECT_EQ (engine.getTrackMidiInputDevice (0), "in-1");
        EXPECT_EQ (engine.copyTrackMidi (0).getNumEvents(), 1);
        EXPECT_EQ (engine.takeTrackEvent (0), 0);
        EXPECT_FALSE (t.mainButtonRequest.load() || t.stopRequest.load() || t.undoToggleRequest.load());

        juce::AudioBuffer<float> saved;
        engine.copyTrackAudio (t, status.capacity, saved);
        ASSERT_EQ (saved.getNumChannels(), 2);
        for (int ch = 0; ch < 2; ++ch)
        {
            const int source = std::min (ch, c.audioChannels - 1);
            for (int x : { 0, 199, 200, 399, 400, length - 1 })
            {
                const bool fromAudio = c.audioChannels > 0 && x < std::min (c.audioSamples, length);
                EXPECT_EQ (saved.getSample (ch, x), fromAudio ? (float) (x + 1) * 0.001f + (float) source : 0.0f) << ch << " " << x;
            }
        }
    }

    // Refused: the track keeps what it had.
    EXPECT_FALSE (engine.loadTrack (0, { {}, 0 }));
    EXPECT_EQ (engine.getTrackStatus (0).loopLength, engine.getMaxLoopSamples());
}

TEST (FrontDoor, ALoadBeforeAnyDevicePreparesBuffersAtTheDefaultRate)
{
    LoopEngine engine;
    engine.addTrack();
    engine.addTrack();

    LoopEngine::TrackLoad load;
    load.lengthSamples = 2000;
    ASSERT_TRUE (engine.loadTrack (1, std::move (load)));

    EXPECT_EQ (engine.getMaxLoopSamples(), 28800000);
    EXPECT_EQ (engine.getTrackStatus (0).capacity, 3 * TrackAudio::chunkFrames);
    EXPECT_EQ (engine.getTrackStatus (1).capacity, 3 * TrackAudio::chunkFrames);
    EXPECT_EQ (engine.getTrackStatus (1).state, State::Stopped);
    EXPECT_EQ (engine.getTrackStatus (1).loopLength, 2000);
}

TEST (FrontDoor, StopAllNowStopsEveryTrackBeforeTheNextBlock)
{
    EngineRig rig (1000.0, 64, 3);
    rig.loadLoop (0, 500, State::Playing, 100);
    rig.loadLoop (1, 500, State::Overdub, 100);
    rig.engine.pressTrack (2);
    rig.step();
    ASSERT_EQ (rig.engine.getTrackStatus (2).state, State::Armed);

    rig.engine.stopAllTracksNow();

    EXPECT_EQ (rig.engine.getTrackStatus (0).state, State::Stopped);
    EXPECT_EQ (rig.engine.getTrackStatus (1).state, State::Stopped);
    EXPECT_EQ (rig.engine.getTrackStatus (2).state, State::Empty);
}

TEST (FrontDoor, ALoadPreparedByItsReaderGoesInWithItsAudio)
{
    // The reader of a loop's files puts the audio into track storage; the load takes it as it
    // is, or, prepared for another channel count (the device changed meanwhile), copies it over.
    for (int preparedChannels : { 2, 1 })
    {
        SCOPED_TRACE (preparedChannels);
        EngineRig rig (48000.0, 256, 1);
        const int length = TrackAudio::chunkFrames + 500;

        LoopEngine::TrackLoad load;
        load.lengthSamples = length;
        load.audio.setSize (2, length);

        for (int c = 0; c < 2; ++c)
            for (int x = 0; x < length; ++x)
                load.audio.setSample (c, x, (float) (x % 1000) * 0.001f + (float) c);

        LoopEngine::prepareTrackLoad (load, preparedChannels, rig.engine.getMaxLoopSamples());
        ASSERT_NE (load.storage, nullptr);
        EXPECT_EQ (load.audio.getNumSamples(), 0) << "the read buffer is freed on the reader's thread";
        ASSERT_TRUE (rig.engine.loadTrack (0, std::move (load)));

        juce::AudioBuffer<float> saved;
        ASSERT_TRUE (rig.engine.copyTrackAudio (rig.track (0), length, saved));
        ASSERT_EQ (saved.getNumChannels(), 2);

        for (int c = 0; c < 2; ++c)
            for (int x : { 0, 999, TrackAudio::chunkFrames - 1, TrackAudio::chunkFrames, length - 1 })
                EXPECT_EQ (saved.getSample (c, x), (float) (x % 1000) * 0.001f + (float) (preparedChannels == 2 ? c : 0)) << c << " " << x;
    }
}

TEST (FrontDoor, ATrackAddedWithItsReadersStorageTakesItAsItIs)
{
    // A loader adds the tracks a loop brings with the storage their reader made: a loop, or the
    // silence of an empty track. Storage of another shape (the device went mono meanwhile) is
    // made again here.
    struct Row
    {
        const char* what;
        int length, preparedChannels;
        bool madeHere;
    };
    const Row rows[] = {
        { "a loop", TrackAudio::chunkFrames + 500, 2, false },
        { "an empty track", 0, 2, false },
        { "an empty track for another device", 0, 1, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        EngineRig rig (48000.0, 256, 1);
        LoopEngine::TrackLoad load;

        if (r.length > 0)
        {
            load.lengthSamples = r.length;
            load.audio.setSize (2, r.length);

            for (int c = 0; c < 2; ++c)
                for (int x = 0; x < r.length; ++x)
                    load.audio.setSample (c, x, noise (c, x));

            load.gain = 0.5f;
            LoopEngine::prepareTrackLoad (load, r.preparedChannels, rig.engine.getMaxLoopSamples());
        }
        else
        {
            LoopEngine::prepareEmptyTrack (load, r.preparedChannels, 48000.0);
        }

        const auto before = TrackAudio::Chunk::bytesMadeOnThisThread();
        rig.engine.addTrack (std::move (load));
        EXPECT_EQ (TrackAudio::Chunk::bytesMadeOnThisThread() > before, r.madeHere);

        ASSERT_EQ (rig.engine.getNumTracks(), 2);
        const auto status = rig.engine.getTrackStatus (1);
        EXPECT_EQ (status.numChannels, 2);
        EXPECT_EQ (status.loopLength, r.length);
        EXPECT_EQ (status.state, r.length > 0 ? State::Stopped : State::Empty);
        EXPECT_EQ (status.capacity, r.length > 0 ? 2 * TrackAudio::chunkFrames : rig.engine.getInitialLoopCapacity());

        if (r.length > 0)
        {
            EXPECT_FLOAT_EQ (status.gain, 0.5f);
            juce::AudioBuffer<float> saved;
            ASSERT_TRUE (rig.engine.copyTrackAudio (rig.track (1), r.length, saved));

            for (int c = 0; c < 2; ++c)
                for (int x : { 0, TrackAudio::chunkFrames, r.length - 1 })
                    EXPECT_EQ (saved.getSample (c, x), noise (c, x)) << c << " " << x;
        }

        // The block plays it (and records into the empty one) like any other track.
        rig.engine.setSyncRecord (false);
        rig.engine.pressTrack (1);
        rig.step();
        EXPECT_EQ (rig.engine.getTrackStatus (1).state, r.length > 0 ? State::Playing : State::Recording);
    }
}
