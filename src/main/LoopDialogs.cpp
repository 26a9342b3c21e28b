#include "main/LoopDialogs.h"

#include "main/LoopRules.h"

namespace
{
juce::KeyPress firstLetter (const juce::String& text)
{
    return juce::KeyPress ((int) juce::CharacterFunctions::toLowerCase (text[0]), 0, 0);
}

LoopQuestion threeAnswers (const juce::String& title, const juce::String& message, const juce::String& first,
                           const juce::String& second)
{
    return {title,
            message,
            {{first, loopRules::answers::first, firstLetter (first)},
             {second, loopRules::answers::second, firstLetter (second)},
             {"Cancel", loopRules::answers::cancel, juce::KeyPress (juce::KeyPress::escapeKey)}}};
}

class AlertLoopDialogs final : public LoopDialogs
{
public:
    void ask (const LoopQuestion& question, juce::Component* associatedComponent, std::function<void (int)> onAnswer) override
    {
        auto& lookAndFeel = associatedComponent != nullptr ? associatedComponent->getLookAndFeel()
                                                           : juce::LookAndFeel::getDefaultLookAndFeel();
        // Made with no buttons of the look's own, so that every answer is the question's.
        auto* window = lookAndFeel.createAlertWindow (question.title, question.message, {}, {}, {},
                                                      juce::MessageBoxIconType::QuestionIcon, 0, associatedComponent);

        for (const auto& button : question.buttons)
            window->addButton (button.text, button.result, button.key);

        window->setEscapeKeyCancels (true);
        window->enterModalState (true, juce::ModalCallbackFunction::create (std::move (onAnswer)), true);
    }

    void askName (const juce::String& title, const juce::String& message, const juce::String& defaultName,
                  std::function<void (juce::String)> onName) override
    {
        auto* window = new juce::AlertWindow (title, message, juce::MessageBoxIconType::QuestionIcon, nullptr);
        window->addTextEditor ("name", defaultName, {});
        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

        juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
        window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, onName = std::move (onName)] (int result)
                                                                            {
                                                                                if (result != 1 || safeWindow == nullptr || onName == nullptr)
                                                                                    return;

                                                                                const auto text = safeWindow->getTextEditorContents ("name").trim();

                                                                                if (text.isNotEmpty())
                                                                                    onName (text); }),
                                 true);
    }

    void tell (const juce::MessageBoxOptions& message) override
    {
        juce::AlertWindow::showAsync (message, nullptr);
    }
};
} // namespace

namespace loopQuestions
{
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
    return {"Restore autosave?",
            "Tambourwhirl has a more recent autosave of \"" + loopName + "\" than its last save (it may not have been saved before closing). Restore the autosaved version?",
            {{"Restore", loopRules::answers::first, juce::KeyPress (juce::KeyPress::returnKey)},
             {"Discard", loopRules::answers::second, firstLetter ("Discard")}}};
}
} // namespace loopQuestions

std::unique_ptr<LoopDialogs> makeAlertLoopDialogs()
{
    return std::make_unique<AlertLoopDialogs>();
}
