#include "views/TrackTileRules.h"
#include "views/ViewTestHelpers.h"

#include <gtest/gtest.h>

// Lit meter drawn two ways for a few levels: clipped on a 6 px step (left of each pair) and as
// whole segments (right), the form the tile uses. Only for looking at; nothing to check.
TEST (MeterPictures, ClipComparison)
{
    const int mw = 8, mh = 194, scale = 4;
    const float levels[] = { 0.02f, 0.05f, 0.1f, 0.2f, 0.4f, 0.7f };
    juce::Image sheet (juce::Image::ARGB, (int) std::size (levels) * 40 * scale, (mh + 20) * scale, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff161b27));
    g.addTransform (juce::AffineTransform::scale ((float) scale));

    const auto n = trackTile::meterSegmentCount (mh);
    const auto top = trackTile::meterStackTop (mh);

    auto drawSegments = [&] (float x, float alpha, int fromY)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (juce::Rectangle<int> ((int) x, 10 + fromY, mw, mh - fromY));
        for (int i = 0; i < n; ++i)
        {
            g.setColour (juce::Colour (0xff43d97a).withAlpha (alpha));
            g.fillRoundedRectangle (x, (float) (10 + (n - 1 - i) * 9 + top), (float) mw, 5.0f, 1.0f);
        }
    };

    for (int k = 0; k < (int) std::size (levels); ++k)
    {
        const auto position = gainToMeterLevel (levels[k]);
        const auto m = juce::jmax (6, mh / 6);
        const auto litSteps = (int) std::lround (position * (float) m);
        const auto stepY = (m - litSteps) * 6 + (mh - (6 * m - 2)) / 2;
        const auto litSegments = trackTile::meterLitSegments (levels[k], mh);
        const auto x = (float) (k * 40 + 10);

        drawSegments (x, 0.1f, 0);
        drawSegments (x + 14, 0.1f, 0);
        if (litSteps > 0)
            drawSegments (x, 0.92f, stepY);
        if (litSegments > 0)
            drawSegments (x + 14, 0.92f, (n - litSegments) * 9 + top);
    }

    viewtest::writePicture (sheet, "meter_clip_compare_x4");
}
