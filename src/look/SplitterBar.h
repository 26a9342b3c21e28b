#pragma once

#include "base/TamboJuce.h"

#include <functional>

// The draggable divider between the tracks area and the pad grid. It only reports where it is
// dragged (in its parent's coordinates); the owner moves the split. Disabled (where the split
// cannot move), it shows a faint grip and the plain cursor and reports nothing. Message thread only.
class SplitterBar : public juce::Component
{
public:
    SplitterBar();

    void paint (juce::Graphics&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override;
    void enablementChanged() override { repaint(); }

    // The grip colour for the hovered (or dragged) and plain looks.
    static juce::Colour gripColour (bool hovered);

    std::function<void (juce::Point<int>)> onDrag;
    bool vertical = false; // true: side-by-side areas (a tall grip); false: stacked areas
};
