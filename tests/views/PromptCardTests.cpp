#include "views/PromptCard.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
PromptCard::Content unsavedChanges()
{
    return {PromptCard::Icon::question, "Unsaved changes", "Save changes to this loop first?",
            {{"Save", 1, juce::KeyPress ('s', 0, 0)}, {"Don't save", 2, juce::KeyPress ('d', 0, 0)}, {"Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey)}},
            false, {}};
}

PromptCard::Content saveAs()
{
    return {PromptCard::Icon::question, "Save as", "A name for this loop:",
            {{"OK", 1, juce::KeyPress (juce::KeyPress::returnKey)}, {"Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey)}},
            true, "Loop 2024-05-01 10-00"};
}

void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}
} // namespace

TEST (PromptCard, AnswersOnceByButtonKeyOrEscape)
{
    struct Case
    {
        const char* how;
        std::function<void (PromptCard&)> act;
        int result;
    };
    const Case cases[] = {
        {"first button", [] (PromptCard& c) { c.getButton (0).triggerClick(); }, 1},
        {"its key", [] (PromptCard& c) { c.keyPressed (juce::KeyPress ('d', 0, 0)); }, 2},
        {"escape", [] (PromptCard& c) { c.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, 0},
        {"cancel", [] (PromptCard& c) { c.getButton (2).triggerClick(); }, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        viewtest::DefaultLook look;
        PromptCard card (unsavedChanges());
        std::vector<int> answers;
        card.onAnswer = [&] (int result, const juce::String& name)
        {
            answers.push_back (result);
            EXPECT_TRUE (name.isEmpty());
        };

        c.act (card);
        settle();
        card.answer (7); // a second answer is ignored
        EXPECT_EQ (answers, std::vector<int> {c.result});
        EXPECT_TRUE (card.hasAnswered());
    }

    // Return means nothing to a question whose answers are not bound to it.
    PromptCard card (unsavedChanges());
    EXPECT_FALSE (card.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (card.hasAnswered());
}

TEST (PromptCard, TheNameFieldTakesWhatIsTypedAndReturnAnswers)
{
    viewtest::DefaultLook look;
    juce::Component window;
    window.setSize (800, 600);
    auto card = std::make_unique<PromptCard> (saveAs());
    std::vector<std::pair<int, juce::String>> answers;
    card->onAnswer = [&] (int result, const juce::String& name)
    { answers.push_back ({result, name}); };

    // Shown, it puts the focus into the field with its text selected, so that typing a name
    // replaces the suggested one (and a name typed before any click is not lost).
    window.addAndMakeVisible (*card);
    window.setVisible (true);
    card->takeFocus();
    auto& field = card->getNameField();
    EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, field.getTotalNumChars()));
    field.insertTextAtCaret ("  My loop ");

    // Return in the field answers "OK" with the trimmed name, after the field's key is done.
    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (answers.empty());
    settle();
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0], std::make_pair (1, juce::String ("My loop")));

    // Escape in the field answers 0; a card deleted before the posted answer runs answers nothing.
    auto second = std::make_unique<PromptCard> (saveAs());
    int seconds = 0;
    second->onAnswer = [&] (int, const juce::String&) { ++seconds; };
    second->getNameField().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    second.reset();
    settle();
    EXPECT_EQ (seconds, 0);
}

TEST (PromptCard, LaysOutItsTextFieldAndAnswers)
{
    viewtest::DefaultLook look;
    PromptCard question (unsavedChanges());
    PromptCard name (saveAs());
    auto longer = unsavedChanges();
    longer.message = juce::String::repeatedString ("A message that goes on and wraps onto more lines. ", 6);
    PromptCard wordy (longer);

    for (auto* card : {&question, &name, &wordy})
    {
        // The answers on one row along the bottom, the first (default) rightmost, inside the
        // card and apart.
        const auto bounds = card->getLocalBounds();
        for (int i = 0; i < card->getNumButtons(); ++i)
        {
            const auto b = card->getButton (i).getBounds();
            EXPECT_TRUE (bounds.reduced (10).contains (b));
            EXPECT_EQ (b.getBottom(), card->getButton (0).getBottom());
            if (i > 0)
                EXPECT_LT (b.getRight(), card->getButton (i - 1).getX());
        }
    }

    EXPECT_GT (wordy.getHeight(), question.getHeight() + 40);
    EXPECT_TRUE (name.getNameField().isVisible());
    EXPECT_LT (name.getNameField().getBottom(), name.getButton (0).getY());
    EXPECT_FALSE (question.getNameField().isVisible());
}
