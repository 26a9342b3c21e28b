#pragma once

#include "base/TamboJuce.h"

#include <memory>
#include <vector>

// How a card panel's card is put on the screen fast: the soft rounded card (base shadow, accent
// shadow, surface, accent wash and top line) is cut into the parts that are see-through (the
// shadows round the card and its anti-aliased rim), kept as small images at the display's
// physical scale, and the opaque inside, which is one colour per pixel row, filled row band by
// row band. A paint is a few small image draws and a few dozen plain fills instead of one
// full-size blended image.
//
// Cards are shared: every panel of the same size, scale, accent and cut-out paints from the same
// art (a row of tiles that all turn green builds it once), and the blurred shadows are made from
// one blurred template card per scale, stretched to any size that is large enough, so a new size
// blurs nothing.
//
// A cut-out is left fully transparent, shadows and surface included: a rectangle, or the circle
// inscribed in it. The circle's edge is not smoothed; whoever asks for a round window draws its
// rim over that edge (the tile's ring does).
//
// Message thread only.
namespace cardArt
{
struct Key
{
    int width = 0, height = 0;           // the panel, logical pixels
    float scale = 1.0f;                  // physical pixels per logical pixel
    juce::uint32 accent = 0;             // ARGB; alpha 0 switches the glow, wash and line off
    juce::uint32 surface = 0;            // the look's card base colour (ARGB); 0: no surface
    juce::Rectangle<int> cutout;         // empty: none
    bool roundCutout = false;

    bool operator== (const Key&) const noexcept;
};

struct Art
{
    Key key;
    int physicalWidth = 0, physicalHeight = 0;

    // The see-through parts, each at its physical position.
    struct Piece
    {
        juce::Image image;
        juce::Point<int> position;
    };
    std::vector<Piece> pieces;

    // The opaque inside: bands of rows of one colour, each a set of physical rectangles that
    // leave out the cut-out.
    struct Band
    {
        juce::Colour colour;
        std::vector<juce::Rectangle<int>> rects;
        juce::Rectangle<int> bounds;
    };
    std::vector<Band> bands;
};

// The art for a key, from the shared cache or made now.
std::shared_ptr<const Art> artFor (const Key&);

// Draws the art with its top-left corner at the origin of the context, which must have the
// art's scale as its physical scale.
void paint (juce::Graphics&, const Art&);
// The same into a context whose coordinates are the art's physical pixels (an image of the
// art's physical size, for instance).
void paintPhysical (juce::Graphics&, const Art&);

// Counters for tests and benchmarks: template cards blurred, arts made.
int getBlurCount() noexcept;
int getArtBuildCount() noexcept;

// Forgets every cached art and template (tests that count builds start from nothing).
void clearCache();
} // namespace cardArt
