#pragma once

#include "base/TamboJuce.h"

// What the information pages (News, Feedback, About) share: their text colours, their title
// style and the area their content is laid out in.
namespace infoPanelStyle
{
inline constexpr juce::uint32 primaryText = 0xfff2f6f8;
inline constexpr juce::uint32 secondaryText = 0xff9aa6b8;
inline constexpr juce::uint32 okGreen = 0xff5ad19a;
inline constexpr juce::uint32 failRed = 0xffe98080;
// The face of a button on a card: the program's usual button colour is about the card's own
// near the card's lighter top, where such a button could not be told from the card.
inline constexpr juce::uint32 cardButton = 0xff323b4f;

// The card rectangle less 22 px on every side (never negative): for a W x H page, x 28,
// y 28, W - 56 wide and H - 78 high.
juce::Rectangle<int> contentArea (juce::Rectangle<int> card);

// A page title: bold, in the primary text colour.
void styleTitle (juce::Label& label, const juce::String& text, float height);

// A multi-line, word-wrapped text that can be scrolled and selected but not edited.
void makeReadOnlyText (juce::TextEditor& editor);

// A button that sits on the card: a face lighter than the card wherever it is placed.
void styleCardButton (juce::Button& button);

// A plain label in the secondary text colour, text from the top left.
void styleNote (juce::Label& label, const juce::String& text, float height);
} // namespace infoPanelStyle
