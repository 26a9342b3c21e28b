/*
 * Sets fixed colours, fonts and editor modes on the controls it is given, and insets a card by a
 * fixed 22 px margin to give the area a page's content is laid out in.
 */
#include "views/InfoPanelStyle.h"

namespace infoPanelStyle
{
juce::Rectangle<int> contentArea (juce::Rectangle<int> card)
{
    // reduced stops at zero, so a card less than 44 px across gives an empty area rather than a
    // negative one.
    return card.reduced (22);
}

void styleTitle (juce::Label& label, const juce::String& text, float height)
{
    label.setColour (juce::Label::textColourId, juce::Colour (primaryText));
    label.setFont (juce::Font (height, juce::Font::bold));
    label.setText (text, juce::dontSendNotification);
}

void makeReadOnlyText (juce::TextEditor& editor)
{
    editor.setMultiLine (true, true);
    // The caret is hidden as well, so the text looks static, though it can still be selected and
    // copied.
    editor.setReadOnly (true);
    editor.setCaretVisible (false);
    editor.setScrollbarsShown (true);
}

void styleCardButton (juce::Button& button)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (cardButton));
}

void styleNote (juce::Label& label, const juce::String& text, float height)
{
    label.setColour (juce::Label::textColourId, juce::Colour (secondaryText));
    label.setFont (juce::Font (height));
    label.setJustificationType (juce::Justification::topLeft);
    label.setText (text, juce::dontSendNotification);
}
} // namespace infoPanelStyle
