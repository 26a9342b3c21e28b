#pragma once

#include "base/TamboJuce.h"
#include "look/CachedDropShadow.h"
#include "look/TamboLookAndFeel.h"

#include <vector>

// Base of every card view: a soft, shadowed, rounded card with an optional coloured glow,
// rendered once per size into a cached image and blitted on every paint. Subclasses draw
// their content over it and may leave a rectangle of it transparent (a window onto whatever
// is drawn behind the view).
//
// The cached card is kept at the display's physical scale, so a paint is a plain copy. It is
// put together from layers that depend only on the size (the neutral card: base shadow and
// surface; the card's coverage; the accent shadow's blurred mask): a new accent colour or
// cut-out re-tints and re-combines them in one pass over the pixels and blurs nothing.
// Message thread only.
class TamboPanel : public juce::Component
{
public:
    TamboPanel();

    void paint (juce::Graphics&) override;

    // The card rectangle: 6 px in from the left, top and right, 28 px more at the bottom for
    // the shadows, which fall downwards.
    static juce::Rectangle<int> getCardBounds (int width, int height);
    juce::Rectangle<int> getCardBounds() const { return getCardBounds (getWidth(), getHeight()); }

    // Drops the cached card so that the next paint renders it again. Call it when the accent
    // colour or the cut-out changes; a size change is noticed without it.
    void invalidateBackdrop();

    // The cached card, for tests and snapshots; null before the first paint. It has the
    // panel's size times getBackdropScale().
    const juce::Image& getBackdrop() const noexcept { return backdrop; }
    float getBackdropScale() const noexcept { return backdropScale; }

    // How many times the shadows have been blurred; a new accent colour must not add to it.
    int getShadowBlurCount() const noexcept { return baseShadow.getMaskBuildCount() + accentShadow.getMaskBuildCount(); }

protected:
    virtual void paintContent (juce::Graphics&) {}
    virtual juce::Rectangle<int> getBackdropCutout() const { return {}; }
    virtual juce::Colour getAccentColour() const { return juce::Colours::transparentBlack; }

    void renderBackdrop (float scale);

private:
    void renderLayers (int physicalWidth, int physicalHeight, float scale);
    void composeBackdrop (int physicalWidth, int physicalHeight, float scale);

    juce::Image backdrop, spareBackdrop;
    float backdropScale = 1.0f;

    // What the card is made of, for the size and scale they were made at.
    juce::Image neutralLayer;  // ARGB: the base shadow with the surface over it
    juce::Image coverageLayer; // single channel: the card's shape
    bool surfaceFilled = false;
    std::vector<std::pair<int, int>> interiorSpans; // per row: [first, last) fully inside the card
    juce::Point<int> layerSize;
    float layerScale = 0.0f;

    CachedDropShadow baseShadow{CachedDropShadow::matching (panelDropShadow())};
    CachedDropShadow accentShadow{juce::Colours::transparentBlack, 27, {0, 12}, -16};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamboPanel)
};
