#include "main/LoopDocument.h"

#include "base/AppSettings.h"
#include "base/FailureNotes.h"
#include "base/InputGuards.h"
#include "base/StorageStreams.h"
#include "project/LoopFolderSwap.h"
#include "project/LoopLibrary.h"

#include <algorithm>

// The loop document's autosave and recovery: the scratch loop saved into its own folder, and a
// named loop's recovery snapshot, both written in the background whenever something changed;
// the offer to restore a snapshot at the next start.

namespace
{
const juce::String snapshotFolderName ("snapshot");

// Inside the snapshot folder: the loop it belongs to and when it was written. The settings keys
// say the same, but they can be lost with a damaged settings file while the snapshot, maybe the
// only copy of the work, survives.
const juce::String ownerFileName ("recovery-owner.xml");
const juce::String ownerTag ("tambourwhirl-recovery");

struct SnapshotOwner
{
    juce::String loop;
    juce::int64 writtenAtMs = 0;
};

bool writeSnapshotOwner (const juce::File& snapshot, const SnapshotOwner& owner)
{
    juce::XmlElement xml (ownerTag);
    xml.setAttribute ("loop", owner.loop);
    xml.setAttribute ("writtenAtMs", juce::String (owner.writtenAtMs));
    const auto text = xml.toString();
    return writeFileOver (snapshot.getChildFile (ownerFileName), [&text] (juce::OutputStream& out)
                          { return out.writeText (text, false, false, "\n"); })
           == WriteOver::done;
}

// "Renaming failed: <reason>" for the work shown as "Renaming…".
juce::String workFailedLine (const juce::String& shownWork, const juce::String& reason)
{
    const auto work = shownWork.trimCharactersAtEnd (juce::String::charToString ((juce::juce_wchar) 0x2026));
    return (work.isNotEmpty() ? work : juce::String ("Loop work")) + " failed: " + reason;
}

// Empty when there is no readable record naming an absolute path.
SnapshotOwner readSnapshotOwner (const juce::File& snapshot)
{
    juce::String refusal;
    const auto xml = tambo::guards::parseXmlFile (snapshot.getChildFile (ownerFileName), 64 * 1024, {}, refusal);

    if (xml == nullptr || ! xml->hasTagName (ownerTag) || ! juce::File::isAbsolutePath (xml->getStringAttribute ("loop")))
        return {};

    return {xml->getStringAttribute ("loop"), xml->getStringAttribute ("writtenAtMs").getLargeIntValue()};
}
} // namespace

loopRules::ChangeMark LoopDocument::currentChangeMark()
{
    std::vector<LoopEngine::TrackStatus> tracks;
    tracks.reserve ((size_t) engine.getNumTracks());

    for (int i = 0; i < engine.getNumTracks(); ++i)
        tracks.push_back (engine.getTrackStatus (i));

    return loopRules::makeChangeMark (changes, tracks, engine.getBeatsPerBar());
}

void LoopDocument::noteInferredBeats (int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= engine.getNumTracks())
        return;

    const auto beats = engine.getTrackStatus (trackIndex).beatCount;

    for (auto* mark : {&saved, &written, &runningMark})
        loopRules::takeInferredBeats (*mark, trackIndex, beats);
}

void LoopDocument::noteEngineChanges()
{
    if (! dirty && savedTaken && loopRules::engineChangedSince (currentChangeMark(), saved))
        markDirty();
}

//==============================================================================
void LoopDocument::autosaveTick()
{
    collectBackgroundWrite();

    // Never two writes at once: a tick that finds one running, or work waiting, leaves it be.
    if (isWriting())
        return;

    noteEngineChanges();

    if (! isScratchLoop())
    {
        writeRecoverySnapshot();
        return;
    }

    // (The scratch loop's folder still holds the loop reopened at start, until it is decided
    // which of the two stays.)
    if (reopeningScratchAtStart())
        return;

    if (loopRules::autosaveWrites (dirty, hasRecordedContent(), currentChangeMark(), written))
        startBackgroundWrite (Write::scratch, scratchLoopFolder());
}

void LoopDocument::writeRecoverySnapshot()
{
    if (isScratchLoop() || currentProjectPath.isEmpty() || ! dirty || ! hasRecordedContent())
        return;

    if (isWriting())
        return;

    if (! loopRules::autosaveWrites (dirty, true, currentChangeMark(), written))
        return;

    // A snapshot the user has not decided on is never written over.
    if (recoveryUndecided)
        setRecoverySnapshotAside();

    // The keys never describe another loop's snapshot, not even after a crash in the middle of
    // this write: they go first when the snapshot changes hands.
    if (settings.getValue (settingsKeys::recoveryTargetLoop) != currentProjectPath)
    {
        removeRecoveryKeys();
        recoveryFolder().getChildFile (snapshotFolderName).getChildFile (ownerFileName).deleteFile();
    }

    startBackgroundWrite (Write::recovery, recoveryFolder().getChildFile (snapshotFolderName));
}

LoopWriteWorker& LoopDocument::getWriter()
{
    if (writer == nullptr)
    {
        writer = std::make_unique<LoopWriteWorker> (engine);
        writer->onFinished = [this]
        { collectBackgroundWrite(); };
    }

    return *writer;
}

bool LoopDocument::startBackgroundWrite (Write kind, const juce::File& folder, juce::String* whyNot)
{
    const auto mark = currentChangeMark();
    std::map<int, loopRules::TrackAudioMark> marks;

    // The tracks' settings and MIDI are copied here: without memory for that nothing starts.
    LoopSaveJob job;
    const auto failure = tambo::runCatching ([&]
                                             { job = makeSaveJob (folder, &marks); });

    if (failure != tambo::Failure::none)
    {
        const juce::String reason (failure == tambo::Failure::outOfMemory ? "not enough memory" : "an unexpected failure");

        if (whyNot != nullptr)
            *whyNot = reason;
        else if (std::exchange (autosaveFailureTold, true))
            log ("Autosave failed: " + reason);
        else
            tellFailure ("Autosave failed: " + reason);

        return false;
    }

    if (kind == Write::recovery)
    {
        const SnapshotOwner owner{currentProjectPath, juce::Time::currentTimeMillis()};
        job.afterSaved = [folder, owner]() -> juce::String
        {
            if (writeSnapshotOwner (folder, owner))
                return {};

            return "Autosave: could not record its loop in " + folder.getFullPathName();
        };
        runningOwnerTime = owner.writtenAtMs;
    }

    if (! getWriter().start (std::move (job)))
    {
        if (whyNot != nullptr && ! getWriter().isBusy())
            *whyNot = "the loop writer could not start";

        return false;
    }

    running = kind;
    runningMark = mark;
    runningTarget = currentProjectPath;
    runningFolder = folder;
    runningAudio = std::move (marks);
    runningSilent = true;
    runningDone = nullptr;
    return true;
}

void LoopDocument::startWork (const juce::String& shown, std::function<void()> work, std::function<void()> done)
{
    // (Only ever started from an idle step: the writer refuses it only when its thread could not
    // be started.)
    if (! getWriter().startWork (std::move (work)))
    {
        tellFailure (workFailedLine (shown, "the loop writer could not start"));
        return;
    }

    running = Write::work;
    runningDone = std::move (done);
    showWork (shown);
}

void LoopDocument::whenIdle (std::function<void()> step)
{
    if (step == nullptr)
        return;

    if (running == Write::none && (waiting.empty() || runningSteps))
    {
        const juce::ScopedValueSetter<bool> inStep (runningSteps, true);
        step();
    }
    else if (runningSteps)
    {
        // Asked for by the step that runs now: it comes next.
        waiting.push_front (std::move (step));
    }
    else
    {
        waiting.push_back (std::move (step));
    }
}

bool LoopDocument::putOffWhileWriting (std::function<void (LoopDocument&)> call)
{
    if (running == Write::none)
        return false;

    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, call = std::move (call)]
              {
                  if (auto* self = safeThis.get())
                      call (*self); });
    return true;
}

void LoopDocument::runWaitingSteps()
{
    const juce::ScopedValueSetter<bool> inStep (runningSteps, true);

    while (running == Write::none && ! waiting.empty())
    {
        auto step = std::move (waiting.front());
        waiting.pop_front();
        step();
    }
}

void LoopDocument::showWork (const juce::String& text)
{
    if (text == shownWork)
        return;

    shownWork = text;
    callHook (onWorkChanged, text);
}

void LoopDocument::finishBackgroundWrite()
{
    for (;;)
    {
        if (writer != nullptr)
            writer->waitUntilIdle();

        collectBackgroundWrite();

        if (running != Write::none)
            continue;

        if (waiting.empty())
            return;

        runWaitingSteps();
    }
}

const LoopDocument::FolderWrite* LoopDocument::lastWriteInto (const juce::File& folder) const
{
    const auto found = folderWrites.find (folder.getFullPathName());

    if (found == folderWrites.end())
        return nullptr;

    // Anything else that wrote, moved or removed the folder since leaves another "project.xml".
    const auto project = folder.getChildFile ("project.xml");
    const auto& write = found->second;

    if (! tambo::guards::isRegularFile (project) || project.getLastModificationTime().toMilliseconds() != write.projectModifiedMs
        || project.getSize() != write.projectSize)
        return nullptr;

    return &write;
}

void LoopDocument::noteWriteInto (const juce::File& folder, std::map<int, loopRules::TrackAudioMark> marks)
{
    const auto project = folder.getChildFile ("project.xml");
    auto& write = folderWrites[folder.getFullPathName()];
    write.tracks = std::move (marks);
    write.projectModifiedMs = project.getLastModificationTime().toMilliseconds();
    write.projectSize = project.getSize();
}

void LoopDocument::collectBackgroundWrite()
{
    if (writer == nullptr || running == Write::none || writer->isBusy())
        return;

    auto outcome = writer->takeResult();
    const auto kind = std::exchange (running, Write::none);
    auto done = std::exchange (runningDone, nullptr);
    const auto folder = runningFolder;

    if (kind == Write::work)
    {
        // Work that failed on the writer left nothing to go on from.
        if (outcome.has_value() && ! outcome->result.ok)
            tellFailure (workFailedLine (shownWork, outcome->result.error));
        else
        {
            const juce::ScopedValueSetter<bool> inStep (runningSteps, true);
            done();
        }

        if (running == Write::none)
            showWork ({});

        runWaitingSteps();
        return;
    }

    auto failed = std::exchange (runningFailed, nullptr);

    if (! outcome.has_value() || ! outcome->result.ok)
    {
        // What the folder holds now is no longer known for sure.
        folderWrites.erase (folder.getFullPathName());
        const auto error = outcome.has_value() ? outcome->result.error : juce::String ("no outcome");

        if (kind == Write::save)
        {
            tellFailure ("Save failed: " + error);

            if (failed != nullptr)
                failed (error);
        }
        else
        {
            // An autosave that keeps failing is told once, then only logged until one works.
            const auto line = "Autosave failed: " + error;

            if (std::exchange (autosaveFailureTold, true))
                log (line);
            else
                tellFailure (line);
        }
    }
    else
    {
        autosaveFailureTold = false;
        noteWriteInto (folder, std::move (runningAudio));

        if (kind == Write::recovery)
        {
            written = runningMark;

            // Written at once, but only when the snapshot changes hands. Its time is in its own
            // record, so that a round of the autosave never waits for the settings file on the
            // disk; the key carries it only when the record could not be written.
            settings.setValue (settingsKeys::recoveryTargetLoop, runningTarget);

            if (outcome->afterSavedProblem.isNotEmpty())
            {
                log (outcome->afterSavedProblem);
                settings.setValue (settingsKeys::recoveryWrittenAtMs, juce::String (runningOwnerTime));
            }
            else
            {
                settings.removeValue (settingsKeys::recoveryWrittenAtMs);
            }
        }
        else
        {
            noteLoopSaved (folder, *outcome, runningMark, runningSilent);
            const juce::ScopedValueSetter<bool> inStep (runningSteps, true);

            if (done != nullptr)
                done();
        }
    }

    if (running == Write::none)
        showWork ({});

    runWaitingSteps();
}

void LoopDocument::moveRecoveryTarget (const juce::String& oldPath, const juce::String& newPath)
{
    if (settings.getValue (settingsKeys::recoveryTargetLoop) == oldPath)
        settings.setValue (settingsKeys::recoveryTargetLoop, newPath);

    const auto snapshot = recoveryFolder().getChildFile (snapshotFolderName);
    auto owner = readSnapshotOwner (snapshot);

    if (owner.loop == oldPath)
    {
        owner.loop = newPath;

        if (! writeSnapshotOwner (snapshot, owner))
            log ("Autosave: could not record its loop in " + snapshot.getFullPathName());
    }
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

    removeRecoveryKeys();

    // The snapshot holds every track's audio: it is deleted on the writer, before anything
    // written after this.
    const auto recovery = recoveryFolder();
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, recovery]
              {
                  if (auto* self = safeThis.get())
                      self->startWork ({}, [recovery]
                                       {
                                           const auto snapshot = recovery.getChildFile (snapshotFolderName);
                                           snapshot.deleteRecursively();
                                           removeSaveLeftovers (snapshot);

                                           // Only when nothing is kept in it (removing a folder
                                           // never removes one that holds anything).
                                           recovery.deleteFile(); },
                                       [] {}); });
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

        auto owner = settings.getValue (settingsKeys::recoveryTargetLoop);

        if (owner.isEmpty())
            owner = readSnapshotOwner (aside).loop;

        log ("Earlier autosave of " + (owner.isNotEmpty() ? owner : juce::String ("an unknown loop")) + " kept at " + aside.getFullPathName());
        // Kept safe, and Open loop... lists it for as long as it is there: the notice may go.
        callHook (onNotice, loopRules::keptAutosaveNotice (owner.isNotEmpty() ? juce::File (owner).getParentDirectory().getFileName() : juce::String(), aside),
                  NoticeKind::success);
        moveUnreadSources (snapshot, aside);
    }

    removeRecoveryKeys();
}

void LoopDocument::setRecoverySnapshotAsideFor (const juce::String& loopPath)
{
    const auto snapshot = recoveryFolder().getChildFile (snapshotFolderName);
    recoverInterruptedSave (snapshot);

    if (! tambo::guards::isRegularFile (snapshot.getChildFile ("project.xml")))
        return;

    if (settings.getValue (settingsKeys::recoveryTargetLoop) == loopPath || readSnapshotOwner (snapshot).loop == loopPath)
        setRecoverySnapshotAside();
}

void LoopDocument::offerAutosaveRestore()
{
    const auto snapshotFolder = recoveryFolder().getChildFile (snapshotFolderName);
    recoverInterruptedSave (snapshotFolder);

    loopRules::RecoveryFacts facts;
    facts.target = settings.getValue (settingsKeys::recoveryTargetLoop);
    facts.writtenAtMs = settings.getValue (settingsKeys::recoveryWrittenAtMs).getLargeIntValue();
    facts.snapshotExists = tambo::guards::isRegularFile (snapshotFolder.getChildFile ("project.xml"));

    if (facts.snapshotExists)
    {
        const auto owner = readSnapshotOwner (snapshotFolder);

        if (facts.target.isEmpty())
        {
            facts.fromRecord = true;
            facts.target = owner.loop;
            facts.writtenAtMs = owner.writtenAtMs;
        }
        else if (owner.loop == facts.target)
        {
            // The record holds the time; a settings file of an older version, or one written when
            // the record could not be, holds it in the key.
            facts.writtenAtMs = juce::jmax (facts.writtenAtMs, owner.writtenAtMs);
        }
    }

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

        case loopRules::RecoveryStep::setAside:
            setRecoverySnapshotAside();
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
    askOnceShown (loopQuestions::restoreAutosave (juce::File (currentProjectPath).getParentDirectory().getFileName()),
                  [safeThis] (int result)
                  {
                      if (auto* self = safeThis.get())
                          self->restoreFromAutosave (result); });
}

void LoopDocument::askOnceShown (LoopQuestion question, std::function<void (int)> onAnswer)
{
    waitingQuestion = WaitingQuestion{std::move (question), std::move (onAnswer)};

    if (promptOwner == nullptr || promptOwner->isShowing())
    {
        askWaitingQuestion();
        return;
    }

    waitingQuestionTimer.callback = [this]
    {
        if (promptOwner->isShowing())
            askWaitingQuestion();
    };
    waitingQuestionTimer.startTimer (50);
}

void LoopDocument::askWaitingQuestion()
{
    waitingQuestionTimer.stopTimer();

    if (! waitingQuestion.has_value())
        return;

    auto waiting = std::move (*waitingQuestion);
    waitingQuestion.reset();
    dialogs->ask (waiting.question, promptOwner, std::move (waiting.onAnswer));
}

void LoopDocument::restoreFromAutosave (int result)
{
    // The answer may come while an autosave runs: it is acted on once that has ended.
    if (putOffWhileWriting ([result] (LoopDocument& self)
                            { self.restoreFromAutosave (result); }))
        return;

    const auto snapshotFolder = recoveryFolder().getChildFile (snapshotFolderName);

    if (result == loopRules::answers::second)
    {
        recoveryUndecided = false;
        clearRecoverySnapshot();
        return;
    }

    // Put off: it goes where the next autosave cannot take its place, and the loop menu lists it.
    if (result != loopRules::answers::first)
    {
        setRecoverySnapshotAside();
        return;
    }

    juce::WeakReference<LoopDocument> safeThis (this);
    loadProject (snapshotFolder.getChildFile ("project.xml"), false, [safeThis, snapshotFolder] (bool loaded)
                 {
                     auto* self = safeThis.get();

                     if (self == nullptr)
                         return;

                     if (loaded)
                         self->markDirty();

                     if (! loaded || self->lastLoadIncomplete)
                     {
                         self->tellFailure ("Restore failed; the autosave is kept at " + snapshotFolder.getFullPathName());
                         return;
                     }

                     self->log ("Restored autosave; Save to write it back to the loop");
                     self->recoveryUndecided = false;
                     self->clearRecoverySnapshot(); });
}

//==============================================================================
namespace
{
// The name a kept snapshot takes in the library: its loop's and the time it was written.
juce::String keptAutosaveName (const juce::File& kept)
{
    const auto owner = readSnapshotOwner (kept);
    const auto loopName = owner.loop.isNotEmpty() ? juce::File (owner.loop).getParentDirectory().getFileName() : juce::String();
    const auto writtenAt = owner.writtenAtMs > 0 ? juce::Time (owner.writtenAtMs) : kept.getChildFile ("project.xml").getLastModificationTime();
    return loopRules::keptAutosaveName (loopName, writtenAt);
}
} // namespace

std::vector<LoopDocument::KeptAutosave> LoopDocument::keptAutosaves() const
{
    auto folders = recoveryFolder().findChildFiles (juce::File::findDirectories, false, "kept-*", juce::File::FollowSymlinks::no);
    folders.removeIf ([] (const juce::File& folder)
                      { return ! tambo::guards::isRegularFile (folder.getChildFile ("project.xml")); });

    // The names hold the time they were set aside at: the newest first.
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compareNatural (b.getFileName()) > 0; });

    std::vector<KeptAutosave> kept;

    for (const auto& folder : folders)
        kept.push_back ({folder, keptAutosaveName (folder)});

    return kept;
}

void LoopDocument::openKeptAutosave (const juce::File& keptFolder)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, keptFolder]
              {
                  if (auto* self = safeThis.get())
                      self->openKeptAutosaveNow (keptFolder); });
}

void LoopDocument::openKeptAutosaveNow (const juce::File& keptFolder)
{
    auto moved = std::make_shared<juce::File>();
    const auto library = loopLibraryFolder();
    juce::WeakReference<LoopDocument> safeThis (this);

    startWork (
        juce::String (juce::CharPointer_UTF8 ("Opening\xe2\x80\xa6")),
        [keptFolder, library, moved]
        {
            if (! tambo::guards::isRegularFile (keptFolder.getChildFile ("project.xml")) || library.createDirectory().failed())
                return;

            // In the library it is a loop like any other: it lists, saves, renames and shares.
            const auto name = loopRules::firstFreeName (keptAutosaveName (keptFolder), [&library] (const juce::String& n)
                                                        { return libraryHasLoop (library, n); });
            const auto target = library.getChildFile (name);

            if (renameInPlace (keptFolder, target, false))
            {
                target.getChildFile (ownerFileName).deleteFile();
                *moved = target;
            }
        },
        [safeThis, keptFolder, moved]
        {
            auto* self = safeThis.get();

            if (self == nullptr)
                return;

            if (*moved == juce::File())
            {
                self->tellFailure ("Could not move the kept autosave at " + keptFolder.getFullPathName() + " into the library");
                return;
            }

            self->log ("Kept autosave moved to the library as " + moved->getFileName());
            self->moveUnreadSources (keptFolder, *moved);
            self->recoveryFolder().deleteFile(); // when nothing else is kept in it
            self->loadProject (moved->getChildFile ("project.xml"), true);
        });
}
