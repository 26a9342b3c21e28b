#pragma once

#include "base/TamboJuce.h"
#include "look/ModalScrim.h"

#include <functional>
#include <vector>

// A question or a notice in the program's own look, for its owner to show over the dimmed main
// view: a card with a small icon, a title, a text, optionally a one-line name field, and its
// answers as buttons (the first one the accent's). It answers once, through onAnswer: a button
// gives its result, a key bound to a button presses it, Escape gives 0, and with a name field
// Return in it presses the button bound to Return. Shown, it takes the keyboard focus into the
// name field (its text selected, so that typing replaces it), else onto itself.
// Message thread only.
class PromptCard : public juce::Component
{
public:
    enum class Icon
    {
        question,
        info,
        warning
    };

    struct Answer
    {
        juce::String text;
        int result = 0;
        juce::KeyPress key; // none: only a click answers it
    };

    struct Content
    {
        Icon icon = Icon::question;
        juce::String title, message;
        std::vector<Answer> answers;
        bool hasNameField = false;
        juce::String name; // the field's first text
    };

    explicit PromptCard (Content);
    ~PromptCard() override;

    // The answer's result (0 for Escape) and the name field's text, trimmed (empty without one).
    std::function<void (int result, const juce::String& name)> onAnswer;

    // The height the card needs at a width (its text wrapped to it).
    int getIdealHeight (int width) const;
    static constexpr int preferredWidth = 420;

    // Takes the keyboard focus as the shown card does.
    void takeFocus();

    // Answers as the button or key would; a second answer is ignored.
    void answer (int result);
    bool hasAnswered() const noexcept { return answered; }

    const Content& getContent() const noexcept { return content; }
    juce::TextEditor& getNameField() noexcept { return nameField; }
    juce::TextButton& getButton (int index) noexcept { return *buttons[index]; }
    int getNumButtons() const noexcept { return buttons.size(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // The icon in its circle, for the card and the pictures.
    static void drawIcon (juce::Graphics&, Icon, juce::Rectangle<float> area);

private:
    juce::TextLayout layoutMessage (int width) const;
    juce::Rectangle<int> textArea() const;
    void focusWhenShowing();

    Content content;
    juce::TextEditor nameField;
    juce::OwnedArray<juce::TextButton> buttons;
    bool answered = false;
    bool focusTaken = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PromptCard)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PromptCard)
};

// A prompt card over a host component, as every question and notice of the program is shown:
// the host dimmed behind it, the card in its middle (following the host's size), and the rest
// of the program held off while it is open (the layer is modal, and keeps every key pressed in
// it from the host's own shortcuts). Once answered it passes the answer on and deletes itself
// soon after; a host deleted first takes it along, unanswered. Message thread only.
class PromptLayer final : public ModalScrim, private juce::ComponentListener
{
public:
    using AnswerCallback = std::function<void (int result, const juce::String& name)>;

    // Shows content over host; the layer owns itself.
    static PromptLayer& show (juce::Component& host, PromptCard::Content content, AnswerCallback onAnswer);

    PromptCard& getCard() noexcept { return card; }

    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void inputAttemptWhenModal() override;

private:
    PromptLayer (juce::Component& host, PromptCard::Content, AnswerCallback);
    ~PromptLayer() override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component::SafePointer<juce::Component> host;
    PromptCard card;
    AnswerCallback onAnswer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PromptLayer)
};
