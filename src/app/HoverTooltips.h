#pragma once

#include "base/TamboJuce.h"

#include <memory>

// The program's tooltips, there only while the mouse is over one of its windows. The framework's
// tooltip window looks at the mouse eight times a second and, through the global mouse listener
// it adds, has the framework look ten times more: for a program left alone that is a steady
// stream of wake-ups with nothing to show. Here it is made when the mouse enters a window of the
// program and let go once the mouse is over none of them.
//
// Every top-level window is watched from the first focus change after it came (a dialog takes
// the focus when it opens), the main window from the start. Message thread only.
class HoverTooltips final : public juce::MouseListener,
                            private juce::FocusChangeListener,
                            private juce::AsyncUpdater
{
public:
    HoverTooltips();
    ~HoverTooltips() override;

    void watch (juce::Component& topLevelWindow);

    // Whether the tooltip window exists now.
    bool isActive() const noexcept { return tips != nullptr; }

    // What the watched windows report.
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    void globalFocusChanged (juce::Component*) override;
    void handleAsyncUpdate() override;

    std::unique_ptr<juce::TooltipWindow> tips;

    JUCE_DECLARE_NON_COPYABLE (HoverTooltips)
};
