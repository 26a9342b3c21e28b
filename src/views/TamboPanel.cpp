#include "views/TamboPanel.h"

#include <cmath>

namespace
{
inline juce::uint32 mul255 (juce::uint32 a, juce::uint32 b) noexcept
{
    const auto t = a * b + 128u;
    return (t + (t >> 8)) >> 8;
}

juce::Path cardPathFor (juce::Rectangle<float> card)
{
    juce::Path p;
    p.addRoundedRectangle (card, 18.0f);
    return p;
}
} // namespace

TamboPanel::TamboPanel() = default;

juce::Rectangle<int> TamboPanel::getCardBounds (int width, int height)
{
    return {6, 6, juce::jmax (width - 12, 0), juce::jmax (height - 34, 0)};
}

void TamboPanel::invalidateBackdrop()
{
    // Kept aside so that the next render can reuse its pixels when nobody else holds it.
    if (backdrop.isValid())
        spareBackdrop = backdrop;

    backdrop = {};
}

void TamboPanel::paint (juce::Graphics& g)
{
    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    renderBackdrop (scale);

    if (backdrop.isValid() && ! g.getClipBounds().isEmpty())
        g.drawImageTransformed (backdrop, juce::AffineTransform::scale (1.0f / backdropScale));

    paintContent (g);
}

void TamboPanel::renderBackdrop (float scale)
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (w < 1 || h < 1)
    {
        backdrop = spareBackdrop = neutralLayer = coverageLayer = {};
        layerScale = 0.0f;
        return;
    }

    const auto pw = juce::jmax (1, juce::roundToInt ((float) w * scale));
    const auto ph = juce::jmax (1, juce::roundToInt ((float) h * scale));

    if (backdrop.isValid() && backdrop.getWidth() == pw && backdrop.getHeight() == ph && backdropScale == scale)
        return;

    if (layerSize != juce::Point<int> (w, h) || layerScale != scale)
        renderLayers (pw, ph, scale);

    composeBackdrop (pw, ph, scale);
}

void TamboPanel::renderLayers (int pw, int ph, float scale)
{
    layerSize = {getWidth(), getHeight()};
    layerScale = scale;

    const auto card = getCardBounds().toFloat();
    const auto cardPath = cardPathFor (card);

    neutralLayer = juce::Image (juce::Image::ARGB, pw, ph, true);
    {
        juce::Graphics g (neutralLayer);
        g.addTransform (juce::AffineTransform::scale (scale));
        baseShadow.render (g, cardPath);

        auto* lf = dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel());
        surfaceFilled = lf != nullptr && ! card.isEmpty();

        if (lf != nullptr)
            lf->fillSurface (g, card);
    }

    coverageLayer = juce::Image (juce::Image::SingleChannel, pw, ph, true);
    {
        juce::Graphics g (coverageLayer);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (juce::Colours::white);
        g.fillPath (cardPath);
    }

    accentShadow.prepare (cardPath, scale);

    // Where each row is wholly inside the card (and the surface hides what lies under it).
    interiorSpans.assign ((size_t) ph, {0, 0});
    const juce::Image::BitmapData cover (coverageLayer, juce::Image::BitmapData::readOnly);

    for (int y = 0; surfaceFilled && y < ph; ++y)
    {
        const auto* line = cover.getLinePointer (y);
        int first = 0;

        while (first < pw && line[first * cover.pixelStride] != 255)
            ++first;

        auto last = first;

        while (last < pw && line[last * cover.pixelStride] == 255)
            ++last;

        interiorSpans[(size_t) y] = {first, last};
    }
}

// The card in the order it is drawn: base shadow, accent shadow, surface, accent wash, top line.
// The neutral layer already holds the base shadow under the surface; the accent shadow goes
// between them (it shows only where the surface lets it through and adds its alpha where the
// neutral card is not yet opaque), and the wash over the card's shape.
void TamboPanel::composeBackdrop (int pw, int ph, float scale)
{
    if (spareBackdrop.isValid() && spareBackdrop.getWidth() == pw && spareBackdrop.getHeight() == ph && spareBackdrop.getReferenceCount() == 1)
        backdrop = spareBackdrop;
    else
        backdrop = juce::Image (juce::Image::ARGB, pw, ph, false, juce::NativeImageType());

    spareBackdrop = {};
    backdropScale = scale;

    const auto card = getCardBounds().toFloat();
    const auto accent = getAccentColour();
    const auto hasAccent = accent.getAlpha() != 0 && ! card.isEmpty();
    const auto cutout = getBackdropCutout();
    const auto hole = cutout.getWidth() > 0 && cutout.getHeight() > 0
                          ? (cutout.toFloat() * scale).toNearestInt().getIntersection ({pw, ph})
                          : juce::Rectangle<int>();

    const juce::uint32 red = accent.getRed(), green = accent.getGreen(), blue = accent.getBlue();
    const juce::uint32 washTop = accent.getAlpha();
    const juce::uint32 washBottom = (juce::uint32) juce::jmin (255, (int) std::lround (accent.getAlpha() * 0.35));

    const juce::Image::BitmapData neutral (neutralLayer, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData coverage (coverageLayer, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (backdrop, juce::Image::BitmapData::writeOnly);

    const auto& shadowMask = accentShadow.getMask();
    const auto hasShadow = hasAccent && shadowMask.isValid();
    juce::Image::BitmapData shadow (hasShadow ? shadowMask : coverageLayer, juce::Image::BitmapData::readOnly);
    const auto shadowTopLeft = (accentShadow.getMaskTopLeft() * scale).roundToInt();
    constexpr juce::uint32 shadowAlpha = 0x38;

    for (int y = 0; y < ph; ++y)
    {
        const auto* n = reinterpret_cast<const juce::PixelARGB*> (neutral.getLinePointer (y));
        const auto* c = coverage.getLinePointer (y);
        auto* o = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y));
        const auto inHole = y >= hole.getY() && y < hole.getBottom();

        if (inHole)
            std::memset (o + hole.getX(), 0, (size_t) hole.getWidth() * sizeof (juce::PixelARGB));

        if (! hasAccent)
        {
            if (inHole)
            {
                std::memcpy (o, n, (size_t) hole.getX() * sizeof (juce::PixelARGB));
                std::memcpy (o + hole.getRight(), n + hole.getRight(), (size_t) (pw - hole.getRight()) * sizeof (juce::PixelARGB));
            }
            else
            {
                std::memcpy (o, n, (size_t) pw * sizeof (juce::PixelARGB));
            }

            continue;
        }

        // The wash runs from the accent's alpha at the card's top to 0.35 of it at its bottom.
        const auto t = juce::jlimit (0.0f, 1.0f, (((float) y + 0.5f) / scale - card.getY()) / card.getHeight());
        const auto washAlpha = (juce::uint32) std::lround ((float) washTop + ((float) washBottom - (float) washTop) * t);
        const auto fullWash = juce::PixelARGB ((juce::uint8) washAlpha, (juce::uint8) mul255 (red, washAlpha),
                                               (juce::uint8) mul255 (green, washAlpha), (juce::uint8) mul255 (blue, washAlpha))
                                  .getNativeARGB();
        const auto fullKeep = 255u - washAlpha;

        const auto sy = y - shadowTopLeft.y;
        const auto* s = hasShadow && sy >= 0 && sy < shadow.height ? shadow.getLinePointer (sy) : nullptr;

        // Inside the card the surface hides the accent shadow: only the wash is added, the same
        // amount over the whole row (two channels at a time).
        auto interior = [&] (int from, int to)
        {
            const auto* np = reinterpret_cast<const juce::uint32*> (n);
            auto* op = reinterpret_cast<juce::uint32*> (o);

            for (int x = from; x < to; ++x)
            {
                const auto p = np[x];
                auto rb = (p & 0x00ff00ffu) * fullKeep + 0x00800080u;
                auto ag = ((p >> 8) & 0x00ff00ffu) * fullKeep + 0x00800080u;
                rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
                ag = ((ag + ((ag >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
                op[x] = fullWash + (rb | (ag << 8));
            }
        };

        // Round the card and along its rim: the accent shadow where the surface lets it
        // through, and the wash by the card's coverage.
        auto rim = [&] (int from, int to)
        {
            for (int x = from; x < to; ++x)
            {
                const auto cover = (juce::uint32) c[x * coverage.pixelStride];
                const auto sx = x - shadowTopLeft.x;
                const auto inShadow = s != nullptr && sx >= 0 && sx < shadow.width;

                if (cover == 0u && ! inShadow)
                {
                    o[x] = n[x];
                    continue;
                }

                auto r = (juce::uint32) n[x].getRed(), gr = (juce::uint32) n[x].getGreen(),
                     b = (juce::uint32) n[x].getBlue(), a = (juce::uint32) n[x].getAlpha();

                if (inShadow)
                {
                    const auto sa = mul255 (s[sx * shadow.pixelStride], shadowAlpha);
                    const auto through = mul255 (sa, 255u - (surfaceFilled ? cover : 0u));
                    r += mul255 (red, through);
                    gr += mul255 (green, through);
                    b += mul255 (blue, through);
                    a += mul255 (sa, 255u - a);
                }

                const auto wa = mul255 (washAlpha, cover);
                const auto keep = 255u - wa;
                o[x].setARGB ((juce::uint8) juce::jmin (255u, wa + mul255 (a, keep)),
                              (juce::uint8) juce::jmin (255u, mul255 (red, wa) + mul255 (r, keep)),
                              (juce::uint8) juce::jmin (255u, mul255 (green, wa) + mul255 (gr, keep)),
                              (juce::uint8) juce::jmin (255u, mul255 (blue, wa) + mul255 (b, keep)));
            }
        };

        auto span = [&] (int from, int to)
        {
            const auto& inside = interiorSpans[(size_t) y];
            const auto i0 = juce::jlimit (from, to, inside.first);
            const auto i1 = juce::jlimit (i0, to, inside.second);
            rim (from, i0);
            interior (i0, i1);
            rim (i1, to);
        };

        if (inHole)
        {
            span (0, hole.getX());
            span (hole.getRight(), pw);
        }
        else
        {
            span (0, pw);
        }
    }

    const auto lineWidth = juce::jmax (card.getWidth() - 44.0f, 0.0f);

    if (hasAccent && lineWidth > 0.0f)
    {
        juce::Graphics g (backdrop);
        g.addTransform (juce::AffineTransform::scale (scale));

        if (! hole.isEmpty())
            g.excludeClipRegion (cutout);

        juce::ColourGradient line (juce::Colours::transparentBlack, 28.0f, 8.0f,
                                   juce::Colours::transparentBlack, 28.0f + lineWidth, 8.0f, false);
        line.addColour (0.5, accent.withAlpha ((juce::uint8) 0x99));
        g.setGradientFill (line);
        g.fillRect (juce::Rectangle<float> (28.0f, 8.0f, lineWidth, 3.0f));
    }
}
