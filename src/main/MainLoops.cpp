/*
 * Defines MainComponent's loop-file methods with fixed results. Loading reports failure, and the
 * folder, scratch-state and recorded-content queries give an empty file or false. The snapshot is
 * default-built, and the save, rename, autosave, recovery and prompt methods do nothing. Only
 * confirmQuit acts, running its callback at once.
 */
#include "main/MainComponent.h"

bool MainComponent::loadProject (const juce::File&, bool)
{
    return false;
}

bool MainComponent::loadTrackAudio (const juce::File&, int, int, int)
{
    return false;
}

void MainComponent::saveProjectTo (const juce::File&, std::function<void()>, bool) {}

void MainComponent::saveCurrentProject (std::function<void()>) {}

void MainComponent::promptSaveAs (std::function<void()>) {}

void MainComponent::saveAsNewProject (const juce::String&, std::function<void()>) {}

void MainComponent::promptRename() {}

void MainComponent::renameProject (const juce::File&, const juce::String&, const juce::String&) {}

void MainComponent::showNameDialog (const juce::String&, const juce::String&, const juce::String&, std::function<void (juce::String)>) {}

void MainComponent::newScratchLoop() {}

juce::File MainComponent::scratchLoopFolder()
{
    return {};
}

// With false here, the project menu's Save item calls saveCurrentProject rather than promptSaveAs,
// and stageShare treats any loop with a path as named.
bool MainComponent::isScratchLoop()
{
    return false;
}

void MainComponent::restoreLastLoop() {}

void MainComponent::updateTitle() {}

// With false here, the project menu's Share item is disabled, and stageShare logs that there is
// nothing to export and returns an empty share.
bool MainComponent::hasRecordedContent()
{
    return false;
}

void MainComponent::showInFolder() {}

void MainComponent::markDirty() {}

//==============================================================================
ProjectSnapshot MainComponent::buildProjectSnapshot()
{
    return {};
}

void MainComponent::refreshMidiSidecars() {}

//==============================================================================
void MainComponent::autosaveTick() {}

void MainComponent::writeRecoverySnapshot() {}

juce::File MainComponent::recoveryFolder()
{
    return {};
}

void MainComponent::clearRecoverySnapshot() {}

void MainComponent::offerAutosaveRestore() {}

void MainComponent::restoreFromAutosave (int) {}

//==============================================================================
void MainComponent::askSaveChanges (std::function<void()>) {}

void MainComponent::askKeepLoop (std::function<void()>) {}

void MainComponent::guardUnsavedChanges (std::function<void()>) {}

void MainComponent::confirmQuit (std::function<void()> quit)
{
    // A null function is skipped; otherwise quitting goes ahead with no question about unsaved
    // changes.
    if (quit != nullptr)
        quit();
}
