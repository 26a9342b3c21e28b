#include "main/LoopDocument.h"

#include "base/AppSettings.h"
#include "base/InputGuards.h"
#include "base/StorageStreams.h"
#include "project/LoopFolderSwap.h"
#include "project/LoopLibrary.h"

// The loop document's autosave and recovery: the scratch loop saved into its own folder, and a
// named loop's recovery snapshot, both written in the background whenever something changed;
// the offer to restore a snapshot at the next start.

namespace
{
const juce::String snapshotFolderName ("snapshot");
} // namespace

loopRules::ChangeMark LoopDocument::currentChangeMark()
{
    std::vector<LoopEngine::TrackStatus> tracks;
    tracks.reserve ((size_t) engine.getNumTracks());

    for (int i = 0; i < engine.getNumTracks(); ++i)
        tracks.push_back (engine.getTrackStatus (i));

    return loopRules::makeChangeMark (changes, tracks, engine.getBeatsPerBar());
}

void LoopDocument::noteEngineChanges()
{
    if (! dirty && savedTaken && loopRules::engineChangedSince (currentChangeMark(), saved))
        markDirty();
}

//==============================================================================
void LoopDocument::autosaveTick()
{
    // Never two writes at once: a tick that finds one running leaves it be.
    if (writer != nullptr && writer->isBusy())
        return;

    collectBackgroundWrite();
    noteEngineChanges();

    if (! isScratchLoop())
    {
        writeRecoverySnapshot();
        return;
    }

    if (loopRules::autosaveWrites (dirty, hasRecordedContent(), currentChangeMark(), written))
        startBackgroundWrite (Write::scratch, scratchLoopFolder());
}

void LoopDocument::writeRecoverySnapshot()
{
    if (isScratchLoop() || currentProjectPath.isEmpty() || ! dirty || ! hasRecordedContent())
        return;

    if (writer != nullptr && writer->isBusy())
        return;

    if (! loopRules::autosaveWrites (dirty, true, currentChangeMark(), written))
        return;

    // A snapshot the user has not decided on is never written over.
    if (recoveryUndecided)
        setRecoverySnapshotAside();

    // The keys never describe another loop's snapshot, not even after a crash in the middle of
    // this write: they go first when the snapshot changes hands.
    if (settings.getValue (settingsKeys::recoveryTargetLoop) != currentProjectPath)
        removeRecoveryKeys();

    startBackgroundWrite (Write::recovery, recoveryFolder().getChildFile (snapshotFolderName));
}

void LoopDocument::startBackgroundWrite (Write kind, const juce::File& folder)
{
    if (writer == nullptr)
    {
        writer = std::make_unique<LoopWriteWorker> (engine);
        writer->onFinished = [this]
        { collectBackgroundWrite(); };
    }

    const auto mark = currentChangeMark();

    if (! writer->start (makeSaveJob (folder)))
        return;

    running = kind;
    runningMark = mark;
    runningTarget = currentProjectPath;
}

void LoopDocument::finishBackgroundWrite()
{
    if (writer != nullptr)
        writer->waitUntilIdle();

    collectBackgroundWrite();
}

void LoopDocument::collectBackgroundWrite()
{
    if (writer == nullptr)
        return;

    auto outcome = writer->takeResult();

    if (! outcome.has_value())
        return;

    const auto kind = std::exchange (running, Write::none);

    if (! outcome->result.ok)
    {
        // A snapshot that fails is silent; the scratch loop's own save is not.
        if (kind == Write::scratch)
            log ("Save failed: " + outcome->result.error);

        return;
    }

    if (kind == Write::scratch)
    {
        noteLoopSaved (scratchLoopFolder(), *outcome, runningMark, true);
        return;
    }

    written = runningMark;
    settings.setValue (settingsKeys::recoveryTargetLoop, runningTarget);
    settings.setValue (settingsKeys::recoveryWrittenAtMs, juce::String (juce::Time::currentTimeMillis()));
}

//==============================================================================
void LoopDocument::removeRecoveryKeys()
{
    settings.removeValue (settingsKeys::recoveryTargetLoop);
    settings.removeValue (settingsKeys::recoveryWrittenAtMs);
}

void LoopDocument::clearRecoverySnapshot()
{
    if (recoveryUndecided)
    {
        setRecoverySnapshotAside();
        return;
    }

    const auto snapshot = recoveryFolder().getChildFile (snapshotFolderName);
    snapshot.deleteRecursively();
    removeSaveLeftovers (snapshot);
    removeRecoveryKeys();
}

void LoopDocument::setRecoverySnapshotAside()
{
    recoveryUndecided = false;
    const auto snapshot = recoveryFolder().getChildFile (snapshotFolderName);
    recoverInterruptedSave (snapshot);

    if (snapshot.isDirectory())
    {
        const auto name = loopRules::firstFreeName (loopRules::setAsideName ("kept-", juce::Time::getCurrentTime()),
                                                    [this] (const juce::String& n)
                                                    { return recoveryFolder().getChildFile (n).exists(); });
        const auto aside = recoveryFolder().getChildFile (name);

        if (! renameInPlace (snapshot, aside, false))
        {
            // It stays where it is, and so does what describes it.
            recoveryUndecided = true;
            log ("Autosave could not be set aside; it stays at " + snapshot.getFullPathName());
            return;
        }

        log ("Earlier autosave of " + settings.getValue (settingsKeys::recoveryTargetLoop) + " kept at " + aside.getFullPathName());
        moveUnreadSources (snapshot, aside);
    }

    removeRecoveryKeys();
}

void LoopDocument::offerAutosaveRestore()
{
    const auto snapshotFolder = recoveryFolder().getChildFile (snapshotFolderName);
    recoverInterruptedSave (snapshotFolder);

    loopRules::RecoveryFacts facts;
    facts.target = settings.getValue (settingsKeys::recoveryTargetLoop);
    facts.writtenAtMs = settings.getValue (settingsKeys::recoveryWrittenAtMs).getLargeIntValue();
    facts.snapshotExists = tambo::guards::isRegularFile (snapshotFolder.getChildFile ("project.xml"));
    facts.currentPath = currentProjectPath;
    facts.current = currentLoop();

    if (currentProjectPath.isNotEmpty())
        facts.currentSavedAtMs = juce::File (currentProjectPath).getLastModificationTime().toMilliseconds();

    if (facts.target != currentProjectPath && juce::File::isAbsolutePath (facts.target))
        facts.targetReadable = readProjectXml (juce::File (facts.target)).ok;

    switch (loopRules::recovery (facts))
    {
        case loopRules::RecoveryStep::clear:
            recoveryUndecided = false;
            clearRecoverySnapshot();
            return;

        case loopRules::RecoveryStep::keep:
            recoveryUndecided = true;
            log ("Autosave of " + facts.target + " kept at " + snapshotFolder.getFullPathName() + " (its loop could not be opened)");
            return;

        case loopRules::RecoveryStep::offer:
            break;
    }

    // Until the answer comes, nothing may write over it.
    recoveryUndecided = true;
    juce::WeakReference<LoopDocument> safeThis (this);
    dialogs->ask (loopQuestions::restoreAutosave (juce::File (currentProjectPath).getParentDirectory().getFileName()), promptOwner,
                  [safeThis] (int result)
                  {
                      if (auto* self = safeThis.get())
                          self->restoreFromAutosave (result); });
}

void LoopDocument::restoreFromAutosave (int result)
{
    const auto snapshotFolder = recoveryFolder().getChildFile (snapshotFolderName);

    if (result == loopRules::answers::second)
    {
        recoveryUndecided = false;
        clearRecoverySnapshot();
        return;
    }

    if (result != loopRules::answers::first)
    {
        log ("Autosave kept at " + snapshotFolder.getFullPathName() + "; it is offered again at the next start");
        return;
    }

    const bool loaded = loadProject (snapshotFolder.getChildFile ("project.xml"), false);

    if (loaded)
        markDirty();

    if (! loaded || lastLoadIncomplete)
    {
        log ("Restore failed; the autosave is kept at " + snapshotFolder.getFullPathName());
        return;
    }

    log ("Restored autosave; Save to write it back to the loop");
    recoveryUndecided = false;
    clearRecoverySnapshot();
}
