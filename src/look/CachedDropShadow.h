#pragma once

#include "app/TamboJuce.h"

// A soft shadow (or glow) behind a path. The blurred alpha mask is kept between renders and made
// again only when the path, the radius, the spread or the display scale changes; a new colour is
// just a re-tint of the same mask. Message thread only (it draws during painting).
class CachedDropShadow
{
public:
    CachedDropShadow() = default;
    // radius: blur radius in logical pixels; offset: where the shadow falls; spread: grows (> 0)
    // or shrinks (< 0) the shape before it is blurred.
    CachedDropShadow (juce::Colour colour, int radius, juce::Point<int> offset, int spread);

    void setColour (juce::Colour newColour) noexcept { colour = newColour; }
    juce::Colour getColour() const noexcept { return colour; }
    void setRadius (int newRadius);
    void setOffset (juce::Point<int> newOffset) noexcept { offset = newOffset; }
    void setSpread (int newSpread);

    int getRadius() const noexcept { return radius; }
    juce::Point<int> getOffset() const noexcept { return offset; }
    int getSpread() const noexcept { return spread; }

    // Draws the shadow of the path (in the context's coordinates). An empty path draws nothing.
    void render (juce::Graphics&, const juce::Path&);

    // How many times the mask has been blurred; lets tests see that re-tinting reuses it.
    int getMaskBuildCount() const noexcept { return maskBuilds; }

    // Blurs a single-channel image in place with a Gaussian-like kernel of the given radius.
    static void blurSingleChannel (juce::Image& image, float radiusInPixels);

private:
    void buildMask (const juce::Path&, float scale);

    juce::Colour colour { juce::Colours::transparentBlack };
    int radius = 0;
    juce::Point<int> offset;
    int spread = 0;

    juce::Path cachedPath;
    float cachedScale = 0.0f;
    juce::Image mask;              // physical pixels
    juce::Point<float> maskOrigin; // logical position of the mask's top-left corner, before the offset
    int maskBuilds = 0;
    bool maskIsCurrent = false;
};
