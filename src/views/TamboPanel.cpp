/*
 * Paints the card from shared art looked up by a key of size, physical scale, accent, cut-out and
 * surface colour, then lets the subclass paint its content over it. The panel keeps the last art,
 * so a paint with an unchanged key reuses it without a look-up.
 */
#include "views/TamboPanel.h"

TamboPanel::TamboPanel() = default;

juce::Rectangle<int> TamboPanel::getCardBounds (int width, int height)
{
    return {6, 6, juce::jmax (width - 12, 0), juce::jmax (height - 34, 0)};
}

void TamboPanel::invalidateBackdrop()
{
    art.reset();
}

void TamboPanel::paint (juce::Graphics& g)
{
    // A panel with no size holds no art and paints only its content.
    if (getWidth() < 1 || getHeight() < 1)
    {
        art.reset();
        paintContent (g);
        return;
    }

    cardArt::Key key;
    key.width = getWidth();
    key.height = getHeight();
    // The scale is kept at or above 0.01, so the key never carries a zero scale.
    key.scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    key.accent = getAccentColour().getARGB();
    key.cutout = getBackdropCutout();
    key.roundCutout = isBackdropCutoutRound();

    if (auto* lf = dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel()))
        key.surface = lf->findColour (TamboLookAndFeel::panelBackgroundColourId).getARGB();

    // The art is looked up again only when some part of the key differs from the one held.
    if (art == nullptr || ! (art->key == key))
        art = cardArt::artFor (key);

    if (! g.getClipBounds().isEmpty())
        cardArt::paint (g, *art);

    paintContent (g);
}

juce::Image TamboPanel::getBackdrop() const
{
    if (art == nullptr)
        return {};

    // The image is at the physical size the art was made for, not the component's logical size.
    juce::Image image (juce::Image::ARGB, art->physicalWidth, art->physicalHeight, true);
    juce::Graphics g (image);
    cardArt::paintPhysical (g, *art);
    return image;
}
