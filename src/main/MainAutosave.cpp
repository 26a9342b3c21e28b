/*
 * Saves the loop in the background whenever something has changed, and offers recovery at the next
 * start. For the scratch loop, autosaveTick saves straight into the scratch folder. For a named
 * loop, it writes a recovery snapshot into a "snapshot" folder under recoveryFolder(). One
 * LoopWriteWorker is made on first use and then reused; startBackgroundWrite records the kind of
 * write, the change mark and the loop path, and collectBackgroundWrite reads them back once the
 * worker hands over a result. Two settings keys name the snapshot's loop and write time; they are
 * removed before the snapshot changes hands and set again only after a snapshot write succeeds.
 * While recoveryUndecided holds, a snapshot is moved aside rather than written over or deleted.
 */
#include "main/MainComponent.h"

#include "base/AppSettings.h"
#include "base/InputGuards.h"
#include "project/LoopFolderSwap.h"
#include "project/LoopLibrary.h"
#include "base/StorageStreams.h"

// Autosave and recovery: the scratch loop saved into its own folder, and a named loop's
// recovery snapshot, both written in the background whenever something changed; the offer to
// restore a snapshot at the next start.

namespace
{
// Writing, clearing, setting aside and restoring all build the snapshot path from this one name,
// so they agree on the same folder.
const juce::String snapshotFolderName ("snapshot");
} // namespace

juce::File MainComponent::recoveryFolder()
{
    return loopsHomeFolder().getChildFile ("recovery");
}

// Combines loopState.changes, every track's status and the beats per bar into one mark. Two marks
// taken at different times differ when the engine or the loop changed in between.
loopRules::ChangeMark MainComponent::currentChangeMark()
{
    std::vector<LoopEngine::TrackStatus> tracks;
    tracks.reserve ((size_t) engine.getNumTracks());

    for (int i = 0; i < engine.getNumTracks(); ++i)
        tracks.push_back (engine.getTrackStatus (i));

    return loopRules::makeChangeMark (loopState.changes, tracks, engine.getBeatsPerBar());
}

void MainComponent::noteEngineChanges()
{
    // The comparison runs only when not already dirty and a saved mark exists (savedTaken). Engine
    // changes that never went through markDirty still count that way.
    if (! dirty && loopState.savedTaken && loopRules::engineChangedSince (currentChangeMark(), loopState.saved))
        markDirty();
}

//==============================================================================
void MainComponent::autosaveTick()
{
    // Never two writes at once: a tick that finds one running leaves it be.
    if (loopState.writer != nullptr && loopState.writer->isBusy())
        return;

    // Collecting first lets a write that finished since the last tick update loopState.written
    // before the decision below compares against it.
    collectBackgroundWrite();
    noteEngineChanges();

    // A named loop is never saved over its own file here: it only gets a recovery snapshot.
    if (! isScratchLoop())
    {
        writeRecoverySnapshot();
        return;
    }

    // autosaveWrites weighs the dirty flag, whether anything is recorded, and the current mark
    // against the last written one.
    if (loopRules::autosaveWrites (dirty, hasRecordedContent(), currentChangeMark(), loopState.written))
        startBackgroundWrite (MainLoopState::Write::scratch, scratchLoopFolder());
}

void MainComponent::writeRecoverySnapshot()
{
    // Only a named, dirty loop with recorded content gets a snapshot; the scratch loop is saved by
    // autosaveTick instead.
    if (isScratchLoop() || currentProjectPath.isEmpty() || ! dirty || ! hasRecordedContent())
        return;

    if (loopState.writer != nullptr && loopState.writer->isBusy())
        return;

    // Content was already checked above, hence the literal true.
    if (! loopRules::autosaveWrites (dirty, true, currentChangeMark(), loopState.written))
        return;

    // A snapshot the user has not decided on is never written over.
    if (loopState.recoveryUndecided)
        setRecoverySnapshotAside();

    // The keys never describe another loop's snapshot, not even after a crash in the middle of
    // this write: they go first when the snapshot changes hands.
    if (settings.getValue (settingsKeys::recoveryTargetLoop) != currentProjectPath)
        removeRecoveryKeys();

    startBackgroundWrite (MainLoopState::Write::recovery, recoveryFolder().getChildFile (snapshotFolderName));
}

void MainComponent::startBackgroundWrite (MainLoopState::Write kind, const juce::File& folder)
{
    if (loopState.writer == nullptr)
    {
        loopState.writer = std::make_unique<LoopWriteWorker> (engine);
        // The same collect also runs from the tick and from finishBackgroundWrite; a call that
        // finds no result just returns.
        loopState.writer->onFinished = [this]
        { collectBackgroundWrite(); };
    }

    // The mark is taken before the job starts. Edits made during the write then leave the current
    // mark ahead of the written one, so a later tick writes again.
    const auto mark = currentChangeMark();

    // If the worker refuses the job, nothing about a running write is recorded and a later tick
    // tries again.
    if (! loopState.writer->start (makeSaveJob (folder)))
        return;

    loopState.running = kind;
    loopState.runningMark = mark;
    loopState.runningTarget = currentProjectPath;
}

// Blocks until the worker is idle, then applies its result, so callers see the outcome before
// whatever follows.
void MainComponent::finishBackgroundWrite()
{
    if (loopState.writer != nullptr)
        loopState.writer->waitUntilIdle();

    collectBackgroundWrite();
}

void MainComponent::collectBackgroundWrite()
{
    if (loopState.writer == nullptr)
        return;

    auto outcome = loopState.writer->takeResult();

    if (! outcome.has_value())
        return;

    // Reads the kind of the finished write and resets it to none in one step, so a later result is
    // not mistaken for this one.
    const auto kind = std::exchange (loopState.running, MainLoopState::Write::none);

    if (! outcome->result.ok)
    {
        // A snapshot that fails is silent; the scratch loop's own save is not.
        if (kind == MainLoopState::Write::scratch)
            log ("Save failed: " + outcome->result.error);

        return;
    }

    if (kind == MainLoopState::Write::scratch)
    {
        // A successful scratch save is recorded as a real save, with the mark taken when the write
        // started.
        noteLoopSaved (scratchLoopFolder(), *outcome, loopState.runningMark, true);
        return;
    }

    // The keys are set only after the snapshot is complete on disk, so they never point at a
    // half-written one.
    loopState.written = loopState.runningMark;
    settings.setValue (settingsKeys::recoveryTargetLoop, loopState.runningTarget);
    settings.setValue (settingsKeys::recoveryWrittenAtMs, juce::String (juce::Time::currentTimeMillis()));
}

//==============================================================================
void MainComponent::removeRecoveryKeys()
{
    settings.removeValue (settingsKeys::recoveryTargetLoop);
    settings.removeValue (settingsKeys::recoveryWrittenAtMs);
}

// A snapshot still awaiting the user's answer is moved aside rather than deleted.
void MainComponent::clearRecoverySnapshot()
{
    if (loopState.recoveryUndecided)
    {
        setRecoverySnapshotAside();
        return;
    }

    const auto snapshot = recoveryFolder().getChildFile (snapshotFolderName);
    snapshot.deleteRecursively();
    removeSaveLeftovers (snapshot);
    removeRecoveryKeys();
}

// The flag is cleared up front; it is set again only if the move fails. recoverInterruptedSave
// runs on the folder before its existence is checked.
void MainComponent::setRecoverySnapshotAside()
{
    loopState.recoveryUndecided = false;
    const auto snapshot = recoveryFolder().getChildFile (snapshotFolderName);
    recoverInterruptedSave (snapshot);

    if (snapshot.isDirectory())
    {
        // The name starts with "kept-" plus the current time; firstFreeName steps past any name
        // that already exists in the recovery folder.
        const auto name = loopRules::firstFreeName (loopRules::setAsideName ("kept-", juce::Time::getCurrentTime()),
                                                    [this] (const juce::String& n)
                                                    { return recoveryFolder().getChildFile (n).exists(); });
        const auto aside = recoveryFolder().getChildFile (name);

        if (! renameInPlace (snapshot, aside, false))
        {
            // It stays where it is, and so does what describes it.
            loopState.recoveryUndecided = true;
            log ("Autosave could not be set aside; it stays at " + snapshot.getFullPathName());
            return;
        }

        log ("Earlier autosave of " + settings.getValue (settingsKeys::recoveryTargetLoop) + " kept at " + aside.getFullPathName());
        loopState.moveUnreadSources (snapshot, aside);
    }

    // The keys go whether or not a snapshot folder existed, but not when the rename failed, since
    // the snapshot is still there.
    removeRecoveryKeys();
}

void MainComponent::offerAutosaveRestore()
{
    const auto snapshotFolder = recoveryFolder().getChildFile (snapshotFolderName);
    recoverInterruptedSave (snapshotFolder);

    loopRules::RecoveryFacts facts;
    facts.target = settings.getValue (settingsKeys::recoveryTargetLoop);
    facts.writtenAtMs = settings.getValue (settingsKeys::recoveryWrittenAtMs).getLargeIntValue();
    // A snapshot counts as present only if its project.xml is a regular file.
    facts.snapshotExists = tambo::guards::isRegularFile (snapshotFolder.getChildFile ("project.xml"));
    facts.currentPath = currentProjectPath;
    facts.current = currentLoop();

    // The open loop's save time comes from its file's modification time, for comparison with the
    // snapshot's write time.
    if (currentProjectPath.isNotEmpty())
        facts.currentSavedAtMs = juce::File (currentProjectPath).getLastModificationTime().toMilliseconds();

    // Readability is checked only for an absolute path that differs from the open loop; otherwise
    // targetReadable keeps its default.
    if (facts.target != currentProjectPath && juce::File::isAbsolutePath (facts.target))
        facts.targetReadable = readProjectXml (juce::File (facts.target)).ok;

    switch (loopRules::recovery (facts))
    {
        case loopRules::RecoveryStep::clear:
            // Cleared first, so clearRecoverySnapshot deletes the snapshot instead of setting it
            // aside.
            loopState.recoveryUndecided = false;
            clearRecoverySnapshot();
            return;

        case loopRules::RecoveryStep::keep:
            // The snapshot stays untouched, and later snapshot writes move it aside first.
            loopState.recoveryUndecided = true;
            log ("Autosave of " + facts.target + " kept at " + snapshotFolder.getFullPathName() + " (its loop could not be opened)");
            return;

        case loopRules::RecoveryStep::offer:
            break;
    }

    // Until the answer comes, nothing may write over it.
    loopState.recoveryUndecided = true;
    // If the component is destroyed before the answer arrives, the callback does nothing.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    loopState.dialogs->ask (loopQuestions::restoreAutosave (juce::File (currentProjectPath).getParentDirectory().getFileName()), this,
                            [safeThis] (int result)
                            {
                                if (auto* self = safeThis.getComponent())
                                    self->restoreFromAutosave (result); });
}

void MainComponent::restoreFromAutosave (int result)
{
    const auto snapshotFolder = recoveryFolder().getChildFile (snapshotFolderName);

    // "second" discards the snapshot; any answer other than "first" or "second" keeps it and the
    // flag for the next start.
    if (result == loopRules::answers::second)
    {
        loopState.recoveryUndecided = false;
        clearRecoverySnapshot();
        return;
    }

    if (result != loopRules::answers::first)
    {
        log ("Autosave kept at " + snapshotFolder.getFullPathName() + "; it is offered again at the next start");
        return;
    }

    const bool loaded = loadProject (snapshotFolder.getChildFile ("project.xml"), false);

    // Marking dirty makes the restored content count as unsaved, so Save writes it back to the
    // loop.
    if (loaded)
        markDirty();

    // A failed or incomplete load keeps both the snapshot and the undecided flag, so it is offered
    // again.
    if (! loaded || loopState.lastLoadIncomplete)
    {
        log ("Restore failed; the autosave is kept at " + snapshotFolder.getFullPathName());
        return;
    }

    log ("Restored autosave; Save to write it back to the loop");
    loopState.recoveryUndecided = false;
    clearRecoverySnapshot();
}
