#include "views/NoticeView.h"

#include "views/InfoPanelStyle.h"

#include <utility>

namespace
{
constexpr int padding = 12;
constexpr int buttonSize = 24;
constexpr int maxWidth = 560;
constexpr int chrome = 2 * padding + buttonSize + padding / 2;

juce::Rectangle<float> textArea (juce::Rectangle<int> bounds)
{
    return bounds.reduced (padding).withTrimmedRight (buttonSize + padding / 2).toFloat();
}

// The height the text takes when wrapped into width, from its first line's top as paint sets it.
float wrappedHeight (const juce::Font& font, const juce::String& text, float width)
{
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, font.getAscent(), juce::jmax (1.0f, width), juce::Justification::left);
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

void NoticeView::show (const juce::String& newText, NoticeKind newKind)
{
    // A success over a failure the user has not dismissed yet would take the failure with it when
    // it goes by itself: the failure waits under it and comes back.
    if (newKind == NoticeKind::success && isVisible() && kind == NoticeKind::failure)
        waitingFailure = text;
    else if (newKind == NoticeKind::failure)
        waitingFailure.clear();

    text = newText;
    kind = newKind;
    setVisible (true);
    toFront (false);
    repaint();

    if (kind == NoticeKind::success)
        startTimer (successMilliseconds);
    else
        stopTimer();
}

void NoticeView::timerCallback()
{
    // Being read (a path to copy out, say): it waits for the pointer to leave.
    if (isMouseOver (true))
    {
        startTimer (1000);
        return;
    }

    dismiss();
}

void NoticeView::dismiss()
{
    stopTimer();

    if (! isVisible())
        return;

    if (kind == NoticeKind::success && waitingFailure.isNotEmpty())
    {
        show (std::exchange (waitingFailure, {}), NoticeKind::failure);

        if (onResized != nullptr)
            onResized();

        return;
    }

    setVisible (false);

    if (onDismissed != nullptr)
        onDismissed();
}

namespace
{
// The width of the whole notice for its text in a row of the width given.
int widthFor (const juce::Font& font, const juce::String& text, int rowWidth)
{
    const auto most = juce::jmax (0, juce::jmin (maxWidth, rowWidth));
    return juce::jmin (most, (int) std::ceil (font.getStringWidthFloat (text) + 2.0f) + chrome);
}
} // namespace

int NoticeView::heightFor (int width) const
{
    const auto textWidth = (float) juce::jmax (1, widthFor (font, text, width) - chrome);
    return juce::jmax (buttonSize, (int) std::ceil (wrappedHeight (font, text, textWidth))) + 2 * padding;
}

juce::Rectangle<int> NoticeView::boundsIn (juce::Rectangle<int> row) const
{
    return row.withSizeKeepingCentre (widthFor (font, text, row.getWidth()), row.getHeight());
}

void NoticeView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto accent = juce::Colour (isFailure() ? infoPanelStyle::failRed : infoPanelStyle::okGreen);
    g.setColour (juce::Colour (0xf01b2230));
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 8.0f, 1.5f);
    g.setColour (juce::Colour (infoPanelStyle::primaryText));
    g.setFont (font);
    const auto area = textArea (getLocalBounds());

    // A row too short for the whole text (a window with no room to spare) shows the lines that
    // fit and ends the last with an ellipsis: the log has the rest.
    if (wrappedHeight (font, text, area.getWidth()) > area.getHeight() + 1.0f)
    {
        const auto lines = juce::jmax (1, (int) (area.getHeight() / font.getHeight()));
        g.drawFittedText (text, area.toNearestInt(), juce::Justification::topLeft, lines, 1.0f);
        return;
    }

    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, area.getX(), area.getY() + font.getAscent(), area.getWidth(), juce::Justification::left);
    glyphs.draw (g);
}

void NoticeView::resized()
{
    dismissButton.setBounds (getLocalBounds().reduced (padding / 2).removeFromRight (buttonSize).removeFromTop (buttonSize));
}
