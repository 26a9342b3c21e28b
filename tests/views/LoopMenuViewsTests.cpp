#include "views/LoopMenuViews.h"

#include <gtest/gtest.h>

TEST (LoopMenuViews, GridPopupClampsItsValuesAndOffersPerRowOnlyWhenWide)
{
    struct Row
    {
        int rowHeight;
        int perRow;
        bool wide;
        double shownHeight;
        double shownPerRow;
        int height;
    };
    const Row rows[] = {
        {700, 4, true, 600.0, 4.0, 104},
        {100, 20, true, 230.0, 12.0, 104},
        {400, 0, true, 400.0, 1.0, 104},
        {400, 4, false, 400.0, 0.0, 60},
    };

    for (const auto& r : rows)
    {
        GridDensityPopupContent popup (r.rowHeight, 230, 600, 10, r.perRow, 1, 12, r.wide, {}, {});
        EXPECT_EQ (popup.getRowHeightSlider().getValue(), r.shownHeight);
        EXPECT_EQ (popup.getWidth(), 300);
        EXPECT_EQ (popup.getHeight(), r.height);
        EXPECT_EQ (popup.getPerRowSlider().isVisible(), r.wide);

        if (r.wide)
            EXPECT_EQ (popup.getPerRowSlider().getValue(), r.shownPerRow);
    }

    int reportedHeight = 0, reportedPerRow = 0;
    GridDensityPopupContent popup (
        400, 230, 600, 10, 4, 1, 12, true, [&] (int v)
        { reportedHeight = v; },
        [&] (int v)
        { reportedPerRow = v; });
    popup.getRowHeightSlider().setValue (450.0, juce::sendNotificationSync);
    popup.getPerRowSlider().setValue (6.0, juce::sendNotificationSync);
    EXPECT_EQ (reportedHeight, 450);
    EXPECT_EQ (reportedPerRow, 6);
}

TEST (LoopMenuViews, BarsPopupClampsItsValuesAndAppliesWithoutClosing)
{
    struct Row
    {
        double bars;
        int beats;
        double shownBars;
        double shownBeats;
    };
    const Row rows[] = {
        {0.0, 0, 1.0, 4.0},
        {-1.0, -3, 1.0, 1.0},
        {0.3, 20, 0.5, 16.0},
        {100.0, 7, 64.0, 7.0},
        {2.5, 3, 2.5, 3.0},
    };

    for (const auto& r : rows)
    {
        BarsPopupContent popup (r.bars, r.beats, {});
        EXPECT_EQ (popup.getBarsSlider().getValue(), r.shownBars) << r.bars;
        EXPECT_EQ (popup.getBeatsSlider().getValue(), r.shownBeats) << r.beats;
        EXPECT_EQ (popup.getWidth(), 280);
        EXPECT_EQ (popup.getHeight(), 148);
    }

    double appliedBars = 0.0;
    int appliedBeats = 0;
    BarsPopupContent popup (2.5, 3, [&] (double bars, int beats)
                            { appliedBars = bars; appliedBeats = beats; });
    popup.getApplyButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (appliedBars, 2.5);
    EXPECT_EQ (appliedBeats, 3);

    // The apply button spans the bottom: 44 px high with a 10 px gap above it at the standard size.
    EXPECT_EQ (popup.getApplyButton().getBounds(), juce::Rectangle<int> (12, 148 - 12 - 44, 280 - 24, 44));
}

TEST (LoopMenuViews, LoopMenuButtonChevronAndFace)
{
    // A 20 px button puts its chevron in all 20 pixels.
    const auto narrow = ProjectPanel::chevronFor (20.0f, 34.0f).getBounds();
    EXPECT_FLOAT_EQ (narrow.getX(), 5.5f);
    EXPECT_FLOAT_EQ (narrow.getWidth(), 9.0f);
    EXPECT_FLOAT_EQ (narrow.getY(), 14.5f);
    EXPECT_FLOAT_EQ (narrow.getHeight(), 5.0f);

    // A wide one keeps it in the right-most 30 pixels.
    EXPECT_FLOAT_EQ (ProjectPanel::chevronFor (200.0f, 34.0f).getBounds().getX(), 170.0f + 10.5f);

    const juce::Colour base (0xff303846);
    EXPECT_EQ (ProjectPanel::faceColourFor (base, false, false), base);
    EXPECT_EQ (ProjectPanel::faceColourFor (base, true, true), base.darker (0.12f));
    EXPECT_EQ (ProjectPanel::faceColourFor (base, true, false), base.brighter (0.06f));
    EXPECT_LT (base.darker (0.12f).getBrightness(), base.getBrightness());
    EXPECT_GT (base.brighter (0.06f).getBrightness(), base.getBrightness());

    ProjectPanel button;
    EXPECT_EQ (button.getName(), "Loop menu");
}
