#include "look/CachedDropShadow.h"

#include <cmath>
#include <vector>

namespace
{
// One pass of a running-window filter along rows or columns; three box passes approach a Gaussian.
void boxBlurPass (juce::Image::BitmapData& data, int boxRadius, bool horizontal, std::vector<float>& line,
                  std::vector<float>& out)
{
    const int outer = horizontal ? data.height : data.width;
    const int length = horizontal ? data.width : data.height;
    line.resize ((size_t) length);
    out.resize ((size_t) length);
    const float norm = 1.0f / (float) (2 * boxRadius + 1);

    for (int o = 0; o < outer; ++o)
    {
        for (int i = 0; i < length; ++i)
            line[(size_t) i] = *(horizontal ? data.getPixelPointer (i, o) : data.getPixelPointer (o, i));

        float sum = 0.0f;
        for (int i = -boxRadius; i <= boxRadius; ++i)
            if (i >= 0 && i < length)
                sum += line[(size_t) i];

        for (int i = 0; i < length; ++i)
        {
            out[(size_t) i] = sum * norm;
            const int leaving = i - boxRadius;
            const int entering = i + boxRadius + 1;
            if (leaving >= 0)
                sum -= line[(size_t) leaving];
            if (entering < length)
                sum += line[(size_t) entering];
        }

        for (int i = 0; i < length; ++i)
            *(horizontal ? data.getPixelPointer (i, o) : data.getPixelPointer (o, i))
                = (juce::uint8) juce::jlimit (0, 255, (int) std::lround (out[(size_t) i]));
    }
}

// Grows (grow = true) or shrinks the opaque shape of a single-channel image by a square window.
void morphologyPass (juce::Image::BitmapData& data, int amount, bool grow, bool horizontal)
{
    const int outer = horizontal ? data.height : data.width;
    const int length = horizontal ? data.width : data.height;
    std::vector<juce::uint8> line ((size_t) length);

    for (int o = 0; o < outer; ++o)
    {
        for (int i = 0; i < length; ++i)
            line[(size_t) i] = *(horizontal ? data.getPixelPointer (i, o) : data.getPixelPointer (o, i));

        for (int i = 0; i < length; ++i)
        {
            int v = grow ? 0 : 255;
            for (int k = i - amount; k <= i + amount; ++k)
            {
                const int sample = (k < 0 || k >= length) ? 0 : line[(size_t) k];
                v = grow ? juce::jmax (v, sample) : juce::jmin (v, sample);
            }
            *(horizontal ? data.getPixelPointer (i, o) : data.getPixelPointer (o, i)) = (juce::uint8) v;
        }
    }
}
} // namespace

CachedDropShadow::CachedDropShadow (juce::Colour c, int r, juce::Point<int> o, int s)
    : colour (c), radius (juce::jmax (0, r)), offset (o), spread (s)
{
}

void CachedDropShadow::setRadius (int newRadius)
{
    newRadius = juce::jmax (0, newRadius);
    if (newRadius != radius)
    {
        radius = newRadius;
        maskIsCurrent = false;
    }
}

void CachedDropShadow::setSpread (int newSpread)
{
    if (newSpread != spread)
    {
        spread = newSpread;
        maskIsCurrent = false;
    }
}

void CachedDropShadow::blurSingleChannel (juce::Image& image, float radiusInPixels)
{
    if (! image.isValid() || radiusInPixels < 0.5f)
        return;

    // Three box passes of this width give a Gaussian of sigma = radius / 2, close to the soft edge
    // a blur "radius" is usually taken to mean.
    const float sigma = radiusInPixels / 2.0f;
    const int boxRadius = juce::jmax (1, (int) std::lround ((std::sqrt (4.0f * sigma * sigma + 1.0f) - 1.0f) / 2.0f));

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    std::vector<float> line, out;
    for (int pass = 0; pass < 3; ++pass)
    {
        boxBlurPass (data, boxRadius, true, line, out);
        boxBlurPass (data, boxRadius, false, line, out);
    }
}

void CachedDropShadow::buildMask (const juce::Path& path, float scale)
{
    const auto bounds = path.getBounds();
    const float margin = (float) (radius + juce::jmax (0, spread)) + 2.0f;
    const auto area = bounds.expanded (margin).getSmallestIntegerContainer();

    const int w = juce::roundToInt ((float) area.getWidth() * scale);
    const int h = juce::roundToInt ((float) area.getHeight() * scale);
    ++maskBuilds;
    maskIsCurrent = true;

    if (w <= 0 || h <= 0)
    {
        mask = {};
        return;
    }

    mask = juce::Image (juce::Image::SingleChannel, w, h, true);
    maskOrigin = area.getPosition().toFloat();

    {
        juce::Graphics mg (mask);
        mg.addTransform (juce::AffineTransform::translation (-maskOrigin).scaled (scale));
        mg.setColour (juce::Colours::white);
        mg.fillPath (path);
    }

    {
        juce::Image::BitmapData data (mask, juce::Image::BitmapData::readWrite);
        const int amount = (int) std::lround (std::abs ((float) spread) * scale);
        if (amount > 0)
        {
            morphologyPass (data, amount, spread > 0, true);
            morphologyPass (data, amount, spread > 0, false);
        }
    }

    blurSingleChannel (mask, (float) radius * scale);
}

void CachedDropShadow::render (juce::Graphics& g, const juce::Path& path)
{
    if (path.isEmpty())
        return;

    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());

    if (! maskIsCurrent || scale != cachedScale || ! (path == cachedPath))
    {
        cachedPath = path;
        cachedScale = scale;
        buildMask (path, scale);
    }

    if (! mask.isValid() || colour.isTransparent())
        return;

    juce::Graphics::ScopedSaveState save (g);
    g.setColour (colour);
    g.drawImageTransformed (mask,
                            juce::AffineTransform::scale (1.0f / scale)
                                .translated (maskOrigin + offset.toFloat()),
                            true);
}
