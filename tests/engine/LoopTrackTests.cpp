/*
 * Tests of how LoopEngine sizes, configures, clears, copies and keeps its tracks' loop buffers:
 * capacity against sample rate, channel count against device outputs, input selector resolution,
 * copying a track for a save, and keeping loops through a new prepare. Each test builds its own
 * engine or EngineRig, so no state passes between them except the shared recent log text. Buffers
 * exist only once `prepare` has been called and then `prepareLoopBuffers`; a track added before
 * that reports capacity 0.
 */
#include "engine/EngineRig.h"
#include "base/DevLog.h"
#include "engine/EngineTestAccess.h"

#include <gtest/gtest.h>

using tambo::test::EngineRig;
using State = LoopEngine::TrackState;

TEST (LoopTracks, CapacityFollowsTheWorkingRate)
{
    // An empty track holds whole chunks for two seconds; the longest loop is ten minutes.
    struct Case { double rate; int capacity; int maximum; };
    // With chunks of 32768 samples, 48000 Hz needs 96000 samples for two seconds, which rounds up
    // to 3 chunks. At 192000 Hz, 384000 rounds up to 12 chunks, and at 100 Hz, 200 samples needs
    // one chunk. Each maximum is 600 seconds times the rate, for example 44100 × 600 = 26460000.
    constexpr int chunk = TrackAudio::chunkFrames;

    for (auto c : { Case { 0.0, 3 * chunk, 28800000 }, Case { 48000.0, 3 * chunk, 28800000 },
                    Case { 44100.0, 3 * chunk, 26460000 }, Case { 192000.0, 12 * chunk, 115200000 },
                    Case { 100.0, chunk, 60000 } })
    {
        LoopEngine engine;
        engine.addTrack();

        // Rate 0 skips `prepare`, and the expected figures are the same as at 48000 Hz.
        if (c.rate > 0.0)
            engine.prepare (c.rate, 512, 2);

        // `false` builds fresh buffers; the last test passes `true` to keep existing loops.
        engine.prepareLoopBuffers (false);

        SCOPED_TRACE (c.rate);
        EXPECT_EQ (engine.getInitialLoopCapacity(), c.capacity);
        EXPECT_EQ (engine.getMaxLoopSamples(), c.maximum);
        EXPECT_EQ (engine.getTrack (0)->getCapacity(), c.capacity);
    }
}

TEST (LoopTracks, TrackChannelsFollowTheDeviceOutputs)
{
    struct Case { int outputs; int channels; };

    // No outputs still gives stereo tracks, one output gives mono, and anything above two is
    // capped at two.
    for (auto c : { Case { 0, 2 }, Case { 1, 1 }, Case { 2, 2 }, Case { 8, 2 } })
    {
        LoopEngine engine;
        engine.prepare (48000.0, 256, c.outputs);
        engine.addTrack();
        engine.prepareLoopBuffers (false);
        // A track added after the buffers are prepared must match the one that existed before.
        engine.addTrack();

        SCOPED_TRACE (c.outputs);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (engine.getTrack (i)->getNumChannels(), c.channels);
        }
    }
}

TEST (LoopTracks, InputSelectors)
{
    struct Case { int selector, channel, inputs, resolved; bool valid; };

    // -1 follows the track's own channel, a non-negative selector feeds that one input to both
    // channels, and -n for n ≥ 2 is the stereo pair starting at input n - 2. An input past the
    // device's last is clamped to the last one and reported invalid.
    const Case cases[] = {
        { inputSelectors::noInput, 0, 4, -1, true },
        { -1, 0, 4, 0, true },
        { -1, 1, 4, 1, true },
        { -1, 1, 1, 0, false },  // beyond the device's inputs: the last one
        { 3, 1, 4, 3, true },
        { 5, 0, 4, 3, false },
        { -2, 1, 4, 1, true },   // pair 1/2
        { -4, 0, 4, 2, true },   // pair 3/4
        { -4, 1, 4, 3, true },
        { -5, 1, 4, 3, false },  // pair 4/5 on a four-input device
        { 2, 0, 0, 0, false },   // no inputs at all
    };

    for (auto c : cases)
    {
        SCOPED_TRACE (juce::String (c.selector) + " ch " + juce::String (c.channel) + " of " + juce::String (c.inputs));
        EXPECT_EQ (resolveInputChannel (c.selector, c.channel, c.inputs), c.resolved);
        EXPECT_EQ (isInputSelectorValid (c.selector, c.inputs), c.valid);
    }

    EXPECT_TRUE (isStereoPairSelector (-2));
    EXPECT_FALSE (isStereoPairSelector (-1));
    EXPECT_FALSE (isStereoPairSelector (inputSelectors::noInput));
    // The mapping is first input = -selector - 2, which is its own inverse: -6 gives 4 and 4 gives
    // -6.
    EXPECT_EQ (stereoPairFirstInput (-6), 4);
    EXPECT_EQ (stereoPairFirstInput (4), -6);
}

TEST (LoopTracks, StructuralOperations)
{
    LoopEngine engine;
    engine.addTrack();
    EXPECT_EQ (engine.getTrack (0)->getCapacity(), 0) << "no buffers before any device";

    // With only one track, `removeLastTrack` leaves the count unchanged.
    engine.removeLastTrack();
    EXPECT_EQ (engine.getNumTracks(), 1) << "the only track stays";

    engine.prepare (48000.0, 256, 2);
    engine.prepareLoopBuffers (false);
    engine.addTrack();
    EXPECT_EQ (engine.getNumTracks(), 2);
    EXPECT_EQ (engine.getTrack (1)->getCapacity(), engine.getInitialLoopCapacity());
    engine.removeLastTrack();
    EXPECT_EQ (engine.getNumTracks(), 1);

    EXPECT_EQ (LoopEngine::trackStateName (State::Overdub), "Overdub");
    // Any value outside the enum gives "Unknown" rather than failing.
    EXPECT_EQ (LoopEngine::trackStateName (9), "Unknown");
}

TEST (LoopTracks, ResetKeepsSelectorAndMidiButNotGainOrMute)
{
    EngineRig rig (48000.0, 256, 1);
    rig.loadLoop (0, 1000, State::Playing, 0, [] (int, int) { return 0.5f; });
    auto& t = rig.track (0);
    t.gain = 1.7f;
    t.muted = true;
    t.inputSelector = 3;
    t.midiOutputChannel = 5;
    t.beatCount = 4;
    rig.engine.setBeatsPerBar (4);

    EngineTestAccess::addRecordedMidi (rig.engine, t, juce::MidiMessage::noteOn (1, 60, 0.5f).withTimeStamp (10));
    // `clearAllTracks` empties audio, MIDI and loop length, restores gain to 1 and unmutes, and
    // zeroes beats per bar. It keeps the input selector and MIDI output channel.
    rig.engine.clearAllTracks();

    EXPECT_EQ (t.state.load(), State::Empty);
    EXPECT_EQ (t.loopLength.load(), 0);
    EXPECT_FLOAT_EQ (t.gain.load(), 1.0f);
    EXPECT_FALSE (t.muted.load());
    EXPECT_EQ (t.inputSelector.load(), 3);
    EXPECT_EQ (t.midiOutputChannel.load(), 5);
    EXPECT_EQ (std::max (t.audio.getLoopMagnitude (0, 0, 1000), t.audio.getLoopMagnitude (1, 0, 1000)), 0.0f);
    EXPECT_EQ (rig.engine.getBeatsPerBar(), 0);
    EXPECT_EQ (t.lastEvent.load(), 0) << "a structural clear raises no event";

    EXPECT_EQ (rig.engine.copyTrackMidi (0).getNumEvents(), 0);
}

TEST (LoopTracks, CopyTrackAudioAddsTheLayerUnlessUndone)
{
    EngineRig rig (48000.0, 256, 1);
    // Each loop sample is (x % 100) × 0.001 plus the channel index, so channel 1 sits 1.0 above
    // channel 0.
    rig.loadLoop (0, 600000, State::Playing, 0, [] (int c, int x) { return (float) (x % 100) * 0.001f + (float) c; });
    auto& t = rig.track (0);

    {
        // The engine's lock, the one a block holds, keeps these layer writes from interleaving
        // with engine work.
        const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
        for (int c = 0; c < 2; ++c)
            for (int x = 0; x < 600000; ++x)
                t.audio.setLayerSample (c, x, 0.25f);
        t.layerHasAudio = true;
    }

    juce::AudioBuffer<float> heard;
    rig.engine.copyTrackAudio (t, 600000, heard);
    ASSERT_EQ (heard.getNumSamples(), 600000);
    ASSERT_EQ (heard.getNumChannels(), 2);

    constexpr int chunk = LoopEngine::copyChunkSamples; // copied a chunk at a time
    // These positions straddle the copy's chunk edges. For example, at x = 99 channel 0 is 0.099 +
    // 0.25 = 0.349.
    for (int x : { 0, 99, chunk - 1, chunk, 3 * chunk + 7, 599999 })
    {
        EXPECT_FLOAT_EQ (heard.getSample (0, x), (float) (x % 100) * 0.001f + 0.25f);
        EXPECT_FLOAT_EQ (heard.getSample (1, x), (float) (x % 100) * 0.001f + 1.25f);
    }

    // An undone layer is left out of the copy. At x = 300000 the loop alone gives 0, and at 300001
    // channel 1 gives 0.001 + 1 = 1.001.
    t.layerUndone = true;
    rig.engine.copyTrackAudio (t, 600000, heard);
    EXPECT_FLOAT_EQ (heard.getSample (0, 300000), 0.0f);
    EXPECT_FLOAT_EQ (heard.getSample (1, 300001), 1.001f);
}

TEST (LoopTracks, ACopyForASaveNeverHoldsTwoTakes)
{
    // The track is cleared and given a new take between two chunks of the copy: once (the copy
    // starts again and is the new take whole), or after every chunk (the track is left out).
    constexpr int chunk = LoopEngine::copyChunkSamples;
    // Three chunks give the copy several chunk boundaries at which the hook can run.
    constexpr int length = 3 * chunk;

    for (bool everyChunk : { false, true })
    {
        SCOPED_TRACE (everyChunk ? "every chunk" : "once");
        EngineRig rig (48000.0, 256, 1);
        rig.loadLoop (0, length, State::Playing, 0, [] (int, int) { return 0.5f; });

        int changes = 0;
        // The hook acts only when a copy starts at 0. In "once" mode it changes the take the first
        // time only, so the restarted copy reads the -0.25 take whole. In "every chunk" mode each
        // restart meets a new take, until the copy gives up.
        EngineTestAccess::onCopyChunk (rig.engine, [&] (int start)
        {
            if (start != 0 || (changes > 0 && ! everyChunk))
                return;

            ++changes;
            // The clear request is acted on by the next step, and only then is the new take loaded
            // into the emptied track.
            rig.track (0).clearRequest = true;
            rig.step();
            const float value = -0.25f * (float) changes;
            rig.loadLoop (0, length, State::Playing, 0, [value] (int, int) { return value; });
        });

        auto count = [] (const char* text)
        {
            int n = 0;
            for (auto& line : juce::StringArray::fromLines (getRecentLogText()))
                n += line.contains (text) ? 1 : 0;
            return n;
        };

        // The recent log accumulates across tests, so counts are compared with their values before
        // the copy.
        const int againBefore = count ("copying it again"), leftOutBefore = count ("left out of this write");
        juce::AudioBuffer<float> saved;
        const bool copied = rig.engine.copyTrackAudio (rig.track (0), length, saved);
        EngineTestAccess::onCopyChunk (rig.engine, {});

        EXPECT_GT (count ("copying it again"), againBefore);
        EXPECT_EQ (count ("left out of this write"), leftOutBefore + (everyChunk ? 1 : 0));

        if (everyChunk)
        {
            EXPECT_FALSE (copied);
            EXPECT_EQ (saved.getNumSamples(), 0);
            continue;
        }

        ASSERT_TRUE (copied);
        ASSERT_EQ (saved.getNumSamples(), length);
        EXPECT_EQ (saved.findMinMax (0, 0, length), juce::Range<float> (-0.25f, -0.25f));
        EXPECT_EQ (saved.findMinMax (1, 0, length), juce::Range<float> (-0.25f, -0.25f));
    }
}

TEST (LoopTracks, PreservingBuffersKeepsLoopsLongerThanTheInitialCapacity)
{
    // 1000 Hz: an empty track holds one chunk (32768 samples), maximum 600000.
    EngineRig rig (1000.0, 100, 2);
    // With sync record off, the button press starts recording at once instead of waiting for a
    // bar.
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);
    auto ramp = [] (int c, long s) { return (float) (s % 1000) * 0.0005f + (float) c * 0.1f; };

    t.mainButtonRequest = true;
    rig.steps (450, ramp);
    t.mainButtonRequest = true;
    rig.step (ramp);
    ASSERT_EQ (t.state.load(), State::Playing);
    ASSERT_EQ (t.loopLength.load(), 45000);
    // A 45000-sample loop exceeds the initial 32768, so the track must have grown its buffer.
    ASSERT_GT (t.getCapacity(), rig.engine.getInitialLoopCapacity());

    // The third press overdubs 500 samples, then the undo toggle marks that layer undone while the
    // track stays in Overdub.
    t.mainButtonRequest = true; // overdub a pass, then undo it
    rig.steps (5, ramp);
    t.undoToggleRequest = true;
    rig.step();
    t.gain = 0.5f;
    t.muted = true;
    t.inputSelector = -2;
    t.midiInputChannel = 3;
    rig.engine.setTrackMidiOutput (0, "out-id", 0);

    const int position = t.playPosition.load();
    // 250 samples behind the play head lies inside the 500 overdubbed samples, so this layer value
    // came from the overdub.
    const float layerSample = t.audio.getLayerSample (1, (position + 45000 - 250) % 45000);
    ASSERT_TRUE (t.layerHasAudio.load());
    ASSERT_TRUE (t.layerUndone.load());

    // A different block size with `prepareLoopBuffers (true)` must keep the loop, layer, play
    // position and every per-track setting unchanged.
    rig.engine.prepare (1000.0, 200, 2);
    rig.engine.prepareLoopBuffers (true);

    EXPECT_EQ (t.state.load(), State::Overdub);
    EXPECT_EQ (t.loopLength.load(), 45000);
    EXPECT_GE (t.getCapacity(), 45000);
    EXPECT_EQ (t.playPosition.load(), position);
    EXPECT_TRUE (t.layerHasAudio.load());
    EXPECT_TRUE (t.layerUndone.load());
    EXPECT_FLOAT_EQ (t.audio.getLayerSample (1, (position + 45000 - 250) % 45000), layerSample);
    EXPECT_FLOAT_EQ (t.gain.load(), 0.5f);
    EXPECT_TRUE (t.muted.load());
    EXPECT_EQ (t.inputSelector.load(), -2);
    EXPECT_EQ (t.midiInputChannel.load(), 3);
    EXPECT_EQ (rig.engine.getTrackMidiOutputDevice (0), "out-id");

    for (int x : { 0, 29999, 30000, 44999 })
        EXPECT_FLOAT_EQ (t.audio.getLoopSample (1, x), ramp (1, x)) << x;

    EXPECT_TRUE (getRecentLogText().contains ("Prepared loop buffer: 2 track(s), 2 channel(s), 600 seconds max, loops preserved"));
    // The rig's second track was never used and stays Empty after the re-prepare.
    EXPECT_EQ (rig.track (1).state.load(), State::Empty);
}
