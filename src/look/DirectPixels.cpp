/*
 * Draws opaque rectangle fills and opaque-colour image draws straight into the software renderer's
 * target image, and hands everything else to the Graphics context. The constructor reads the
 * renderer's current saved state and keeps its target, transform, clip rectangles and quality;
 * when any of them doesn't suit, pixels stays null and every call falls back. Whole-pixel image
 * draws blend rows with SSE2, or AVX2 where allowed, and Runs lets them skip each row's empty
 * stretches.
 */
#include "look/DirectPixels.h"

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAMBO_PIXELS_SSE2 1
#else
#define TAMBO_PIXELS_SSE2 0
#endif

// Eight pixels at a time where the processor has AVX2, chosen while running.
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TAMBO_PIXELS_AVX2 1
#else
#define TAMBO_PIXELS_AVX2 0
#endif

namespace
{
using State = juce::RenderingHelpers::SoftwareRendererSavedState;
using StateStackContext = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<State>;
using RectangleListRegion = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

// The renderer keeps its state stack to its subclasses: a member pointer named through a
// subclass reads it from any renderer.
struct StateOf : juce::LowLevelGraphicsSoftwareRenderer
{
    // The member pointer names stack through this subclass, which may see it; applied to the
    // renderer cast to its stack-based base, dereferencing the stack yields its current saved
    // state.
    static State* of (juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        constexpr auto stack = &StateOf::stack;
        return &*(static_cast<StateStackContext&> (renderer).*stack);
    }
};

// Process-wide and read by useWide on every row, so a change applies from the next row drawn; it
// switches only the AVX2 path.
bool wideAllowed = true;

#if TAMBO_PIXELS_AVX2
bool useWide() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2");
    return has && wideAllowed;
}

// Each returns how many pixels it did (a multiple of 8); the caller does the rest.
__attribute__ ((target ("avx2"))) int fillRowWide (juce::uint32* d, int n, juce::uint32 v) noexcept
{
    // Two stores per turn while 16 remain, then one while 8 remain: for n = 37 this returns 32,
    // and fillRow writes the last 5 (4 with SSE2, 1 alone).
    const auto eight = _mm256_set1_epi32 ((int) v);
    int done = 0;

    for (; done + 16 <= n; done += 16)
    {
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (d + done), eight);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (d + done + 8), eight);
    }

    for (; done + 8 <= n; done += 8)
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (d + done), eight);

    return done;
}

__attribute__ ((target ("avx2"))) int blendRowWide (juce::uint32* d, const juce::uint32* s, int n) noexcept
{
    const auto zero = _mm256_setzero_si256();
    const auto full = _mm256_set1_epi16 (0x100);
    const auto alphaBits = _mm256_set1_epi32 ((int) 0xff000000u);
    int done = 0;

    for (; done + 8 <= n; done += 8)
    {
        const auto src = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (s + done));

        // All eight alphas 255: the formula would give src anyway, since 256 - 255 = 1 and dst >>
        // 8 is 0, so a plain copy matches it.
        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (_mm256_and_si256 (src, alphaBits), alphaBits)) == -1)
        {
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (d + done), src);
            continue;
        }

        // All eight pixels zero: src 0 with a factor of 256 gives dst * 256 >> 8 = dst, so nothing
        // needs writing.
        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (src, zero)) == -1)
            continue;

        const auto dst = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (d + done));
        auto channels = [&] (__m256i srcHalf, __m256i dstHalf) __attribute__ ((target ("avx2")))
        {
            // Word 3 of each pixel's four 16-bit channels is alpha, copied to all four; dst times
            // 256 - alpha is at most 255 * 256 = 65280, which fits the unsigned lane the logical
            // shift reads.
            const auto a = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (srcHalf, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
            return _mm256_add_epi16 (srcHalf, _mm256_srli_epi16 (_mm256_mullo_epi16 (dstHalf, _mm256_sub_epi16 (full, a)), 8));
        };
        // Unpacking and packing both work within each 128-bit half, so the pixels keep their order.
        const auto low = channels (_mm256_unpacklo_epi8 (src, zero), _mm256_unpacklo_epi8 (dst, zero));
        const auto high = channels (_mm256_unpackhi_epi8 (src, zero), _mm256_unpackhi_epi8 (dst, zero));
        // The unsigned saturating pack clamps each channel to 255, the same min that blendPixel
        // takes.
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (d + done), _mm256_packus_epi16 (low, high));
    }

    return done;
}
#else
constexpr bool useWide() noexcept
{
    return false;
}
#endif

void fillRow (juce::uint32* d, int n, juce::uint32 v) noexcept
{
#if TAMBO_PIXELS_AVX2
    if (useWide())
    {
        const auto done = fillRowWide (d, n, v);
        d += done;
        n -= done;
    }
#endif

#if TAMBO_PIXELS_SSE2
    const auto four = _mm_set1_epi32 ((int) v);

    for (; n >= 4; n -= 4, d += 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d), four);
#endif

    while (n-- > 0)
        *d++ = v;
}

// The framework's PixelARGB::blend: each channel c = min (255, src + (dst * (256 - srcAlpha)) >> 8).
inline juce::uint32 blendPixel (juce::uint32 d, juce::uint32 s) noexcept
{
    const auto alpha = 0x100u - (s >> 24);
    // Red and blue sit in separate 16-bit lanes, as do green and alpha in ag; each product is at
    // most 255 * 256, so no lane spills into the next.
    auto rb = (s & 0x00ff00ffu) + (((d & 0x00ff00ffu) * alpha >> 8) & 0x00ff00ffu);
    auto ag = ((s >> 8) & 0x00ff00ffu) + ((((d >> 8) & 0x00ff00ffu) * alpha >> 8) & 0x00ff00ffu);
    // Saturates each lane: (x >> 8) is 1 where the sum passed 255, so 0xff is ORed in; otherwise
    // 0x100 is ORed and masked off. x = 0x130 gives 0xff, x = 0xa0 stays 0xa0.
    auto clamp = [] (juce::uint32 x) { return (x | (0x01000100u - ((x >> 8) & 0x00ff00ffu))) & 0x00ff00ffu; };
    return clamp (rb) | (clamp (ag) << 8);
}

void blendRow (juce::uint32* d, const juce::uint32* s, int n) noexcept
{
#if TAMBO_PIXELS_AVX2
    if (useWide())
    {
        const auto done = blendRowWide (d, s, n);
        d += done;
        s += done;
        n -= done;
    }
#endif

#if TAMBO_PIXELS_SSE2
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (0x100);
    const auto alphaBits = _mm_set1_epi32 ((int) 0xff000000u);

    for (; n >= 4; n -= 4, d += 4, s += 4)
    {
        const auto src = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s));
        const auto alphas = _mm_and_si128 (src, alphaBits);

        // Four opaque pixels replace what is under them; four empty ones leave it.
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (alphas, alphaBits)) == 0xffff)
        {
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (d), src);
            continue;
        }

        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (src, zero)) == 0xffff)
            continue;

        const auto dst = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d));
        auto channels = [&] (__m128i srcHalf, __m128i dstHalf)
        {
            // 256 - alpha in every channel of each of the two pixels.
            const auto a = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (srcHalf, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
            const auto keep = _mm_sub_epi16 (full, a);
            return _mm_add_epi16 (srcHalf, _mm_srli_epi16 (_mm_mullo_epi16 (dstHalf, keep), 8));
        };
        const auto low = channels (_mm_unpacklo_epi8 (src, zero), _mm_unpacklo_epi8 (dst, zero));
        const auto high = channels (_mm_unpackhi_epi8 (src, zero), _mm_unpackhi_epi8 (dst, zero));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d), _mm_packus_epi16 (low, high));
    }
#endif

    // The remainder after the vector loops, or the whole row where neither is compiled in.
    for (; n > 0; --n, ++d, ++s)
        *d = blendPixel (*d, *s);
}
} // namespace

void DirectPixels::allowWideInstructions (bool allowed) noexcept
{
    wideAllowed = allowed;
}

// The same opacity test that drawImageTransformed makes before writing directly; false for any
// other kind of context.
bool DirectPixels::drawsImagesOpaque (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    auto* state = renderer != nullptr ? StateOf::of (*renderer) : nullptr;
    return state != nullptr && state->fillType.isColour() && state->fillType.colour.getAlpha() == 255;
}

DirectPixels::DirectPixels (juce::Graphics& graphics)
    : g (graphics)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr)
        return;

    auto* state = StateOf::of (*renderer);

    // Any of these leaves pixels null, so every drawing call goes through g as usual.
    if (state == nullptr || state->clip == nullptr || state->transform.isRotated || state->image.getFormat() != juce::Image::ARGB)
        return;

    // Only a clip made of plain rectangles can be walked rectangle by rectangle below; any other
    // region kind takes the fallback.
    auto* region = dynamic_cast<RectangleListRegion*> (state->clip.get());

    if (region == nullptr)
        return;

    renderState = state;
    target = state->image;
    // Transform, quality and clip are taken once here, while drawImageTransformed reads the fill
    // type through renderState on each call.
    transform = state->transform;
    quality = state->interpolationQuality;
    clip = &region->clip;
    clipBounds = clip->getBounds().getIntersection (target.getBounds());
    pixels = std::make_unique<juce::Image::BitmapData> (target, juce::Image::BitmapData::readWrite);

    // Rows are written as 32-bit words, so anything but packed 4-byte ARGB falls back.
    if (pixels->pixelStride != 4 || pixels->pixelFormat != juce::Image::ARGB)
        pixels.reset();
}

DirectPixels::~DirectPixels() = default;

void DirectPixels::fillRect (juce::Rectangle<int> r, juce::Colour colour)
{
    // Set on the context even on the direct path, so its fill type matches the colour drawn.
    g.setColour (colour);

    // fillRow overwrites without blending, so a translucent colour goes to the renderer.
    if (pixels == nullptr || ! colour.isOpaque())
    {
        g.fillRect (r);
        return;
    }

    // As the renderer maps an integer rectangle.
    const auto device = transform.isOnlyTranslated ? transform.translated (r) : transform.transformed (r);

    if (! clipBounds.intersects (device))
        return;

    const auto value = colour.getPixelARGB().getNativeARGB();

    // Each clip rectangle is cut to the device rectangle; an empty cut has no rows, so nothing is
    // written.
    for (const auto& c : *clip)
    {
        const auto area = c.getIntersection (device);

        for (int y = area.getY(); y < area.getBottom(); ++y)
            fillRow (reinterpret_cast<juce::uint32*> (pixels->getPixelPointer (area.getX(), y)), area.getWidth(), value);
    }
}

void DirectPixels::drawImageAt (const juce::Image& image, int x, int y)
{
    drawImageTransformed (image, juce::AffineTransform::translation ((float) x, (float) y));
}

// Records each row's [start, end) spans of pixels that aren't all-zero; rowStarts gets height + 1
// entries, row y owning spans rowStarts[y] up to rowStarts[y + 1].
DirectPixels::Runs DirectPixels::Runs::of (const juce::Image& image)
{
    // A gap shorter than this costs less to blend than to step over.
    constexpr int shortGap = 16;
    Runs runs;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < data.height; ++y)
    {
        runs.rowStarts.push_back ((int) runs.spans.size());
        const auto* line = data.getLinePointer (y);
        auto empty = [&] (int x) { return data.pixelStride == 4 ? *reinterpret_cast<const juce::uint32*> (line + 4 * x) == 0
                                                               : image.getPixelAt (x, y).getARGB() == 0; };

        for (int x = 0; x < data.width;)
        {
            while (x < data.width && empty (x))
                ++x;

            if (x >= data.width)
                break;

            const auto start = x;

            while (x < data.width && ! empty (x))
                ++x;

            // Merges only with a span of this row, never with the previous row's last one.
            const auto rowHasSpans = (int) runs.spans.size() > runs.rowStarts.back();

            // Merging blends the gap's zero pixels, which leave the target as it was. Non-empty at
            // 0..4 and 10..20: the first span ends at 5, 10 - 5 = 5 < 16, so one span (0, 21) is
            // kept.
            if (rowHasSpans && start - runs.spans.back().second < shortGap)
                runs.spans.back().second = x;
            else
                runs.spans.emplace_back (start, x);
        }
    }

    // Closing entry, so rowStarts[y + 1] exists for the last row.
    runs.rowStarts.push_back ((int) runs.spans.size());
    return runs;
}

void DirectPixels::drawImageTransformed (const juce::Image& image, const juce::AffineTransform& placement, const Runs* runs)
{
    // The renderer draws an image at the opacity of the current colour: only full opacity here.
    if (pixels == nullptr || image.getFormat() != juce::Image::ARGB || ! renderState->fillType.isColour()
        || renderState->fillType.colour.getAlpha() != 255)
    {
        g.drawImageTransformed (image, placement);
        return;
    }

    // As the renderer places an image: a whole-pixel copy when the transform is a move within
    // an eighth of a pixel of whole (or the quality is low), rounded to the nearest pixel.
    const auto t = transform.getTransformWith (placement);
    // The translation in 1/256 pixel units; the low 8 bits are the fraction.
    const auto tx = (int) (t.getTranslationX() * 256.0f);
    const auto ty = (int) (t.getTranslationY() * 256.0f);

    // Mask 224 tests the top three fraction bits: 10.05 gives 2572, fraction 12, so it goes
    // direct; 9.95 gives 2547, fraction 243, so it goes to the renderer.
    if (! State::isOnlyTranslationAllowingError (t, 0.002f)
        || (quality != juce::Graphics::lowResamplingQuality && ((tx | ty) & 224) != 0))
    {
        g.drawImageTransformed (image, placement);
        return;
    }

    // Adding 128 before the shift rounds to the nearest pixel: 2572 gives 10.
    const juce::Point<int> origin ((tx + 128) >> 8, (ty + 128) >> 8);
    const auto placed = image.getBounds() + origin;

    if (! clipBounds.intersects (placed))
        return;

    const juce::Image::BitmapData source (image, juce::Image::BitmapData::readOnly);

    // The format check above doesn't fix the stride, and blendRow reads 32-bit pixels.
    if (source.pixelStride != 4)
    {
        g.drawImageTransformed (image, placement);
        return;
    }

    for (const auto& c : *clip)
    {
        const auto area = c.getIntersection (placed);

        if (! area.isEmpty())
            blendRows (source, area, origin, runs != nullptr && (int) runs->rowStarts.size() == image.getHeight() + 1 ? runs : nullptr);
    }
}

void DirectPixels::blendRows (const juce::Image::BitmapData& source, juce::Rectangle<int> area, juce::Point<int> sourceOrigin, const Runs* runs)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto sy = y - sourceOrigin.y;

        if (runs == nullptr)
        {
            blendRow (reinterpret_cast<juce::uint32*> (pixels->getPixelPointer (area.getX(), y)),
                      reinterpret_cast<const juce::uint32*> (source.getPixelPointer (area.getX() - sourceOrigin.x, sy)), area.getWidth());
            continue;
        }

        for (auto i = runs->rowStarts[(size_t) sy]; i < runs->rowStarts[(size_t) sy + 1]; ++i)
        {
            // Each span is shifted into target coordinates and cut to area: span (3, 40) at origin
            // x 100 with area 110 to 130 blends 20 pixels, starting at source x 10.
            const auto x0 = juce::jmax (area.getX(), runs->spans[(size_t) i].first + sourceOrigin.x);
            const auto x1 = juce::jmin (area.getRight(), runs->spans[(size_t) i].second + sourceOrigin.x);

            if (x1 > x0)
                blendRow (reinterpret_cast<juce::uint32*> (pixels->getPixelPointer (x0, y)),
                          reinterpret_cast<const juce::uint32*> (source.getPixelPointer (x0 - sourceOrigin.x, sy)), x1 - x0);
        }
    }
}
