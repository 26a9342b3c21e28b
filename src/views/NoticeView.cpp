#include "views/NoticeView.h"

#include "views/InfoPanelStyle.h"

namespace
{
constexpr int padding = 12;
constexpr int buttonSize = 24;
constexpr int margin = 16;

juce::Rectangle<float> textArea (juce::Rectangle<int> bounds)
{
    return bounds.reduced (padding).withTrimmedRight (buttonSize + padding / 2).toFloat();
}

// The height the text takes when wrapped into width.
float wrappedHeight (const juce::Font& font, const juce::String& text, float width)
{
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, juce::jmax (1.0f, width), juce::Justification::left);
    return juce::jmax (font.getHeight(), glyphs.getBoundingBox (0, -1, true).getBottom());
}
} // namespace

NoticeView::NoticeView()
{
    dismissButton.setTooltip ("Dismiss");
    dismissButton.onClick = [this]
    { dismiss(); };
    addAndMakeVisible (dismissButton);
    setVisible (false);
}

void NoticeView::show (const juce::String& newText, bool isFailure)
{
    text = newText;
    failure = isFailure;
    setVisible (true);
    toFront (false);
    repaint();
}

void NoticeView::dismiss()
{
    setVisible (false);
}

juce::Rectangle<int> NoticeView::boundsIn (juce::Rectangle<int> area) const
{
    const auto maxWidth = juce::jmax (0, juce::jmin (560, area.getWidth() - 2 * margin));
    const auto chrome = 2 * padding + buttonSize + padding / 2;
    const auto textWidth = juce::jmin ((float) (maxWidth - chrome), font.getStringWidthFloat (text) + 2.0f);
    const auto width = juce::jmin (maxWidth, (int) std::ceil (textWidth) + chrome);
    const auto height = juce::jmax (buttonSize, (int) std::ceil (wrappedHeight (font, text, textWidth))) + 2 * padding;
    return juce::Rectangle<int> (width, height)
        .withCentre (area.getCentre())
        .withBottomY (area.getBottom() - margin);
}

void NoticeView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto accent = juce::Colour (failure ? infoPanelStyle::failRed : infoPanelStyle::okGreen);
    g.setColour (juce::Colour (0xf01b2230));
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 8.0f, 1.5f);
    g.setColour (juce::Colour (infoPanelStyle::primaryText));
    g.setFont (font);
    const auto area = textArea (getLocalBounds());
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, area.getX(), area.getY() + font.getAscent(), area.getWidth(), juce::Justification::left);
    glyphs.draw (g);
}

void NoticeView::resized()
{
    dismissButton.setBounds (getLocalBounds().reduced (padding / 2).removeFromRight (buttonSize).removeFromTop (buttonSize));
}
