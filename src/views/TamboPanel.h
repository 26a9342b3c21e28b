#pragma once

#include "app/TamboJuce.h"
#include "look/CachedDropShadow.h"
#include "look/TamboLookAndFeel.h"

// Base of every card view: a soft, shadowed, rounded card with an optional coloured glow,
// rendered once per size into a cached image and blitted on every paint. Subclasses draw
// their content over it and may leave a rectangle of it transparent (a window onto whatever
// is drawn behind the view). Message thread only.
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

    // The cached card, for tests and snapshots; null before the first paint.
    const juce::Image& getBackdrop() const noexcept { return backdrop; }

protected:
    virtual void paintContent (juce::Graphics&) {}
    virtual juce::Rectangle<int> getBackdropCutout() const { return {}; }
    virtual juce::Colour getAccentColour() const { return juce::Colours::transparentBlack; }

    void renderBackdrop();

private:
    juce::Image backdrop;
    CachedDropShadow accentShadow { juce::Colours::transparentBlack, 27, { 0, 12 }, -16 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamboPanel)
};
