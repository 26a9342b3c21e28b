#pragma once

#include "base/TamboJuce.h"

#include <utility>
#include <vector>

// Opaque rectangles and whole-pixel image blends written straight into the pixels that a
// software-rendered context paints on, eight pixels at a time where the processor can, else four.
//
// A card's inside and its soft edges are most of a tile, and the framework fills and blends
// them one pixel at a time. These give exactly the pixels that Graphics::fillRect with an
// opaque colour and Graphics::drawImageAt at full opacity give: rectangles and image positions
// are mapped, rounded and clipped as the framework's software renderer does, and the blend is
// its premultiplied "source over" with the same rounding.
//
// Only where that is certain: a software renderer onto a 32-bit ARGB image, a context that is
// not rotated, a clip that is a list of rectangles, full opacity, and for an image a position
// that the renderer would copy without resampling. Anywhere else (an OpenGL context, a
// path-shaped clip, a 24-bit image, a fractional position) each call falls back to the
// Graphics call it stands for.
//
// Message thread only; the Graphics context must outlive it and be given no new transform,
// clip or opacity while it is in use.
class DirectPixels
{
public:
    // Where an image kept for drawing many times is not fully transparent: runs of columns by
    // row (gaps of a few pixels are kept in a run). A blend given these visits only the runs;
    // the pixels left out are all zero, which a blend would leave as they are.
    struct Runs
    {
        static Runs of (const juce::Image&);

        std::vector<std::pair<int, int>> spans; // [x0, x1) of every row, in row order
        std::vector<int> rowStarts;             // the first span of each row, then the end
    };

    explicit DirectPixels (juce::Graphics&);
    ~DirectPixels();

    // Lets the calls use the processor's 8-pixel instructions where it has them (the default),
    // or only the 4-pixel ones every 64-bit x86 has (for tests of both).
    static void allowWideInstructions (bool) noexcept;

    // True when g is a software renderer whose images are drawn at full opacity now (the
    // current colour is opaque); false when it is not, or when that cannot be known.
    static bool drawsImagesOpaque (juce::Graphics&);

    // True when the calls write the pixels themselves (for tests).
    bool isDirect() const noexcept { return pixels != nullptr; }

    // Graphics::setColour then fillRect, for an opaque colour; r in the context's coordinates.
    void fillRect (juce::Rectangle<int> r, juce::Colour opaqueColour);
    // Graphics::drawImageAt and drawImageTransformed at full opacity, for a premultiplied ARGB
    // image; a transform other than a whole-pixel move in device pixels falls back.
    // With runs (of this image), only those are blended.
    void drawImageAt (const juce::Image&, int x, int y);
    void drawImageTransformed (const juce::Image&, const juce::AffineTransform&, const Runs* = nullptr);

private:
    void blendRows (const juce::Image::BitmapData& source, juce::Rectangle<int> area, juce::Point<int> sourceOrigin, const Runs*);

    juce::Graphics& g;
    juce::RenderingHelpers::SoftwareRendererSavedState* renderState = nullptr;
    juce::Image target;
    juce::RenderingHelpers::TranslationOrTransform transform;
    juce::Graphics::ResamplingQuality quality = juce::Graphics::mediumResamplingQuality;
    const juce::RectangleList<int>* clip = nullptr; // device pixels
    juce::Rectangle<int> clipBounds;
    std::unique_ptr<juce::Image::BitmapData> pixels;

    JUCE_DECLARE_NON_COPYABLE (DirectPixels)
};
