/*
 * Checks CachedDropShadow, which draws a blurred, tinted and offset copy of a path's shape and
 * keeps the blurred mask between renders. Each test renders into a cleared ARGB image through the
 * helpers below, then reads pixels back. getMaskBuildCount shows when the mask was built again. A
 * new colour or a new position passed to render reuses the mask, while a new path, a new spread or
 * a new device scale rebuilds it. The static helpers growOrShrink and blurSingleChannel are
 * checked against brute-force references, and matching is compared with the framework's
 * DropShadow.
 */
#include "look/CachedDropShadow.h"

#include <gtest/gtest.h>

namespace
{
// A 60 x 40 card with 10 px corners. The default corner (30, 30) puts it over x 30..90 and y
// 30..70, the layout the pixel probes below assume.
juce::Path cardPath (float x = 30.0f, float y = 30.0f)
{
    juce::Path p;
    p.addRoundedRectangle (x, y, 60.0f, 40.0f, 10.0f);
    return p;
}

// Every call draws into a fresh, fully transparent image, so a probe sees only this one render.
juce::Image render (CachedDropShadow& shadow, const juce::Path& path)
{
    juce::Image image (juce::Image::ARGB, 120, 120, true);
    juce::Graphics g (image);
    shadow.render (g, path);
    return image;
}
} // namespace

TEST (CachedDropShadow, reTintingReusesTheBlurredMask)
{
    // (60, 50) lies inside the card, where the shadow shows through the transparent background.
    CachedDropShadow shadow (juce::Colours::red.withAlpha (0.5f), 12, { 0, 6 }, 0);
    auto image = render (shadow, cardPath());
    EXPECT_EQ (shadow.getMaskBuildCount(), 1);
    EXPECT_GT (image.getPixelAt (60, 50).getRed(), 0);

    shadow.setColour (juce::Colours::blue.withAlpha (0.5f));
    image = render (shadow, cardPath());
    EXPECT_EQ (shadow.getMaskBuildCount(), 1) << "a new colour must not blur again";
    EXPECT_EQ (image.getPixelAt (60, 50).getRed(), 0);
    EXPECT_GT (image.getPixelAt (60, 50).getBlue(), 0);

    // Moving the path one pixel right makes it a different path, so the mask is built again.
    // Positions given through render's third argument do not do this (see the last test).
    render (shadow, cardPath (31.0f));
    EXPECT_EQ (shadow.getMaskBuildCount(), 2) << "a new path blurs again";
    // Spread changes the shape before it is blurred, so it also forces a new mask.
    shadow.setSpread (3);
    render (shadow, cardPath (31.0f));
    EXPECT_EQ (shadow.getMaskBuildCount(), 3);
}

TEST (CachedDropShadow, fallsByItsOffsetAndSoftensOutwards)
{
    // With a 12 px drop the shape spans y 42..82. (60, 76) lies inside it, while (60, 24) is 18 px
    // above its top, so the lower probe must be more than 60 alpha levels darker.
    CachedDropShadow shadow (juce::Colours::black, 10, { 0, 12 }, 0);
    const auto image = render (shadow, cardPath());
    // The card spans y 30..70; the shadow is moved 12 down: darker below the card than above it.
    EXPECT_GT (image.getPixelAt (60, 76).getAlpha(), image.getPixelAt (60, 24).getAlpha() + 60);
    // Soft: alpha falls off with distance from the shape.
    EXPECT_GT (image.getPixelAt (60, 82).getAlpha(), image.getPixelAt (60, 88).getAlpha());
    // y 115 is 33 px below the moved shape's bottom edge, far enough that a size-10 blur has faded
    // to nothing.
    EXPECT_EQ (image.getPixelAt (60, 115).getAlpha(), 0);
}

TEST (CachedDropShadow, spreadGrowsOrShrinksTheShape)
{
    // With no offset, (60, 26) is 4 px above the card's top. A spread of 4 brings the edge right
    // up to it, and -4 pulls the edge 4 px further away, so alpha there rises or falls with the
    // spread.
    const auto alphaBeside = [] (int spread)
    {
        CachedDropShadow shadow (juce::Colours::black, 8, {}, spread);
        return (int) render (shadow, cardPath()).getPixelAt (60, 26).getAlpha();
    };
    EXPECT_GT (alphaBeside (4), alphaBeside (0));
    EXPECT_LT (alphaBeside (-4), alphaBeside (0));
}

TEST (CachedDropShadow, emptyPathOrTransparentColourDrawsNothing)
{
    CachedDropShadow shadow (juce::Colours::black, 10, { 0, 2 }, 0);
    // An empty path draws nothing. A transparent colour then draws nothing either, even over a
    // real card.
    auto image = render (shadow, juce::Path());
    EXPECT_EQ (image.getPixelAt (60, 50).getAlpha(), 0);

    shadow.setColour (juce::Colours::transparentBlack);
    image = render (shadow, cardPath());
    EXPECT_EQ (image.getPixelAt (60, 50).getAlpha(), 0);
}

namespace
{
// About one pixel in four gets a random alpha and the rest stay zero, giving sparse peaks that
// show at once if the window is too narrow or off-centre.
juce::Image randomMask (int w, int h, juce::Random& random)
{
    juce::Image image (juce::Image::SingleChannel, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour::fromRGBA (0, 0, 0, (juce::uint8) (random.nextInt (4) == 0 ? random.nextInt (256) : 0)));
    return image;
}

// Reads outside the image count as zero alpha, so shrinking sets every pixel within amount of the
// border to zero.
int alphaAt (const juce::Image& image, int x, int y)
{
    return (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight()) ? 0 : image.getPixelAt (x, y).getAlpha();
}
} // namespace

TEST (CachedDropShadow, growAndShrinkTakeTheExtremeOfTheSquareWindow)
{
    juce::Random random (7);
    struct Case { int w, h, amount; bool grow; };
    // Odd sizes, and amounts larger than the image (16 on height 9, 40 on 30 x 30), make the
    // window run past both ends.
    const Case cases[] = { { 23, 17, 1, true }, { 23, 17, 3, false }, { 40, 9, 16, true }, { 40, 9, 16, false },
                           { 5, 31, 7, true }, { 30, 30, 40, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h) + " amount " + juce::String (c.amount) + (c.grow ? " grow" : " shrink"));
        const auto source = randomMask (c.w, c.h, random);
        auto image = source.createCopy();
        CachedDropShadow::growOrShrink (image, c.amount, c.grow);

        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
            {
                // The reference is the max (grow) or min (shrink) over the whole (2 amount + 1)
                // square, e.g. 3 x 3 for amount 1. It starts from each operation's neutral value.
                int expected = c.grow ? 0 : 255;
                for (int dy = -c.amount; dy <= c.amount; ++dy)
                    for (int dx = -c.amount; dx <= c.amount; ++dx)
                        expected = c.grow ? juce::jmax (expected, alphaAt (source, x + dx, y + dy))
                                          : juce::jmin (expected, alphaAt (source, x + dx, y + dy));
                ASSERT_EQ (alphaAt (image, x, y), expected) << "at " << x << ", " << y;
            }
    }
}

TEST (CachedDropShadow, blurSpreadsAPointAsAGaussianOfTheSigma)
{
    for (auto sigma : { 2.0f, 5.0f, 13.5f })
    {
        SCOPED_TRACE (sigma);
        // The block is centred on (80, 80) with 75 px of margin, enough for three sigmas of 13.5
        // (about 40 px), so almost no mass falls off the edge.
        juce::Image image (juce::Image::SingleChannel, 161, 161, true);
        // An 11 x 11 block keeps even the widest spread well above the 8-bit rounding.
        for (int y = 75; y <= 85; ++y)
            for (int x = 75; x <= 85; ++x)
                image.setPixelAt (x, y, juce::Colour::fromRGBA (0, 0, 0, 255));

        CachedDropShadow::blurSingleChannel (image, sigma);

        double mass = 0.0, varianceX = 0.0, varianceY = 0.0;
        for (int y = 0; y < 161; ++y)
            for (int x = 0; x < 161; ++x)
            {
                const auto a = (double) alphaAt (image, x, y);
                mass += a;
                varianceX += a * (x - 80) * (x - 80);
                varianceY += a * (y - 80) * (y - 80);
            }

        // Blurring keeps the total alpha: 121 pixels at 255, to within 2 %.
        EXPECT_NEAR (mass, 121.0 * 255.0, 121.0 * 255.0 * 0.02);
        // Less the block's own spread (10 px²); within a pixel of the box approximation's sigma.
        const auto expected = (double) sigma * sigma;
        // The block's columns at offsets -5..5 have variance (2 * 55) / 11 = 10. Variances of
        // independent spreads add, so the blur's own share is the measured value less 10. For
        // sigma 5 that share must land within 11 of 25.
        EXPECT_NEAR (varianceX / mass - 10.0, expected, 2.0 * sigma + 1.0);
        EXPECT_NEAR (varianceY / mass, varianceX / mass, 0.5); // the same both ways
        EXPECT_EQ (alphaAt (image, 80 - 10, 80), alphaAt (image, 80 + 10, 80)); // symmetric
    }
}

TEST (CachedDropShadow, matchesTheFrameworkCardShadow)
{
    // Black at alpha 0x52, size 10, offset (0, 2). matching must reproduce this shadow to within 6
    // alpha levels at every pixel.
    const juce::DropShadow framework (juce::Colours::black.withAlpha ((juce::uint8) 0x52), 10, { 0, 2 });
    juce::Path card;
    card.addRoundedRectangle (20.0f, 20.0f, 120.0f, 90.0f, 18.0f);

    juce::Image theirs (juce::Image::ARGB, 160, 140, true), ours (juce::Image::ARGB, 160, 140, true);
    {
        juce::Graphics g (theirs);
        framework.drawForPath (g, card);
    }
    auto shadow = CachedDropShadow::matching (framework);
    {
        juce::Graphics g (ours);
        shadow.render (g, card);
    }

    int worst = 0;
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 160; ++x)
            worst = juce::jmax (worst, std::abs ((int) theirs.getPixelAt (x, y).getAlpha() - (int) ours.getPixelAt (x, y).getAlpha()));

    EXPECT_LE (worst, 6) << "our card shadow must look like the one the framework draws";
    // The card ends at y 110, so 2 px below it the shadow must be clearly visible, not just close
    // to a faint framework drawing.
    EXPECT_GT (ours.getPixelAt (80, 112).getAlpha(), 30); // it is there, below the card
}

TEST (CachedDropShadow, oneMaskServesTheSameShapeAtOtherPositions)
{
    // Zero offset and a spread of 2 turn the shadow into an orange glow around the pad.
    CachedDropShadow glow (juce::Colours::orange, 22, {}, 2);
    juce::Path pad;
    pad.addRoundedRectangle (0.0f, 0.0f, 40.0f, 30.0f, 12.0f);

    juce::Image image (juce::Image::ARGB, 300, 200, true);
    {
        juce::Graphics g (image);
        // The third argument places the same path elsewhere, and the mask built for the first call
        // is reused for the second.
        glow.render (g, pad, { 40, 50 });
        glow.render (g, pad, { 180, 110 });
    }
    EXPECT_EQ (glow.getMaskBuildCount(), 1);

    // Both glows are the same picture, moved.
    for (auto p : { juce::Point<int> (-20, 15), juce::Point<int> (20, 15), juce::Point<int> (45, -10), juce::Point<int> (0, 0) })
        EXPECT_EQ (image.getPixelAt (40 + p.x, 50 + p.y), image.getPixelAt (180 + p.x, 110 + p.y)) << p.x << ", " << p.y;

    // At scale 2 the mask is made again, at the physical size.
    juce::Image big (juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g (big);
        // Under a 2x transform the shape covers twice the device pixels, so the count rises to 2.
        g.addTransform (juce::AffineTransform::scale (2.0f));
        glow.render (g, pad, { 40, 50 });
    }
    EXPECT_EQ (glow.getMaskBuildCount(), 2);
}
