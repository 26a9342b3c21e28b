#pragma once

#include "base/TamboJuce.h"
#include "look/PictureCache.h"
#include "look/RecentlyUsed.h"

#include <functional>
#include <memory>

// A text button that draws an SVG icon (recoloured at run time) alone or beside its text, with an
// optional flat "pill" style, drop-down chevron and count badge. Message thread only.
class IconButton : public juce::TextButton
{
public:
    // The one fill colour that icon documents are drawn in; it becomes iconColour.
    static constexpr juce::uint32 iconDocumentFill = 0xff1f1f1fu;

    IconButton();

    // Stores the (not owned) SVG document and colour, rebuilds the icon and repaints.
    void setIcon (const void* svgData, int svgSize, juce::Colour colour);
    void setFlatStyle();
    // Rebuilds the drawable from the stored SVG in iconColour; call after changing either directly.
    void refreshIcon();

    bool hasIcon() const noexcept { return icon != nullptr; }
    const juce::Drawable* getIcon() const noexcept { return icon; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Colour iconColour { 0xffd7d8e2u };
    float iconScale = 0.62f;
    bool flatStyle = false;
    // The flat style's pill: 0 for the whole button less 3 px, else a circle of this diameter in
    // the button's middle (a pill that hugs the icon, for buttons set close to other things).
    float pillDiameter = 0.0f;
    bool fitDrawnBounds = false;
    bool showChevron = false;
    int badgeCount = 0;

    // The badge text for a count: nothing at 0 or below, "9+" from 10 on.
    static juce::String badgeText (int count);

    // Where the button's face is: the flat style's pill, else the whole button; and the corner
    // size it is rounded with.
    juce::Rectangle<float> getPillBounds() const;
    float getPillCornerSize() const;

protected:
    // True when this button or its parent is disabled (the icon and text then draw dimmed).
    bool isDimmed() const;

    void drawIcon (juce::Graphics&, juce::Rectangle<float> area) const;
    void drawChevron (juce::Graphics&, juce::Rectangle<float> area) const;
    void drawBadge (juce::Graphics&) const;

private:
    // The icon in the documents and colours it was given lately, the current one first, each
    // with its picture as last drawn (an icon's path is costly to fill on every paint): a button
    // that goes back and forth between two looks (lit and dimmed, muted and not) parses and
    // draws each once, not on every change.
    struct Face
    {
        const void* svgData = nullptr;
        juce::uint32 colour = 0;
        std::unique_ptr<juce::Drawable> icon;
        PictureCache picture;
    };
    RecentlyUsed<Face> faces { 4 };
    Face* current = nullptr;
    juce::Drawable* icon = nullptr; // the current face's
    const void* svgData = nullptr;
    int svgSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};

// An icon button that fires onHold only after being held down for holdMs, drawing its progress
// meanwhile; it guards destructive actions. Its ordinary click still happens on release.
class HoldButton : public IconButton, private juce::Timer
{
public:
    HoldButton();
    ~HoldButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    float getProgress() const noexcept { return progress; }
    bool isHolding() const noexcept { return isTimerRunning(); }

    std::function<void()> onHold;
    int holdMs = 500;

    // The hold's steps, reachable so that tests can drive them with their own clock.
    void beginHold();
    void endHold();
    void advanceHold();

protected:
    // The clock the hold measures with, in milliseconds.
    virtual double nowMs() const;

private:
    void timerCallback() override;
    void fireHold();

    double pressTimeMs = 0.0;
    float progress = 0.0f;
    bool fired = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoldButton)
};

// Shows the button pressed for 120 ms, so that a control fired by a key or MIDI is seen on screen.
// A button deleted meanwhile is left alone; one the user is pressing keeps its pressed look.
void flashButton (juce::Button& button);
