// The recovery snapshot of a named loop: written in the background when something changed,
// offered at the next start, and never thrown away by accident.
#include "main/LoopsTestSupport.h"

#include <gtest/gtest.h>

using namespace loopstest;
using maintest::LogWatch;

namespace
{
juce::File snapshotFolder()
{
    return loopLibraryFolder().getParentDirectory().getChildFile ("recovery/snapshot");
}

// Jam open with a change that is not saved, and its snapshot written.
juce::File jamWithSnapshot (LoopsRig& rig)
{
    const auto jam = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {48000});
    juce::Thread::sleep (5);
    EXPECT_TRUE (rig->loadProject (jam, true));
    rig.record (0, 12000, 4.0f);
    rig->autosaveTick();
    rig.finishWrites();
    return jam;
}

int snapshotLength()
{
    const auto manifest = readProjectXml (snapshotFolder().getChildFile ("project.xml"));
    return manifest.ok && ! manifest.tracks.empty() ? manifest.tracks[0].lengthSamples : -1;
}
} // namespace

TEST (MainRecovery, ADirtyNamedLoopIsSnapshottedWhenItChangesAndASaveClearsIt)
{
    LoopsRig rig;
    const auto startedAt = juce::Time::currentTimeMillis();
    const auto jam = jamWithSnapshot (rig);

    EXPECT_EQ (snapshotLength(), 12000);
    EXPECT_EQ (rig.settings->getValue (settingsKeys::recoveryTargetLoop), jam.getFullPathName());
    EXPECT_GE (rig.settings->getValue (settingsKeys::recoveryWrittenAtMs).getLargeIntValue(), startedAt);
    // The loop itself is untouched: still dirty, still its old files.
    EXPECT_TRUE (rig.dirty());
    EXPECT_EQ (rig.title(), "Jam *");
    EXPECT_EQ (readProjectXml (jam).tracks[0].lengthSamples, 48000);
    EXPECT_EQ (rig.settings->getValue (settingsKeys::lastProjectFile), jam.getFullPathName());

    // No change, no new snapshot; a change, a new one.
    const auto written = bytesOf (snapshotFolder().getChildFile ("project.xml"));
    juce::Thread::sleep (5);
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (bytesOf (snapshotFolder().getChildFile ("project.xml")), written);
    rig.record (0, 6000, 5.0f);
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (snapshotLength(), 6000);

    rig->saveCurrentProject ({});
    rig.finishWrites();
    EXPECT_FALSE (snapshotFolder().exists());
    EXPECT_FALSE (rig.settings->containsKey (settingsKeys::recoveryTargetLoop));
    EXPECT_FALSE (rig.settings->containsKey (settingsKeys::recoveryWrittenAtMs));
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_FALSE (snapshotFolder().exists()) << "a clean loop writes nothing";
}

TEST (MainRecovery, TheOfferAtTheNextStartAndEachAnswer)
{
    struct Row
    {
        const char* answer;
        int result;
        bool breakSnapshot;
        int length;
        bool dirty, snapshotKept;
        const char* logLine;
    };
    const Row rows[] = {
        {"Restore", 1, false, 12000, true, false, "Restored autosave; Save to write it back to the loop"},
        {"Discard", 2, false, 48000, false, false, nullptr},
        {"Escape", 0, false, 48000, false, true, nullptr},
        // What could be read is restored; the snapshot stays.
        {"Restore of a damaged snapshot", 1, true, 12000, true, true, nullptr},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.answer);
        LoopsRig rig;
        const auto jam = jamWithSnapshot (rig);

        // Quit with "Don't save".
        bool quit = false;
        rig->confirmQuit ([&quit]
                          { quit = true; });
        ASSERT_EQ (rig.dialogs->waitingTitle(), "Unsaved changes");
        rig.dialogs->answer (2);
        ASSERT_TRUE (quit);

        rig.restart();
        rig->restoreLastLoop();
        ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
        EXPECT_TRUE (rig.dialogs->questions.front().question.message.contains ("\"Jam\""));

        if (r.breakSnapshot)
            snapshotFolder().getChildFile ("track-01.wav").replaceWithText ("damaged");

        LogWatch log;
        rig.dialogs->answer (r.result);

        EXPECT_EQ (rig.current(), jam.getFullPathName());
        EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, r.length);
        EXPECT_EQ (rig.dirty(), r.dirty);
        EXPECT_EQ (snapshotFolder().getChildFile ("project.xml").existsAsFile(), r.snapshotKept);
        EXPECT_EQ (rig.settings->containsKey (settingsKeys::recoveryTargetLoop), r.snapshotKept);

        if (r.logLine != nullptr)
            EXPECT_TRUE (log.contains (r.logLine));

        if (r.breakSnapshot)
            EXPECT_TRUE (log.contains ("Restore failed; the autosave is kept at " + snapshotFolder().getFullPathName()));

        if (r.result == 0)
        {
            // New work is snapshotted too, but not over the one still waiting for an answer.
            rig.record (0, 3000, 6.0f);
            rig->autosaveTick();
            rig.finishWrites();
            const auto kept = snapshotFolder().getParentDirectory().findChildFiles (juce::File::findDirectories, false, "kept-*");
            ASSERT_EQ (kept.size(), 1);
            EXPECT_EQ (readProjectXml (kept[0].getChildFile ("project.xml")).tracks[0].lengthSamples, 12000);
            EXPECT_TRUE (log.contains ("Earlier autosave of " + jam.getFullPathName() + " kept at " + kept[0].getFullPathName()));
            EXPECT_EQ (snapshotLength(), 3000);
        }
    }
}

TEST (MainRecovery, EscapeLeavesTheOfferForTheNextStart)
{
    LoopsRig rig;
    jamWithSnapshot (rig);
    rig.restart();
    rig->restoreLastLoop();
    ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
    rig.dialogs->answer (0);

    rig.restart();
    rig->restoreLastLoop();
    EXPECT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
    rig.dialogs->answer (1);
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 12000);
}

TEST (MainRecovery, ASnapshotWhoseLoopCannotBeOpenedIsKeptAcrossStarts)
{
    LoopsRig rig;
    const auto jam = jamWithSnapshot (rig);
    rig.restart();
    jam.replaceWithText ("garbage");

    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start);
        LogWatch log;
        rig->restoreLastLoop();
        EXPECT_TRUE (rig.dialogs->questions.empty());
        EXPECT_EQ (snapshotLength(), 12000);
        EXPECT_EQ (rig.settings->getValue (settingsKeys::recoveryTargetLoop), jam.getFullPathName());
        EXPECT_TRUE (log.contains ("Autosave of " + jam.getFullPathName() + " kept at " + snapshotFolder().getFullPathName() + " (its loop could not be opened)"));
        rig.restart();
    }
}

TEST (MainRecovery, AnOutOfDateSnapshotIsClearedWithoutAQuestion)
{
    LoopsRig rig;
    jamWithSnapshot (rig);
    rig.settings->setValue (settingsKeys::recoveryWrittenAtMs, "1");
    rig.restart();
    rig->restoreLastLoop();
    EXPECT_TRUE (rig.dialogs->questions.empty());
    EXPECT_FALSE (snapshotFolder().exists());
    EXPECT_FALSE (rig.settings->containsKey (settingsKeys::recoveryTargetLoop));
    EXPECT_FALSE (rig.dirty());
}
