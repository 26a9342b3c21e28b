// The words a person reads on the tiles and the pads, measured on the main view at the sizes
// people use: the capitals' height from the glyphs the font really draws.
#include "main/ShownMain.h"

#include "engine/DrumKits.h"
#include "main/MainRules.h"
#include "main/ScreenshotPose.h"
#include "main/ScreenshotPresets.h"
#include "views/PadGridComponent.h"
#include "views/TrackControlComponent.h"

using namespace maintest;

namespace
{
// The outline of an "H" in the font: its height is the capitals' height at scale 1.
float capitals (float fontHeight, bool bold)
{
    // Lays out one "H" at the origin and turns its glyphs into an outline. The outline's height is
    // the ink of a capital, not the font height asked for.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (fontHeight, bold ? juce::Font::bold : juce::Font::plain), "H", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.getBounds().getHeight();
}

// The least capital height, in pixels, that the checks accept.
constexpr float readable = 9.0f;

// A tile state, as a state code and flags fed to the tile, paired with the badge word it must
// show.
struct Shown
{
    int state;
    bool pending, muted;
    float seconds;
    const char* word;
};
// The two state-2 rows differ only in pending, which turns RECORDING into FINISHING.
const Shown shownStates[] = {
    {3, false, false, 3.0f, "OVERDUB"},
    {2, true, false, 15.0f, "FINISHING"},
    {2, false, false, 15.0f, "RECORDING"},
    {5, false, false, 0.0f, "STOPPED"},
    {4, false, true, 2.0f, "PLAYING"},
};

// Every tile's ring words in every state; the ring, its words and the selectors as the row asks.
void checkTiles (MainComponent& main, int minRing)
{
    auto& tracks = main.getTracks();
    ASSERT_GT (tracks.getNumTiles(), 0);

    for (int i = 0; i < tracks.getNumTiles(); ++i)
    {
        auto& tile = tracks.getTile (i);
        const auto& layout = tile.getLayout();
        const auto ring = tile.getRingBounds().getWidth();
        SCOPED_TRACE ("tile " + juce::String (i) + " " + tile.getBounds().toString() + ", ring " + juce::String (ring));

        // The room goes to the ring and its words first.
        EXPECT_GE (ring, minRing);
        EXPECT_TRUE (layout.words.isEmpty()) << "the words are not inside the ring";

        for (const auto& s : shownStates)
        {
            // The view state is built for each state in turn. Progress is 0.4 when seconds run and
            // 0 for the stopped row; 16 beats at 4 per bar make four bars.
            TrackViewState v;
            v.index = i;
            v.state = s.state;
            v.pending = s.pending;
            v.muted = s.muted;
            v.seconds = s.seconds;
            v.progress = s.seconds > 0.0f ? 0.4f : 0.0f;
            v.beats = 16;
            v.beatsPerBar = 4;
            tile.update (v);

            const auto& badge = tile.getShownBadge();
            const auto& time = tile.getShownTimeLine();
            EXPECT_EQ (badge.text, juce::String (s.word));
            // Every state's word must fit at every ring size, even where the size checks below are
            // skipped.
            EXPECT_TRUE (badge.fits) << s.word;

            // Capital heights are checked only on rings of 80 or more. Smaller rings must just fit
            // their words.
            if (ring >= 80)
            {
                // Both the bold badge and the plain time line need capitals of at least 9.
                EXPECT_GE (capitals (badge.fontHeight, true), readable) << s.word;
                EXPECT_GE (capitals (time.fontHeight, false), readable) << time.text;
                // The words grow with the ring.
                EXPECT_GE (capitals (badge.fontHeight, true), (float) ring / 26.0f) << s.word;
            }
        }

        // A selector beside the ring shows a short device's name and channel whole.
        if (layout.selectorsBeside)
            for (auto* selector : {&tile.getMidiInSelector(), &tile.getMidiOutSelector()})
                EXPECT_EQ (selectorDisplayText ("Lark Keys / 1", 15.0f, (float) (selector->getWidth() - 40)).text, "Lark Keys / 1");
    }
}

// Every pad's caption of every kit: whole, inside its pad, in the size of 16 % of the pad's
// height within 11..18 or smaller, but always with readable capitals.
void checkPads (MainComponent& main)
{
    auto& pads = main.getViewLayout().getPadGrid();
    ASSERT_TRUE (pads.isVisible());

    for (int kit = 0; kit < numDrumKits; ++kit)
    {
        // Steps to the next kit before checking its pads. This is done numDrumKits times.
        main.getViewLayout().stepDrumKit (1);

        for (int i = 0; i < pads.getNumPads(); ++i)
        {
            auto* pad = pads.getPad (i);
            SCOPED_TRACE ("pad " + pad->getCaption() + " " + pad->getBounds().toString());
            ASSERT_TRUE (pads.getLocalBounds().contains (pad->getBounds()));
            const auto lines = pad->getCaptionLines();
            // Joining the lines with spaces gives back the caption, so no word is lost or cut
            // between lines.
            EXPECT_EQ (lines.joinIntoString (" "), pad->getCaption());

            const auto fontHeight = pad->getCaptionFontHeight();
            EXPECT_GE (capitals (fontHeight, false), readable);
            // Example: a 56-high pad gives 0.16 × 56 = 8.96, which is raised to 11. A 150-high pad
            // gives 24, cut to 18. The readable font height may lift either bound.
            EXPECT_LE (fontHeight, juce::jmax (readableFontHeight(), juce::jlimit (11.0f, 18.0f, 0.16f * (float) pad->getHeight())));

            // Every line within the pad's caption area, the lines within the pad.
            const auto area = padRules::captionArea ((float) pad->getWidth(), (float) pad->getHeight());
            // Widths are measured in the caption's own font height and horizontal scale, as the
            // pad draws them.
            const auto font = juce::Font (fontHeight).withHorizontalScale (pad->getCaptionScale());

            for (const auto& line : lines)
                EXPECT_LE (font.getStringWidthFloat (line), area.getWidth()) << line;

            // Line height times the line count must not exceed the pad, so stacked lines stay
            // inside it.
            EXPECT_LE (padRules::captionLineHeight (fontHeight) * (float) lines.size(), (float) pad->getHeight());
        }
    }
}
} // namespace

TEST (MainReadableText, RingWordsAndPadCaptionsAreReadableAndTheRingGetsTheRoomAtTheUsualSizes)
{
    ShownMain shown;
    auto& main = shown.main;

    struct Row
    {
        int width, height, side, perRow, rowHeight, minRing;
        const char* what;
    };
    using namespace mainRules;
    const Row rows[] = {
        {800, 600, padsBottom, 4, 400, 120, "800 x 600, pads at the bottom"},
        {800, 600, padsRight, 4, 400, 120, "800 x 600, pads on the right"},
        {800, 600, padsBottom, 8, 400, 120, "800 x 600, 8 tiles per row"},
        {1280, 800, padsBottom, 4, 400, 120, "1280 x 800, pads at the bottom (300 x 56 pads)"},
        {1280, 800, padsRight, 4, 400, 120, "1280 x 800, pads on the right"},
        {1280, 800, padsBottom, 8, 400, 120, "1280 x 800, 8 tiles per row"},
        {1920, 1080, padsBottom, 1, 600, 300, "1920 x 1080, one tile per row"},
        {1920, 1080, padsRight, 4, 400, 150, "1920 x 1080, pads on the right"},
        {420, 800, padsRight, 4, 400, 120, "narrow, pads on the right"},
        {700, 560, padsBottom, 4, 400, 150, "narrow, pads at the bottom"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);

        // Up to three toggles reach the row's pad side. The bottom is reached by the stack toggle,
        // and every other side by the side toggle.
        for (int turns = 0; turns < 3 && main.getViewLayout().getPadSide() != r.side; ++turns)
            r.side == padsBottom ? main.getViewLayout().togglePadStack() : main.getViewLayout().togglePadSide();

        (*settingsWidgets (main).tracksPerRowSlider).setValue (r.perRow, juce::sendNotificationSync);
        (*settingsWidgets (main).rowHeightSlider).setValue (r.rowHeight, juce::sendNotificationSync);
        // The size is set after the sliders, so the layout for that size uses the row's per-row
        // count and row height. The status tick follows.
        main.setSize (r.width, r.height);
        main.runStatusTick();

        checkTiles (main, r.minRing);
        checkPads (main);
    }
}

TEST (MainReadableText, ScreenshotPresetsShowReadableWordsAndWholeSelectors)
{
    for (const auto& preset : getScreenshotPresets())
    {
        SCOPED_TRACE (preset.name);
        LookInstalled look;
        FakeRig rig;
        auto& main = *rig;
        // The shader background is turned off for each preset before it is applied and measured.
        main.getViewLayout().setShaderBackgroundEnabled (false);
        applyScreenshotPreset (main, preset);

        checkTiles (main, 120);
        checkPads (main);
    }
}

TEST (MainReadableText, PadCaptionsFitTheirPadsWithReadableCapitalsAtTheSmallSizesOnEverySide)
{
    using namespace mainRules;
    const juce::Point<int> sizes[] = {{800, 600}, {844, 390}, {390, 844}};

    for (auto size : sizes)
        for (int side : {padsBottom, padsRight, padsTop, padsLeft})
        {
            // The trace says "chosen" because a side stored in the settings may not be the side
            // shown at a size too small for it.
            SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y) + ", pads chosen " + padSideName (side));
            LookInstalled look;
            // The pad grid and the chosen side are written into the settings the rig starts from.
            // The view therefore opens with them rather than toggling to them.
            FakeRig rig ({}, true, [side] (juce::PropertiesFile& settings)
                         {
                             settings.setValue (settingsKeys::padGridVisible, true);
                             settings.setValue (settingsKeys::padSplitOrientation, side);
                         });
            auto& main = *rig;
            main.getViewLayout().setShaderBackgroundEnabled (false);
            main.setSize (size.x, size.y);
            main.runStatusTick();

            checkPads (main);
        }
}

TEST (MainReadableText, AtEightHundredBySixHundredThePadsBelowLeaveTheTracksTheirShareAndATileItsWholeRing)
{
    ShownMain shown;
    auto& main = shown.main;
    main.setSize (800, 600);
    main.runStatusTick();
    ASSERT_EQ (main.getViewLayout().getPadSide(), mainRules::padsBottom);

    // The tracks keep what the pads' share of 0.4 leaves them.
    const auto area = main.getViewLayout().getPadSplitArea();
    const auto pads = main.getViewLayout().getPadGrid().getBounds();
    auto& viewport = main.getTracks().getViewport();
    // For example, a split area 500 high gives pads of round(0.4 × 500) = 200.
    EXPECT_EQ (pads.getHeight(), juce::roundToInt (0.4f * (float) area.getHeight()));
    // The viewport gets what the pads leave, less 12. With that 500-high area, 500 − 200 − 12 =
    // 288.
    EXPECT_EQ (viewport.getHeight(), area.getHeight() - pads.getHeight() - 12);

    // The first tile's ring whole in the part of the grid the viewport shows.
    auto& tile = main.getTracks().getTile (0);
    // The ring bounds are in tile coordinates. Adding the tile's position moves them into the
    // coordinates that the viewport's view area uses.
    const auto ring = tile.getRingBounds() + tile.getPosition();
    EXPECT_TRUE (viewport.getViewArea().contains (ring)) << ring.toString() << " in " << viewport.getViewArea().toString();
    // The ring shown must also be at least the least ring side the tile allows.
    EXPECT_GE (ring.getWidth(), trackTile::minRingSide);
}
