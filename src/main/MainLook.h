#pragma once

#include "base/TamboJuce.h"
#include "look/IconButton.h"
#include "look/LookResources.h"

// The colours and label styles the main view's parts share.
namespace mainLook
{
inline const juce::Colour captionColour{0xffc9d1d9};
inline const juce::Colour headerIconColour{0xffd7d8e2};
inline const juce::Colour transportIconColour{0xffa8c0d8};

inline void setIcon (IconButton& button, const EmbeddedResource& svg, juce::Colour colour)
{
    button.setIcon (svg.data, svg.size, colour);
}

// A caption beside a selector or slider: right-aligned, in the caption colour.
inline void setUpCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredRight);
    label.setColour (juce::Label::textColourId, captionColour);
}

inline void setUpCentredLabel (juce::Label& label, const juce::String& text, bool captionColoured)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);

    if (captionColoured)
        label.setColour (juce::Label::textColourId, captionColour);
}
} // namespace mainLook
