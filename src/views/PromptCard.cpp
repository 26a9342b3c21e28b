/*
 * Shows a modal prompt over a host component. PromptLayer::show creates a layer that covers the
 * host, enters a modal state and centres a PromptCard holding an icon, a title, an optional
 * wrapped message, an optional name field and one button per answer. Buttons, matching keys, and
 * Return or Escape in the name field all end in PromptCard::answer, which acts once and passes the
 * result and the trimmed name to onAnswer. The layer's handler hides it, leaves the modal state,
 * runs the caller's callback and deletes the layer asynchronously. The layer also deletes itself
 * when the host is deleted first.
 */
#include "views/PromptCard.h"

#include "look/TamboLookAndFeel.h"

namespace
{
// The inset for both the text area and the button row.
constexpr int padding = 22;
constexpr int iconSize = 28;
constexpr int iconGap = 14;
constexpr int titleHeight = 24;
constexpr int fieldHeight = 34;
constexpr int buttonHeight = 36;
constexpr float messageFontHeight = 15.0f;

const juce::Colour messageColour { 0xffaab2bdu };
} // namespace

PromptCard::PromptCard (Content c)
    : content (std::move (c))
{
    // Without a name field, takeFocus focuses the card itself, so keyPressed gets the keys.
    setWantsKeyboardFocus (true);

    if (content.hasNameField)
    {
        nameField.setText (content.name, juce::dontSendNotification);
        nameField.setFont (juce::Font (16.0f));
        nameField.setIndents (10, 8);
        nameField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff161b27u));
        nameField.setColour (juce::TextEditor::outlineColourId, tamboColours::hairline);
        nameField.setColour (juce::TextEditor::focusedOutlineColourId, tamboColours::accentBlue);
        nameField.setColour (juce::TextEditor::textColourId, tamboColours::ringText);
        nameField.setSelectAllWhenFocused (true);
        // Answered after the field's own key handling is over: the owner may delete the card.
        auto answerLater = [this] (int result)
        {
            // The card may be deleted before the queued call runs; the SafePointer then reads null
            // and nothing happens.
            juce::Component::SafePointer<PromptCard> safe (this);
            juce::MessageManager::callAsync ([safe, result]
            {
                if (safe != nullptr)
                    safe->answer (result);
            });
        };
        nameField.onReturnKey = [this, answerLater]
        {
            // Return answers with the first answer bound to the Return key; if no answer has that
            // key, Return does nothing.
            for (const auto& a : content.answers)
            {
                if (a.key == juce::KeyPress (juce::KeyPress::returnKey))
                {
                    answerLater (a.result);
                    return;
                }
            }
        };
        // Escape in the field answers 0, as keyPressed does.
        nameField.onEscapeKey = [answerLater] { answerLater (0); };
        addAndMakeVisible (nameField);
    }

    for (size_t i = 0; i < content.answers.size(); ++i)
    {
        auto* b = buttons.add (std::make_unique<juce::TextButton> (content.answers[i].text));
        // The first answer is the default: it gets the highlighted colour, and resized places it
        // rightmost.
        const auto isDefault = i == 0;
        b->setColour (juce::TextButton::buttonColourId, isDefault ? tamboColours::defaultButton : tamboColours::raised);
        b->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        // Buttons never take the focus, so keys keep going to the card or its field.
        b->setWantsKeyboardFocus (false);
        b->onClick = [this, result = content.answers[i].result] { answer (result); };
        addAndMakeVisible (b);
    }

    // A starting size; PromptLayer::resized narrows and shortens it to fit the host.
    setSize (preferredWidth, getIdealHeight (preferredWidth));
}

PromptCard::~PromptCard() = default;

void PromptCard::answer (int result)
{
    // Only the first answer counts, so a click after a key or a queued answer arriving late is
    // ignored.
    if (answered)
        return;

    answered = true;
    // The name is read before onAnswer runs, because the owner may delete the card inside it.
    const auto name = content.hasNameField ? nameField.getText().trim() : juce::String();

    // The owner usually deletes the card from its answer: nothing of the card is touched after.
    if (onAnswer != nullptr)
        onAnswer (result, name);
}

bool PromptCard::keyPressed (const juce::KeyPress& key)
{
    // Escape always answers 0, whether or not any answer has result 0.
    if (key == juce::KeyPress (juce::KeyPress::escapeKey))
    {
        answer (0);
        return true;
    }

    for (const auto& a : content.answers)
    {
        // Answers without a valid key can only be given by their button.
        if (a.key.isValid() && a.key == key)
        {
            answer (a.result);
            return true;
        }
    }

    return false;
}

void PromptCard::takeFocus()
{
    // Set first so that focusWhenShowing does not queue the focus again.
    focusTaken = true;

    if (content.hasNameField)
    {
        nameField.grabKeyboardFocus();
        nameField.selectAll();
    }
    else
    {
        grabKeyboardFocus();
    }
}

void PromptCard::focusWhenShowing()
{
    // The focus is taken once, and only while the card is actually on screen.
    if (focusTaken || ! isShowing())
        return;

    // After the event that showed the card, so that the focus is not taken back from under it.
    juce::Component::SafePointer<PromptCard> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        // Checked again because the card may have been hidden or focused before this call runs.
        if (safe != nullptr && safe->isShowing() && ! safe->focusTaken)
            safe->takeFocus();
    });
}

void PromptCard::visibilityChanged()
{
    focusWhenShowing();
}

void PromptCard::parentHierarchyChanged()
{
    focusWhenShowing();
}

juce::TextLayout PromptCard::layoutMessage (int width) const
{
    juce::AttributedString text;
    text.append (content.message, juce::Font (messageFontHeight), messageColour);
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // jmax keeps the wrap width at least 1 on very narrow cards.
    layout.createLayout (text, (float) juce::jmax (1, width));
    return layout;
}

int PromptCard::getIdealHeight (int width) const
{
    // With padding 22, icon 28 and gap 14, the text is 86 px narrower than the card; at width 420
    // it is 334.
    const auto textWidth = width - 2 * padding - iconSize - iconGap;
    const auto messageHeight = content.message.isEmpty() ? 0 : (int) std::ceil (layoutMessage (textWidth).getHeight());

    // These sums must match what resized and paint remove from the text area. With no message and
    // no field: 22 + 24 + 22 + 36 + 22 = 126. With a 40 px message and a field: 46 + 48 + 50 + 58
    // + 22 = 224.
    return padding + titleHeight + (messageHeight > 0 ? 8 + messageHeight : 0)
           + (content.hasNameField ? 16 + fieldHeight : 0) + 22 + buttonHeight + padding;
}

juce::Rectangle<int> PromptCard::textArea() const
{
    return getLocalBounds().reduced (padding).withTrimmedLeft (iconSize + iconGap);
}

void PromptCard::resized()
{
    auto area = textArea();
    area.removeFromTop (titleHeight);

    if (content.message.isNotEmpty())
        area.removeFromTop (8 + (int) std::ceil (layoutMessage (area.getWidth()).getHeight()));

    if (content.hasNameField)
    {
        area.removeFromTop (16);
        nameField.setBounds (area.removeFromTop (fieldHeight));
    }

    // The answers on one row at the card's bottom right, the first one rightmost.
    auto row = getLocalBounds().reduced (padding).removeFromBottom (buttonHeight);
    const juce::Font font (15.0f);

    for (auto* b : buttons)
    {
        const auto w = TamboLookAndFeel::answerButtonWidth (font, b->getButtonText());
        // A button never gets more than what is left of the row. On a 300 px row with buttons of
        // 180 and 150, the first gets 180, the gap 8, and the second 112.
        b->setBounds (row.removeFromRight (juce::jmin (w, row.getWidth())));
        row.removeFromRight (juce::jmin (8, row.getWidth()));
    }
}

void PromptCard::drawIcon (juce::Graphics& g, Icon icon, juce::Rectangle<float> area)
{
    // Any icon other than warning or info is drawn as the question icon.
    TamboLookAndFeel::drawDialogIcon (g, icon == Icon::warning ? juce::MessageBoxIconType::WarningIcon
                                         : icon == Icon::info  ? juce::MessageBoxIconType::InfoIcon
                                                               : juce::MessageBoxIconType::QuestionIcon,
                                      area);
}

void PromptCard::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (tamboColours::card);
    g.fillRoundedRectangle (bounds, 14.0f);
    g.setColour (tamboColours::hairline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 14.0f, 1.0f);

    const auto inner = getLocalBounds().reduced (padding);
    // Raised 2 px to line up with the title.
    drawIcon (g, content.icon, juce::Rectangle<int> (inner.getX(), inner.getY() - 2, iconSize, iconSize).toFloat());

    auto area = textArea();
    g.setColour (tamboColours::ringText);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (content.title, area.removeFromTop (titleHeight), juce::Justification::centredLeft, true);

    if (content.message.isNotEmpty())
    {
        area.removeFromTop (8);
        const auto layout = layoutMessage (area.getWidth());
        layout.draw (g, area.removeFromTop ((int) std::ceil (layout.getHeight())).toFloat());
    }
}

//==============================================================================
PromptLayer& PromptLayer::show (juce::Component& host, PromptCard::Content content, AnswerCallback onAnswer)
{
    // The layer owns itself. It is deleted after its answer or with its host, and the returned
    // reference is valid only until then.
    return *new PromptLayer (host, std::move (content), std::move (onAnswer));
}

PromptLayer::PromptLayer (juce::Component& h, PromptCard::Content content, AnswerCallback callback)
    : host (&h), card (std::move (content)), onAnswer (std::move (callback))
{
    setName (card.getContent().title);
    setTitle (card.getContent().title);
    setDescription (card.getContent().message);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (card);

    card.onAnswer = [this] (int result, const juce::String& name)
    {
        // Gone from sight and from the modal stack at once; deleted once the click or key that
        // answered is over (it may still be inside the card).
        auto callback = std::move (onAnswer);
        setVisible (false);
        exitModalState (result);
        juce::Component::SafePointer<PromptLayer> safe (this);
        // If the host's deletion has already deleted the layer, getComponent gives null and
        // deleting it does nothing.
        juce::MessageManager::callAsync ([safe] { delete safe.getComponent(); });

        if (callback != nullptr)
            callback (result, name);
    };

    // The listener lets the layer follow the host's resizes and its deletion.
    h.addComponentListener (this);
    h.addAndMakeVisible (this);
    setBounds (h.getLocalBounds());
    toFront (false);
    // No focus is taken here; the card takes it itself once it is showing.
    enterModalState (false, nullptr, false);
}

PromptLayer::~PromptLayer()
{
    // host is null when componentBeingDeleted has already unregistered the layer.
    if (host != nullptr)
        host->removeComponentListener (this);
}

void PromptLayer::resized()
{
    // The card is at most preferredWidth, with 20 px margins, and never below 1; a 300 px host
    // gives 260.
    const auto width = juce::jmax (1, juce::jmin (PromptCard::preferredWidth, getWidth() - 40));
    // The height is the card's ideal height, capped at the layer's height minus 20.
    card.setSize (width, juce::jmin (card.getIdealHeight (width), juce::jmax (1, getHeight() - 20)));
    card.setCentrePosition (getLocalBounds().getCentre());
}

bool PromptLayer::keyPressed (const juce::KeyPress& key)
{
    // What the card does not use stops here: the host's shortcuts wait for the answer.
    card.keyPressed (key);
    // Every key is consumed, even those the card ignores.
    return true;
}

void PromptLayer::inputAttemptWhenModal()
{
    // A click beside the prompt leaves it open and the keys with it.
    if (! card.hasAnswered())
        card.takeFocus();
}

void PromptLayer::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    // Keeps the layer covering the whole host.
    if (wasResized && &c == host.getComponent())
        setBounds (c.getLocalBounds());
}

void PromptLayer::componentBeingDeleted (juce::Component& c)
{
    if (&c != host.getComponent())
        return;

    c.removeComponentListener (this);
    // Cleared so the destructor does not touch the dying host.
    host = nullptr;
    delete this;
}
