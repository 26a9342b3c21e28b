#include "app/HoverTooltips.h"

HoverTooltips::HoverTooltips()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

HoverTooltips::~HoverTooltips()
{
    auto& desktop = juce::Desktop::getInstance();
    desktop.removeFocusChangeListener (this);

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            window->removeMouseListener (this);
}

void HoverTooltips::watch (juce::Component& topLevelWindow)
{
    // A listener is added once however often it is asked for.
    topLevelWindow.addMouseListener (this, true);
}

void HoverTooltips::mouseEnter (const juce::MouseEvent&)
{
    cancelPendingUpdate();

    if (tips == nullptr)
        tips = std::make_unique<juce::TooltipWindow>();
}

void HoverTooltips::mouseExit (const juce::MouseEvent&)
{
    // Going from one component to the next exits the first as well: whether the mouse left the
    // program is known once the move is through.
    triggerAsyncUpdate();
}

void HoverTooltips::handleAsyncUpdate()
{
    if (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == nullptr)
        tips.reset();
}

void HoverTooltips::globalFocusChanged (juce::Component*)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window != tips.get())
            watch (*window);
}
