#include "look/CachedDropShadow.h"

#include <gtest/gtest.h>

namespace
{
juce::Path cardPath (float x = 30.0f, float y = 30.0f)
{
    juce::Path p;
    p.addRoundedRectangle (x, y, 60.0f, 40.0f, 10.0f);
    return p;
}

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
    CachedDropShadow shadow (juce::Colours::red.withAlpha (0.5f), 12, { 0, 6 }, 0);
    auto image = render (shadow, cardPath());
    EXPECT_EQ (shadow.getMaskBuildCount(), 1);
    EXPECT_GT (image.getPixelAt (60, 50).getRed(), 0);

    shadow.setColour (juce::Colours::blue.withAlpha (0.5f));
    image = render (shadow, cardPath());
    EXPECT_EQ (shadow.getMaskBuildCount(), 1) << "a new colour must not blur again";
    EXPECT_EQ (image.getPixelAt (60, 50).getRed(), 0);
    EXPECT_GT (image.getPixelAt (60, 50).getBlue(), 0);

    render (shadow, cardPath (31.0f));
    EXPECT_EQ (shadow.getMaskBuildCount(), 2) << "a new path blurs again";
    shadow.setSpread (3);
    render (shadow, cardPath (31.0f));
    EXPECT_EQ (shadow.getMaskBuildCount(), 3);
}

TEST (CachedDropShadow, fallsByItsOffsetAndSoftensOutwards)
{
    CachedDropShadow shadow (juce::Colours::black, 10, { 0, 12 }, 0);
    const auto image = render (shadow, cardPath());
    // The card spans y 30..70; the shadow is moved 12 down: darker below the card than above it.
    EXPECT_GT (image.getPixelAt (60, 76).getAlpha(), image.getPixelAt (60, 24).getAlpha() + 60);
    // Soft: alpha falls off with distance from the shape.
    EXPECT_GT (image.getPixelAt (60, 82).getAlpha(), image.getPixelAt (60, 88).getAlpha());
    EXPECT_EQ (image.getPixelAt (60, 115).getAlpha(), 0);
}

TEST (CachedDropShadow, spreadGrowsOrShrinksTheShape)
{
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
    auto image = render (shadow, juce::Path());
    EXPECT_EQ (image.getPixelAt (60, 50).getAlpha(), 0);

    shadow.setColour (juce::Colours::transparentBlack);
    image = render (shadow, cardPath());
    EXPECT_EQ (image.getPixelAt (60, 50).getAlpha(), 0);
}
