// The prompts that guard unsaved work: which one is asked, and what runs after each answer.
#include "main/LoopsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace loopstest;
using maintest::LogWatch;

namespace
{
enum class Start
{
    cleanNamed,
    dirtyNamed,
    emptyScratch,
    recordedScratch
};

// Jam (one 4,800-sample loop) or the scratch loop, as the row asks.
void startAs (LoopsRig& rig, Start start)
{
    // A named start writes a fresh Jam loop of one 4,800-sample track and loads it. The fatal
    // assertion ends only this helper, so a failed load is recorded and the row's later checks
    // still run.
    if (start == Start::cleanNamed || start == Start::dirtyNamed)
    {
        ASSERT_TRUE (rig.load (writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800}), true));

        // Recording 2,400 samples over track 0 makes Jam dirty. The rows then tell a save from
        // none by the length on disk: 2,400 when the take was written, 4,800 when it was not.
        if (start == Start::dirtyNamed)
            rig.record (0, 2400, 7.0f);

        return;
    }

    // Scratch starts reopen the rig and mark it dirty even when nothing is recorded. The
    // empty-scratch rows therefore show that the dirty flag alone asks nothing.
    rig.reopen();
    rig->markDirty();

    if (start == Start::recordedScratch)
        rig.record (0, 2400, 7.0f);
}

// Reads the loop's project.xml under the library folder and returns its first track's length. It
// returns -1 when the manifest cannot be read or lists no tracks, so a loop never saved matches
// neither 2,400 nor 4,800.
int savedLength (const juce::String& loop)
{
    const auto manifest = readProjectXml (loopLibraryFolder().getChildFile (loop + "/project.xml"));
    return manifest.ok && ! manifest.tracks.empty() ? manifest.tracks[0].lengthSamples : -1;
}
} // namespace

// Answers run 1 for Save or Name and keep, 2 for Don't save or Discard, and 0 for Cancel. A
// cancelled answer must leave the action unrun and nothing written.
TEST (MainPrompts, WhatGuardsTheLoopBeforeItIsReplaced)
{
    struct Row
    {
        const char* name;
        Start start;
        const char* question; // empty: none asked
        int answer;
        // An empty name cancels the name dialog. That row expects the action not to run, even
        // though "Name and keep" was chosen.
        const char* typedName; // for the name dialog that follows, nullptr: none
        bool actionRuns;
        const char* savedLoop; // where the work went, nullptr: nowhere
    };
    const Row rows[] = {
        {"clean named loop", Start::cleanNamed, "", 0, nullptr, true, nullptr},
        {"dirty named loop, Save", Start::dirtyNamed, "Unsaved changes", 1, nullptr, true, "Jam"},
        {"dirty named loop, Don't save", Start::dirtyNamed, "Unsaved changes", 2, nullptr, true, nullptr},
        {"dirty named loop, Cancel", Start::dirtyNamed, "Unsaved changes", 0, nullptr, false, nullptr},
        {"empty scratch loop", Start::emptyScratch, "", 0, nullptr, true, nullptr},
        {"recorded scratch loop, Name and keep", Start::recordedScratch, "Keep this loop?", 1, "Kept", true, "Kept"},
        {"recorded scratch loop, Name and keep, name cancelled", Start::recordedScratch, "Keep this loop?", 1, "", false, nullptr},
        {"recorded scratch loop, Discard", Start::recordedScratch, "Keep this loop?", 2, nullptr, true, nullptr},
        {"recorded scratch loop, Cancel", Start::recordedScratch, "Keep this loop?", 0, nullptr, false, nullptr},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        // Each row builds its own rig, so dialogs and flags left by one row cannot answer or skew
        // the next.
        LoopsRig rig;
        startAs (rig, r.start);

        bool ran = false;
        rig->guardUnsavedChanges ([&ran]
                                  { ran = true; });
        // Rows that ask nothing compare the waiting title with the empty string.
        EXPECT_EQ (rig.dialogs->waitingTitle(), juce::String (r.question));

        // Only a waiting question is answered. Rows without one go straight on to the writes.
        if (rig.dialogs->questions.size() > 0)
            rig.dialogs->answer (r.answer);

        if (r.typedName != nullptr)
        {
            ASSERT_EQ (rig.dialogs->names.size(), 1u);
            EXPECT_EQ (rig.dialogs->names.front().title, "Save loop as...");
            rig.dialogs->answerName (r.typedName);
        }

        // Saves that the answers start are finished first, so the manifest read below holds what
        // they wrote.
        rig.finishWrites();
        EXPECT_TRUE (rig.dialogs->questions.empty() && rig.dialogs->names.empty());
        EXPECT_EQ (ran, r.actionRuns);

        // When no save was expected from a dirty Jam, the file on disk must still hold the 4,800
        // samples it was written with.
        if (r.savedLoop != nullptr)
            EXPECT_EQ (savedLength (r.savedLoop), 2400);
        else if (r.start == Start::dirtyNamed)
            EXPECT_EQ (savedLength ("Jam"), 4800);
    }
}

// Only a dirty named loop prompts on quit. A recorded scratch loop is saved without asking to
// "../scratch", which is the scratch folder beside the library.
TEST (MainPrompts, WhatAQuitRequestDoes)
{
    struct Row
    {
        const char* name;
        Start start;
        bool prompt;
        int answer;
        bool quits;
        const char* savedLoop;
    };
    const Row rows[] = {
        {"clean named loop", Start::cleanNamed, false, 0, true, nullptr},
        {"recorded scratch loop: saved silently, then quit", Start::recordedScratch, false, 0, true, "../scratch"},
        {"empty scratch loop", Start::emptyScratch, false, 0, true, nullptr},
        {"dirty named loop, Save", Start::dirtyNamed, true, 1, true, "Jam"},
        {"dirty named loop, Don't save", Start::dirtyNamed, true, 2, true, nullptr},
        {"dirty named loop, Cancel", Start::dirtyNamed, true, 0, false, nullptr},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        LoopsRig rig;
        startAs (rig, r.start);

        // Quits are counted rather than flagged, so a quit run twice fails the check against 1.
        int quits = 0;
        auto quit = [&quits]
        { ++quits; };
        rig->confirmQuit (quit);

        if (r.prompt)
        {
            EXPECT_EQ (rig.dialogs->waitingTitle(), "Unsaved changes");
            EXPECT_EQ (rig.dialogs->questions.front().question.message, "You have unsaved loops. Save them before quitting?");
            EXPECT_TRUE (rig->isQuitPromptOpen());

            // A second request while the prompt shows asks nothing more.
            rig->confirmQuit (quit);
            EXPECT_EQ (rig.dialogs->questions.size(), 1u);
            rig.dialogs->answer (r.answer);
            EXPECT_FALSE (rig->isQuitPromptOpen());
        }

        // A Save answer quits only once its write finishes, so the count is checked after it.
        rig.finishWrites();
        EXPECT_TRUE (rig.dialogs->questions.empty());
        EXPECT_EQ (quits, r.quits ? 1 : 0);

        if (r.savedLoop != nullptr)
            EXPECT_EQ (savedLength (r.savedLoop), 2400);

        // After Cancel, a later request asks again.
        if (r.prompt && ! r.quits)
        {
            rig->confirmQuit (quit);
            EXPECT_EQ (rig.dialogs->waitingTitle(), "Unsaved changes");
        }
    }
}

// A save at quit that cannot be made (a full disk, no audio device) never traps the user: they
// are told why, and quit without saving (the loop on disk stays as it was) or stay.
TEST (MainPrompts, AQuitSaveThatFailsSaysWhyAndLetsTheUserQuitWithoutSavingOrStay)
{
    // Rows answer 1 to quit without saving and 0 to stay, as the quits column pairs them.
    struct Row
    {
        const char* name;
        Start start;
        bool askedFirst; // "Unsaved changes" comes first, answered "Save"
        const char* file;
        int answer;
        bool quits;
    };
    const Row rows[] = {
        {"scratch loop, quit without saving", Start::recordedScratch, false, "scratch/track-01.wav", 1, true},
        {"scratch loop, stay", Start::recordedScratch, false, "scratch/track-01.wav", 0, false},
        {"named loop, Save, quit without saving", Start::dirtyNamed, true, "Loops/Jam/track-01.wav", 1, true},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        LoopsRig rig;
        startAs (rig, r.start);
        const auto home = loopLibraryFolder().getParentDirectory();
        // The file's bytes are taken before the failing save, so the end of the row can show the
        // quit left it untouched.
        const auto onDisk = bytesOf (home.getChildFile (r.file));

        // Only writes of track-01.wav fail. The save gets far enough to name that file in its
        // failure.
        storageTestHooks::setFullDiskFilter ([] (const juce::File& f)
                                             { return f.getFileName() == "track-01.wav"; });
        LogWatch log;
        bool quit = false;
        rig->confirmQuit ([&quit]
                          { quit = true; });
        rig.finishWrites();

        // A dirty named loop first asks "Unsaved changes". Answering Save starts the write that
        // then fails, and the failure notice follows it.
        if (r.askedFirst)
        {
            rig.dialogs->answer (1);
            rig.finishWrites();
        }

        // The full-disk filter is cleared before the answer. If the file still matches the bytes
        // taken earlier, the answer itself wrote nothing.
        storageTestHooks::setFullDiskFilter ({});
        EXPECT_FALSE (quit);
        // The failure is logged exactly once, with the full path of the file that could not be
        // written.
        EXPECT_EQ (log.count ("Save failed: could not write " + home.getChildFile (r.file).getFullPathName()), 1)
            << log.lines().joinIntoString ("\n");

        ASSERT_EQ (rig.dialogs->waitingTitle(), "Could not save");
        const auto& question = rig.dialogs->questions.front().question;
        EXPECT_TRUE (question.message.contains ("could not write " + home.getChildFile (r.file).getFullPathName())) << question.message;
        ASSERT_EQ (question.buttons.size(), 2u);
        EXPECT_EQ (question.buttons[0].text, "Quit without saving");
        EXPECT_EQ (question.buttons[1].text, "Stay");

        // A second request while it shows asks nothing more.
        rig->confirmQuit ([&quit]
                          { quit = true; });
        // While "Could not save" is open, a further quit request adds no question.
        EXPECT_EQ (rig.dialogs->questions.size(), 1u);

        rig.dialogs->answer (r.answer);
        rig.finishWrites();
        EXPECT_EQ (quit, r.quits);
        EXPECT_EQ (bytesOf (home.getChildFile (r.file)), onDisk);
        EXPECT_FALSE (rig->isQuitPromptOpen());
    }
}

TEST (MainPrompts, AScratchLoopUnchangedSinceItWasOpenedQuitsWithoutASave)
{
    LoopsRig rig;
    // An autosave tick writes the recorded scratch loop, then the rig restarts and reopens it. The
    // loop then has content but no change since it was opened.
    startAs (rig, Start::recordedScratch);
    rig->autosaveTick();
    rig.finishWrites();
    rig.restart();
    rig.reopen();
    ASSERT_TRUE (rig->isScratchLoop());
    ASSERT_TRUE (rig->hasRecordedContent());

    // Nothing may be written: a save attempt would fail here.
    storageTestHooks::setFullDiskFilter ([] (const juce::File&)
                                         { return true; });
    bool quit = false;
    rig->confirmQuit ([&quit]
                      { quit = true; });
    rig.finishWrites();
    storageTestHooks::setFullDiskFilter ({});
    // Every write fails here, so a quit with no question shows that nothing was saved.
    EXPECT_TRUE (quit);
    EXPECT_TRUE (rig.dialogs->questions.empty());
}

TEST (MainPrompts, SavingAtQuitWithoutALoopGoesThroughSaveAsAndQuitsOnlyAfterIt)
{
    LoopsRig rig; // no loop yet: as when the audio device did not start
    rig.record (0, 2400, 1.0f);

    LogWatch log;
    bool quit = false;
    rig->confirmQuit ([&quit]
                      { quit = true; });
    // Answer 1 chooses Save. With no current loop, the save turns into a save-as, as the log line
    // shows.
    rig.dialogs->answer (1);
    EXPECT_TRUE (log.contains ("No current project; saving as new project"));
    EXPECT_FALSE (quit);

    ASSERT_EQ (rig.dialogs->names.size(), 1u);
    rig.dialogs->answerName ("Late");
    // Quitting waits for the named save's write, so quit stays false until finishWrites.
    EXPECT_FALSE (quit) << "the save runs on the writer";
    rig.finishWrites();
    EXPECT_TRUE (quit);
    EXPECT_EQ (savedLength ("Late"), 2400);
}

TEST (MainPrompts, ABackgroundWriteRunsAloneAndASaveQueuesBehindIt)
{
    LoopsRig rig;
    // Jam starts with two 4,800-sample tracks. The takes recorded below, 60 × 48000 = 2,880,000
    // samples each, replace them.
    ASSERT_TRUE (rig.load (writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800, 4800}), true));

    // Long enough that the second tick finds the first write still running.
    for (int i = 0; i < 2; ++i)
        rig.record (i, 60 * 48000, (float) i);

    std::atomic<int> written{0};
    // The hook counts completed versions. The counter is atomic because the write can increment it
    // while this thread reads it.
    storageTestHooks::setSaveStepHook ([&written] (const char* step)
                                       {
                                           if (juce::String (step) == "new version complete")
                                               ++written; });

    // The first tick starts a background snapshot. The second tick, after markDirty, must start
    // nothing while that write runs.
    rig->autosaveTick();
    const bool startedInTheBackground = rig->isWriting();
    rig->markDirty();
    rig->autosaveTick();
    bool saved = false;
    rig->saveCurrentProject ([&saved]
                             { saved = true; });
    // The save returns while the snapshot still runs, so it counts as queued only if a write is
    // under way and its callback has not yet fired.
    const bool queued = rig->isWriting() && ! saved;
    rig.finishWrites();
    const int afterSave = written.load();
    rig->autosaveTick();
    rig.finishWrites();
    storageTestHooks::setSaveStepHook ({});

    EXPECT_TRUE (startedInTheBackground);
    EXPECT_TRUE (queued) << "the save returned at once and waits its turn";
    EXPECT_TRUE (saved);
    EXPECT_EQ (afterSave, 2) << "the snapshot, then the save; the second tick started nothing";
    EXPECT_EQ (written.load(), 2) << "nothing to write after the save";
    EXPECT_EQ (savedLength ("Jam"), 60 * 48000);
    // After the save, the recovery snapshot folder is gone.
    EXPECT_FALSE (loopLibraryFolder().getParentDirectory().getChildFile ("recovery/snapshot").exists());
}
