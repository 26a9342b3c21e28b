#pragma once

#include "base/TamboJuce.h"
#include "views/PromptCard.h"

#include <functional>
#include <memory>
#include <vector>

// How the loop lifecycle asks the user something (a question with a few answers, and the name
// dialog) and tells them what went wrong. The program shows its prompt cards over the main view;
// the tests answer through a scripted implementation. Message thread only.

// One question: its texts and its buttons in order. Escape always answers 0.
struct LoopQuestion
{
    struct Button
    {
        juce::String text;
        int result = 0;
        juce::KeyPress key;
    };

    juce::String title, message;
    std::vector<Button> buttons;
};

// The name dialog's texts.
struct NameQuestion
{
    juce::String title, message;
};

namespace loopQuestions
{
// "Save loop as...": "Choose a name for this loop:".
NameQuestion saveLoopAs();
// "Rename loop": "New name for this loop:".
NameQuestion renameLoop();
// "Unsaved changes": "Save" 1, "Don't save" 2, "Cancel" 0.
LoopQuestion saveChanges();
// "Keep this loop?": "Name and keep" 1, "Discard" 2, "Cancel" 0.
LoopQuestion keepLoop();
// The quit prompt: "Save" 1, "Don't save" 2, "Cancel" 0.
LoopQuestion quit();
// "Restore autosave?" about the loop folder named: "Restore" 1, "Discard" 2; Escape (0) leaves
// the choice for later.
LoopQuestion restoreAutosave (const juce::String& loopName);
// "Could not save", when the save a quit needs failed for the reason given: "Quit without
// saving" 1, "Stay" 0.
LoopQuestion quitWithoutSaving (const juce::String& reason);
} // namespace loopQuestions

class LoopDialogs
{
public:
    virtual ~LoopDialogs() = default;

    // Shows the question without blocking; onAnswer gets the result of the button pressed, or 0
    // for Escape. The caller's callback must cope with its owner being gone by then.
    virtual void ask (const LoopQuestion& question, juce::Component* associatedComponent,
                      std::function<void (int)> onAnswer) = 0;

    // The name dialog: a text field holding defaultName, "OK" (Return) and "Cancel" (Escape).
    // onName gets the trimmed text after "OK" when it is not empty; nothing happens otherwise.
    virtual void askName (const juce::String& title, const juce::String& message, const juce::String& defaultName,
                          std::function<void (juce::String)> onName) = 0;

    // A message the user dismisses, without blocking (a failed import).
    virtual void tell (const juce::MessageBoxOptions& message) = 0;
};

// The prompt cards the program shows: for a question (its buttons in order, the first one the
// default), for the name dialog ("OK" with Return, "Cancel" with Escape, the field holding
// defaultName) and for a message told (its first button, else "OK"). Whatever draws a prompt
// of the program draws it from these.
PromptCard::Content promptFor (const LoopQuestion&);
PromptCard::Content namePromptFor (const NameQuestion&, const juce::String& defaultName);
PromptCard::Content noticeFor (const juce::MessageBoxOptions&);

// Prompt cards over host (the main view), asynchronous, deleting themselves when answered; each
// one logged as it shows ("Prompt: <title>") and as it is answered ("Prompt answered: <title>:
// <button>"). With no host nothing is shown and every question is answered 0 (a name is never
// given).
std::unique_ptr<LoopDialogs> makePromptLoopDialogs (juce::Component* host, std::function<void (const juce::String&)> log = {});

// Shows a prompt card over host with those log lines and returns its layer. The answer reads
// "Escape" for 0 where no button gives 0.
PromptLayer& showLoggedPrompt (juce::Component& host, PromptCard::Content, std::function<void (int result, const juce::String& name)> onAnswer,
                       const std::function<void (const juce::String&)>& log);
