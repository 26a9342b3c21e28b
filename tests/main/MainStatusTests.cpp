// The status timer against an engine stepped block by block on the test's thread: the tiles,
// their meters and rings, the status lines and the engine's events as log lines.
#include "main/MainTestSupport.h"

#include "base/FailureNotes.h"
#include "views/TrackStateStyle.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace maintest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Runs whole blocks of a 220 Hz tone (or silence) through the engine.
void runBlocks (LoopEngine& engine, int count, float level)
{
    juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
    static double phase = 0.0;

    for (int b = 0; b < count; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto v = level * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 220.0 / rate;
            in.setSample (0, i, v);
            in.setSample (1, i, v);
        }

        out.clear();
        engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, blockSize);
    }
}

// The summed brightness of the tile's output meter as painted.
float meterBrightness (TrackControlComponent& tile)
{
    const auto image = tile.createComponentSnapshot (tile.getOutputMeterBounds(), false);
    float sum = 0.0f;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getBrightness();

    return sum;
}
} // namespace

TEST (MainStatus, TilesMetersRingsAndLogLinesFollowTheEngine)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    auto& tracks = main.getTracks();
    const auto widgets = settingsWidgets (main);
    engine.prepareWithDefaults (rate);
    engine.setSyncRecord (false);

    main.runStatusTick();
    EXPECT_EQ (tracks.getTile (0).getBadgeText(), "EMPTY");
    EXPECT_EQ (widgets.audioStatusLabel->getText(), "Audio running: 48000 Hz, block 512");
    EXPECT_TRUE (widgets.latencyLabel->getText().startsWith ("Latency: 10.67 ms callback buffer, round-trip "));

    tracks.tapTrack (0);
    runBlocks (engine, 1, 0.5f);
    main.runStatusTick();
    EXPECT_EQ (tracks.getTile (0).getShownState(), LoopEngine::Recording);
    EXPECT_EQ (tracks.getTile (0).getBadgeText(), "RECORDING");
    EXPECT_EQ (tracks.getTile (1).getBadgeText(), "EMPTY");
    EXPECT_TRUE (log.contains ("Loop 1: recording started"));

    runBlocks (engine, 94, 0.5f); // about a second
    tracks.tapTrack (0);
    runBlocks (engine, 20, 0.5f);
    const auto silentMeter = meterBrightness (tracks.getTile (0));
    main.runStatusTick();

    const auto track = engine.getTrackStatus (0);
    ASSERT_EQ (track.state, LoopEngine::Playing);
    EXPECT_EQ (tracks.getTile (0).getBadgeText(), "PLAYING");
    EXPECT_TRUE (log.contains ("Loop 1: playback started: " + juce::String (track.loopLength) + " samples, " + TrackTiles::formatLoopSeconds (track.loopLength, rate)));
    EXPECT_GT (meterBrightness (tracks.getTile (0)), silentMeter) << "the output meter lights while the loop plays";

    // One ring per tile, centred on the tile's ring in the main component's coordinates, in the
    // colour the tile shows.
    main.resized();
    const auto rings = tracks.collectTrackRings();
    ASSERT_EQ (rings.size(), 2u);

    for (size_t i = 0; i < rings.size(); ++i)
    {
        auto& tile = tracks.getTile ((int) i);
        const auto ring = main.getLocalArea (&tile, tile.getRingBounds());
        EXPECT_NEAR (rings[i].centreX, ring.getCentreX(), 1.0f);
        EXPECT_NEAR (rings[i].centreY, ring.getCentreY(), 1.0f);
        EXPECT_FLOAT_EQ (rings[i].radius, ring.getWidth() * 0.5f);
    }

    EXPECT_EQ (rings[0].colour, trackStateColour (LoopEngine::Playing).getARGB());
    EXPECT_EQ (rings[1].colour, trackStateColour (LoopEngine::Empty).getARGB());

    // A stop, then a clear of everything.
    tracks.stopTrack (0);
    runBlocks (engine, 1, 0.0f);
    main.runStatusTick();
    EXPECT_EQ (tracks.getTile (0).getBadgeText(), "STOPPED");
    EXPECT_TRUE (log.contains ("Loop 1: playback stopped"));

    engine.requestClearAll();
    runBlocks (engine, 1, 0.0f);
    main.runStatusTick();
    EXPECT_EQ (tracks.getTile (0).getBadgeText(), "EMPTY");
    EXPECT_TRUE (log.contains ("All loops cleared"));

    // Each event is logged once.
    main.runStatusTick();
    EXPECT_EQ (log.count ("Loop 1: recording started"), 1);
    EXPECT_EQ (log.count ("All loops cleared"), 1);
}

// In a window that nobody can see the tick leaves the views alone, while the engine's side goes
// on: its events are still taken and logged. Out of any window (pictures) it updates them.
TEST (MainStatus, OutOfSightTheTickKeepsTheEngineGoingAndLeavesTheViewsAlone)
{
    MAINTEST_NEEDS_DISPLAY();
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    auto& tracks = main.getTracks();
    engine.prepareWithDefaults (rate);
    engine.setSyncRecord (false);
    main.runStatusTick();

    main.addToDesktop (0);
    main.setVisible (false);
    tracks.tapTrack (0);
    runBlocks (engine, 1, 0.5f);
    main.runStatusTick();
    EXPECT_TRUE (log.contains ("Loop 1: recording started"));
    EXPECT_EQ (tracks.getTile (0).getBadgeText(), "EMPTY");

    main.removeFromDesktop();
    main.runStatusTick();
    EXPECT_EQ (tracks.getTile (0).getBadgeText(), "RECORDING");
    EXPECT_EQ (log.count ("Loop 1: recording started"), 1);
}

TEST (MainStatus, TheInputStripFollowsTheDevicesInputsAndTakesItsRoom)
{
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    engine.prepareWithDefaults (rate);
    main.resized();
    const auto withoutStrip = main.getTracks().getViewport().getHeight();

    juce::AudioBuffer<float> in (32, blockSize), out (2, blockSize);
    in.clear();
    out.clear();
    engine.processBlock (in.getArrayOfReadPointers(), 32, out.getArrayOfWritePointers(), 2, blockSize);
    ASSERT_EQ (engine.getActiveInputCount(), 32);

    main.runStatusTick();
    // One row of 14 px dots and a gap come off the tracks.
    EXPECT_EQ (main.getTracks().getViewport().getHeight(), withoutStrip - 14 - 8);
}

TEST (MainStatus, WhatRanOutOfMemoryIsToldOnTheWindowAtTheNextTick)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    tambo::takeFailureNotes();
    main.runStatusTick();
    ASSERT_FALSE (main.getNotice().isVisible());

    // A thread's failure, noted where it was caught.
    tambo::noteFailure ("the status test's thread lost what it was doing", tambo::Failure::outOfMemory);
    main.runStatusTick();
    ASSERT_TRUE (main.getNotice().isVisible());
    EXPECT_TRUE (main.getNotice().isFailure());
    EXPECT_EQ (main.getNotice().getText(), "Not enough memory: the status test's thread lost what it was doing");
    EXPECT_TRUE (log.contains ("Not enough memory: the status test's thread lost what it was doing"));
    main.getNotice().dismiss();

    // A take the engine closed for want of memory.
    auto& track = *main.getEngine().getTrack (1);
    track.loopLength = 96000;
    track.lastEvent = LoopEngine::MemoryLimitReached;
    main.runStatusTick();
    ASSERT_TRUE (main.getNotice().isVisible());
    EXPECT_TRUE (main.getNotice().getText().startsWith ("Loop 2: not enough memory to record longer: the take closed at 96000 samples"))
        << main.getNotice().getText();
    EXPECT_TRUE (log.contains (main.getNotice().getText()));
    main.getNotice().dismiss();

    // Several takes closed at once: the notice names them all, the log keeps each one's line.
    main.getTracks().setTrackCount (8);

    for (const int index : {0, 2, 4, 5, 6, 7})
    {
        auto& closed = *main.getEngine().getTrack (index);
        closed.loopLength = 48000 + index;
        closed.lastEvent = LoopEngine::MemoryLimitReached;
    }

    main.runStatusTick();
    ASSERT_TRUE (main.getNotice().isVisible());
    EXPECT_EQ (main.getNotice().getText(),
               juce::String (juce::CharPointer_UTF8 ("Loops 1, 3, 5\xe2\x80\x93" "8: not enough memory to record longer: the takes closed")));
    EXPECT_TRUE (log.lines().joinIntoString ("\n").contains ("Loop 8: not enough memory to record longer: the take closed at 48007 samples"));
    EXPECT_TRUE (log.lines().joinIntoString ("\n").contains ("Loop 1: not enough memory to record longer: the take closed at 48000 samples"));
}

// The status tick runs at its full pace only while what it shows moves by itself or was just
// touched: with nothing playing, no meter lit and no gesture it slows down, and it is back with
// the next key, fired control, playing loop or sound at an input.
TEST (MainStatus, TheTickSlowsWhileNothingMovesAndIsBackWithAnythingThatDoes)
{
    FakeRig rig ({}, false);
    auto& main = *rig;
    auto& engine = main.getEngine();
    main.getViewLayout().setShaderBackgroundEnabled (false);
    engine.prepareWithDefaults (rate);
    runBlocks (engine, 1, 0.0f);

    auto pace = [&]
    {
        main.runStatusTick();
        return main.getStatusTickInterval();
    };

    EXPECT_EQ (pace(), 100) << "nothing moves";

    // A key: what it did shows at the full pace for a while, then the tick rests again.
    main.keyPressed (juce::KeyPress ('m'));
    EXPECT_EQ (main.getStatusTickInterval(), 33);

    for (int tick = 0; tick < 30; ++tick)
        ASSERT_EQ (pace(), 33) << tick;

    EXPECT_EQ (pace(), 100);

    // A control fired by MIDI (or a bound key), even one that lights nothing.
    main.getControlBindings().getRegistry().invokeAction ("track.1.gain", 0.25f);
    EXPECT_EQ (main.getStatusTickInterval(), 33);

    for (int tick = 0; tick <= 30; ++tick)
        pace();

    ASSERT_EQ (pace(), 100);

    // Sound at an input lights its meter; once it faded below what a meter shows, the tick rests.
    runBlocks (engine, 1, 0.5f);
    EXPECT_EQ (pace(), 33);
    runBlocks (engine, 200, 0.0f);
    EXPECT_GT (engine.getInputPeak (0), 0.0f) << "the engine's meter never quite reaches zero";
    EXPECT_EQ (pace(), 100);

    // A playing loop moves by itself; a stopped one does not.
    LoopEngine::TrackLoad load;
    load.lengthSamples = 4800;
    load.state = LoopEngine::Playing;
    ASSERT_TRUE (engine.loadTrack (0, std::move (load)));
    EXPECT_EQ (pace(), 33);
    engine.requestTrackStop (0);
    runBlocks (engine, 200, 0.0f);
    ASSERT_EQ (engine.getTrackStatus (0).state, LoopEngine::Stopped);
    EXPECT_EQ (pace(), 100);

    // The frame counter on screen counts every tick.
    main.getViewLayout().getFpsOverlay().setVisible (true);
    EXPECT_EQ (pace(), 33);
}
