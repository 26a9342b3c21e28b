/*
 * Builds the feedback page's controls and drives them through four states: Editing, Sending, Sent
 * and Failed. Typing and the consent tick only re-run updateControls. setSending, showResult and
 * resetForm each set the state and then go through afterStateChange, which refreshes the controls,
 * lays them out again and repaints. The panel never moves itself to Sending: it hands the trimmed
 * form to onSend and waits for the owner to call setSending and later showResult. resized lays the
 * Sent view from the top down and the form from the bottom up, so the message editor gets whatever
 * height is left.
 */
#include "views/FeedbackPanel.h"

#include "views/InfoPanelStyle.h"

namespace
{
// The look both editors share: a dark field with a faint white outline that grows stronger while
// it has focus.
void styleEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff10151d));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x33ffffff));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x66ffffff));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (infoPanelStyle::primaryText));
    editor.setFont (juce::Font (15.0f));
}
} // namespace

FeedbackPanel::FeedbackPanel()
{
    infoPanelStyle::styleTitle (title, "Send feedback", 22.0f);
    addAndMakeVisible (title);

    messageEditor.setMultiLine (true, true);
    messageEditor.setReturnKeyStartsNewLine (true);
    messageEditor.setTextToShowWhenEmpty ("What is working, what is not, what you wish it did...",
                                          juce::Colour (infoPanelStyle::secondaryText));
    styleEditor (messageEditor);
    // Each edit re-checks hasMessage, so Send turns on and off as the text goes between blank and
    // non-blank.
    messageEditor.onTextChange = [this]
    { updateControls(); };
    addAndMakeVisible (messageEditor);

    consentToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (infoPanelStyle::secondaryText));
    consentToggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (infoPanelStyle::okGreen));
    // The tick shows or hides the e-mail field, so the layout is redone as well as the controls;
    // without resized the field would appear with stale bounds.
    consentToggle.onClick = [this]
    {
        updateControls();
        resized();
    };
    addAndMakeVisible (consentToggle);

    emailEditor.setMultiLine (false);
    emailEditor.setJustification (juce::Justification::centredLeft);
    emailEditor.setTextToShowWhenEmpty ("you@example.com", juce::Colour (infoPanelStyle::secondaryText));
    styleEditor (emailEditor);
    // Added hidden: updateControls shows it only while the form is shown and consent is ticked.
    addChildComponent (emailEditor);

    resultLine.setJustificationType (juce::Justification::topLeft);
    resultLine.setFont (juce::Font (15.0f));
    resultLine.setColour (juce::Label::textColourId, juce::Colour (infoPanelStyle::okGreen));
    addChildComponent (resultLine);

    sendButton.onClick = [this]
    { sendIfReady(); };
    infoPanelStyle::styleCardButton (sendButton);
    addAndMakeVisible (sendButton);

    sendAnotherButton.onClick = [this]
    { resetForm(); };
    infoPanelStyle::styleCardButton (sendAnotherButton);
    addChildComponent (sendAnotherButton);

    // Puts the new controls into the Editing state; Send starts disabled because the message is
    // empty.
    updateControls();
}

bool FeedbackPanel::hasMessage() const
{
    return messageEditor.getText().trim().isNotEmpty();
}

void FeedbackPanel::updateControls()
{
    // Sent hides the whole form and Sending keeps it visible but disabled; Failed shows the form
    // again, enabled, with the result line under it as an error.
    const auto formShown = state != Sent;
    const auto busy = state == Sending;

    title.setText (state == Sent ? "Thanks" : "Send feedback", juce::dontSendNotification);

    messageEditor.setVisible (formShown);
    messageEditor.setEnabled (! busy);

    consentToggle.setVisible (formShown);
    consentToggle.setEnabled (! busy);

    emailEditor.setVisible (formShown && consentToggle.getToggleState());
    emailEditor.setEnabled (! busy);

    sendButton.setVisible (formShown);
    sendButton.setEnabled (! busy && hasMessage());
    sendButton.setButtonText (busy ? "Sending..." : "Send feedback");

    resultLine.setVisible (state == Sent || state == Failed);
    sendAnotherButton.setVisible (state == Sent);
}

void FeedbackPanel::sendIfReady()
{
    // Nothing is sent for a blank message, a second click while Sending, or a panel with no owner
    // callback. The state is not changed here; that waits for setSending.
    if (onSend == nullptr || state == Sending || ! hasMessage())
        return;

    const auto consent = consentToggle.getToggleState();
    // The address is dropped unless consent is ticked, even if the field still holds text from an
    // earlier tick.
    onSend (messageEditor.getText().trim(), consent ? emailEditor.getText().trim() : juce::String(), consent);
}

void FeedbackPanel::setSending()
{
    state = Sending;
    resultText = {};
    resultLine.setText ({}, juce::dontSendNotification);
    resultLine.setColour (juce::Label::textColourId, juce::Colour (infoPanelStyle::okGreen));
    afterStateChange();
}

void FeedbackPanel::showResult (int newState, const juce::String& text)
{
    // Any value other than Sent, Editing and Sending included, ends as Failed.
    state = newState == Sent ? Sent : Failed;
    resultText = text;

    if (resultText.isEmpty())
        resultText = state == Sent ? sentFallback : failedFallback;

    resultLine.setText (resultText, juce::dontSendNotification);
    resultLine.setColour (juce::Label::textColourId, juce::Colour (state == Failed ? infoPanelStyle::failRed : infoPanelStyle::okGreen));
    afterStateChange();
}

void FeedbackPanel::resetForm()
{
    messageEditor.clear();
    emailEditor.clear();
    // Set without notification, so the tick's onClick does not run; afterStateChange does the
    // refresh and the layout instead.
    consentToggle.setToggleState (false, juce::dontSendNotification);
    state = Editing;
    resultText = {};
    resultLine.setText ({}, juce::dontSendNotification);
    resultLine.setColour (juce::Label::textColourId, juce::Colour (infoPanelStyle::okGreen));
    afterStateChange();
}

void FeedbackPanel::afterStateChange()
{
    updateControls();
    resized();
    repaint();
}

void FeedbackPanel::resized()
{
    // Each step takes at most the height that is left, so a short card squeezes the message editor
    // to nothing instead of giving negative sizes. Example: a 356 x 256 content area in the
    // Editing state loses 40 for the title and its gap, then 50 for Send and its gap, then 40 for
    // the tick and its gap, leaving 126 for the message. A ticked consent takes 48 more (78 left),
    // and Failed takes 36 more.
    auto area = infoPanelStyle::contentArea (getCardBounds());

    title.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 28)));
    area.removeFromTop (juce::jmin (area.getHeight(), 12));

    if (state == Sent)
    {
        // The Sent view gives the thanks a larger font than the failure line gets under the form.
        resultLine.setFont (juce::Font (17.0f));
        resultLine.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 60)));
        sendAnotherButton.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 38))
                                         .withWidth (juce::jmin (area.getWidth(), 150)));
        return;
    }

    sendButton.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 38))
                              .withWidth (juce::jmin (area.getWidth(), 150)));
    area.removeFromBottom (juce::jmin (area.getHeight(), 12));

    if (state == Failed)
    {
        resultLine.setFont (juce::Font (14.0f));
        resultLine.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 24)));
        area.removeFromBottom (juce::jmin (area.getHeight(), 12));
    }

    if (consentToggle.getToggleState())
    {
        emailEditor.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 40)));
        area.removeFromBottom (juce::jmin (area.getHeight(), 8));
    }

    consentToggle.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 28)));
    area.removeFromBottom (juce::jmin (area.getHeight(), 12));

    messageEditor.setBounds (area);
}
