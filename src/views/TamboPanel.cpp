#include "views/TamboPanel.h"

TamboPanel::TamboPanel() = default;

juce::Rectangle<int> TamboPanel::getCardBounds (int width, int height)
{
    return { 6, 6, juce::jmax (width - 12, 0), juce::jmax (height - 34, 0) };
}

void TamboPanel::invalidateBackdrop()
{
    backdrop = {};
}

void TamboPanel::paint (juce::Graphics& g)
{
    renderBackdrop();

    if (backdrop.isValid() && ! g.getClipBounds().isEmpty())
        g.drawImageTransformed (backdrop, juce::AffineTransform());

    paintContent (g);
}

void TamboPanel::renderBackdrop()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (w < 1 || h < 1)
    {
        backdrop = {};
        return;
    }

    if (backdrop.isValid() && backdrop.getWidth() == w && backdrop.getHeight() == h)
        return;

    backdrop = juce::Image (juce::Image::ARGB, w, h, true, juce::NativeImageType());
    juce::Graphics g (backdrop);

    const auto cutout = getBackdropCutout();

    if (cutout.getWidth() > 0 && cutout.getHeight() > 0)
    {
        juce::Path clip;
        clip.addRectangle (0.0f, 0.0f, (float) w, (float) h);
        clip.addRectangle (cutout.toFloat());
        clip.setUsingNonZeroWinding (false);
        g.reduceClipRegion (clip);
    }

    const auto card = getCardBounds().toFloat();
    juce::Path cardPath;
    cardPath.addRoundedRectangle (card, 18.0f);

    panelDropShadow().drawForPath (g, cardPath);

    const auto accent = getAccentColour();
    const auto hasAccent = accent.getAlpha() != 0;

    if (hasAccent)
    {
        accentShadow.setColour (accent.withAlpha ((juce::uint8) 0x38));
        accentShadow.render (g, cardPath);
    }

    if (auto* lf = dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel()))
        lf->fillSurface (g, card);

    if (hasAccent && ! card.isEmpty())
    {
        const auto fadedAlpha = (juce::uint8) juce::jmin (255, (int) std::lround (accent.getAlpha() * 0.35));
        g.setGradientFill (juce::ColourGradient (accent, 6.0f, 6.0f,
                                                 accent.withAlpha (fadedAlpha), 6.0f, 6.0f + card.getHeight(),
                                                 false));
        g.fillPath (cardPath);

        const auto lineWidth = juce::jmax (card.getWidth() - 44.0f, 0.0f);

        if (lineWidth <= 0.0f)
            return;

        juce::ColourGradient line (juce::Colours::transparentBlack, 28.0f, 8.0f,
                                   juce::Colours::transparentBlack, 28.0f + lineWidth, 8.0f, false);
        line.addColour (0.5, accent.withAlpha ((juce::uint8) 0x99));
        g.setGradientFill (line);
        g.fillRect (juce::Rectangle<float> (28.0f, 8.0f, lineWidth, 3.0f));
    }
}
