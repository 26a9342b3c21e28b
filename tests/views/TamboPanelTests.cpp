#include "look/CachedDropShadow.h"
#include "views/TamboPanel.h"
#include "ViewTestHelpers.h"
#include "support/PixelDifference.h"

#include <gtest/gtest.h>

namespace
{

// The card drawn step by step with the framework, in the order the card is made of.
juce::Image referenceCard (TamboLookAndFeel& lf, int w, int h, float scale, juce::Colour accent, juce::Rectangle<int> cutout,
                           bool round)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    if (! cutout.isEmpty())
    {
        juce::Path clip;
        clip.addRectangle (0.0f, 0.0f, (float) w, (float) h);
        if (round)
            clip.addEllipse (cutout.toFloat());
        else
            clip.addRectangle (cutout.toFloat());
        clip.setUsingNonZeroWinding (false);
        g.reduceClipRegion (clip);
    }

    const auto card = TamboPanel::getCardBounds (w, h).toFloat();
    juce::Path path;
    path.addRoundedRectangle (card, 18.0f);

    panelDropShadow().drawForPath (g, path);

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

TEST (TamboPanel, CardMatchesTheCardDrawnStepByStep)
{
    viewtest::DefaultLook look;
    struct Case
    {
        int w, h;
        float scale;
        juce::Colour accent;
        juce::Rectangle<int> cutout;
        bool round;
    };
    // 233 x 300 is larger than the shadows' template card and is stretched from it; 150 x 300
    // and 233 x 190 are not, and get shadows of their own.
    const Case cases[] = {
        {233, 300, 1.0f, juce::Colour (0xffff7b9b).withAlpha (0.055f), {60, 70, 110, 110}, false},
        {233, 300, 2.0f, juce::Colour (0xff8de6b1).withAlpha (0.055f), {60, 70, 110, 110}, false},
        {233, 300, 1.0f, juce::Colour (0xffffb36b), {}, false}, // an opaque accent shows every error in the wash
        {233, 300, 2.0f, juce::Colour (0x809fb7ff), {0, 0, 40, 300}, false},
        {233, 300, 1.0f, juce::Colours::transparentBlack, {60, 70, 110, 110}, false}, // a neutral card with a window
        {233, 300, 2.0f, juce::Colour (0xffb28cff).withAlpha (0.055f), {61, 71, 109, 109}, true},
        {150, 300, 2.0f, juce::Colour (0xffff7b9b).withAlpha (0.055f), {20, 90, 100, 100}, true},
        {233, 190, 1.0f, juce::Colour (0xff8de6b1).withAlpha (0.055f), {}, false},
        {407, 611, 2.0f, juce::Colour (0xffffb36b).withAlpha (0.055f), {100, 200, 150, 150}, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + " at " + juce::String (c.scale) + " " + c.accent.toString());
        viewtest::AccentPanel card;
        card.accent = c.accent;
        card.cutout = c.cutout;
        card.round = c.round;
        card.setSize (c.w, c.h);
        const auto shot = card.createComponentSnapshot (card.getLocalBounds(), true, c.scale);

        const auto ours = card.getBackdrop();
        const auto theirs = referenceCard (look.lf, c.w, c.h, c.scale, c.accent, c.cutout, c.round);
        ASSERT_EQ (ours.getBounds(), theirs.getBounds());
        ASSERT_EQ (shot.getBounds(), theirs.getBounds());

        // A round window's edge is left rough (the tile's ring covers it): its last pixel on
        // either side is not compared.
        const auto centre = c.cutout.toFloat().getCentre() * c.scale;
        const auto radius = (float) c.cutout.getWidth() * c.scale / 2.0f;

        int worst = 0;
        juce::Point<int> where;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
            {
                if (c.round && std::abs (juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f).getDistanceFrom (centre) - radius) < 1.0f)
                    continue;

                // What the panel painted must be the card itself.
                const auto d = tambo::test::pixelDifference (ours, theirs, x, y);
                if (d > worst)
                {
                    worst = d;
                    where = {x, y};
                }

                ASSERT_EQ (shot.getPixelAt (x, y), ours.getPixelAt (x, y)) << x << ", " << y;
            }

        // The card's anti-aliased rim is rounded a little differently when combined in one pass.
        EXPECT_LE (worst, 6) << "at " << where.x << ", " << where.y << " ours " << ours.getPixelAt (where.x, where.y).toString() << " theirs " << theirs.getPixelAt (where.x, where.y).toString();
    }
}

TEST (TamboPanel, LookAlikeCardsShareTheirArtAndNewSizesBlurNothing)
{
    viewtest::DefaultLook look;
    const auto accent = juce::Colour (0xff8de6b1).withAlpha (0.055f);
    viewtest::AccentPanel a, b;
    for (auto* p : {&a, &b})
    {
        p->accent = accent;
        p->setSize (240, 400);
        p->createComponentSnapshot (p->getLocalBounds(), true, 2.0f);
    }

    ASSERT_NE (a.getArt(), nullptr);
    EXPECT_EQ (a.getArt(), b.getArt());

    // Once a scale's template is made, larger cards of any size reuse it.
    const auto blurs = TamboPanel::getShadowBlurCount();
    for (int w = 241; w < 250; ++w)
    {
        a.setSize (w, 400 + w);
        a.createComponentSnapshot (a.getLocalBounds(), true, 2.0f);
    }
    EXPECT_EQ (TamboPanel::getShadowBlurCount(), blurs);

    // A panel without size holds no art and paints only its content.
    a.setSize (0, 0);
    juce::Image canvas (juce::Image::ARGB, 4, 4, true);
    {
        juce::Graphics g (canvas);
        a.paintEntireComponent (g, true);
    }
    EXPECT_EQ (a.getArt(), nullptr);
    EXPECT_FALSE (a.getBackdrop().isValid());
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
