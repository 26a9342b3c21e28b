#pragma once

#include "views/TamboPanel.h"

// The "Feedback" page: a message, an optional "email me back" tick with an address, and
// "Send feedback". It sends nothing itself: a send request goes to onSend with the trimmed form,
// the owner calls setSending when it takes it and showResult with the outcome. The state decides
// which controls are shown, enabled and labelled. Message thread only.
class FeedbackPanel : public TamboPanel
{
public:
    enum SendState
    {
        Editing = 0,
        Sending = 1,
        Sent = 2,
        Failed = 3
    };

    FeedbackPanel();

    // The send request: the message trimmed, the e-mail trimmed (empty unless consent is
    // ticked) and the tick. Never called with a blank message. Set by the owner.
    std::function<void (const juce::String& message, const juce::String& email, bool consent)> onSend;

    // The owner took a send request: state Sending, result emptied, form disabled.
    void setSending();

    // The outcome: Sent with the service's text, anything else as Failed. An empty text gets
    // the page's own wording.
    void showResult (int state, const juce::String& text);

    // Applies the state to the controls (shown, enabled, texts).
    void updateControls();

    // The message, trimmed of blanks at both ends, is not empty.
    bool hasMessage() const;

    SendState getState() const noexcept { return state; }
    const juce::String& getResultText() const noexcept { return resultText; }

    static constexpr const char* sentFallback = "Thanks. Your feedback is on its way.";
    static constexpr const char* failedFallback = "Could not send right now. Please try again.";

    // The parts, for the owner's tests and pictures.
    juce::Label& getTitle() noexcept { return title; }
    juce::TextEditor& getMessageEditor() noexcept { return messageEditor; }
    juce::ToggleButton& getConsentToggle() noexcept { return consentToggle; }
    juce::TextEditor& getEmailEditor() noexcept { return emailEditor; }
    juce::Label& getResultLine() noexcept { return resultLine; }
    juce::TextButton& getSendButton() noexcept { return sendButton; }
    juce::TextButton& getSendAnotherButton() noexcept { return sendAnotherButton; }

    void resized() override;

private:
    void sendIfReady();
    void resetForm();
    void afterStateChange();

    SendState state = Editing;
    juce::String resultText;
    juce::Label title;
    juce::TextEditor messageEditor;
    juce::ToggleButton consentToggle{"Let me email you back about this"};
    juce::TextEditor emailEditor;
    juce::Label resultLine;
    juce::TextButton sendButton{"Send feedback"};
    juce::TextButton sendAnotherButton{"Send another"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackPanel)
};
