/*
 * Builds prompt-card contents for the loop questions, the name dialog and notices, and shows them
 * over a host component with log lines. PromptLoopDialogs turns each LoopDialogs call into content
 * through promptFor, namePromptFor or noticeFor. It then passes that content to show, which hands
 * it to showLoggedPrompt while the host exists, or else answers 0 later on the message thread.
 * showLoggedPrompt copies each answer's text and result before the content moves into PromptLayer,
 * so the answer line can name the button. The loopQuestions functions fix each question's texts,
 * results and keys.
 */
#include "main/LoopDialogs.h"

#include "main/LoopRules.h"

#include <algorithm>

namespace
{
// Shortcut is the text's first character lowercased, with no modifiers: "Don't save" gives 'd',
// "Save" gives 's'.
juce::KeyPress firstLetter (const juce::String& text)
{
    return juce::KeyPress ((int) juce::CharacterFunctions::toLowerCase (text[0]), 0, 0);
}

// First and second answers use their first letters as keys; the third is always "Cancel", answered
// by Escape with the cancel result.
LoopQuestion threeAnswers (const juce::String& title, const juce::String& message, const juce::String& first,
                           const juce::String& second)
{
    return {title,
            message,
            {{first, loopRules::answers::first, firstLetter (first)},
             {second, loopRules::answers::second, firstLetter (second)},
             {"Cancel", loopRules::answers::cancel, juce::KeyPress (juce::KeyPress::escapeKey)}}};
}

// Any type other than warning or info, including NoIcon, shows the question icon.
PromptCard::Icon iconFor (juce::MessageBoxIconType type)
{
    switch (type)
    {
        case juce::MessageBoxIconType::WarningIcon: return PromptCard::Icon::warning;
        case juce::MessageBoxIconType::InfoIcon: return PromptCard::Icon::info;
        case juce::MessageBoxIconType::QuestionIcon:
        case juce::MessageBoxIconType::NoIcon:
        default: return PromptCard::Icon::question;
    }
}

// The program's own prompt cards over the host (the main view), dimming it while they wait.
class PromptLoopDialogs final : public LoopDialogs
{
public:
    PromptLoopDialogs (juce::Component* hostToUse, std::function<void (const juce::String&)> logTo)
        : host (hostToUse), log (std::move (logTo))
    {
    }

    // The card always goes over host; only the result reaches onAnswer, and the name the layer
    // passes is dropped.
    void ask (const LoopQuestion& question, juce::Component*, std::function<void (int)> onAnswer) override
    {
        show (promptFor (question), [onAnswer = std::move (onAnswer)] (int result, const juce::String&)
              {
                  if (onAnswer != nullptr)
                      onAnswer (result); });
    }

    void askName (const juce::String& title, const juce::String& message, const juce::String& defaultName,
                  std::function<void (juce::String)> onName) override
    {
        // Result 1 is the "OK" answer of namePromptFor, so Cancel, Escape, a missing host (answer
        // 0) or an empty name never call onName.
        show (namePromptFor ({title, message}, defaultName), [onName = std::move (onName)] (int result, const juce::String& name)
              {
                  if (result == 1 && name.isNotEmpty() && onName != nullptr)
                      onName (name); });
    }

    void tell (const juce::MessageBoxOptions& message) override
    {
        // A notice's answer is not wanted, so no callback is passed.
        show (noticeFor (message), nullptr);
    }

private:
    void show (PromptCard::Content content, PromptLayer::AnswerCallback onAnswer)
    {
        // host is a SafePointer, so a host deleted since construction reads null here and falls to
        // the asynchronous answer below.
        if (host != nullptr)
        {
            showLoggedPrompt (*host, std::move (content), std::move (onAnswer), log);
            return;
        }

        // Nowhere to ask: as if the prompt were dismissed.
        juce::MessageManager::callAsync ([onAnswer = std::move (onAnswer)]
                                         {
                                             if (onAnswer != nullptr)
                                                 onAnswer (0, {}); });
    }

    juce::Component::SafePointer<juce::Component> host;
    std::function<void (const juce::String&)> log;
};
} // namespace

PromptCard::Content promptFor (const LoopQuestion& question)
{
    PromptCard::Content content;
    content.title = question.title;
    content.message = question.message;

    // Buttons keep their order, so the first question button stays the first answer on the card.
    for (const auto& button : question.buttons)
        content.answers.push_back ({button.text, button.result, button.key});

    return content;
}

PromptCard::Content namePromptFor (const NameQuestion& question, const juce::String& defaultName)
{
    PromptCard::Content content;
    content.title = question.title;
    content.message = question.message;
    // OK gives 1 with Return and Cancel gives 0 with Escape; askName relies on 1 meaning OK.
    content.answers = {{"OK", 1, juce::KeyPress (juce::KeyPress::returnKey)}, {"Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey)}};
    content.hasNameField = true;
    content.name = defaultName;
    return content;
}

PromptCard::Content noticeFor (const juce::MessageBoxOptions& message)
{
    PromptCard::Content content;
    content.icon = iconFor (message.getIconType());
    content.title = message.getTitle();
    content.message = message.getMessage();
    // With no buttons, or an empty first button text, the single answer reads "OK"; any further
    // buttons are not shown.
    const auto ok = message.getNumButtons() > 0 && message.getButtonText (0).isNotEmpty() ? message.getButtonText (0) : juce::String ("OK");
    content.answers = {{ok, 1, juce::KeyPress (juce::KeyPress::returnKey)}};
    return content;
}

namespace loopQuestions
{
NameQuestion saveLoopAs()
{
    return {"Save loop as...", "Choose a name for this loop:"};
}

NameQuestion renameLoop()
{
    return {"Rename loop", "New name for this loop:"};
}

LoopQuestion saveChanges()
{
    return threeAnswers ("Unsaved changes", "Save changes to this loop first?", "Save", "Don't save");
}

LoopQuestion keepLoop()
{
    return threeAnswers ("Keep this loop?", "Keep your current loop by saving it to the library, or discard it?",
                         "Name and keep", "Discard");
}

LoopQuestion quit()
{
    return threeAnswers ("Unsaved changes", "You have unsaved loops. Save them before quitting?", "Save", "Don't save");
}

LoopQuestion restoreAutosave (const juce::String& loopName)
{
    // No Cancel button here, so Escape's 0 matches no answer and showLoggedPrompt logs it as
    // "Escape".
    return {"Restore autosave?",
            "Tambourwhirl has a more recent autosave of \"" + loopName + "\" than its last save (it may not have been saved before closing). Restore the autosaved version?",
            {{"Restore", loopRules::answers::first, juce::KeyPress (juce::KeyPress::returnKey)},
             {"Discard", loopRules::answers::second, firstLetter ("Discard")}}};
}

LoopQuestion quitWithoutSaving (const juce::String& reason)
{
    // Only two answers: Escape gives the same cancel result as "Stay".
    return {"Could not save",
            "The loop could not be saved: " + reason + ".\n\nQuit without saving? The loop on disk stays as it was.",
            {{"Quit without saving", loopRules::answers::first, firstLetter ("Quit")},
             {"Stay", loopRules::answers::cancel, juce::KeyPress (juce::KeyPress::escapeKey)}}};
}
} // namespace loopQuestions

std::unique_ptr<LoopDialogs> makePromptLoopDialogs (juce::Component* host, std::function<void (const juce::String&)> log)
{
    return std::make_unique<PromptLoopDialogs> (host, std::move (log));
}

PromptLayer& showLoggedPrompt (juce::Component& host, PromptCard::Content content, std::function<void (int, const juce::String&)> onAnswer,
                       const std::function<void (const juce::String&)>& log)
{
    // Title, texts and results are copied here because content is moved into PromptLayer::show
    // below.
    const auto title = content.title;
    juce::StringArray answers;
    std::vector<int> results;

    for (const auto& a : content.answers)
    {
        answers.add (a.text);
        results.push_back (a.result);
    }

    if (log != nullptr)
        log ("Prompt: " + title);

    return PromptLayer::show (host, std::move (content), [log, title, answers, results, onAnswer = std::move (onAnswer)] (int result, const juce::String& name)
                       {
                           if (log != nullptr)
                           {
                               // The first button with a matching result names the answer: in the
                               // name prompt, Escape's 0 logs "Cancel"; a result no button gives
                               // logs "Escape".
                               const auto at = std::find (results.begin(), results.end(), result);
                               log ("Prompt answered: " + title + ": " + (at != results.end() ? answers[(int) (at - results.begin())] : juce::String ("Escape")));
                           }

                           if (onAnswer != nullptr)
                               onAnswer (result, name); });
}
