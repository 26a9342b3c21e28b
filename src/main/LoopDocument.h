#pragma once

#include "base/Platform.h"
#include "base/TamboJuce.h"
#include "engine/LoopEngine.h"
#include "main/LoopDialogs.h"
#include "main/LoopRules.h"
#include "main/LoopWriteWorker.h"
#include "main/PartSupport.h"
#include "project/ProjectFile.h"
#include "views/NoticeView.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

//==============================================================================
// The loop the user works on: which loop is current (none, the scratch loop or a named loop of
// the library) and whether it has unsaved changes; loading, saving, Save as, renaming, the
// scratch loop, sharing and importing; the autosave (the scratch loop into its own folder, a
// named loop's recovery snapshot) on the background loop writer, the offer to restore a snapshot,
// and the prompts that guard unsaved work before it is replaced or the program quits.
//
// What it writes and loads goes through the engine's message-thread entry points; the writer
// stays behind this part. Opening, saving, renaming, sharing and importing, and the deletes and
// rewrites of loop files (the old scratch loop, a cleared snapshot, a tempo tag's MIDI refresh)
// run on the background loop writer, one at a time: a request made while one runs waits behind
// it, and nothing on the message thread ever waits for the writer. Operations take the step that
// follows them as a completion, run once they are done (never after a failure, which is logged
// and told): callers continue from there rather than from the call's return. Whatever replaces
// the tracks or moves the loop (loading, New, the quit) also waits its turn.
// It owns no widget; it asks and tells the user through LoopDialogs, over the promptOwner.
// Message thread.
class LoopDocument
{
public:
    LoopDocument (LoopEngine&, juce::PropertiesFile&, PartLog log, juce::Component* promptOwner = nullptr);
    ~LoopDocument();

    //==========================================================================
    // Hooks the wiring installs.
    std::function<void (int count)> setTrackCount;                    // the engine's tracks, with their tiles
    std::function<void (bool restoreSavedSelections)> onLoopReplaced; // the tiles' selectors refilled, the view laid out
    std::function<void (const loopRules::Title&)> onTitleChanged;
    std::function<juce::String (int selector)> inputSourceName; // for the saved description
    // A short message for the window (the log keeps the detail): a save, rename, share or
    // autosave that failed; or a success the window would not show otherwise (the scratch loop
    // saved, where a shared zip went, where an earlier autosave was kept).
    std::function<void (const juce::String& text, NoticeKind kind)> onNotice;
    // What the user asked for is under way ("Opening…", "Saving…", "Renaming…", "Sharing…",
    // "Importing…"); empty once it is done. The autosave and the deletes run unseen.
    std::function<void (const juce::String& work)> onWorkChanged;

    // Prompt cards over the promptOwner unless replaced (the tests answer through their own).
    void setDialogs (std::unique_ptr<LoopDialogs>);

    //==========================================================================
    // The current loop.
    const juce::String& getCurrentProjectPath() const noexcept { return currentProjectPath; }
    // Makes the loop whose "project.xml" is at projectPath current, and stores it for the next start.
    void setCurrentLoop (const juce::String& projectPath);
    loopRules::CurrentLoop currentLoop() const;
    bool isScratchLoop() const;
    bool isDirty() const noexcept { return dirty; }
    loopRules::Title getTitle() const;
    juce::File scratchLoopFolder() const;
    juce::File recoveryFolder() const;
    bool hasRecordedContent() const;
    void markDirty();
    // The program gave the track beats from the other tracks (it had none): the loop stays as
    // clean as it was, and the next save writes them.
    void noteInferredBeats (int trackIndex);
    // A gesture that may change the track's audio (a press, stop, clear or undo): the next
    // write copies it again.
    void noteTrackAudioEdited (int index);
    // The status tick: a track seen armed, recording or overdubbing, or whose loop changed
    // shape, counts as edited.
    void watchTrackAudio();
    void updateTitle();
    void showInFolder();

    //==========================================================================
    // Loading.
    // A loop folder read from disk, ready for the tracks: what a load does apart from the engine.
    struct LoadedTrack
    {
        ProjectManifest::Track entry;
        LoopEngine::TrackLoad load;
        bool audioRead = false;
        juce::File audioFile;
        bool installed = false; // went in as its track was added
    };

    struct LoopRead
    {
        juce::File projectFile;
        ProjectManifest manifest;
        std::vector<LoadedTrack> tracks;
        // The storage of every track the loop leaves empty, by index, for those that are added.
        std::map<int, LoopEngine::TrackLoad> emptyTracks;
        juce::StringArray lines; // what the load logs, in order
        bool incomplete = false; // a track's audio or MIDI could not be read
        bool refusedForMemory = false; // the machine has no memory for it (manifest.error says so)
    };

    // Any thread: the manifest, each track's audio (at most maxLoopSamples) and MIDI; the audio
    // already in track storage of trackChannels channels (the engine's getTrackChannels), so
    // that the tracks take it without making or zeroing anything. A loop the machine has no
    // memory for is refused (refusedForMemory) before its audio is read, or when the read runs
    // out of memory all the same; nothing of it is kept then.
    static LoopRead readLoop (const juce::File& projectFile, int maxLoopSamples, double sampleRate, int trackChannels);
    // Replaces the tracks with the loop folder's content; makeCurrent also makes it the current
    // loop. The folder is read on the loop writer, after any write asked for before, while the
    // loop button shows "Opening…" and every control stays live; its tracks then go in at once.
    // onLoaded runs with false when the folder could not be read (nothing changed), with true
    // once the loop is in. When the loop still in was changed while the other one was read, the
    // user is asked first (guardUnsavedChanges), and a Cancel there leaves everything as it is
    // and runs nothing.
    void loadProject (const juce::File& projectFile, bool makeCurrent, std::function<void (bool loaded)> onLoaded = {});
    bool loadTrackAudio (const juce::File& audioFile, int trackIndex, int lengthSamples, int inputSource);
    // A cleared, silent, Stopped loop of min(lengthSamples, the longest loop) samples in the
    // track, keeping the track's gain, mute, MIDI settings and MIDI; false (track untouched)
    // when the length is not above 0.
    bool prepareTrackForLoad (int trackIndex, int lengthSamples, int inputSelector);
    void newScratchLoop();
    // At start: the loop of the last run, or a fresh scratch loop; then the restore offer and
    // the autosave timer. While the last loop is read the start-up tracks are the scratch loop:
    // what is played on them meanwhile is asked about, when it arrives, as a scratch loop's work
    // is, and stays (autosaved as the scratch loop) unless the answer gives it up.
    void restoreLastLoop();

    //==========================================================================
    // Saving and names.
    // onFailed, when given, runs with the reason after a failed save (which is logged anyway).
    void saveProjectTo (const juce::File& folder, std::function<void()> onSaved, bool silent,
                        std::function<void (const juce::String& reason)> onFailed = {});
    void saveCurrentProject (std::function<void()> onSaved, std::function<void (const juce::String& reason)> onFailed = {});
    void promptSaveAs (std::function<void()> onSaved);
    void saveAsNewProject (const juce::String& name, std::function<void()> onSaved);
    void promptRename();
    void renameProject (const juce::File& folder, const juce::String& oldName, const juce::String& name,
                        std::function<void()> onRenamed = {});

    // The engine's loop with its audio, and the MIDI files re-timed for a new tempo.
    ProjectSnapshot buildProjectSnapshot();
    void refreshMidiSidecars();

    //==========================================================================
    // Sharing and importing.
    // The current loop saved and zipped as "<name>.zip" in a private temporary folder, which
    // goes with the last copy of `folder`.
    struct StagedShare
    {
        std::shared_ptr<tambo::platform::TemporaryFolder> folder;
        juce::File zip;
    };

    // onStaged runs with the staged zip; after a logged failure nothing follows.
    void stageShare (std::function<void (StagedShare)> onStaged);
    // Puts the staged zip at the destination the user chose (nothing when none was), then
    // deletes the staged zip.
    void deliverSharedZip (const juce::File& stagedZip, const juce::File& destination);
    // Copies the chosen zip, under its own name, into a private temporary folder, imports it into
    // the library and opens it, then onImported; an empty URL (the chooser was cancelled) does
    // nothing. A failure is logged and told.
    void importZipFrom (const juce::URL& chosen, std::function<void()> onImported = {});

    //==========================================================================
    // Autosave and recovery.
    void autosaveTick();
    void writeRecoverySnapshot();
    // The recovery snapshots that were set aside ("recovery/kept-<time>"), newest first, each
    // with the name it takes in the library when it is opened: "<its loop> (autosave <time it
    // was written>)". Reads the disk.
    struct KeptAutosave
    {
        juce::File folder;
        juce::String name;
    };
    std::vector<KeptAutosave> keptAutosaves() const;
    // Moves a snapshot that was set aside into the library under that name, as a loop of its
    // own, and opens it (the loop it came from stays as it was saved).
    void openKeptAutosave (const juce::File& keptFolder);
    void clearRecoverySnapshot();
    void offerAutosaveRestore();
    void restoreFromAutosave (int result);
    // Runs the step now when the writer is idle and nothing waits, else after everything asked
    // before it.
    void whenIdle (std::function<void()> step);
    // Blocks until the writer is idle and nothing waits, running each outcome and waiting step
    // as it comes: for tests, benchmarks and tools that drive the document without a message
    // loop. The program never calls it.
    void finishBackgroundWrite();
    // A background write runs, or steps wait behind one.
    bool isWriting() const noexcept { return running != Write::none || ! waiting.empty(); }
    bool isAutosaveRunning() const { return autosaveTimer.isTimerRunning(); }

    //==========================================================================
    // Prompts for unsaved work and quitting.
    void askSaveChanges (std::function<void()> action);
    void askKeepLoop (std::function<void()> action);
    void guardUnsavedChanges (std::function<void()> action);
    void confirmQuit (std::function<void()> quit);
    bool isQuitPromptOpen() const noexcept { return quitPromptOpen; }

private:
    // A track whose audio file could not be read when its loop was loaded, and which holds the
    // silent stand-in of that length: saves keep the file (see ProjectSnapshot::Track) until the
    // user records into the track.
    struct UnreadAudio
    {
        juce::String name; // as "project.xml" names it
        juce::File source; // where the file is now
        int lengthSamples = 0;
    };

    // What the running background write is for.
    enum class Write
    {
        none,
        scratch,  // the scratch loop's autosave
        recovery, // a named loop's recovery snapshot
        save,     // a save the user asked for (or the quit's)
        work      // other work: an open's read, a rename, a share, an import, a delete
    };

    // What was last written into one loop folder, track by track.
    struct FolderWrite
    {
        std::map<int, loopRules::TrackAudioMark> tracks;
        juce::int64 projectModifiedMs = 0, projectSize = 0; // its "project.xml" as the write left it
    };

    juce::File loopsHomeFolder() const;
    // Any thread: whether a loop of that name is in the library, also as the version an
    // interrupted save left.
    static bool libraryHasLoop (const juce::File& library, const juce::String& name);
    // readLoop's reading, which may throw for want of memory.
    static LoopRead readLoopFiles (const juce::File& projectFile, int maxLoopSamples, double sampleRate, int trackChannels);
    // The longest track a read takes: the engine's, or what it will be at its rate.
    int loopReadLimit() const;
    void stageShareNow (std::function<void (StagedShare)> onStaged);
    void openNow (const juce::File& projectFile, bool makeCurrent, std::function<void (bool loaded)> onLoaded);
    // A loop read on the writer goes in, in place of the current one, once it is decided that the
    // current one may go: at once, unless it changed since `before` (taken when the read began).
    void putInWhenDecided (LoopRead read, bool makeCurrent, const loopRules::ChangeMark& before,
                           std::function<void (bool loaded)> onLoaded);
    bool loopChangedSince (const loopRules::ChangeMark& before);
    // The loop read into the tracks, in place of the current one, in one turn of the message
    // loop: nothing can act on a track between the old loop going and the new one settling.
    void applyLoop (LoopRead read, bool makeCurrent);
    // The load's parts: the old loop goes, each track goes in, and the new loop is settled.
    void beginLoop (LoopRead& read);
    void loadReadTrack (LoadedTrack& track, int& loaded);
    void finishLoop (const LoopRead& read, bool makeCurrent, int loaded);
    void importZipNow (const juce::URL& chosen, std::function<void()> onImported);
    void refreshMidiSidecarsNow();
    void openKeptAutosaveNow (const juce::File& keptFolder);
    void startAutosaveTimer();
    // The last loop could not be reopened at start: a fresh scratch loop takes new work (the
    // work played while it was read stays in it), unless the loop that failed is the scratch
    // loop and could not be moved out of its way.
    void startAfterFailedReopen (const juce::File& projectFile);
    // The loop read at start arrives after the tracks were played on: it goes in only as the
    // loop then current would let it go; every other answer keeps that work (keepStartupWork).
    void putInStartupLoop (std::function<void()> putIn);
    // The work played while the last loop was read stays the current loop, and the loop that
    // was not opened keeps what waited for it: the scratch loop's earlier version goes into the
    // library, a named loop's recovery snapshot is set aside. False (nothing changed) when the
    // earlier scratch loop could not be moved.
    bool keepStartupWork();
    // The last loop is being reopened at start and is the scratch loop: its folder is not
    // written over until it is decided which of the two stays.
    bool reopeningScratchAtStart() const;
    // A track is armed, recording or overdubbing.
    bool takeUnderWay() const;
    // The track's current settings and MIDI, for a load that replaces only its audio.
    LoopEngine::TrackLoad trackLoadKeepingSettings (int index);
    // The snapshot of the engine with everything but the audio, and the tracks to copy it from.
    // Tracks that are unchanged since the last write into the folder are marked so (their audio
    // is carried, not copied); marks, when given, receives what the write knows of each track.
    LoopSaveJob makeSaveJob (const juce::File& folder, std::map<int, loopRules::TrackAudioMark>* marks = nullptr);
    loopRules::TrackAudioMark currentAudioMark (int index);
    loopRules::ChangeMark currentChangeMark();
    // markDirty when the engine holds something the current loop folder does not (a take that
    // closed by itself, an overdub running) although no gesture said so.
    void noteEngineChanges();
    // The bookkeeping of a successful save into folder.
    void noteLoopSaved (const juce::File& folder, const LoopSaveOutcome& outcome, const loopRules::ChangeMark& mark, bool silent);
    void runPromptAnswer (loopRules::Prompt prompt, int result, std::function<void()> action,
                          std::function<void (const juce::String& reason)> onSaveFailed = {});
    // The save a quit needs failed: quit without it, or stay.
    void askQuitWithoutSaving (const juce::String& reason, std::function<void()> quit);
    void showNameDialog (const juce::String& title, const juce::String& message, const juce::String& defaultName,
                         std::function<void (juce::String)> onName);
    // Asks over the promptOwner once it is on the screen: at start the main view is made before
    // it is put into the window, and a question placed against it then hangs off the window.
    void askOnceShown (LoopQuestion question, std::function<void (int)> onAnswer);
    void askWaitingQuestion();
    void collectBackgroundWrite();
    // False when the writer is busy, or the job could not be made (whyNot, when given, says
    // why; otherwise an autosave's failure is told).
    bool startBackgroundWrite (Write kind, const juce::File& folder, juce::String* whyNot = nullptr);
    void startSave (const juce::File& folder, std::function<void()> onSaved, bool silent,
                    std::function<void (const juce::String& reason)> onFailed = {});
    void renameNow (const juce::File& folder, const juce::String& newName, std::function<void()> onRenamed);
    // Other work for the writer: work on its thread, then done on this one.
    void startWork (const juce::String& shown, std::function<void()> work, std::function<void()> done);
    LoopWriteWorker& getWriter();
    void runWaitingSteps();
    // While a write runs, the call is made again once it has ended (true: it was put off).
    bool putOffWhileWriting (std::function<void (LoopDocument&)> call);
    void showWork (const juce::String& text);
    // The folder's last write, when what is there now is still what it left.
    const FolderWrite* lastWriteInto (const juce::File& folder) const;
    void noteWriteInto (const juce::File& folder, std::map<int, loopRules::TrackAudioMark> marks);
    // Empties the engine into count tracks for a loop that takes the place of the current one:
    // nothing may still copy from the old tracks, and what was known about their files goes.
    // The tracks added for a loop that was read take its storage (each the first of its read
    // tracks, marked installed, or the reader's empty one).
    void replaceTracks (int count, LoopRead* read = nullptr);
    void addReadTracks (LoopRead& read, int count);
    // After a loop took the place of the current one: the tiles' selectors, a clean flag, what
    // the folder holds, the title and the layout.
    void settleNewLoop (bool restoreSavedSelections);
    // The recovery snapshot moved to "recovery/kept-<date time>", its keys removed; logged, and
    // the window says where it went and where to find it.
    void setRecoverySnapshotAside();
    // The same, only when the snapshot is that loop's.
    void setRecoverySnapshotAsideFor (const juce::String& loopPath);
    void removeRecoveryKeys();
    // The loop a renamed folder held was the snapshot's: the keys and the snapshot's own record
    // name the new path.
    void moveRecoveryTarget (const juce::String& oldPath, const juce::String& newPath);
    // A folder holding unread files moved: they are found under the new one.
    void moveUnreadSources (const juce::File& from, const juce::File& to);
    void handleImportResult (const juce::String& error);
    // Logged, and told on the window.
    void tellFailure (const juce::String& line);

    LoopEngine& engine;
    juce::PropertiesFile& settings;
    PartLog log;
    juce::Component* promptOwner = nullptr;
    std::unique_ptr<LoopDialogs> dialogs = makePromptLoopDialogs (promptOwner, log);

    juce::String currentProjectPath;
    bool dirty = false;
    bool quitPromptOpen = false;
    // The loop of the last run while it is reopened at start, until it is in or the work played
    // meanwhile is kept in its place. The start-up tracks are the scratch loop until then.
    juce::File startupReopen;
    CallbackTimer autosaveTimer;
    // A question waiting for the promptOwner to be shown, and the timer that looks for it.
    struct WaitingQuestion
    {
        LoopQuestion question;
        std::function<void (int)> onAnswer;
    };
    std::optional<WaitingQuestion> waitingQuestion;
    CallbackTimer waitingQuestionTimer;

    std::map<int, UnreadAudio> unreadAudio; // by track index
    // Moved by every markDirty; with the engine's own figures it tells whether anything changed.
    std::uint64_t changes = 0;
    // What the current loop folder holds, and what was last written anywhere (a save or the
    // recovery snapshot). The first is taken once a loop is current.
    loopRules::ChangeMark saved, written;
    bool savedTaken = false;
    // The last loadProject left a track without its audio or MIDI.
    bool lastLoadIncomplete = false;
    // The recovery snapshot waits for the user: its offer is showing, its restore failed or was
    // cancelled, or its loop could not be opened. Until that is decided it is set aside, never
    // overwritten or deleted.
    bool recoveryUndecided = false;
    // A background write failed and the window was told: the same failure at every following
    // tick is only logged, until a write works again.
    bool autosaveFailureTold = false;

    // The running background write, the change mark it was taken at and, for a recovery
    // snapshot, the loop it belongs to; for a save, where it goes and what follows it.
    Write running = Write::none;
    loopRules::ChangeMark runningMark;
    juce::String runningTarget;
    juce::int64 runningOwnerTime = 0; // the time a recovery snapshot records for itself
    juce::File runningFolder;
    bool runningSilent = false;
    std::map<int, loopRules::TrackAudioMark> runningAudio;
    std::function<void()> runningDone;
    std::function<void (const juce::String& reason)> runningFailed; // a save's, told why it failed
    std::deque<std::function<void()>> waiting; // steps that run, in order, once the writer is idle
    bool runningSteps = false;                 // a step or a completion runs now
    juce::String shownWork;

    // Per track: the gestures and sightings that may have changed its audio, and what the
    // status tick saw of it last.
    std::vector<std::uint64_t> audioEdits;
    std::vector<loopRules::TrackAudioMark> lastSeenAudio;
    std::map<juce::String, FolderWrite> folderWrites; // by folder path
    std::unique_ptr<LoopWriteWorker> writer; // made on first use; waits for its job when destroyed

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoopDocument)
    JUCE_DECLARE_NON_COPYABLE (LoopDocument)
};
