// The screenshot mode's demo state: the demo table, how a demo track becomes engine state and
// tile, and what applying a preset does to the main view (and does not do to the settings).
#include "main/ScreenshotPresets.h"
#include "main/MainTestSupport.h"
#include "main/ScreenshotPose.h"
#include "main/ScreenshotRules.h"

#include <gtest/gtest.h>

using namespace maintest;

namespace
{
// Converts a one-based row number into an index into the eight-row demo table, so row 1 is element
// 0; a row outside 1..8 would index past the table.
DemoTrack demoRow (int row)
{
    return getDemoTracks (8)[(size_t) row - 1];
}

// Starts from row 1, which the table test shows is Playing, and overrides only its length and
// position, so the load rules can be tried at their edges with everything else held fixed.
DemoTrack playingFor (double seconds, float position)
{
    auto d = demoRow (1);
    d.lengthSeconds = seconds;
    d.position = position;
    return d;
}

// Gives a 1200 x 800 picture with two tracks and leaves every other field at the type's default;
// OptionalPartsOfAPreset changes only the count, pad fraction, pad visibility and immersion on top
// of it.
ScreenshotPreset smallPreset()
{
    ScreenshotPreset p;
    p.width = 1200;
    p.height = 800;
    p.trackCount = 2;
    return p;
}

// Takes a copy of every stored property, so comparing copies from before and after a preset shows
// that applying it wrote, removed or changed nothing.
juce::StringPairArray allSettings (juce::PropertiesFile& settings)
{
    return settings.getAllProperties();
}
} // namespace

TEST (ScreenshotDemo, TheDemoTableRepeatsEveryEightTracks)
{
    // Ten tracks run past the eight-row table, so elements 8 and 9 must repeat elements 0 and 1,
    // including their MIDI devices.
    const auto ten = getDemoTracks (10);
    ASSERT_EQ (ten.size(), 10u);
    EXPECT_EQ (ten[8].state, ten[0].state);
    EXPECT_EQ (ten[9].midiOutName, ten[1].midiOutName);
    EXPECT_EQ (ten[9].midiOutChannel, ten[1].midiOutChannel);

    const auto three = getDemoTracks (3);
    ASSERT_EQ (three.size(), 3u);
    EXPECT_EQ (three[0].state, LoopEngine::Playing);
    EXPECT_EQ (three[1].state, LoopEngine::Overdub);
    EXPECT_EQ (three[2].state, LoopEngine::Recording);
    // Asking for zero tracks gives an empty list rather than one row.
    EXPECT_TRUE (getDemoTracks (0).empty());

    // Every device a demo track names is one the demo selectors offer.
    for (const auto& d : getDemoTracks (8))
    {
        EXPECT_TRUE (d.midiInName.isEmpty() || getDemoMidiInputs().contains (d.midiInName)) << d.midiInName;
        EXPECT_TRUE (d.midiOutName.isEmpty() || getDemoMidiOutputs().contains (d.midiOutName)) << d.midiOutName;
    }
}

TEST (ScreenshotDemo, ADemoTrackBecomesALoadedLoopAndAPosedTile)
{
    constexpr double rate = 48000.0;
    // 30 seconds at 48000 Hz is 1440000 samples, the most any load may hold.
    constexpr int capacity = 30 * 48000;

    struct Row
    {
        const char* name;
        DemoTrack demo;
        int loadLength, loadPosition;             // what the engine is loaded with (0: not loaded)
        int shownState, shownLoop, shownRecorded; // what the tile is shown
        float shownOut, shownIn;
    };
    auto armed = demoRow (1);
    // Row 1 with only its state changed to Armed; it loads nothing and shows no meters, while
    // keeping the rest of a playing row.
    armed.state = LoopEngine::Armed;

    // 192000 samples is 4 s at 48000 Hz; 80640 is 0.42 of that and 130560 is 0.68. The recording
    // row shows 720000, half of the 1440000 capacity. A zero length still loads one sample, and
    // position 0.5 of that one sample lands on 0. A 1200 s loop is cut to the capacity, and
    // position 1.0 lands on the last sample, capacity - 1.
    const Row rows[] = {
        {"playing", demoRow (1), 192000, 80640, LoopEngine::Playing, 192000, 0, 0.62f, 0.0f},
        {"overdub", demoRow (2), 192000, 130560, LoopEngine::Overdub, 192000, 0, 0.55f, 0.0f},
        {"recording: half of the 30 s buffer, no loop", demoRow (3), 0, 0, LoopEngine::Recording, 0, 720000, 0.0f, 0.72f},
        {"stopped", demoRow (5), 192000, 0, LoopEngine::Stopped, 192000, 0, 0.0f, 0.0f},
        {"no length: one sample", playingFor (0.0, 0.5f), 1, 0, LoopEngine::Playing, 1, 0, 0.62f, 0.0f},
        {"longer than the buffer, at its end", playingFor (1200.0, 1.0f), capacity, capacity - 1, LoopEngine::Playing, capacity, 0,
         0.62f, 0.0f},
        {"armed: no loop, no meters", armed, 0, 0, LoopEngine::Armed, 0, 0, 0.0f, 0.0f},
    };

    for (const auto& r : rows)
    {
        // Turns the demo's seconds and position into samples at this rate, limited by the
        // capacity, while gain, mute and beat count pass through unchanged.
        const auto load = screenshotRules::demoTrackLoad (r.demo, rate, capacity);
        EXPECT_EQ (load.lengthSamples, r.loadLength) << r.name;
        EXPECT_EQ (load.playPosition, r.loadPosition) << r.name;
        EXPECT_EQ (load.gain, r.demo.volume) << r.name;
        EXPECT_EQ (load.muted, r.demo.muted) << r.name;
        EXPECT_EQ (load.beatCount, r.demo.beats) << r.name;

        // The engine as the loader leaves it (a track not loaded stays empty, with old meters).
        LoopEngine::TrackStatus engine;
        // Follows the loader as the test's own rows describe it: a zero-length load leaves the
        // track Empty. Both meters are set to 0.9 so the checks below can tell posedTrackStatus's
        // meter values from the engine's stale ones.
        engine.state = load.lengthSamples > 0 ? load.state : (int) LoopEngine::Empty;
        engine.loopLength = engine.recordedSamples = load.lengthSamples;
        engine.playPosition = load.playPosition;
        engine.outputPeak = engine.inputPeak = 0.9f;

        const auto shown = screenshotRules::posedTrackStatus (engine, r.demo, capacity);
        EXPECT_EQ (shown.state, r.shownState) << r.name;
        EXPECT_EQ (shown.loopLength, r.shownLoop) << r.name;
        EXPECT_EQ (shown.playPosition, load.playPosition) << r.name;
        EXPECT_FLOAT_EQ (shown.outputPeak, r.shownOut) << r.name;
        EXPECT_FLOAT_EQ (shown.inputPeak, r.shownIn) << r.name;

        // Recorded samples and capacity are checked only for the recording row, the one whose tile
        // shows progress through the buffer.
        if (r.shownState == LoopEngine::Recording)
        {
            EXPECT_EQ (shown.recordedSamples, r.shownRecorded) << r.name;
            EXPECT_EQ (shown.capacity, capacity) << r.name;
        }
    }
}

TEST (ScreenshotDemo, APresetPosesTheViewWithoutTouchingTheSettings)
{
    // The stored settings start with the frame counter on. The preset hides it on screen (checked
    // below) yet the stored value must stay as it was.
    FakeRig rig ({}, true, [] (juce::PropertiesFile& s)
                 { s.setValue (settingsKeys::showFpsOverlay, true); });
    auto& main = *rig;
    const auto before = allSettings (rig.scratch.settings);

    // Picked by position in the preset table, so reordering that table changes which preset this
    // test checks.
    const auto& preset = getScreenshotPresets()[6]; // phone-portrait-pads-bottom
    applyScreenshotPreset (main, preset);

    EXPECT_EQ (allSettings (rig.scratch.settings), before);

    // 1080 x 1920 at scale 2.6, one tile per row of 360 px, pads below on 0.34 of the height.
    EXPECT_EQ (main.getWidth(), 415);
    // 1080 / 2.6 is about 415.4 and 1920 / 2.6 is about 738.5, which come out as 415 and 738 whole
    // pixels.
    EXPECT_EQ (main.getHeight(), 738);
    EXPECT_EQ (settingsWidgets (main).tracksPerRowSlider->getValue(), 1.0);
    EXPECT_EQ (settingsWidgets (main).rowHeightSlider->getValue(), 360.0);
    EXPECT_EQ (main.getViewLayout().getPadSide(), 0);
    EXPECT_FLOAT_EQ (main.getViewLayout().getPadFraction(), 0.34f);
    EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), "Busk Loop");
    EXPECT_FALSE (main.getViewLayout().getFpsOverlay().isVisible());
    EXPECT_EQ (main.getAudioSetup().getInputActivity().getNumChannels(), 8);
    EXPECT_TRUE (main.getAudioSetup().getInputActivity().isVisible());

    // Pad 13 fully lit, pad 7 half, pad 2 hovered.
    auto& pads = main.getViewLayout().getPadGrid();
    ASSERT_TRUE (main.getViewLayout().isPadGridVisible());
    EXPECT_TRUE (pads.isVisible());
    // getPad counts from zero, so pad 13 is index 12, pad 7 is index 6 and pad 2 is index 1.
    EXPECT_FLOAT_EQ (pads.getPad (12)->getLevel(), 1.0f);
    EXPECT_FLOAT_EQ (pads.getPad (6)->getLevel(), 0.45f);
    EXPECT_TRUE (pads.getPad (1)->isHovered());
    // A hovered pad is not lit: hover and level are set apart.
    EXPECT_FLOAT_EQ (pads.getPad (1)->getLevel(), 0.0f);

    // Three tiles: the first three demo rows, the recording one half through its buffer.
    ASSERT_EQ (main.getTracks().getNumTiles(), 3);
    EXPECT_EQ (tile (main, 0).getBadgeText(), "PLAYING");
    EXPECT_EQ (tile (main, 1).getBadgeText(), "OVERDUB");
    EXPECT_EQ (tile (main, 2).getBadgeText(), "RECORDING");
    // Half of the 30 s buffer is 720000 samples, which the tile shows as 0:15.
    EXPECT_EQ (tile (main, 2).getTimeText(), "0:15");
    EXPECT_EQ (tile (main, 0).getSourceSelector().getText(), "Stereo 1/2");
    // A MIDI selector shows the device name, then " / " and the channel.
    EXPECT_EQ (tile (main, 0).getMidiInSelector().getText(), getDemoTracks (1)[0].midiInName + " / 1");
    EXPECT_EQ (tile (main, 2).getMidiOutSelector().getText(), getDemoTracks (3)[2].midiOutName + " / 10");

    // The closed loops are in the engine as a loader puts them; the recording only on its tile.
    auto& engine = main.getEngine();
    EXPECT_EQ (engine.getTrackStatus (0).state, LoopEngine::Playing);
    EXPECT_EQ (engine.getTrackStatus (0).loopLength, 192000);
    EXPECT_EQ (engine.getTrackStatus (0).playPosition, 80640);
    EXPECT_EQ (engine.getTrackStatus (1).state, LoopEngine::Overdub);
    // The third track records only on its tile; the loader left it Empty because its load length
    // is 0.
    EXPECT_EQ (engine.getTrackStatus (2).state, LoopEngine::Empty);
    EXPECT_EQ (engine.getBeatsPerBar(), 4);
}

TEST (ScreenshotDemo, OptionalPartsOfAPreset)
{
    struct Row
    {
        const char* name;
        int trackCount;
        float padFraction;
        bool pads, immersive;
        float wantFraction;
    };
    // A pad share of 0.9 is cut down to 0.85, and 0.05 with ten tracks is raised to 0.15. With
    // pads hidden, the 0.4 share is kept as given.
    const Row rows[] = {
        {"pads beyond their largest share", 2, 0.9f, true, false, 0.85f},
        {"no pads, immersive", 2, 0.4f, false, true, 0.4f},
        {"ten tracks", 10, 0.05f, true, false, 0.15f},
    };

    for (const auto& r : rows)
    {
        FakeRig rig;
        auto& main = *rig;
        const auto before = allSettings (rig.scratch.settings);
        // Taken before the preset, so a preset with no demo loop name can be shown to leave the
        // button's name alone.
        const auto title = main.getLoopMenu().getButton().getLoopName();

        auto preset = smallPreset();
        preset.trackCount = r.trackCount;
        preset.padFraction = r.padFraction;
        preset.padsVisible = r.pads;
        preset.immersive = r.immersive;
        applyScreenshotPreset (main, preset);

        EXPECT_EQ (allSettings (rig.scratch.settings), before) << r.name;
        EXPECT_FLOAT_EQ (main.getViewLayout().getPadFraction(), r.wantFraction) << r.name;
        EXPECT_EQ (main.getViewLayout().isPadGridVisible(), r.pads) << r.name;
        EXPECT_EQ (main.getViewLayout().getPadGrid().isVisible(), r.pads) << r.name;
        EXPECT_EQ (main.getViewLayout().isImmersive(), r.immersive) << r.name;
        EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), title) << r.name; // no demo loop name

        // Counts the pads above zero. A shown grid must have exactly two lit, and a hidden grid
        // none.
        int lit = 0;
        for (int i = 0; i < main.getViewLayout().getPadGrid().getNumPads(); ++i)
            lit += main.getViewLayout().getPadGrid().getPad (i)->getLevel() > 0.0f ? 1 : 0;

        EXPECT_EQ (lit, r.pads ? 2 : 0) << r.name;

        // Each track gets a tile and an engine track, so both counts must follow the preset's
        // count.
        ASSERT_EQ (main.getTracks().getNumTiles(), r.trackCount) << r.name;
        EXPECT_EQ (main.getEngine().getNumTracks(), r.trackCount) << r.name;

        // Tracks 9 and 10 repeat rows 1 and 2.
        if (r.trackCount == 10)
        {
            EXPECT_EQ (tile (main, 8).getBadgeText(), "PLAYING");
            EXPECT_EQ (tile (main, 9).getBadgeText(), "OVERDUB");
        }
    }
}

TEST (ScreenshotDemo, APadOutsideTheGridIsIgnored)
{
    FakeRig rig;
    auto& main = *rig;
    auto& pads = main.getViewLayout().getPadGrid();

    // Index 16 is one past pad 15, the highest index used below; these calls must change neither
    // level nor hover anywhere in the grid.
    for (const int pad : {-1, 16, 1000})
        main.getViewLayout().setPadLevel (pad, 1.0f, true);

    for (int i = 0; i < pads.getNumPads(); ++i)
    {
        EXPECT_EQ (pads.getPad (i)->getLevel(), 0.0f);
        EXPECT_FALSE (pads.getPad (i)->isHovered());
    }

    // Levels are held to 0..1, so 3.0 becomes 1 and -2.0 becomes 0. The hover flag is still set
    // even when the level is clamped.
    main.getViewLayout().setPadLevel (15, 3.0f, false);
    EXPECT_EQ (pads.getPad (15)->getLevel(), 1.0f);
    main.getViewLayout().setPadLevel (15, -2.0f, true);
    EXPECT_EQ (pads.getPad (15)->getLevel(), 0.0f);
    EXPECT_TRUE (pads.getPad (15)->isHovered());
}

TEST (ScreenshotDemo, EveryPresetShowsItsCardsWhole)
{
    for (const auto& preset : getScreenshotPresets())
    {
        SCOPED_TRACE (preset.name);
        FakeRig rig;
        auto& main = *rig;
        applyScreenshotPreset (main, preset);

        auto& viewport = main.getTracks().getViewport();
        const auto view = viewport.getViewArea();
        juce::Array<juce::Rectangle<int>> cards;

        // The cards are every track tile plus the add-track panel, so the list is never empty and
        // its first card is tile 0.
        for (int i = 0; i < main.getTracks().getNumTiles(); ++i)
            cards.add (tile (main, i).getBounds());

        cards.add (main.getTracks().getAddTrackPanel().getBounds());

        // A card is in the picture whole or not at all; the first row always is.
        for (const auto& card : cards)
            EXPECT_TRUE (view.contains (card) || ! view.intersects (card)) << card.toString() << " in " << view.toString();

        EXPECT_TRUE (view.contains (cards.getFirst()));

        // Where the picture has room for every row, no scroll bar stands beside them.
        if (preset.name.startsWith ("desktop") || preset.name.startsWith ("tablet") || preset.name == "phone-landscape")
        {
            // These presets have room for every row, so the view shows no vertical scroll bar and
            // every card lies fully inside it.
            EXPECT_FALSE (viewport.getVerticalScrollBar().isVisible());
            for (const auto& card : cards)
                EXPECT_TRUE (view.contains (card)) << card.toString();
        }
    }
}
