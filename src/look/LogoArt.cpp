/*
 * Draws the app's logo mark, a ring with a gap at the top, an inward spiral and five dots on the
 * ring, with a soft glow, a diagonal teal-to-violet gradient and a pale core. renderSquare puts
 * the mark alone in a square transparent image; renderWide puts it at the left of a wide image,
 * followed by the name drawn as a glowing, gradient-filled path.
 */
#include "look/LogoArt.h"

#include "look/CachedDropShadow.h"

namespace
{
const juce::Colour teal (0xff2fd3b8u);
const juce::Colour violet (0xff9b7bffu);
const juce::Colour paleText (0xfff2f6f8u);

juce::Path makeMarkPath (juce::Rectangle<float> area, float& strokeWidth)
{
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    const auto centre = area.getCentre();
    // All sizes scale with the area's shorter side: a side of 100 gives a ring radius of 36 and a
    // stroke 6 wide.
    const auto r = side * 0.36f;
    strokeWidth = side * 0.06f;

    juce::Path p;
    // Angles run clockwise from twelve o'clock, so leaving 0.35 rad at each end opens a 0.7 rad
    // gap at the top.
    p.addCentredArc (centre.x, centre.y, r, r, 0.0f, 0.35f, juce::MathConstants<float>::twoPi - 0.35f, true);

    // The whirl: a spiral from the rim inwards.
    const int steps = 80;
    for (int i = 0; i <= steps; ++i)
    {
        const auto f = (float) i / (float) steps;
        // Over 81 points the spiral turns 1.6 times while its radius shrinks from 0.72 to 0.10 of
        // the ring radius, using the same angle convention as the ring.
        const auto angle = juce::MathConstants<float>::twoPi * 1.6f * f - 1.2f;
        const auto radius = r * (0.72f - 0.62f * f);
        const juce::Point<float> pt (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
        if (i == 0)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
    }
    return p;
}

juce::Path makeJingles (juce::Rectangle<float> area)
{
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    const auto centre = area.getCentre();
    const auto r = side * 0.36f;
    const auto jr = side * 0.052f;

    juce::Path p;
    for (int i = 0; i < 5; ++i)
    {
        // The five dots are 2π/5 apart, starting 0.9 rad round, centred on the ring: for a side of
        // 100 each has a diameter of 10.4.
        const auto angle = 0.9f + (float) i * juce::MathConstants<float>::twoPi / 5.0f;
        p.addEllipse (centre.x + r * std::sin (angle) - jr, centre.y - r * std::cos (angle) - jr, 2.0f * jr, 2.0f * jr);
    }
    return p;
}

void drawGlow (juce::Graphics& g, const juce::Path& shape, juce::Colour colour, float radius)
{
    // The shadow object is local, so nothing it holds outlives the call and each logo render draws
    // its glow anew.
    CachedDropShadow glow (colour, juce::roundToInt (radius), {}, juce::roundToInt (radius * 0.15f));
    glow.render (g, shape);
}
} // namespace

void tamboLogoArt::drawMark (juce::Graphics& g, juce::Rectangle<float> area)
{
    float strokeWidth = 0.0f;
    const auto path = makeMarkPath (area, strokeWidth);
    juce::Path stroked;
    // The outline is turned into a filled shape so the dots can be added and one gradient covers
    // both in one fill, drawn after the glow so it sits on top.
    juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (stroked, path);
    stroked.addPath (makeJingles (area));

    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    drawGlow (g, stroked, teal.withAlpha (0.55f), side * 0.09f);

    g.setGradientFill (juce::ColourGradient (teal, area.getTopLeft(), violet, area.getBottomRight(), false));
    g.fillPath (stroked);

    // A small hot core where the whirl ends.
    const auto centre = area.getCentre();
    // A radial gradient from pale to transparent over 0.1 of the side, matching the core's radius,
    // so its edge fades out.
    g.setGradientFill (juce::ColourGradient (paleText, centre, teal.withAlpha (0.0f), centre.translated (side * 0.1f, 0.0f), true));
    g.fillEllipse (juce::Rectangle<float> (side * 0.2f, side * 0.2f).withCentre (centre));
}

juce::Image tamboLogoArt::renderSquare (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    // A 4% margin on each side (2.56 px at 64) keeps the rounded stroke ends inside the image.
    drawMark (g, image.getBounds().toFloat().reduced ((float) size * 0.04f));
    return image;
}

juce::Image tamboLogoArt::renderWide (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    const auto h = (float) height;
    drawMark (g, { 0.0f, 0.0f, h, h });

    juce::Font font ("DejaVu Sans", h * 0.6f, juce::Font::bold);
    font.setExtraKerningFactor (0.03f);
    const juce::String name ("Tambourwhirl");
    // The name starts at 1.08 h, just past the mark's h × h square, and its baseline is lowered by
    // part of the ascent to centre the letters vertically.
    const auto textX = h * 1.08f;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, name, textX, h * 0.5f + font.getAscent() * 0.36f);
    juce::Path text;
    // The text is turned into a path so it can take the same glow and gradient fill as the mark.
    glyphs.createPath (text);

    drawGlow (g, text, teal.withAlpha (0.35f), h * 0.12f);

    const auto textBounds = text.getBounds();
    g.setGradientFill (juce::ColourGradient (paleText, textBounds.getTopLeft(), juce::Colour (0xffa6f0e2u),
                                             textBounds.getBottomRight(), false));
    g.fillPath (text);
    return image;
}
