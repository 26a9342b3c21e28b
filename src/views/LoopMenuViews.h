#pragma once

#include "base/TamboJuce.h"
#include "look/TamboLookAndFeel.h"

#include <functional>

// The loop-menu button of the transport row: a drop-down face with a chevron at its right end
// and the current loop's name on it, always on one line (a smaller font, then cut with an
// ellipsis, never wrapped). Its owner opens the loop menu on a click. Message thread only.
class ProjectPanel : public juce::Button
{
public:
    ProjectPanel();

    // The loop's name and its colour; nothing is drawn while the name is empty.
    void setLoopName (const juce::String& name, juce::Colour colour);
    const juce::String& getLoopName() const noexcept { return loopName; }
    juce::Colour getLoopNameColour() const noexcept { return loopNameColour; }
    // The name as drawn in a width: the text and its font height (15, down to 12).
    static SelectorText nameAsShown (const juce::String& name, float width);
    // Where the name goes: 12 px in from the left, clear of the chevron's strip.
    static juce::Rectangle<float> nameAreaFor (float width, float height);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // The chevron's "V" (9 x 5) centred in the right-most min(width, 30) pixels.
    static juce::Path chevronFor (float width, float height);
    // The face colour for a base colour: darker while down, a little brighter while hovered.
    static juce::Colour faceColourFor (juce::Colour base, bool highlighted, bool down);

private:
    juce::String loopName;
    juce::Colour loopNameColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectPanel)
};

// Opens a pop-up (the grid or bars content) as a call-out box pointing at target, laid inside
// the window that target is in (popupHostFor) and kept there: the content is made smaller where
// the window is smaller than it, and the box is placed again whenever the window changes size.
// The box owns the content and is deleted when dismissed. Message thread.
juce::CallOutBox& launchPopupCard (std::unique_ptr<juce::Component> content, juce::Component& target);

// The grid button's call-out: a "Row height" slider and, on a wide window, a "Per row" slider.
// Every change is reported at once as an int. Owned by the call-out box.
class GridDensityPopupContent : public juce::Component
{
public:
    GridDensityPopupContent (int rowHeight, int minRowHeight, int maxRowHeight, int rowHeightStep,
                             int tracksPerRow, int minTracksPerRow, int maxTracksPerRow, bool showPerRow,
                             std::function<void (int)> onRowHeightChanged,
                             std::function<void (int)> onTracksPerRowChanged);

    void resized() override;

    // The most tiles a row the window has room for now (the maximum until told). The per-row
    // count then shows what the window gives, the chosen count or fewer, and goes no higher; a
    // key that cannot change it is disabled and says why. The chosen count is not reported
    // again: it stays the user's for a wider window, and shows again when the room is there.
    void setPerRowRoom (int mostThatFit);

    juce::Slider& getRowHeightSlider() noexcept { return rowHeightSlider; }
    juce::Slider& getPerRowSlider() noexcept { return perRowSlider; }
    bool showsPerRow() const noexcept { return showPerRow; }
    // The per-row slider's "+" (increment) or "-" key; null without the per-row row.
    juce::Button* getPerRowKey (bool increment);

private:
    // The per-row count, its range and its keys for the chosen count and the room.
    void showPerRowRoom();

    bool showPerRow = false;
    int minPerRow = 1, maxPerRow = 12;
    int chosenPerRow = 1; // what the user chose, whatever the window gives
    int perRowRoom = 12;
    juce::Label rowHeightLabel;
    juce::Slider rowHeightSlider;
    juce::Label perRowLabel;
    juce::Slider perRowSlider;

public:
    std::function<void (int)> onRowHeightChanged;
    std::function<void (int)> onTracksPerRowChanged;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridDensityPopupContent)
};

// A track's bars/beats call-out: the loop's length in bars, the beats per bar and "Apply".
// Owned by the call-out box; it does not close itself.
class BarsPopupContent : public juce::Component
{
public:
    BarsPopupContent (double bars, int beatsPerBar, std::function<void (double, int)> onApply);

    void resized() override;

    juce::Slider& getBarsSlider() noexcept { return barsSlider; }
    juce::Slider& getBeatsSlider() noexcept { return beatsSlider; }
    juce::TextButton& getApplyButton() noexcept { return applyButton; }

private:
    juce::Label barsLabel;
    juce::Slider barsSlider;
    juce::Label beatsLabel;
    juce::Slider beatsSlider;
    juce::TextButton applyButton{"Apply"};

public:
    std::function<void (double bars, int beatsPerBar)> onApply;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarsPopupContent)
};
