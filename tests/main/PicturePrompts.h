#pragma once

// The prompts the pictures tool draws over the main view, made by the functions the program
// makes them with, for the tool and for the test that holds them to what the program shows.
#include "main/LoopDialogs.h"
#include "main/LoopMenuRules.h"
#include "main/MainDialogs.h"

#include <vector>

namespace picturePrompts
{
struct Prompt
{
    juce::String picture; // the picture's file name, without its extension
    PromptCard::Content content;
};

// The loop the prompts speak of, and the files of its folder that the failures name.
inline const char* const loopName = "Sunday jam";

inline std::vector<Prompt> all()
{
    const juce::String folder = juce::String ("/home/you/.config/Tambourwhirl/Loops/") + loopName;
    const auto savedAt = juce::Time (2024, 4, 1, 10, 0, 0).formatted ("%Y%m%d-%H%M%S");

    return {
        {"prompt-unsaved-changes", promptFor (loopQuestions::saveChanges())},
        {"prompt-keep-loop", promptFor (loopQuestions::keepLoop())},
        {"prompt-quit", promptFor (loopQuestions::quit())},
        {"prompt-save-loop-as", namePromptFor (loopQuestions::saveLoopAs(), savedAt)},
        {"prompt-rename-loop", namePromptFor (loopQuestions::renameLoop(), loopName)},
        {"prompt-restore-autosave", promptFor (loopQuestions::restoreAutosave (loopName))},
        {"prompt-could-not-save", promptFor (loopQuestions::quitWithoutSaving ("could not write " + folder + "/track-01.wav"))},
        {"prompt-import-failed", noticeFor (loopMenuRules::importFailedMessage ("Failed to open the zip file for reading"))},
        {"prompt-usage-consent", MainDialogs::consentPromptContent()},
    };
}
} // namespace picturePrompts
