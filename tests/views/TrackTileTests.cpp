/*
 * Tests the track tile's behaviour through a fixture that builds a tile whose seven callbacks only
 * count or record their calls, so each test can drive the tile with mouse events or `update` and
 * then read back both the tile's children and those records. Layout tests compare every child's
 * bounds with `trackTile::computeLayout` at several sizes. Interaction tests cover ring taps and
 * gain drags, hold-to-clear, action flashes and the MIDI selectors. Pixel tests snapshot the tag
 * button and the header. A separate test checks the add-track panel's press rules.
 */
#include "views/TrackControlComponent.h"
#include "views/TrackTileRules.h"
#include "views/TracksGrid.h"
#include "support/TestEnvironment.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Call counters for the tile's plain callbacks, plus every gain value the tile asks for, kept in
// order so a test can read the last one.
struct Calls
{
    int taps = 0, stops = 0, clears = 0, sources = 0, mutes = 0, undos = 0;
    std::vector<float> gains;
};

struct TileFixture : ::testing::Test
{
    Calls calls;
    // Track index 0; the lambdas are given in the constructor's callback order: tap, stop, clear,
    // source, gain, mute, undo.
    TrackControlComponent tile { 0,
                                 [this] { ++calls.taps; },
                                 [this] { ++calls.stops; },
                                 [this] { ++calls.clears; },
                                 [this] { ++calls.sources; },
                                 [this] (float g) { calls.gains.push_back (g); },
                                 [this] { ++calls.mutes; },
                                 [this] { ++calls.undos; } };

    // Gives each test the default tile size before it runs; tests that need other sizes resize the
    // tile themselves.
    void SetUp() override { tile.setSize (300, 394); }

    // Builds a view state with state 4, a quarter of the way through at 3 seconds, and the given
    // gain; tests change its fields from there.
    TrackViewState playing (float gain = 1.0f) const
    {
        TrackViewState s;
        s.state = 4;
        s.progress = 0.25f;
        s.seconds = 3.0f;
        s.gain = gain;
        return s;
    }

    // Presses the ring's centre, moves it by dy pixels and releases it.
    void dragRing (int dy)
    {
        auto& ring = tile.getRingInteractor();
        const juce::Point<float> start ((float) ring.getWidth() / 2.0f, (float) ring.getHeight() / 2.0f);
        const auto end = start.translated (0.0f, (float) dy);
        // Sends two drag events, halfway and then to the end, so the tile sees movement before the
        // release. Passes `dy != 0` as the last argument to `mouseAt`, the flag the add-panel test
        // uses for a dragged release, so a zero move counts as still.
        ring.mouseDown (viewtest::mouseAt (ring, start));
        ring.mouseDrag (viewtest::mouseAt (ring, start.translated (0.0f, (float) dy / 2.0f), start, dy != 0));
        ring.mouseDrag (viewtest::mouseAt (ring, end, start, dy != 0));
        ring.mouseUp (viewtest::mouseAt (ring, end, start, dy != 0));
    }
};
}

TEST_F (TileFixture, ChildrenFollowTheLayoutAtEverySize)
{
    auto s = playing();
    s.state = 2; // Recording: the longest state word
    s.beats = 8;
    s.beatsPerBar = 4;
    tile.update (s);

    // The first layout (wide), the default window, the lowest rows, the narrowest tile.
    for (auto size : { juce::Point<int> (400, 394), { 233, 394 }, { 233, 224 }, { trackTile::minTileWidth, 224 } })
    {
        // Labels any failure with the size that caused it, because the loop runs the same checks
        // four times.
        SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
        tile.setSize (size.x, size.y);
        const auto l = trackTile::computeLayout (size.x, size.y);

        EXPECT_EQ (tile.getRingBounds(), l.ring);
        // The touch area is the ring grown by 8 px on each side but cut to the card, so near an
        // edge it is smaller than the grown ring.
        EXPECT_EQ (tile.getRingInteractor().getBounds(), l.ring.expanded (8).getIntersection (l.card));
        EXPECT_EQ (tile.getUndoButton().getBounds(), l.undo);
        EXPECT_EQ (tile.getStopButton().getBounds(), l.stop);
        EXPECT_EQ (tile.getMuteButton().getBounds(), l.mute);
        EXPECT_EQ (tile.getClearButton().getBounds(), l.clear);
        // When the layout hides the meters, the tile must report empty meter bounds, not stale
        // ones.
        EXPECT_EQ (tile.getOutputMeterBounds(), l.metersShown ? l.outputMeter : juce::Rectangle<int>());
        EXPECT_EQ (tile.getInputMeterBounds(), l.metersShown ? l.inputMeter : juce::Rectangle<int>());

        for (auto [selector, bounds] : { std::pair<juce::ComboBox*, juce::Rectangle<int>> { &tile.getSourceSelector(), l.source },
                                         { &tile.getMidiInSelector(), l.midiIn },
                                         { &tile.getMidiOutSelector(), l.midiOut } })
        {
            // A selector with empty layout bounds must be hidden; its position is only compared
            // while it is shown.
            EXPECT_EQ (selector->isVisible(), ! bounds.isEmpty());
            if (! bounds.isEmpty())
                EXPECT_EQ (selector->getBounds(), bounds);
        }

        // The tag on one line inside its area; the state word and time whole, with readable
        // capitals; the buttons' hover pills hug their icons.
        const auto& tag = tile.getTagButton();
        EXPECT_TRUE (l.tagArea.contains (tag.getBounds()));
        EXPECT_EQ (tag.getButtonText(), trackTile::tagTextFor (8, 4));
        EXPECT_TRUE (tile.getShownBadge().fits);
        EXPECT_EQ (tile.getShownBadge().text, "RECORDING");
        EXPECT_GE (tile.getShownBadge().fontHeight, readableFontHeight());
        EXPECT_TRUE (tile.getShownTimeLine().fits);
        EXPECT_GE (tile.getShownTimeLine().fontHeight, readableFontHeight());
        // The pill is reported in the button's own coordinates, so the button's position in the
        // tile is added before it is compared with `buttonPill`, which works in tile coordinates.
        const auto pill = tile.getClearButton().getPillBounds() + l.clear.getPosition().toFloat();
        const auto expected = trackTile::buttonPill (l.clear);
        EXPECT_NEAR (pill.getX(), expected.getX(), 0.01f);
        EXPECT_NEAR (pill.getY(), expected.getY(), 0.01f);
        EXPECT_NEAR (pill.getWidth(), expected.getWidth(), 0.01f);
    }
}

TEST_F (TileFixture, TapAndGainDrag)
{
    tile.update (playing (1.0f));
    // The ring interactor must carry the viewport's ignore-drag flag before any drag, so a
    // vertical gain drag is not taken as a scroll.
    EXPECT_TRUE (tile.getRingInteractor().getViewportIgnoreDragFlag()); // a ring drag never scrolls

    dragRing (0);
    dragRing (6); // 6 px or less is still a tap
    EXPECT_EQ (calls.taps, 2);
    EXPECT_TRUE (calls.gains.empty());

    // Gain changes by 1.5 per ring height of vertical movement, and moving down lowers it. With h
    // = 150, a 7 px drag asks for 1 - 10.5/150 = 0.93.
    const auto h = (float) tile.getRingBounds().getHeight();
    dragRing (7);
    EXPECT_EQ (calls.taps, 2);
    ASSERT_FALSE (calls.gains.empty());
    EXPECT_NEAR (calls.gains.back(), 1.0f - 7.0f * 1.5f / h, 1.0e-5f);
    EXPECT_FLOAT_EQ (tile.getShownGain(), 1.0f); // the next update brings the new gain

    calls.gains.clear();
    // Dragging up a full ring height from 1.0 would give 2.5; the result of 2.0 shows that the
    // requested gain is capped there.
    dragRing (-(int) h);
    EXPECT_FLOAT_EQ (calls.gains.back(), 2.0f);

    // The drag starts from the gain shown when it started, not from the last one asked for.
    tile.update (playing (0.5f));
    calls.gains.clear();
    dragRing (-(int) h / 2);
    // From a shown gain of 0.5, an upward drag of h/2 adds 0.75 for 1.25. The integer `(int) h /
    // 2` matches the whole-pixel drag that was sent.
    EXPECT_NEAR (calls.gains.back(), 0.5f + 0.75f * (float) ((int) h / 2) * 2.0f / h, 1.0e-4f);
    EXPECT_EQ (calls.taps, 2);
}

TEST_F (TileFixture, UpdateSetsTextsAndButtons)
{
    // Before the first update, a fresh tile shows the empty badge and has nothing to undo.
    EXPECT_EQ (tile.getBadgeText(), "EMPTY");
    EXPECT_FALSE (tile.getUndoButton().isEnabled());

    auto s = playing (3.0f);
    s.index = 2;
    s.layerHasAudio = true;
    s.beats = 8;
    s.beatsPerBar = 4;
    tile.update (s);
    // The number shown is one more than the index, and 3.0 seconds is shown as minutes:seconds.
    EXPECT_EQ (tile.getNumberText(), "3");
    EXPECT_EQ (tile.getTimeText(), "0:03");
    // A gain of 3.0 in the state is shown as 2.0, the same cap that drags obey.
    EXPECT_FLOAT_EQ (tile.getShownGain(), 2.0f);
    EXPECT_TRUE (tile.getUndoButton().isEnabled());
    EXPECT_EQ (tile.getUndoButton().getTooltip(), "Undo overdub");
    EXPECT_TRUE (tile.getTagButton().isVisible());
    EXPECT_TRUE (tile.getTagButton().getButtonText().endsWith (" 2"));
    EXPECT_EQ (tile.getStopButton().iconColour, juce::Colour (0xffd7d8e2));

    // In state 3 the undo button stays disabled even though the layer has audio. Its tooltip still
    // follows `layerUndone`, so it offers redo.
    s.state = 3; // no undo during an overdub, even with a layer
    s.layerUndone = true;
    tile.update (s);
    EXPECT_FALSE (tile.getUndoButton().isEnabled());
    EXPECT_EQ (tile.getUndoButton().getTooltip(), "Redo overdub");
    EXPECT_EQ (tile.getUndoButton().iconColour, juce::Colour (0xffffa040));

    s.state = 0;
    s.muted = true;
    tile.update (s);
    EXPECT_FALSE (tile.getTagButton().isVisible());
    EXPECT_EQ (tile.getStopButton().iconColour, juce::Colour (0x4cd7d8e2));
    EXPECT_EQ (tile.getClearButton().iconColour, juce::Colour (0x4cd7d8e2));
    EXPECT_EQ (tile.getMuteButton().iconColour, juce::Colour (0xff566070)); // struck speaker in the state colour

    s.state = 2;
    s.pending = true;
    // With `pending` set, state 2 shows "FINISHING" instead of the word it shows otherwise.
    tile.update (s);
    EXPECT_EQ (tile.getBadgeText(), "FINISHING");
}

TEST_F (TileFixture, MidiChoicesReportDeviceAndChannel)
{
    std::vector<std::pair<juce::String, int>> inputs;
    tile.onMidiInputChanged = [&] (const juce::String& id, int ch) { inputs.emplace_back (id, ch); };
    tile.setMidiInputChoices ({ "Keys", "Pads" }, { "id-keys", "id-pads" });

    auto& box = tile.getMidiInSelector();
    // The list is one "(none)" entry plus 17 entries per device: "any" and then channels 1 to 16.
    ASSERT_EQ (box.getNumItems(), 1 + 2 * 17);
    EXPECT_EQ (box.getItemText (0), "(none)");
    EXPECT_EQ (box.getItemText (1), "Keys / any");
    EXPECT_EQ (box.getItemText (18), "Pads / any");

    // IDs start at 1 for "(none)". Keys takes IDs 2 to 18 and Pads takes 19 to 35, with Pads
    // channel c at 19 + c, so 24 is channel 5.
    box.setSelectedId (1 + 17 + 1 + 5, juce::sendNotificationSync); // Pads, channel 5
    box.setSelectedId (1, juce::sendNotificationSync);
    ASSERT_EQ (inputs.size(), 2u);
    EXPECT_EQ (inputs[0], std::make_pair (juce::String ("id-pads"), 5));
    // Choosing "(none)" reports an empty ID with channel 0.
    EXPECT_EQ (inputs[1], std::make_pair (juce::String(), 0));

    tile.selectMidiInput ("id-keys", 16);
    EXPECT_EQ (box.getText(), "Keys / 16");
    // An unknown ID falls back to the "(none)" item instead of keeping the earlier selection.
    tile.selectMidiInput ("not-listed", 0);
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (inputs.size(), 2u); // selecting never notifies

    tile.setMidiOutputChoices ({ "Synth" }, { "id-synth" });
    EXPECT_EQ (tile.getMidiOutSelector().getItemText (1), "Synth / as recorded");
}

TEST_F (TileFixture, HoldToClearFiresOnce)
{
    auto& clear = tile.getClearButton();
    const juce::Point<float> centre (23.0f, 23.0f);
    clear.mouseDown (viewtest::mouseAt (clear, centre));
    // Pumps the message loop for 1200 ms while the button is held, so the tile's timer can fire;
    // the callback always returns false, so the loop runs for the whole time.
    tambo::test::runMessageLoopUntil ([] { return false; }, 1200);
    clear.mouseUp (viewtest::mouseAt (clear, centre));
    EXPECT_EQ (calls.clears, 1);

    clear.mouseDown (viewtest::mouseAt (clear, centre)); // released early: nothing
    clear.mouseUp (viewtest::mouseAt (clear, centre));
    // Waits after an early release to confirm that no pending clear fires later.
    tambo::test::runMessageLoopUntil ([] { return false; }, 700);
    EXPECT_EQ (calls.clears, 1);
}

TEST_F (TileFixture, FlashActionButtonKnowsOnlyTheButtonActions)
{
    // "tap" and "gain" have no button of their own, so flashing them presses nothing.
    tile.flashActionButton ("tap");
    tile.flashActionButton ("gain");
    EXPECT_FALSE (tile.getStopButton().isDown());
    tile.flashActionButton ("stop");
    EXPECT_TRUE (tile.getStopButton().isDown());
    // The flash lets the stop button go again by itself within 5 s through the message loop.
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([this] { return ! tile.getStopButton().isDown(); }, 5000));
}

TEST (AddTrackPanel, AddsOnlyOnAStillPressReleasedInside)
{
    AddTrackPanel panel;
    panel.setSize (200, 300);
    int adds = 0;
    panel.onAdd = [&] { ++adds; };
    const juce::Point<float> p (100.0f, 100.0f);

    panel.mouseDown (viewtest::mouseAt (panel, p));
    panel.mouseUp (viewtest::mouseAt (panel, p));
    EXPECT_EQ (adds, 1);

    panel.mouseDown (viewtest::mouseAt (panel, p));
    // A release marked as dragged does not add, even close to the press point.
    panel.mouseUp (viewtest::mouseAt (panel, { 120.0f, 100.0f }, p, true)); // dragged
    panel.mouseDown (viewtest::mouseAt (panel, p));
    panel.mouseUp (viewtest::mouseAt (panel, { 200.0f, 100.0f }, p)); // released outside
    // A release with no press before it must not add either.
    panel.mouseUp (viewtest::mouseAt (panel, p)); // release without a press
    EXPECT_EQ (adds, 1);
}

// A loop without a tempo tag offers the tag as a plain action, not as an empty box: the box
// (the button's fill) comes only with the tag it shows, or under the pointer.
TEST_F (TileFixture, AnUntaggedLoopShowsNoEmptyTagBox)
{
    // Reads the alpha of one pixel near the tag button's left edge and at half its height, where
    // the button's fill would show.
    auto boxAt = [this]
    {
        auto& tag = tile.getTagButton();
        const auto picture = tag.createComponentSnapshot (tag.getLocalBounds(), false, 1.0f);
        return picture.getPixelAt (5, tag.getHeight() / 2).getAlpha();
    };

    auto s = playing();
    tile.update (s);
    ASSERT_TRUE (tile.getTagButton().isVisible());
    // With no beats set, the tag offers its action text and draws no fill.
    EXPECT_EQ (tile.getTagButton().getButtonText(), "bars / beats");
    EXPECT_EQ (boxAt(), 0);

    s.beats = 8;
    s.beatsPerBar = 4;
    tile.update (s);
    EXPECT_GT (boxAt(), 0);
}

TEST_F (TileFixture, TheTrackNumberHasReadableCapitals)
{
    viewtest::DefaultLook look;
    auto s = playing();
    s.index = 0;
    tile.update (s);

    // The number's digits, drawn light on the dark card at the header's right end: their ink's
    // height is the capitals' height.
    const auto image = tile.createComponentSnapshot (tile.getLocalBounds(), true, 1.0f);
    const auto header = tile.getLayout().header;
    // Takes the rightmost 48 px of the header, at most 28 px tall, where the track number is
    // drawn.
    const auto numberBox = header.withTrimmedLeft (header.getWidth() - 48).withHeight (juce::jmin (header.getHeight(), 28));
    int top = -1, bottom = -1;

    for (int y = numberBox.getY(); y < numberBox.getBottom(); ++y)
        for (int x = numberBox.getX(); x < numberBox.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.6f)
            {
                // The first row with a bright pixel sets `top`; each later bright row moves
                // `bottom` down. The difference gives the height of the drawn ink.
                top = top < 0 ? y : top;
                bottom = y;
            }

    ASSERT_GE (top, 0);
    // Rounds the readable height up, because ink is measured in whole pixels.
    EXPECT_GE (bottom - top + 1, (int) std::ceil (readableCapHeight)) << numberBox.toString();
}
