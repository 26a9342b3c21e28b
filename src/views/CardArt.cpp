/*
 * Renders and caches the pixels of a rounded card with a dark base shadow, an accent-coloured
 * glow, a vertical surface gradient, an accent wash and an accent line near its top, optionally
 * with a rectangular or round hole cut through all of it. artFor looks a Key up in a
 * most-recent-first cache; on a miss Builder fetches single-channel coverage and shadow masks from
 * a second cache, works out one colour per physical row, then composites the see-through parts
 * into ARGB pieces and the opaque inside into bands of solid rectangles. paintPhysical and paint
 * draw an Art in physical pixels. Both caches and the two counters live at file scope and are
 * shared by every call.
 */
#include "views/CardArt.h"

#include "look/CachedDropShadow.h"
#include "look/DirectPixels.h"
#include "look/TamboLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace cardArt
{
namespace
{
// The card: 6 px in from the panel's left, top and right, 28 px from its bottom, corner 18.
constexpr float cardMargin = 6.0f, cardBottomMargin = 28.0f, cornerSize = 18.0f;

// The two shadows (logical pixels): the base one as the framework's DropShadow of radius 10
// would draw it, the accent glow a blur of radius 27 of the card shrunk by 16.
struct ShadowShape
{
    // Gaussian blur strength in logical pixels; multiplied by the scale before blurring.
    float sigma;
    // How far down, in logical pixels, the card shape is moved before it is blurred.
    float offsetY;
    // Logical pixels by which the shape is grown (positive) or shrunk (negative) before the blur.
    int spread;
    // Peak opacity (0..255) that the blurred mask is multiplied by.
    juce::uint32 alpha;
};
// sqrt(40 / 3) gives a sigma of about 3.65; 0x52 is 82 of 255.
const ShadowShape baseShadow{std::sqrt (4.0f * 10.0f / 3.0f), 2.0f, 0, 0x52};
// A wide, soft glow: sigma 13.5, 12 px lower, the shape shrunk by 16 px, at most 56 of 255.
const ShadowShape accentShadow{13.5f, 12.0f, -16, 0x38};

// Incremented once per mask set made and once per Art built; read through getBlurCount and
// getArtBuildCount.
int blurCount = 0, artBuildCount = 0;

// Rounded a * b / 255 for 8-bit values without a division: 255 * 255 gives t = 65153, then (65153
// + 254) >> 8 = 255; 128 * 128 gives 64.
inline juce::uint32 mul255 (juce::uint32 a, juce::uint32 b) noexcept
{
    const auto t = a * b + 128u;
    return (t + (t >> 8)) >> 8;
}

// A 200 x 150 panel gives the card (6, 6, 188, 116); a panel narrower than 12 or shorter than 34
// gives a card of zero width or height.
juce::Rectangle<float> cardFor (float w, float h)
{
    return {cardMargin, cardMargin, juce::jmax (0.0f, w - 2.0f * cardMargin), juce::jmax (0.0f, h - cardMargin - cardBottomMargin)};
}

// Returns an empty path for an empty card, so nothing gets filled.
juce::Path cardPath (float w, float h)
{
    juce::Path p;
    const auto card = cardFor (w, h);

    if (! card.isEmpty())
        p.addRoundedRectangle (card, cornerSize);

    return p;
}

// Box radius that stands for a sigma: 3.65 gives (sqrt(54.3) - 1) / 2 = 3.19, rounded to 3; any
// sigma under 0.25 gives 0, meaning no blur.
int boxRadiusFor (float sigma)
{
    if (sigma < 0.25f)
        return 0;

    return juce::jmax (1, (int) std::lround ((std::sqrt (4.0f * sigma * sigma + 1.0f) - 1.0f) / 2.0f));
}

// How far (physical pixels) a shadow's mask depends on the card: the shrink and three box radii.
int reachOf (const ShadowShape& shadow, float scale)
{
    // At scale 1 the base shadow reaches 3 * 3 + 0 + 2 = 11 pixels and the accent glow 3 * 13 + 16
    // + 2 = 57.
    return 3 * boxRadiusFor (shadow.sigma * scale) + (int) std::lround (std::abs ((float) shadow.spread) * scale) + 2;
}

//==============================================================================
// The card's coverage and its two shadow masks for one panel size, in physical pixels. A mask
// made for a large enough card can stand in for any larger one: every column between the left
// and right corners' reach is the same (and every row between the top and bottom ones), so the
// middle column (row) is repeated.
struct Masks
{
    // The Masks are looked up by scale, width and height together.
    float scale = 1.0f;
    int width = 0, height = 0; // logical panel size
    int physicalWidth = 0, physicalHeight = 0;
    juce::Image coverage, base, accent; // single channel, physicalWidth x physicalHeight
    // True when made at template size, so that the middle column and row may be repeated for a
    // larger panel.
    bool stretchable = false;
    // The column and row that MaskReader repeats; half the physical size.
    int splitX = 0, splitY = 0;
};

// The card is drawn white, moved down by offsetY, then grown or shrunk and blurred, which gives a
// mask that is the shadow's alpha.
juce::Image shadowMask (const juce::Path& card, int pw, int ph, float scale, const ShadowShape& shadow)
{
    // Worked on with room round the panel, so that the blur is not cut at its edges.
    const auto margin = reachOf (shadow, scale);
    // The margin is the shadow's full reach, so blurring near the panel edge still sees the card's
    // pixels beyond it.
    juce::Image work (juce::Image::SingleChannel, pw + 2 * margin, ph + 2 * margin, true);

    {
        juce::Graphics g (work);
        g.addTransform (juce::AffineTransform::scale (scale).translated ((float) margin, (float) margin + shadow.offsetY * scale));
        g.setColour (juce::Colours::white);
        g.fillPath (card);
    }

    // Spread is made physical and rounded; a negative spread shrinks the shape, which is what the
    // false flag asks for.
    CachedDropShadow::growOrShrink (work, (int) std::lround (std::abs ((float) shadow.spread) * scale), shadow.spread > 0);
    CachedDropShadow::blurSingleChannel (work, shadow.sigma * scale);
    // Copies out the panel-sized middle, dropping the margin.
    return work.getClippedImage ({margin, margin, pw, ph}).createCopy();
}

std::shared_ptr<Masks> makeMasks (int w, int h, float scale, bool stretchable)
{
    auto m = std::make_shared<Masks>();
    m->scale = scale;
    m->width = w;
    m->height = h;
    // Rounded and kept at least 1 so the images are never empty; the same rounding as Builder's,
    // so unstretched masks match the panel exactly.
    m->physicalWidth = juce::jmax (1, juce::roundToInt ((float) w * scale));
    m->physicalHeight = juce::jmax (1, juce::roundToInt ((float) h * scale));
    m->stretchable = stretchable;
    m->splitX = m->physicalWidth / 2;
    m->splitY = m->physicalHeight / 2;

    const auto card = cardPath ((float) w, (float) h);
    m->coverage = juce::Image (juce::Image::SingleChannel, m->physicalWidth, m->physicalHeight, true);

    // With an empty card the coverage stays all zero, since the image was created cleared.
    if (! card.isEmpty())
    {
        juce::Graphics g (m->coverage);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (juce::Colours::white);
        g.fillPath (card);
    }

    m->base = shadowMask (card, m->physicalWidth, m->physicalHeight, scale, baseShadow);
    m->accent = shadowMask (card, m->physicalWidth, m->physicalHeight, scale, accentShadow);
    // One count per mask set, though each set holds two blurred masks.
    ++blurCount;
    return m;
}

// The panel size of the template for a scale: the card's corners plus the widest shadow's reach
// on both sides of the middle column and row, with a little to spare.
juce::Point<int> templateSizeFor (float scale)
{
    // At scale 1 the accent reach of 57 wins, so side = 36 + 114 + 8 = 158 and the template is 170
    // x 216.
    const auto reach = (int) std::ceil ((float) juce::jmax (reachOf (baseShadow, scale), reachOf (accentShadow, scale)) / scale);
    const auto side = 2 * (int) cornerSize + 2 * reach + 8;
    return {side + 2 * (int) cardMargin, side + (int) accentShadow.offsetY * 2 + (int) (cardMargin + cardBottomMargin)};
}

// Both caches keep the most recently used entry first; shared pointers keep an evicted entry alive
// while a Builder or caller still holds it.
std::vector<std::shared_ptr<Masks>> masksCache;
std::vector<std::shared_ptr<const Art>> artCache;
constexpr size_t maxMasks = 12, maxArts = 48;

// Linear search; a hit is moved to the front, so the back holds the least recently used entry.
// Returns an empty pointer on a miss.
template <typename T, typename Match>
std::shared_ptr<T> findAndRefresh (std::vector<std::shared_ptr<T>>& cache, Match&& match)
{
    for (size_t i = 0; i < cache.size(); ++i)
    {
        if (match (*cache[i]))
        {
            auto found = cache[i];
            cache.erase (cache.begin() + (long) i);
            cache.insert (cache.begin(), found);
            return found;
        }
    }

    return {};
}

// Puts the new entry first and drops the oldest ones past the limit.
template <typename T>
void remember (std::vector<std::shared_ptr<T>>& cache, std::shared_ptr<T> item, size_t limit)
{
    cache.insert (cache.begin(), std::move (item));

    if (cache.size() > limit)
        cache.resize (limit);
}

// Treats values within 0.001 of an integer as whole, to absorb float error in the size times the
// scale.
bool isWhole (float v) noexcept
{
    return std::abs (v - std::round (v)) < 1.0e-3f;
}

std::shared_ptr<const Masks> masksFor (int w, int h, float scale)
{
    const auto t = templateSizeFor (scale);
    // A panel reuses the template's masks only when it is at least the template size and its extra
    // size is a whole number of physical pixels: at scale 1.5 a width of 172 adds 3 px and
    // stretches, 171 adds 1.5 and gets masks of its own.
    const auto stretch = w >= t.x && h >= t.y && isWhole ((float) (w - t.x) * scale) && isWhole ((float) (h - t.y) * scale);
    const auto mw = stretch ? t.x : w;
    const auto mh = stretch ? t.y : h;

    if (auto found = findAndRefresh (masksCache, [&] (const Masks& m)
                                     { return m.scale == scale && m.width == mw && m.height == mh; }))
        return found;

    auto made = makeMasks (mw, mh, scale, stretch);
    remember (masksCache, made, maxMasks);
    return made;
}

//==============================================================================
// Reads the masks at a physical position of a panel of pw x ph.
struct MaskReader
{
    // shiftX and shiftY are how many physical pixels the panel is larger than the masks; both are
    // zero when the masks were made for this very size.
    MaskReader (const Masks& m, int pw, int ph)
        : masks (m),
          coverage (m.coverage, juce::Image::BitmapData::readOnly),
          base (m.base, juce::Image::BitmapData::readOnly),
          accent (m.accent, juce::Image::BitmapData::readOnly),
          shiftX (pw - m.physicalWidth),
          shiftY (ph - m.physicalHeight)
    {
    }

    // With split 127 and shift 3, columns 127 to 129 all read column 127 and column 131 reads 128:
    // the left part reads straight, the widened gap repeats the split column and the right part
    // reads shifted back.
    int mapX (int x) const noexcept
    {
        if (shiftX == 0 || x < masks.splitX)
            return x;
        return x >= masks.splitX + shiftX ? x - shiftX : masks.splitX;
    }

    int mapY (int y) const noexcept
    {
        if (shiftY == 0 || y < masks.splitY)
            return y;
        return y >= masks.splitY + shiftY ? y - shiftY : masks.splitY;
    }

    const Masks& masks;
    const juce::Image::BitmapData coverage, base, accent;
    const int shiftX, shiftY;
};

struct Hole
{
    // Kept within the panel's physical bounds, so a cutout lying outside the panel leaves it
    // empty.
    juce::Rectangle<int> rect; // physical; for a round hole its bounding box
    bool round = false;
    float cx = 0, cy = 0, radiusSquared = 0;

    // For a round hole a pixel counts when its centre is strictly inside the circle.
    bool contains (int x, int y) const noexcept
    {
        if (! rect.contains (x, y))
            return false;

        if (! round)
            return true;

        const auto dx = (float) x + 0.5f - cx, dy = (float) y + 0.5f - cy;
        return dx * dx + dy * dy < radiusSquared;
    }

    // The pixels of row y in the hole: [x0, x1), empty when none.
    std::pair<int, int> spanOfRow (int y) const noexcept
    {
        if (y < rect.getY() || y >= rect.getBottom())
            return {0, 0};

        if (! round)
            return {rect.getX(), rect.getRight()};

        int x0 = rect.getX(), x1 = rect.getRight();
        while (x0 < x1 && ! contains (x0, y))
            ++x0;
        while (x1 > x0 && ! contains (x1 - 1, y))
            --x1;
        return {x0, x1};
    }
};

// Without a cutout the rect stays empty; callers check that before calling contains.
Hole holeFor (const Key& key, int pw, int ph)
{
    Hole hole;

    if (key.cutout.getWidth() <= 0 || key.cutout.getHeight() <= 0)
        return hole;

    const auto area = key.cutout.toFloat() * key.scale;
    hole.round = key.roundCutout;

    if (hole.round)
    {
        // A round hole is a circle as wide as the cutout's shorter side, centred on the cutout.
        const auto radius = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
        hole.cx = area.getCentreX();
        hole.cy = area.getCentreY();
        hole.radiusSquared = radius * radius;
        hole.rect = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (area.getCentre()).getSmallestIntegerContainer();
    }
    else
    {
        hole.rect = area.toNearestInt();
    }

    hole.rect = hole.rect.getIntersection ({pw, ph});
    return hole;
}

// What every pixel of a row shares: the surface colour under the card and the wash's alpha.
struct RowLook
{
    juce::PixelARGB surface;
    juce::uint32 washAlpha = 0;
};

//==============================================================================
class Builder
{
public:
    // Sizes are rounded exactly as in makeMasks so that pixel grids line up with the masks; accent
    // and surface count only when the card is not empty.
    explicit Builder (const Key& k)
        : key (k),
          pw (juce::jmax (1, juce::roundToInt ((float) k.width * k.scale))),
          ph (juce::jmax (1, juce::roundToInt ((float) k.height * k.scale))),
          card (cardFor ((float) k.width, (float) k.height)),
          accent (juce::Colour (k.accent)),
          hasAccent (accent.getAlpha() != 0 && ! card.isEmpty()),
          hasSurface (k.surface != 0 && ! card.isEmpty()),
          hole (holeFor (k, pw, ph))
    {
    }

    std::shared_ptr<const Art> build()
    {
        auto art = std::make_shared<Art>();
        art->key = key;
        art->physicalWidth = pw;
        art->physicalHeight = ph;
        ++artBuildCount;

        // An empty card gives an Art with no pieces and no bands, and needs no masks.
        if (card.isEmpty())
            return art;

        masks = masksFor (key.width, key.height, key.scale);
        makeRows();

        // The parts (physical): the bands above and below the card, its corners and its sides
        // are see-through; the rest is the opaque inside. Without a surface, or on a card too
        // small for that, it is all one see-through piece.
        const auto s = key.scale;
        const auto left = (int) std::floor (card.getX() * s) + 1;
        const auto right = (int) std::ceil (card.getRight() * s) - 1;
        const auto corner = (int) std::ceil (cornerSize * s) + 1;
        // The top band reaches at least 11 logical pixels so that it holds the accent line drawn
        // at y 8, 3 high.
        const auto topEnd = juce::jmax ((int) std::ceil (11.0f * s), (int) std::floor (card.getY() * s) + 1);
        const auto cornersTopEnd = (int) std::ceil ((card.getY() + cornerSize) * s) + 1;
        const auto bottomStart = (int) std::floor (card.getBottom() * s) - 1;
        const auto cornersBottomStart = (int) std::floor ((card.getBottom() - cornerSize) * s) - 1;
        // Splitting needs a surface, since only then is the inside opaque, and needs the
        // boundaries in order so the parts neither overlap nor leave gaps.
        const auto split = hasSurface && left + corner < right - corner && topEnd <= cornersTopEnd
                           && cornersTopEnd < cornersBottomStart && cornersBottomStart <= bottomStart && bottomStart <= ph;

        if (! split)
        {
            addPiece (*art, {0, 0, pw, ph});
            // Drawn before trim, while the first piece still starts at the panel's top-left
            // corner.
            drawTopLine (*art);
            trim (*art);
            return art;
        }

        addPiece (*art, {0, 0, pw, topEnd});
        drawTopLine (*art);

        // The top corner rows, the middle rows and the bottom corner rows: in corner rows the side
        // pieces are widened by the corner size so the rounded corners' see-through pixels stay
        // out of the opaque inside.
        for (auto [y0, y1, inset] : {std::tuple<int, int, int>{topEnd, cornersTopEnd, corner},
                                     {cornersTopEnd, cornersBottomStart, 0},
                                     {cornersBottomStart, bottomStart, corner}})
        {
            addPiece (*art, {0, y0, left + inset, y1 - y0});
            addPiece (*art, {right - inset, y0, pw - (right - inset), y1 - y0});
            addInside (*art, y0, y1, left + inset, right - inset);
        }

        addPiece (*art, {0, bottomStart, pw, ph - bottomStart});
        trim (*art);
        return art;
    }

private:
    // One surface colour and one wash alpha per physical row, shared by every pixel of that row.
    void makeRows()
    {
        rows.resize ((size_t) ph);
        const auto s = key.scale;
        juce::Colour light, dark;

        if (hasSurface)
        {
            light = TamboLookAndFeel::surfaceColourFor (juce::Colour (key.surface), 0.0f);
            dark = TamboLookAndFeel::surfaceColourFor (juce::Colour (key.surface), 1.0f);
        }

        const auto washTop = (float) accent.getAlpha();
        // The wash fades from the accent's alpha at the card top to 35% of it at the bottom: alpha
        // 200 gives 70 at the bottom and 135 halfway down.
        const auto washBottom = (float) juce::jmin (255, (int) std::lround (accent.getAlpha() * 0.35));

        for (int y = 0; y < ph; ++y)
        {
            auto& row = rows[(size_t) y];

            if (hasSurface)
            {
                // As the framework's vertical gradient: by the row's top edge.
                const auto t = juce::jlimit (0.0f, 1.0f, ((float) y / s - card.getY()) / card.getHeight());
                row.surface = light.interpolatedWith (dark, t).getPixelARGB();
            }

            if (hasAccent)
            {
                const auto t = juce::jlimit (0.0f, 1.0f, (((float) y + 0.5f) / s - card.getY()) / card.getHeight());
                row.washAlpha = (juce::uint32) std::lround (washTop + (washBottom - washTop) * t);
            }
        }
    }

    // The card in the order it is drawn: base shadow, accent shadow, surface, accent wash.
    void addPiece (Art& art, juce::Rectangle<int> area)
    {
        area = area.getIntersection ({pw, ph});

        if (area.isEmpty())
            return;

        // Not cleared on creation, since the loop writes every pixel.
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
        juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
        const MaskReader read (*masks, pw, ph);
        const juce::uint32 red = accent.getRed(), green = accent.getGreen(), blue = accent.getBlue();

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            const auto my = read.mapY (y);
            const auto* coverageLine = read.coverage.getLinePointer (my);
            const auto* baseLine = read.base.getLinePointer (my);
            const auto* accentLine = read.accent.getLinePointer (my);
            const auto& row = rows[(size_t) y];
            auto* o = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y - area.getY()));

            for (int x = area.getX(); x < area.getRight(); ++x, ++o)
            {
                if (! hole.rect.isEmpty() && hole.contains (x, y))
                {
                    o->setARGB (0, 0, 0, 0);
                    continue;
                }

                const auto mx = read.mapX (x);
                // The base shadow is black, so it gives only alpha and the colour stays zero.
                juce::uint32 a = mul255 (baseLine[mx * read.base.pixelStride], baseShadow.alpha), r = 0, g = 0, b = 0;

                if (hasAccent)
                {
                    // The glow is laid over the base shadow, source-over in premultiplied form.
                    const auto sa = mul255 (accentLine[mx * read.accent.pixelStride], accentShadow.alpha);
                    const auto keep = 255u - sa;
                    r = mul255 (red, sa) + mul255 (r, keep);
                    g = mul255 (green, sa) + mul255 (g, keep);
                    b = mul255 (blue, sa) + mul255 (b, keep);
                    a = sa + mul255 (a, keep);
                }

                const auto cover = (juce::uint32) coverageLine[mx * read.coverage.pixelStride];

                // The surface covers what lies under it in proportion to the coverage, which
                // smooths the card's antialiased edge.
                if (hasSurface && cover > 0)
                {
                    const auto keep = 255u - cover;
                    r = mul255 (row.surface.getRed(), cover) + mul255 (r, keep);
                    g = mul255 (row.surface.getGreen(), cover) + mul255 (g, keep);
                    b = mul255 (row.surface.getBlue(), cover) + mul255 (b, keep);
                    a = cover + mul255 (a, keep);
                }

                if (hasAccent && cover > 0)
                {
                    // Scaling the wash by coverage keeps it on the card only.
                    const auto wa = mul255 (row.washAlpha, cover);
                    const auto keep = 255u - wa;
                    r = mul255 (red, wa) + mul255 (r, keep);
                    g = mul255 (green, wa) + mul255 (g, keep);
                    b = mul255 (blue, wa) + mul255 (b, keep);
                    a = wa + mul255 (a, keep);
                }

                // Clamping colour to alpha keeps the pixel a valid premultiplied value.
                o->setARGB ((juce::uint8) juce::jmin (255u, a), (juce::uint8) juce::jmin (a, r),
                            (juce::uint8) juce::jmin (a, g), (juce::uint8) juce::jmin (a, b));
            }
        }

        // Positions are in the panel's physical pixels.
        art.pieces.push_back ({image, area.getPosition()});
    }

    // Drops the fully transparent rows and columns round each piece: they cost a blend each.
    static void trim (Art& art)
    {
        for (auto& piece : art.pieces)
        {
            const juce::Image::BitmapData data (piece.image, juce::Image::BitmapData::readOnly);
            int x0 = data.width, x1 = 0, y0 = data.height, y1 = 0;

            for (int y = 0; y < data.height; ++y)
            {
                const auto* line = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));

                for (int x = 0; x < data.width; ++x)
                {
                    if (line[x].getAlpha() != 0)
                    {
                        x0 = juce::jmin (x0, x);
                        x1 = juce::jmax (x1, x + 1);
                        y0 = juce::jmin (y0, y);
                        y1 = juce::jmax (y1, y + 1);
                    }
                }
            }

            if (x1 <= x0 || y1 <= y0)
            {
                piece.image = {};
                continue;
            }

            if (x0 > 0 || y0 > 0 || x1 < data.width || y1 < data.height)
            {
                piece.image = piece.image.getClippedImage ({x0, y0, x1 - x0, y1 - y0}).createCopy();
                piece.position += juce::Point<int> (x0, y0);
            }
        }

        art.pieces.erase (std::remove_if (art.pieces.begin(), art.pieces.end(), [] (const Art::Piece& p)
                                          { return ! p.image.isValid(); }),
                          art.pieces.end());
    }

    // The accent's top line, 28 px in from both sides at y 8, 3 high, fading out at both ends;
    // it lies in the first piece, which starts at the panel's top-left corner.
    void drawTopLine (Art& art)
    {
        const auto lineWidth = juce::jmax (card.getWidth() - 44.0f, 0.0f);

        if (! hasAccent || lineWidth <= 0.0f || art.pieces.empty())
            return;

        auto& piece = art.pieces.front();

        {
            juce::Graphics g (piece.image);
            g.addTransform (juce::AffineTransform::scale (key.scale));
            juce::ColourGradient line (juce::Colours::transparentBlack, 28.0f, 8.0f, juce::Colours::transparentBlack,
                                       28.0f + lineWidth, 8.0f, false);
            // Fully transparent at both ends and the accent at 0x99 alpha in the middle.
            line.addColour (0.5, accent.withAlpha ((juce::uint8) 0x99));
            g.setGradientFill (line);
            g.fillRect (juce::Rectangle<float> (28.0f, 8.0f, lineWidth, 3.0f));
        }

        // The line was painted over pixels the hole had already cleared, so they are cleared
        // again; as the piece starts at 0, 0, its pixel coordinates are the panel's.
        if (hole.rect.isEmpty())
            return;

        juce::Image::BitmapData data (piece.image, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                if (hole.contains (x, y))
                    reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))->setARGB (0, 0, 0, 0);
    }

    // Rows y0..y1 between x0 and x1: opaque, one colour per row, bands of equal rows.
    void addInside (Art& art, int y0, int y1, int x0, int x1)
    {
        const juce::uint32 red = accent.getRed(), green = accent.getGreen(), blue = accent.getBlue();

        auto colourOf = [&] (int y)
        {
            const auto& row = rows[(size_t) y];
            const auto wa = hasAccent ? row.washAlpha : 0u;
            const auto keep = 255u - wa;
            return juce::Colour ((juce::uint8) (mul255 (red, wa) + mul255 (row.surface.getRed(), keep)),
                                 (juce::uint8) (mul255 (green, wa) + mul255 (row.surface.getGreen(), keep)),
                                 (juce::uint8) (mul255 (blue, wa) + mul255 (row.surface.getBlue(), keep)),
                                 (juce::uint8) 255);
        };

        for (int y = y0; y < y1;)
        {
            const auto colour = colourOf (y);
            auto end = y + 1;

            while (end < y1 && colourOf (end) == colour)
                ++end;

            Art::Band band;
            band.colour = colour;
            int plainFrom = y;

            auto flushPlain = [&] (int to)
            {
                if (to > plainFrom)
                    band.rects.emplace_back (x0, plainFrom, x1 - x0, to - plainFrom);
            };

            for (int r = y; r < end; ++r)
            {
                const auto [h0, h1] = hole.spanOfRow (r);

                // Skips rows that the hole does not reach or whose hole span lies outside x0..x1.
                if (h1 <= h0 || h1 <= x0 || h0 >= x1)
                    continue;

                flushPlain (r);
                plainFrom = r + 1;

                if (h0 > x0)
                    band.rects.emplace_back (x0, r, h0 - x0, 1);
                if (h1 < x1)
                    band.rects.emplace_back (h1, r, x1 - h1, 1);
            }

            flushPlain (end);

            // The bounds let paintPhysical skip a whole band outside the clip.
            for (const auto& rect : band.rects)
                band.bounds = band.bounds.isEmpty() ? rect : band.bounds.getUnion (rect);

            if (! band.rects.empty())
                art.bands.push_back (std::move (band));

            y = end;
        }
    }

    const Key key;
    const int pw, ph;
    const juce::Rectangle<float> card;
    const juce::Colour accent;
    const bool hasAccent, hasSurface;
    const Hole hole;
    std::shared_ptr<const Masks> masks;
    std::vector<RowLook> rows;
};
} // namespace

// The scale is compared exactly, so scales that differ only by float error get separate Arts.
bool Key::operator== (const Key& other) const noexcept
{
    return width == other.width && height == other.height && scale == other.scale && accent == other.accent
           && surface == other.surface && cutout == other.cutout && roundCutout == other.roundCutout;
}

// Returns the cached Art for an equal Key or builds and caches a new one.
std::shared_ptr<const Art> artFor (const Key& key)
{
    if (auto found = findAndRefresh (artCache, [&] (const Art& a)
                                     { return a.key == key; }))
        return found;

    auto made = Builder (key).build();
    remember (artCache, made, maxArts);
    return made;
}

// Expects g to be in physical pixels; pieces, bands and rects outside the clip are skipped.
void paintPhysical (juce::Graphics& g, const Art& art)
{
    const auto clip = g.getClipBounds();
    DirectPixels direct (g);

    for (const auto& piece : art.pieces)
        if (clip.intersects (piece.image.getBounds() + piece.position))
            direct.drawImageAt (piece.image, piece.position.x, piece.position.y);

    for (const auto& band : art.bands)
        if (clip.intersects (band.bounds))
            for (const auto& rect : band.rects)
                if (clip.intersects (rect))
                    direct.fillRect (rect, band.colour);
}

void paint (juce::Graphics& g, const Art& art)
{
    juce::Graphics::ScopedSaveState save (g);
    // Dividing by the key's scale puts the Art's physical-pixel positions into g's coordinates.
    g.addTransform (juce::AffineTransform::scale (1.0f / art.key.scale));
    paintPhysical (g, art);
}

int getBlurCount() noexcept
{
    return blurCount;
}

int getArtBuildCount() noexcept
{
    return artBuildCount;
}

// Empties both caches; Arts and masks still held elsewhere stay valid through their shared
// pointers.
void clearCache()
{
    masksCache.clear();
    artCache.clear();
}
} // namespace cardArt
