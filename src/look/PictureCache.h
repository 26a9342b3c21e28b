#pragma once

#include "base/TamboJuce.h"
#include "look/DirectPixels.h"

#include <functional>

// Small vector art (an icon, a glyph) drawn once into an image at the display's physical scale
// and then only copied, until its place, its size, the scale or its look changes. The image is
// aligned to the physical pixel grid and the art drawn into it at its true sub-pixel position,
// so the copy is pixel for pixel what drawing it directly would give.
//
// Art asked for in a place, size, scale or look for the first time is drawn directly, and kept
// only when it is asked for the same way again: while a window is dragged to new sizes every
// paint would otherwise draw each picture and then copy it.
// Message thread only.
class PictureCache
{
public:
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
