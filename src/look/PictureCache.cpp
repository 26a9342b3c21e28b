/*
 * Paints cached vector art by copying a pixel-aligned image rendered at the physical scale. The
 * image is rebuilt only when the area, scale or look differs from what it was made for. With
 * Keep::fromSecondPaint, a first request draws directly and only records its key.
 */
#include "look/PictureCache.h"

#include <cmath>

void PictureCache::paint (juce::Graphics& g, juce::Rectangle<float> area, juce::uint64 look,
                          const std::function<void (juce::Graphics&)>& draw)
{
    if (area.isEmpty())
        return;

    // The scale is kept above zero because the copy at the end is scaled by 1 / scale.
    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());

    if (! image.isValid() || area != madeFor || scale != madeAtScale || look != madeWithLook)
    {
        // (Only where the copy would be at full opacity: a copy takes the context's opacity,
        // drawing directly does not.)
        if (keep == Keep::fromSecondPaint && (! asked || area != askedFor || scale != askedAtScale || look != askedWithLook)
            && DirectPixels::drawsImagesOpaque (g))
        {
            // These are recorded so that the next paint with the same area, scale and look fails
            // the check above and builds the image.
            asked = true;
            askedFor = area;
            askedAtScale = scale;
            askedWithLook = look;
            juce::Graphics::ScopedSaveState save (g);
            draw (g);
            return;
        }

        // One pixel to spare on every side for the anti-aliased edges.
        const auto physical = area * scale;
        // Example: area x 10.3 and right 20.6 at scale 2 give physical 20.6 and 41.2. The origin
        // becomes 20 - 1 = 19, the right edge 42 + 1 = 43, so w = 24.
        origin = {(int) std::floor (physical.getX()) - 1, (int) std::floor (physical.getY()) - 1};
        const auto w = (int) std::ceil (physical.getRight()) + 1 - origin.x;
        const auto h = (int) std::ceil (physical.getBottom()) + 1 - origin.y;

        image = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        juce::Graphics ig (image);
        // Image pixel (0, 0) is the physical pixel at origin, so the art keeps its sub-pixel
        // position inside the image.
        ig.addTransform (juce::AffineTransform::scale (scale).translated ((float) -origin.x, (float) -origin.y));
        draw (ig);

        runs = DirectPixels::Runs::of (image);
        madeFor = area;
        madeAtScale = scale;
        madeWithLook = look;
        ++renders;
    }

    // The translation back by origin followed by 1 / scale puts each image pixel on exactly one
    // physical pixel. runs lets the copy skip the empty parts.
    DirectPixels (g).drawImageTransformed (image, juce::AffineTransform::translation ((float) origin.x, (float) origin.y).scaled (1.0f / scale), &runs);
}
