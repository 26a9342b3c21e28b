#pragma once

#include "base/TamboJuce.h"
#include "look/DirectPixels.h"

#include <functional>

// Small vector art (an icon, a glyph) drawn once into an image at the display's physical scale
// and then only copied, until its place, its size, the scale or its look changes. The image is
// aligned to the physical pixel grid and the art drawn into it at its true sub-pixel position,
// so the copy is pixel for pixel what drawing it directly would give.
//
// A cache made to keep pictures from their second paint draws art asked for in a place, size,
// scale or look for the first time directly, and keeps it only when it is asked for the same
// way again: while a window is dragged to new sizes every paint would otherwise draw each
// picture and then copy it. That is for art whose copy is the direct drawing to a level (a
// single fill, a line of text): art drawn with its own opacity (an icon's translucent layers)
// is kept from the first paint, so that it looks the same on every paint. Where the copy would
// take a see-through opacity from the context, or the context's opacity cannot be known, the
// picture is made at once either way.
// Message thread only.
class PictureCache
{
public:
    enum class Keep
    {
        fromFirstPaint,
        fromSecondPaint
    };

    explicit PictureCache (Keep k = Keep::fromFirstPaint) : keep (k) {}

    // Draws into g what draw() draws (in g's coordinates) within area, from the kept image when
    // area, the context's scale and look are what it was made for. look is any number that
    // changes whenever the art would (its colour, its opacity).
    void paint (juce::Graphics& g, juce::Rectangle<float> area, juce::uint64 look,
                const std::function<void (juce::Graphics&)>& draw);

    // Forgets the image (the art itself changed).
    void clear() noexcept
    {
        image = {};
        asked = false;
    }

    int getRenderCount() const noexcept { return renders; }

private:
    Keep keep;
    juce::Image image;
    DirectPixels::Runs runs; // where the image is not empty
    juce::Rectangle<float> madeFor;
    float madeAtScale = 0.0f;
    juce::uint64 madeWithLook = 0;
    juce::Point<int> origin; // physical position of the image's top-left pixel
    // What the last paint without a fitting image asked for.
    bool asked = false;
    juce::Rectangle<float> askedFor;
    float askedAtScale = 0.0f;
    juce::uint64 askedWithLook = 0;
    int renders = 0;
};
