#include "look/CachedDropShadow.h"

#include <cmath>
#include <vector>

namespace
{
// The box radius of three box passes that make a Gaussian of this sigma (their variance is
// (w * w - 1) / 4 for a box w wide).
int boxRadiusFor (float sigma)
{
    if (sigma < 0.25f)
        return 0;

    return juce::jmax (1, (int) std::lround ((std::sqrt (4.0f * sigma * sigma + 1.0f) - 1.0f) / 2.0f));
}

// Runs fn over every row (horizontal) or column of a single-channel bitmap, handing it the
// line copied out and a buffer for the result, which is copied back.
template <typename LineFunction>
void forEachLine (juce::Image::BitmapData& data, bool horizontal, LineFunction&& fn)
{
    const int outer = horizontal ? data.height : data.width;
    const int length = horizontal ? data.width : data.height;
    const int step = horizontal ? data.pixelStride : data.lineStride;
    std::vector<juce::uint8> in ((size_t) length), out ((size_t) length);

    for (int o = 0; o < outer; ++o)
    {
        auto* first = horizontal ? data.getLinePointer (o) : data.data + o * data.pixelStride;

        for (int i = 0; i < length; ++i)
            in[(size_t) i] = first[i * step];

        fn (in, out);

        for (int i = 0; i < length; ++i)
            first[i * step] = out[(size_t) i];
    }
}

// One running-window mean of every row (a box of 2 r + 1 samples; outside counts as 0).
void boxRows (const std::vector<float>& in, std::vector<float>& out, int w, int h, int r)
{
    const auto norm = 1.0f / (float) (2 * r + 1);

    for (int y = 0; y < h; ++y)
    {
        const auto* src = in.data() + (size_t) y * (size_t) w;
        auto* dst = out.data() + (size_t) y * (size_t) w;
        float sum = 0.0f;

        for (int x = 0; x <= r && x < w; ++x)
            sum += src[x];

        for (int x = 0; x < w; ++x)
        {
            dst[x] = sum * norm;
            if (x - r >= 0)
                sum -= src[x - r];
            if (x + r + 1 < w)
                sum += src[x + r + 1];
        }
    }
}

// The same down every column, a whole row at a time so that memory is read in order.
void boxColumns (const std::vector<float>& in, std::vector<float>& out, std::vector<float>& sums, int w, int h, int r)
{
    const auto norm = 1.0f / (float) (2 * r + 1);
    sums.assign ((size_t) w, 0.0f);
    auto row = [&] (int y)
    { return in.data() + (size_t) y * (size_t) w; };

    for (int y = 0; y <= r && y < h; ++y)
        for (int x = 0; x < w; ++x)
            sums[(size_t) x] += row (y)[x];

    for (int y = 0; y < h; ++y)
    {
        auto* dst = out.data() + (size_t) y * (size_t) w;

        for (int x = 0; x < w; ++x)
            dst[x] = sums[(size_t) x] * norm;

        if (y - r >= 0)
            for (int x = 0; x < w; ++x)
                sums[(size_t) x] -= row (y - r)[x];
        if (y + r + 1 < h)
            for (int x = 0; x < w; ++x)
                sums[(size_t) x] += row (y + r + 1)[x];
    }
}

// The brightest (grow) or darkest value in a window of 2 r + 1 around each sample, outside
// counting as 0, in three comparisons per sample whatever r is: the line is cut into blocks of
// the window's width, and each window is the union of a block's tail and the next block's head.
void extremeLine (const std::vector<juce::uint8>& in, std::vector<juce::uint8>& out, int r, bool grow,
                  std::vector<juce::uint8>& head, std::vector<juce::uint8>& tail)
{
    const int n = (int) in.size();
    const int k = 2 * r + 1;
    const int m = n + 2 * r;
    head.resize ((size_t) m);
    tail.resize ((size_t) m);

    auto at = [&] (int j) -> juce::uint8
    { return (j < r || j >= r + n) ? 0 : in[(size_t) (j - r)]; };
    auto pick = [grow] (juce::uint8 a, juce::uint8 b)
    { return grow ? juce::jmax (a, b) : juce::jmin (a, b); };

    for (int j = 0; j < m; ++j)
        head[(size_t) j] = (j % k == 0) ? at (j) : pick (head[(size_t) (j - 1)], at (j));

    for (int j = m - 1; j >= 0; --j)
        tail[(size_t) j] = (j % k == k - 1 || j == m - 1) ? at (j) : pick (tail[(size_t) (j + 1)], at (j));

    for (int i = 0; i < n; ++i)
        out[(size_t) i] = pick (tail[(size_t) i], head[(size_t) (i + k - 1)]);
}
// Enlarges a single-channel image by a whole factor with bilinear weights (rows, then columns),
// sampling at pixel centres; outside the source repeats its edge, which the masks keep empty.
juce::Image enlarge (const juce::Image& source, int factor, int width, int height)
{
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    juce::Image result (juce::Image::SingleChannel, width, height, false);
    juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);

    struct Tap
    {
        int i0, i1;
        float t;
    };
    auto taps = [factor] (int count, int sourceCount)
    {
        std::vector<Tap> t ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            const auto u = ((float) i + 0.5f) / (float) factor - 0.5f;
            const auto i0 = (int) std::floor (u);
            t[(size_t) i] = {juce::jlimit (0, sourceCount - 1, i0), juce::jlimit (0, sourceCount - 1, i0 + 1), u - (float) i0};
        }
        return t;
    };

    const auto columns = taps (width, src.width);
    const auto rows = taps (height, src.height);
    std::vector<float> wide ((size_t) src.height * (size_t) width);

    for (int y = 0; y < src.height; ++y)
    {
        const auto* line = src.getLinePointer (y);
        auto* out = wide.data() + (size_t) y * (size_t) width;
        for (int x = 0; x < width; ++x)
        {
            const auto& c = columns[(size_t) x];
            out[x] = (float) line[c.i0 * src.pixelStride] * (1.0f - c.t) + (float) line[c.i1 * src.pixelStride] * c.t;
        }
    }

    for (int y = 0; y < height; ++y)
    {
        const auto& r = rows[(size_t) y];
        const auto* a = wide.data() + (size_t) r.i0 * (size_t) width;
        const auto* b = wide.data() + (size_t) r.i1 * (size_t) width;
        auto* out = dst.getLinePointer (y);
        for (int x = 0; x < width; ++x)
            out[x * dst.pixelStride] = (juce::uint8) juce::jlimit (0, 255, (int) (a[x] * (1.0f - r.t) + b[x] * r.t + 0.5f));
    }

    return result;
}
} // namespace

CachedDropShadow::CachedDropShadow (juce::Colour c, int r, juce::Point<int> o, int s)
    : colour (c), radius (juce::jmax (0, r)), sigma ((float) juce::jmax (0, r) / 2.0f), offset (o), spread (s)
{
}

CachedDropShadow CachedDropShadow::matching (const juce::DropShadow& d)
{
    CachedDropShadow shadow (d.colour, d.radius, d.offset, 0);
    shadow.sigma = std::sqrt (4.0f * (float) juce::jmax (0, d.radius) / 3.0f);
    return shadow;
}

void CachedDropShadow::setRadius (int newRadius)
{
    newRadius = juce::jmax (0, newRadius);
    if (newRadius != radius)
    {
        radius = newRadius;
        sigma = (float) newRadius / 2.0f;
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

void CachedDropShadow::blurSingleChannel (juce::Image& image, float sigmaInPixels)
{
    const auto r = boxRadiusFor (sigmaInPixels);

    if (! image.isValid() || r < 1)
        return;

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const auto w = data.width;
    const auto h = data.height;
    // Kept in floats between the passes: rounding to 8 bits after each one would eat the faint
    // outer reaches of a wide shadow.
    std::vector<float> a ((size_t) w * (size_t) h), b (a.size()), sums;

    for (int y = 0; y < h; ++y)
    {
        const auto* line = data.getLinePointer (y);
        for (int x = 0; x < w; ++x)
            a[(size_t) (y * w + x)] = (float) line[x * data.pixelStride];
    }

    for (int pass = 0; pass < 3; ++pass)
    {
        boxRows (a, b, w, h, r);
        std::swap (a, b);
    }

    for (int pass = 0; pass < 3; ++pass)
    {
        boxColumns (a, b, sums, w, h, r);
        std::swap (a, b);
    }

    for (int y = 0; y < h; ++y)
    {
        auto* line = data.getLinePointer (y);
        for (int x = 0; x < w; ++x)
            line[x * data.pixelStride] = (juce::uint8) juce::jlimit (0, 255, (int) (a[(size_t) (y * w + x)] + 0.5f));
    }
}

void CachedDropShadow::growOrShrink (juce::Image& image, int amount, bool grow)
{
    if (! image.isValid() || amount < 1)
        return;

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    std::vector<juce::uint8> head, tail;

    for (auto horizontal : {true, false})
        forEachLine (data, horizontal, [&] (const std::vector<juce::uint8>& in, std::vector<juce::uint8>& out)
                     { extremeLine (in, out, amount, grow, head, tail); });
}

void CachedDropShadow::buildMask (const juce::Path& path, float scale)
{
    const auto physicalSigma = sigma * scale;
    // A wide blur needs no fine grid: the shape is blurred at 1 / step of the physical
    // resolution and then enlarged, which costs 1 / step² of the work and looks the same (the
    // coarse grid's own softening is tiny next to the blur's).
    const auto step = juce::jlimit (1, 8, (int) (physicalSigma / 1.8f));
    const auto coarseScale = scale / (float) step;
    const auto boxRadius = boxRadiusFor (physicalSigma / (float) step);
    // Three box passes reach 3 box radii out; the mask must hold all of it.
    const auto reach = std::ceil ((float) (3 * boxRadius) / coarseScale);
    const auto margin = reach + (float) juce::jmax (0, spread) + 2.0f;
    const auto area = path.getBounds().expanded (margin).getSmallestIntegerContainer();

    const int w = juce::roundToInt ((float) area.getWidth() * scale);
    const int h = juce::roundToInt ((float) area.getHeight() * scale);
    ++maskBuilds;
    maskIsCurrent = true;

    if (w <= 0 || h <= 0)
    {
        mask = {};
        return;
    }

    maskOrigin = area.getPosition().toFloat();
    juce::Image coarse (juce::Image::SingleChannel, (w + step - 1) / step, (h + step - 1) / step, true);

    {
        juce::Graphics mg (coarse);
        mg.addTransform (juce::AffineTransform::translation (-maskOrigin).scaled (coarseScale));
        mg.setColour (juce::Colours::white);
        mg.fillPath (path);
    }

    growOrShrink (coarse, (int) std::lround (std::abs ((float) spread) * coarseScale), spread > 0);
    blurSingleChannel (coarse, physicalSigma / (float) step);

    if (step == 1)
    {
        mask = coarse;
        return;
    }

    // Enlarged once here, so that every render is a plain one-to-one mask fill.
    mask = enlarge (coarse, step, w, h);
}

void CachedDropShadow::prepare (const juce::Path& path, float scale)
{
    scale = juce::jmax (0.01f, scale);

    if (path.isEmpty())
    {
        mask = {};
        cachedPath.clear();
        maskIsCurrent = false;
        return;
    }

    if (! maskIsCurrent || scale != cachedScale || ! (path == cachedPath))
    {
        cachedPath = path;
        cachedScale = scale;
        buildMask (path, scale);
    }
}

void CachedDropShadow::render (juce::Graphics& g, const juce::Path& path)
{
    render (g, path, {});
}

void CachedDropShadow::render (juce::Graphics& g, const juce::Path& path, juce::Point<int> position)
{
    if (path.isEmpty())
        return;

    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    prepare (path, scale);

    if (! mask.isValid() || colour.isTransparent())
        return;

    juce::Graphics::ScopedSaveState save (g);
    g.setColour (colour);
    g.drawImageTransformed (mask,
                            juce::AffineTransform::scale (1.0f / scale)
                                .translated (maskOrigin + (offset + position).toFloat()),
                            true);
}
