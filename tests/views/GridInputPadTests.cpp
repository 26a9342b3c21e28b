#include "look/TamboLookAndFeel.h"
#include "views/InputActivity.h"
#include "views/PadGridComponent.h"
#include "views/TracksGrid.h"
#include "views/TrackTileLayout.h"
#include "support/TestEnvironment.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (TracksGridLayout, WideRows)
{
    // Four tracks, four per row: the add card starts a second row.
    const auto l = computeTracksGridLayout (4, false, 4, 400, 1000, 2000, 8);
    EXPECT_EQ (l.rows, 2);
    EXPECT_EQ (l.gridHeight, 2 * 400 + 8);
    EXPECT_EQ (l.gridWidth, 1000);
    EXPECT_EQ (l.tileWidth, (1000 - 3 * 8) / 4);
    EXPECT_EQ (l.tileHeight, 394);
    ASSERT_EQ (l.items.size(), 5u);
    EXPECT_EQ (l.items[1], juce::Rectangle<int> (252, 3, 244, 394));
    EXPECT_EQ (l.items[3], juce::Rectangle<int> (756, 3, 244, 394));
    EXPECT_EQ (l.items[4], juce::Rectangle<int> (0, 411, 244, 394));

    // A viewport lower than the grid leaves room for its scroll bar.
    const auto scrolled = computeTracksGridLayout (4, false, 4, 400, 1000, 500, 8);
    EXPECT_EQ (scrolled.gridWidth, 992);
    EXPECT_EQ (scrolled.tileWidth, (992 - 24) / 4);
}

TEST (TracksGridLayout, CompactAndClamps)
{
    const auto none = computeTracksGridLayout (0, false, 4, 400, 600, 2000, 8);
    ASSERT_EQ (none.items.size(), 1u);
    EXPECT_EQ (none.items[0].getPosition(), juce::Point<int> (0, 3));
    EXPECT_EQ (none.rows, 1);

    const auto compact = computeTracksGridLayout (2, true, 4, 300, 500, 2000, 8);
    EXPECT_EQ (compact.rows, 3);
    EXPECT_EQ (compact.gridHeight, 3 * 300 + 2 * 6);
    EXPECT_EQ (compact.items[1], juce::Rectangle<int> (0, 309, 500, 294));
    EXPECT_EQ (compact.items[2].getPosition(), juce::Point<int> (0, 615));

    EXPECT_EQ (computeTracksGridLayout (1, false, 4, 100, 500, 2000, 8).rowHeight, 230);
    EXPECT_EQ (computeTracksGridLayout (1, false, 4, 1000, 500, 2000, 8).rowHeight, 600);
    EXPECT_EQ (computeTracksGridLayout (30, false, 40, 300, 1900, 2000, 8).perRow, 12);
    // No more to a row than are whole: 12 asked for in 980 px gives 6.
    EXPECT_EQ (computeTracksGridLayout (30, false, 12, 300, 956, 2000, 8).perRow, 6);
    EXPECT_GE (computeTracksGridLayout (30, false, 12, 300, 956, 2000, 8).tileWidth, trackTile::minTileWidth);
    EXPECT_EQ (computeTracksGridLayout (1, false, 0, 300, 500, 2000, 8).perRow, 1);
    // A viewport too narrow for any whole tile: one to a row, as wide as it is.
    EXPECT_EQ (computeTracksGridLayout (1, false, 4, 300, 10, 2000, 8).tileWidth, 10);
}

TEST (TracksGridLayout, TheNewTileStaysInViewWhenAdded)
{
    using R = juce::Rectangle<int>;
    struct Row
    {
        const char* what;
        R tile, card, view;
        int top;
    };
    const Row rows[] = {
        // The card moved on to a row of its own below the view: both fit, both shown.
        {"card on a new row", {0, 400, 200, 392}, {0, 800, 200, 392}, {0, 0, 900, 800}, 392},
        // Both do not fit: the new tile whole, the card below it left for a scroll.
        {"only the tile fits", {0, 800, 200, 392}, {0, 1200, 200, 392}, {0, 0, 900, 500}, 692},
        // Tile and card on one row below the view.
        {"same row", {0, 800, 200, 392}, {208, 800, 200, 392}, {0, 0, 900, 500}, 692},
        // Already in view: the view stays.
        {"in view", {0, 400, 200, 392}, {208, 400, 200, 392}, {0, 300, 900, 600}, 300},
        // A view scrolled past the new tile comes back up to it.
        {"above the view", {0, 0, 200, 392}, {0, 400, 200, 392}, {0, 600, 900, 500}, 0},
        // A tile taller than the view: its top.
        {"taller than the view", {0, 400, 200, 392}, {0, 800, 200, 392}, {0, 0, 900, 300}, 400},
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (viewTopShowingNewTile (r.tile, r.card, r.view), r.top) << r.what;
        const R shown (0, r.top, 900, r.view.getHeight());
        if (r.tile.getHeight() <= r.view.getHeight())
            EXPECT_TRUE (shown.contains (r.tile)) << r.what;
    }
}

TEST (TracksGridLayout, AppliedToTheViewport)
{
    juce::Viewport viewport;
    TracksGrid grid;
    AddTrackPanel add;
    juce::Component a, b;
    viewport.setViewedComponent (&grid, false);
    viewport.setSize (700, 300);
    grid.addAndMakeVisible (a);
    grid.addAndMakeVisible (b);
    grid.addAndMakeVisible (add);

    const auto l = layOutTracksGrid (viewport, grid, { &a, &b }, add, false, 2, 300);
    EXPECT_EQ (grid.getHeight(), 2 * 300 + 8);
    EXPECT_EQ (grid.getWidth(), 700 - viewport.getScrollBarThickness());
    EXPECT_EQ (b.getBounds(), l.items[1]);
    EXPECT_EQ (add.getBounds(), l.items[2]);
    EXPECT_EQ (add.getY(), 311);
}

//==============================================================================
TEST (InputActivity, LevelClasses)
{
    struct Row { float peak; int cls; };
    const Row rows[] = { { 0.0f, 0 }, { -1.0f, 0 }, { 1.0e-9f, 0 }, { 0.001f, 0 }, { 0.0032f, 1 }, { 0.01f, 1 },
                         { 0.1f, 2 }, { 0.891f, 2 }, { 0.989f, 3 }, { 1.0f, 3 }, { 4.0f, 3 } };

    for (const auto& r : rows)
        EXPECT_EQ (activityClassForGain (r.peak), r.cls) << r.peak;
}

TEST (InputActivity, StripCountsAndHeight)
{
    InputActivityStrip strip;
    bool self = true, children = true;
    strip.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
    const float peaks[] = { 0.0f, 0.01f, 0.5f, 1.0f, 0.0f };

    EXPECT_TRUE (strip.setLevels (peaks, 5));
    EXPECT_FALSE (strip.setLevels (peaks, 5));
    EXPECT_EQ (strip.getLevelClass (3), 3);
    EXPECT_EQ (strip.getHeightForWidth (16), 5 * 14); // one column
    EXPECT_EQ (strip.getHeightForWidth (34), 3 * 14);
    EXPECT_EQ (strip.getHeightForWidth (200), 14);

    EXPECT_TRUE (strip.setLevels (nullptr, 0));
    EXPECT_EQ (strip.getHeightForWidth (200), 0);
    EXPECT_FALSE (strip.setLevels (nullptr, -3));
}

TEST (InputActivity, MenuItemFollowsItsChannels)
{
    InputActivityStrip strip;
    const float peaks[] = { 0.01f, 1.0f, 0.0f };
    strip.setLevels (peaks, 3);

    InputLevelMenuItem stereo ("In 1 + 2", nullptr, &strip, 0, 2);
    InputLevelMenuItem single ("In 3", nullptr, &strip, 2, 1);
    InputLevelMenuItem beyond ("In 9", nullptr, &strip, 8, 1);
    InputLevelMenuItem none ("None", nullptr, &strip, 0, 0);
    EXPECT_EQ (stereo.currentLevel(), 3);
    EXPECT_EQ (single.currentLevel(), 0);
    EXPECT_EQ (beyond.currentLevel(), 0);
    EXPECT_EQ (none.currentLevel(), 0);

    // Shown in a menu: it listens and repaints when its class changes.
    juce::Component menu;
    menu.addAndMakeVisible (single);
    EXPECT_EQ (single.getShownLevel(), 0);
    const float louder[] = { 0.01f, 1.0f, 0.5f };
    strip.setLevels (louder, 3);
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return single.getShownLevel() == 2; }, 5000));

    menu.removeChildComponent (&single); // closed: no longer listens
    strip.setLevels (peaks, 3);
    tambo::test::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (single.getShownLevel(), 2);
}

//==============================================================================
TEST (PadRules, VelocityAndDecay)
{
    EXPECT_FLOAT_EQ (padRules::velocityForPressure (0.0f), 0.9f);
    EXPECT_FLOAT_EQ (padRules::velocityForPressure (1.0f), 0.9f);
    EXPECT_FLOAT_EQ (padRules::velocityForPressure (0.5f), 0.6f);
    EXPECT_NEAR (padRules::velocityForPressure (0.999f), 1.0f, 0.001f);
    EXPECT_FLOAT_EQ (padRules::velocityForPressure (0.001f), 0.2008f);

    EXPECT_FLOAT_EQ (padRules::flashLevelForVelocity (0.2f), 0.4f);
    EXPECT_FLOAT_EQ (padRules::flashLevelForVelocity (0.9f), 0.9f);

    // 0.4 fades in four ticks, a full hit in eight.
    std::vector<float> weak { 0.4f };
    while (weak.back() > 0.0f)
        weak.push_back (padRules::decayStep (weak.back()));
    EXPECT_EQ (weak.size(), 5u);
    EXPECT_NEAR (weak[1], 0.27f, 1.0e-6f);

    auto level = 1.0f;
    int ticks = 0;
    for (; level > 0.0f; ++ticks)
        level = padRules::decayStep (level);
    EXPECT_EQ (ticks, 8);

    EXPECT_EQ (padLabelFor (0, 0), "A1");
    EXPECT_EQ (padLabelFor (3, 3), "D4");
    EXPECT_EQ (padLabelFor (1, 2), "B3");
}

TEST (PadRules, CaptionsReadOnEveryLitPad)
{
    TamboLookAndFeel lf;
    const auto preferred = juce::Colour (0xffd7d8e2).withMultipliedAlpha (0.85f);

    // Pads from the top of the grid to its bottom, hovered or not, at every level of a fade.
    int outlined = 0;
    for (auto row : { 0.05f, 0.5f, 0.95f })
        for (auto hovered : { false, true })
            for (int step = 0; step <= 100; ++step)
            {
                const auto level = (float) step / 100.0f;
                const auto c = padRules::padColours (lf.surfaceColour (row).darker (0.16f),
                                                     lf.surfaceColour (row + 0.2f).darker (0.16f), level, hovered);
                // The caption's band lies around the pad's middle.
                const auto from = c.top.interpolatedWith (c.bottom, 0.35f), to = c.top.interpolatedWith (c.bottom, 0.65f);
                const auto ink = padRules::captionInk (preferred, from, to);
                SCOPED_TRACE (juce::String (level) + (hovered ? " hovered" : "") + " ink " + ink.ink.toString());

                // Against the pad itself, or else against the outline drawn round the letters.
                if (ink.outline)
                {
                    EXPECT_GE (tamboColours::contrastRatio (ink.ink, *ink.outline), 4.5f);
                    EXPECT_GT (level, 0.2f);
                    EXPECT_LT (level, 0.8f);
                    ++outlined;
                }
                else
                {
                    EXPECT_GE (tamboColours::contrastRatio (from.overlaidWith (ink.ink), from), 4.5f);
                    EXPECT_GE (tamboColours::contrastRatio (to.overlaidWith (ink.ink), to), 4.5f);
                }

                if (level == 0.0f)
                    EXPECT_EQ (ink.ink, preferred); // the usual grey on an unlit pad
                if (level == 1.0f)
                    EXPECT_EQ (ink.ink, juce::Colours::black); // dark on the full amber
            }
    EXPECT_LT (outlined, 6 * 101 / 4); // only in the passage between light and dark
}

TEST (PadRules, CaptionsShareOneSizeReadableOnEveryPadAndTakeTwoLinesWhereNeeded)
{
    using Lines = std::vector<juce::StringArray>;
    const auto floor = readableFontHeight();
    ASSERT_GE (capHeightOf (juce::Font (floor)), readableCapHeight);

    // 16 % of the pad's height within 11..18, never below readable capitals on any pad; one line
    // each where they fit.
    const auto roomy = padRules::captionsFor ({"Kick", "Closed Hat"}, 200, 120);
    EXPECT_EQ (roomy.fontHeight, 18.0f);
    EXPECT_EQ (roomy.lines, (Lines{{"Kick"}, {"Closed Hat"}}));

    struct Row
    {
        int width, height;
        float fontHeight, scale;
    };
    const Row rows[] = {
        {302, 56, floor, 1.0f}, // 1280 x 800 with the pads at the bottom
        {88, 64, floor, 1.0f},
        {182, 48, floor, 1.0f},
        {462, 73, floor, 1.0f},
        {462, 106, 16.96f, 1.0f},
        {88, 47, floor, 1.0f},
        {182, 23, floor, 1.0f}, // 800 x 600 with the pads at the bottom: one line, as tall as the pad
    };
    for (const auto& r : rows)
    {
        const auto c = padRules::captionsFor ({"Kick", "Open Hat", "Cymbal 2"}, r.width, r.height);
        EXPECT_NEAR (c.fontHeight, r.fontHeight, 0.13f) << r.width << " x " << r.height;
        EXPECT_EQ (c.horizontalScale, r.scale) << r.width << " x " << r.height;
        EXPECT_TRUE (c.whole);
    }

    // A narrow pad: "Closed Hat" on two lines, "Kick" on one, both in the same size.
    const auto narrow = padRules::captionsFor ({"Kick", "Closed Hat", "Open Hat"}, 64, 80);
    EXPECT_TRUE (narrow.whole);
    EXPECT_GE (narrow.fontHeight, floor);
    EXPECT_EQ (narrow.lines, (Lines{{"Kick"}, {"Closed", "Hat"}, {"Open", "Hat"}}));

    // A long word no split can help is narrowed at the floor rather than made lower, down to
    // 70 %; below that it is cut there and the others keep the same size.
    const auto longWord = padRules::captionsFor ({"Kick", "Tambourine"}, 80, 80);
    EXPECT_TRUE (longWord.whole);
    EXPECT_EQ (longWord.fontHeight, floor);
    EXPECT_LT (longWord.horizontalScale, 1.0f);
    const auto cut = padRules::captionsFor ({"Kick", "Tambourine"}, 40, 80);
    EXPECT_FALSE (cut.whole);
    EXPECT_EQ (cut.fontHeight, floor);
    EXPECT_EQ (cut.lines[0], juce::StringArray ("Kick"));
    EXPECT_TRUE (cut.lines[1][0].endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))));

    // Two lines need the height for them: a low pad gives them its margins first.
    EXPECT_EQ (padRules::captionsFor ({"Closed Hat"}, 64, 36).lines[0].size(), 2);
    EXPECT_EQ (padRules::captionsFor ({"Closed Hat"}, 64, 35).lines[0].size(), 1);
}

TEST (PadRules, KitNameStaysWholeInTheHeader)
{
    const juce::String name ("Soulful Vintage");
    struct Row { int width; bool secondRow; int height; bool whole; int stepper; };
    const Row rows[] = {
        { 380, false, 30, true, 40 },  // the first layout
        { 210, false, 30, true, 28 },  // narrower buttons
        { 138, true, 64, true, 28 },   // the name on a row of its own
        { 138, false, 30, false, 28 }, // no room for a second row: cut
        { 119, true, 64, false, 28 },  // cut where it has the most room
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.width);
        const auto h = padRules::kitHeaderFor ({ 12, 10, r.width, 30 }, name, r.secondRow);
        EXPECT_EQ (h.height, r.height);
        EXPECT_EQ (h.nameWhole, r.whole);
        EXPECT_EQ (h.previous.getWidth(), r.stepper);
        if (r.whole)
            EXPECT_LE (juce::Font (h.fontHeight).getStringWidthFloat (name), (float) h.name.getWidth() - 10.0f);
    }

    // At every width the controls stay apart and inside the header.
    for (int width = 40; width <= 1000; ++width)
        for (auto secondRow : { false, true })
        {
            const juce::Rectangle<int> row (12, 10, width, 30);
            const auto h = padRules::kitHeaderFor (row, name, secondRow);
            const auto area = row.withHeight (h.height);
            const juce::Rectangle<int> parts[] = { h.stack, h.sideBySide, h.previous, h.next, h.name };

            for (size_t i = 0; i < std::size (parts); ++i)
            {
                EXPECT_TRUE (parts[i].isEmpty() || area.contains (parts[i])) << width << " part " << i;
                for (size_t j = i + 1; j < std::size (parts); ++j)
                    EXPECT_FALSE (parts[i].intersects (parts[j])) << width << " parts " << i << ", " << j;
            }
        }
}

TEST (PadGrid, HitsLabelsAndFlashes)
{
    PadGridComponent grid;
    grid.setSize (400, 300);
    std::vector<std::pair<int, float>> hits;
    grid.onPadHit = [&] (int pad, float v) { hits.emplace_back (pad, v); };

    ASSERT_EQ (grid.getNumPads(), 16);
    auto* pad = grid.getPad (6);
    EXPECT_EQ (pad->getCaption(), "B3");
    pad->mouseDown (viewtest::mouseAt (*pad, { 5.0f, 5.0f }));
    pad->mouseUp (viewtest::mouseAt (*pad, { 5.0f, 5.0f }));
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_EQ (hits[0].first, 6);
    EXPECT_FLOAT_EQ (hits[0].second, 0.9f);
    EXPECT_FLOAT_EQ (pad->getLevel(), 0.9f);
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return ! pad->isFading(); }, 5000));
    EXPECT_FLOAT_EQ (pad->getLevel(), 0.0f);

    grid.flashPad (16, 1.0f);
    grid.flashPad (-1, 1.0f);
    grid.flashPad (0, 0.2f);
    EXPECT_FLOAT_EQ (grid.getPad (0)->getLevel(), 0.4f);
    grid.getPad (0)->timerCallback();
    EXPECT_NEAR (grid.getPad (0)->getLevel(), 0.27f, 1.0e-6f);
    EXPECT_EQ (hits.size(), 1u); // flashing never reports a hit

    grid.setPadLabels ({ "Kick", "", "Snare" });
    EXPECT_EQ (grid.getPad (0)->getCaption(), "Kick");
    EXPECT_EQ (grid.getPad (1)->getCaption(), "A2");
    EXPECT_EQ (grid.getPad (2)->getCaption(), "Snare");
    EXPECT_EQ (grid.getPad (3)->getCaption(), "A4");

    grid.setPadLevel (5, 3.0f, true);
    EXPECT_FLOAT_EQ (grid.getPad (5)->getLevel(), 1.0f);
    EXPECT_TRUE (grid.getPad (5)->isHovered());
}

TEST (PadGrid, ALitCornerPadsGlowStaysInsideTheRoundedCard)
{
    PadGridComponent grid;
    grid.setSize (400, 300);

    auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, 400, 300, true);
        juce::Graphics g (image);
        grid.paintEntireComponent (g, false);
        return image;
    };

    const auto dark = render();
    grid.setPadLevel (12, 1.0f, false); // bottom left, 12 px from two edges
    const auto lit = render();

    // The glow shows inside the card beside the pad, and the rounded corner stays see-through.
    EXPECT_NE (dark.getPixelAt (6, 250), lit.getPixelAt (6, 250));

    for (const auto& p : { juce::Point<int> (0, 299), juce::Point<int> (2, 297), juce::Point<int> (3, 296) })
        EXPECT_EQ (lit.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();
}

TEST (PadGrid, LayoutAndKitControls)
{
    PadGridComponent grid;
    std::vector<int> steps;
    int stacks = 0, sides = 0;
    grid.onKitStep = [&] (int s) { steps.push_back (s); };
    grid.onStackPads = [&] { ++stacks; };
    grid.onPlacePadsSideBySide = [&] { ++sides; };

    grid.setSize (400, 300);
    // Pads 88 x 64 with 8 px gaps, 12 px in from the sides and 10 from the top.
    EXPECT_EQ (grid.getPad (0)->getBounds(), juce::Rectangle<int> (12, 10, 88, 64));
    EXPECT_EQ (grid.getPad (15)->getBounds(), juce::Rectangle<int> (12 + 3 * 96, 10 + 3 * 72, 88, 64));
    EXPECT_FALSE (grid.getKitLabel().isVisible());

    grid.showKitControls();
    EXPECT_TRUE (grid.getKitLabel().isVisible());
    EXPECT_EQ (grid.getStackButton().getBounds(), juce::Rectangle<int> (12, 10, 34, 30));
    EXPECT_EQ (grid.getSideBySideButton().getBounds(), juce::Rectangle<int> (50, 10, 34, 30));
    EXPECT_EQ (grid.getPreviousKitButton().getBounds(), juce::Rectangle<int> (92, 10, 40, 30));
    EXPECT_EQ (grid.getNextKitButton().getBounds(), juce::Rectangle<int> (348, 10, 40, 30));
    EXPECT_EQ (grid.getKitLabel().getBounds(), juce::Rectangle<int> (132, 10, 216, 30));
    EXPECT_EQ (grid.getPad (0)->getBounds(), juce::Rectangle<int> (12, 48, 88, (242 - 24) / 4));

    grid.getPreviousKitButton().triggerClick();
    grid.getNextKitButton().triggerClick();
    grid.getStackButton().triggerClick();
    grid.getSideBySideButton().triggerClick();
    tambo::test::runMessageLoopUntil ([&] { return steps.size() == 2 && stacks == 1 && sides == 1; }, 5000);
    EXPECT_EQ (steps, (std::vector<int> { -1, 1 }));
    EXPECT_EQ (stacks, 1);
    EXPECT_EQ (sides, 1);

    // Too low for pads below the header: the pads keep their bounds.
    const auto before = grid.getPad (0)->getBounds();
    grid.setSize (400, 30);
    EXPECT_EQ (grid.getPad (0)->getBounds(), before);
    grid.setSize (24, 300);
    EXPECT_EQ (grid.getPad (0)->getBounds(), before);
}
