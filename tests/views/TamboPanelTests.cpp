#include "views/TamboPanel.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

namespace
{

// The card drawn step by step with the framework, in the order the card is made of.
juce::Image referenceCard (TamboLookAndFeel& lf, int w, int h, float scale, juce::Colour accent, juce::Rectangle<int> cutout)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    if (! cutout.isEmpty())
    {
        juce::Path clip;
        clip.addRectangle (0.0f, 0.0f, (float) w, (float) h);
        clip.addRectangle (cutout.toFloat());
        clip.setUsingNonZeroWinding (false);
        g.reduceClipRegion (clip);
    }

    const auto card = TamboPanel::getCardBounds (w, h).toFloat();
    juce::Path path;
    path.addRoundedRectangle (card, 18.0f);

    CachedDropShadow::matching (panelDropShadow()).render (g, path);

    if (accent.getAlpha() == 0)
    {
        lf.fillSurface (g, card);
        return image;
    }

    CachedDropShadow shadow (accent.withAlpha ((juce::uint8) 0x38), 27, {0, 12}, -16);
    shadow.render (g, path);
    lf.fillSurface (g, card);

    g.setGradientFill (juce::ColourGradient (accent, 6.0f, 6.0f,
                                             accent.withAlpha ((juce::uint8) std::lround (accent.getAlpha() * 0.35)),
                                             6.0f, 6.0f + card.getHeight(), false));
    g.fillPath (path);

    const auto lineWidth = card.getWidth() - 44.0f;
    juce::ColourGradient line (juce::Colours::transparentBlack, 28.0f, 8.0f, juce::Colours::transparentBlack,
                               28.0f + lineWidth, 8.0f, false);
    line.addColour (0.5, accent.withAlpha ((juce::uint8) 0x99));
    g.setGradientFill (line);
    g.fillRect (juce::Rectangle<float> (28.0f, 8.0f, lineWidth, 3.0f));
    return image;
}
} // namespace

TEST (TamboPanel, CachedCardMatchesTheCardDrawnStepByStep)
{
    viewtest::DefaultLook look;
    struct Case
    {
        float scale;
        juce::Colour accent;
        juce::Rectangle<int> cutout;
    };
    const Case cases[] = {
        {1.0f, juce::Colour (0xffff7b9b).withAlpha (0.055f), {60, 70, 110, 110}},
        {2.0f, juce::Colour (0xff8de6b1).withAlpha (0.055f), {60, 70, 110, 110}},
        {1.0f, juce::Colour (0xffffb36b), {}}, // an opaque accent shows every error in the wash
        {2.0f, juce::Colour (0x809fb7ff), {0, 0, 40, 300}},
        {1.0f, juce::Colours::transparentBlack, {60, 70, 110, 110}}, // a neutral card with a window
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.scale) + " " + c.accent.toString());
        viewtest::AccentPanel card;
        card.accent = c.accent;
        card.cutout = c.cutout;
        card.setSize (233, 300);
        card.createComponentSnapshot (card.getLocalBounds(), true, c.scale);

        const auto& ours = card.getBackdrop();
        const auto theirs = referenceCard (look.lf, 233, 300, c.scale, c.accent, c.cutout);
        ASSERT_EQ (ours.getBounds(), theirs.getBounds());

        int worst = 0;
        juce::Point<int> where;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
            {
                // Compared as stored (premultiplied): a faint pixel's colour alone means little.
                const auto a = ours.getPixelAt (x, y).getPixelARGB(), b = theirs.getPixelAt (x, y).getPixelARGB();
                const auto d = juce::jmax (std::abs ((int) a.getAlpha() - (int) b.getAlpha()), std::abs ((int) a.getRed() - (int) b.getRed()),
                                           std::abs ((int) a.getGreen() - (int) b.getGreen()), std::abs ((int) a.getBlue() - (int) b.getBlue()));
                if (d > worst)
                {
                    worst = d;
                    where = {x, y};
                }
            }

        // The card's anti-aliased rim is rounded a little differently when combined in one pass.
        EXPECT_LE (worst, 6) << "at " << where.x << ", " << where.y << " ours " << ours.getPixelAt (where.x, where.y).toString() << " theirs " << theirs.getPixelAt (where.x, where.y).toString();
    }
}

TEST (TamboPanel, ANewAccentOrCutoutRecombinesWithoutBlurring)
{
    viewtest::DefaultLook look;
    viewtest::AccentPanel card;
    card.accent = juce::Colour (0xffff7b9b).withAlpha (0.055f);
    card.setSize (233, 300);
    card.createComponentSnapshot (card.getLocalBounds(), true, 1.0f);
    const auto blurs = card.getShadowBlurCount();
    const auto red = card.getBackdrop().createCopy();

    card.accent = juce::Colour (0xff8de6b1).withAlpha (0.055f);
    card.cutout = {50, 50, 100, 100};
    card.invalidateBackdrop();
    card.createComponentSnapshot (card.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (card.getShadowBlurCount(), blurs);
    EXPECT_EQ (card.getBackdrop().getPixelAt (99, 99).getAlpha(), 0);
    // The top line took the new colour.
    EXPECT_GT (card.getBackdrop().getPixelAt (116, 9).getGreen(), red.getPixelAt (116, 9).getGreen());
    EXPECT_LT (card.getBackdrop().getPixelAt (116, 9).getRed(), red.getPixelAt (116, 9).getRed());
}
