#pragma once

#include "base/TamboJuce.h"

// A soft shadow (or glow) behind a path. The blurred alpha mask is kept between renders and made
// again only when the path's shape, the radius, the spread or the display scale changes; a new
// colour is just a re-tint of the same mask, and a shape drawn at another whole-pixel position
// reuses it too. Every step is linear in the mask's area, whatever the radius or spread.
// Message thread only (it draws during painting).
class CachedDropShadow
{
public:
    CachedDropShadow() = default;
    // radius: blur radius in logical pixels (a Gaussian of sigma radius / 2); offset: where the
    // shadow falls; spread: grows (> 0) or shrinks (< 0) the shape before it is blurred.
    CachedDropShadow (juce::Colour colour, int radius, juce::Point<int> offset, int spread);

    // The same shadow as the framework's juce::DropShadow draws for a path (its blur is a number
    // of small passes that come to a Gaussian of sigma sqrt (4 radius / 3)), made our way.
    static CachedDropShadow matching (const juce::DropShadow&);

    void setColour (juce::Colour newColour) noexcept { colour = newColour; }
    juce::Colour getColour() const noexcept { return colour; }
    void setRadius (int newRadius);
    void setOffset (juce::Point<int> newOffset) noexcept { offset = newOffset; }
    void setSpread (int newSpread);

    int getRadius() const noexcept { return radius; }
    juce::Point<int> getOffset() const noexcept { return offset; }
    int getSpread() const noexcept { return spread; }
    // The blur's sigma in logical pixels.
    float getBlurSigma() const noexcept { return sigma; }

    // Draws the shadow of the path (in the context's coordinates). An empty path draws nothing.
    void render (juce::Graphics&, const juce::Path&);
    // Draws the shadow of the path moved to a whole-pixel position; the mask is kept for the
    // path itself, so the same shape at other positions (a row of pads) is blurred once.
    void render (juce::Graphics&, const juce::Path&, juce::Point<int> position);

    // Makes the blurred mask of the path current for a display scale (blurring only when the
    // shape, the radius, the spread or the scale changed), for callers that composite it
    // themselves. An empty path leaves no mask.
    void prepare (const juce::Path&, float scale);
    // The mask made by the last prepare or render: alpha in physical pixels of its scale, its
    // top-left corner at getMaskTopLeft() (logical, the offset included).
    const juce::Image& getMask() const noexcept { return mask; }
    juce::Point<float> getMaskTopLeft() const noexcept { return maskOrigin + offset.toFloat(); }

    // How many times the mask has been blurred; lets tests see that re-tinting reuses it.
    int getMaskBuildCount() const noexcept { return maskBuilds; }

    // Blurs a single-channel image in place with three running box passes each way that come
    // close to a Gaussian of the given sigma (in the image's pixels).
    static void blurSingleChannel (juce::Image& image, float sigmaInPixels);
    // Grows (the brightest value within amount pixels, a square window) or shrinks (the darkest;
    // outside the image counts as 0) a single-channel image in place.
    static void growOrShrink (juce::Image& image, int amount, bool grow);

private:
    void buildMask (const juce::Path&, float scale);

    juce::Colour colour{juce::Colours::transparentBlack};
    int radius = 0;
    float sigma = 0.0f;
    juce::Point<int> offset;
    int spread = 0;

    juce::Path cachedPath;
    float cachedScale = 0.0f;
    juce::Image mask;              // physical pixels
    juce::Point<float> maskOrigin; // logical position of the mask's top-left corner, before the offset
    int maskBuilds = 0;
    bool maskIsCurrent = false;
};
