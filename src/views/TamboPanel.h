#pragma once

#include "base/TamboJuce.h"
#include "look/TamboLookAndFeel.h"
#include "views/CardArt.h"

// Base of every card view: a soft, shadowed, rounded card with an optional coloured glow.
// Subclasses draw their content over it and may leave a rectangle of it transparent, or the
// circle inscribed in that rectangle (a window onto whatever is drawn behind the view).
//
// The card is drawn from art shared by every card of the same size, scale, accent and cut-out
// (see CardArt.h): a paint is a few small image draws and plain fills, a new accent re-tints
// without blurring, and a new size blurs nothing either once the display's scale has been seen.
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

    // Lets the next paint look the card up again. The look-up notices every change of size,
    // scale, accent and cut-out by itself; this only drops the panel's hold on the art.
    void invalidateBackdrop();

    // The card as the last paint drew it, at that paint's physical scale (for tests and
    // snapshots); a null image before the first paint or while the panel has no size.
    juce::Image getBackdrop() const;
    float getBackdropScale() const noexcept { return art != nullptr ? art->key.scale : 1.0f; }
    // The art the last paint used: the same object for every panel that looks the same.
    const cardArt::Art* getArt() const noexcept { return art.get(); }

    // How many template cards have been blurred, program-wide; a new accent colour or a new
    // size of a large card must not add to it.
    static int getShadowBlurCount() noexcept { return cardArt::getBlurCount(); }

protected:
    virtual void paintContent (juce::Graphics&) {}
    virtual juce::Rectangle<int> getBackdropCutout() const { return {}; }
    // True: the cut-out is the circle inscribed in getBackdropCutout (its edge is left rough,
    // for the subclass to draw a rim over).
    virtual bool isBackdropCutoutRound() const { return false; }
    virtual juce::Colour getAccentColour() const { return juce::Colours::transparentBlack; }

private:
    std::shared_ptr<const cardArt::Art> art;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamboPanel)
};
