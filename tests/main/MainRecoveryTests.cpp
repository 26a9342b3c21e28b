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

// Jam open with a change that is not saved, and its snapshot written. The loop was saved a
// minute before: the snapshot is newer whatever the resolution of the file system's times.
juce::File jamWithSnapshot (LoopsRig& rig)
{
    const auto jam = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {48000});
    EXPECT_TRUE (jam.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
    EXPECT_TRUE (rig.load (jam, true));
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
    EXPECT_FALSE (rig.settings->containsKey (settingsKeys::recoveryWrittenAtMs)) << "its time is in its own record";
    const auto record = juce::XmlDocument::parse (snapshotFolder().getChildFile ("recovery-owner.xml"));
    ASSERT_NE (record, nullptr);
    EXPECT_GE (record->getStringAttribute ("writtenAtMs").getLargeIntValue(), startedAt);
    // The loop itself is untouched: still dirty, still its old files.
    EXPECT_TRUE (rig.dirty());
    EXPECT_EQ (rig.title(), "Jam *");
    EXPECT_EQ (readProjectXml (jam).tracks[0].lengthSamples, 48000);
    EXPECT_EQ (rig.settings->getValue (settingsKeys::lastProjectFile), jam.getFullPathName());

    // No change, no new snapshot (a new one would not carry the old time); a change, a new one.
    const auto snapshotXml = snapshotFolder().getChildFile ("project.xml");
    const auto written = bytesOf (snapshotXml);
    ASSERT_TRUE (snapshotXml.setLastModificationTime (longAgo()));
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (bytesOf (snapshotXml), written);
    EXPECT_EQ (snapshotXml.getLastModificationTime(), longAgo());
    rig.record (0, 6000, 5.0f);
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (snapshotLength(), 6000);

    rig->saveCurrentProject ({});
    rig.finishWrites();
    EXPECT_FALSE (snapshotFolder().exists());
    EXPECT_FALSE (snapshotFolder().getParentDirectory().exists()) << "nothing is kept in recovery";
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
        // Put off: set aside at once (see ADeclinedSnapshotIsToldAndOpensFromTheLoopMenu).
        {"Escape", 0, false, 48000, false, false, nullptr},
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
        rig.reopen();
        ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
        EXPECT_TRUE (rig.dialogs->questions.front().question.message.contains ("\"Jam\""));

        if (r.breakSnapshot)
            snapshotFolder().getChildFile ("track-01.wav").replaceWithText ("damaged");

        LogWatch log;
        rig.dialogs->answer (r.result);
        rig.finishWrites();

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
            const auto kept = snapshotFolder().getParentDirectory().findChildFiles (juce::File::findDirectories, false, "kept-*");
            ASSERT_EQ (kept.size(), 1);
            EXPECT_EQ (readProjectXml (kept[0].getChildFile ("project.xml")).tracks[0].lengthSamples, 12000);
            EXPECT_TRUE (log.contains ("Earlier autosave of " + jam.getFullPathName() + " kept at " + kept[0].getFullPathName()));
        }
    }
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
        rig.reopen();
        EXPECT_TRUE (rig.dialogs->questions.empty());
        EXPECT_EQ (snapshotLength(), 12000);
        EXPECT_EQ (rig.settings->getValue (settingsKeys::recoveryTargetLoop), jam.getFullPathName());
        EXPECT_TRUE (log.contains ("Autosave of " + jam.getFullPathName() + " kept at " + snapshotFolder().getFullPathName() + " (its loop could not be opened)"));
        rig.restart();
    }
}

// A snapshot is offered only when it is newer than its loop's last save: its time comes from its
// own record, or from the settings key of an older version of the program.
TEST (MainRecovery, AnOutOfDateSnapshotIsClearedWithoutAQuestion)
{
    struct Row
    {
        const char* what;
        bool record;
        juce::int64 keyAfterSaveMs; // the key's time less the loop's save time; 0: no key
        bool offered;
    };
    const Row rows[] = {
        {"the loop saved after its snapshot", true, 0, false},
        {"an older version's settings, the key older than the loop", false, -60000, false},
        {"an older version's settings, the key newer than the loop", false, 60000, true},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        LoopsRig rig;
        const auto jam = jamWithSnapshot (rig);
        rig->confirmQuit ([] {});
        rig.dialogs->answer (2);
        rig.restart();
        const auto savedAt = juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1);
        ASSERT_TRUE (jam.setLastModificationTime (savedAt));

        if (! r.record)
            ASSERT_TRUE (snapshotFolder().getChildFile ("recovery-owner.xml").deleteFile());

        if (r.keyAfterSaveMs != 0)
            rig.settings->setValue (settingsKeys::recoveryWrittenAtMs, juce::String (savedAt.toMilliseconds() + r.keyAfterSaveMs));

        rig.reopen();
        EXPECT_EQ (rig.dialogs->waitingTitle(), r.offered ? "Restore autosave?" : "");
        EXPECT_EQ (snapshotFolder().exists(), r.offered);
        EXPECT_EQ (rig.settings->containsKey (settingsKeys::recoveryTargetLoop), r.offered);
        EXPECT_FALSE (rig.dirty());
    }
}

// The settings keys can be lost (a damaged settings file) while the snapshot survives: what it
// holds may be the only copy of the work, so without its keys it is offered from the record in
// its own folder, or set aside, and never deleted unasked.
TEST (MainRecovery, ASnapshotWithoutItsKeysIsOfferedFromItsOwnRecordOrSetAside)
{
    struct Row
    {
        const char* what;
        bool keepLastLoop, removeRecord;
        bool offered;
    };
    const Row rows[] = {
        {"only the recovery keys lost", true, false, true},
        {"the whole settings lost", false, false, false},
        {"keys and record lost", true, true, false},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        LoopsRig rig;
        const auto jam = jamWithSnapshot (rig);
        rig->confirmQuit ([] {});
        rig.dialogs->answer (2);
        rig.restart();

        rig.settings->removeValue (settingsKeys::recoveryTargetLoop);
        rig.settings->removeValue (settingsKeys::recoveryWrittenAtMs);

        if (! r.keepLastLoop)
            rig.settings->removeValue (settingsKeys::lastProjectFile);

        if (r.removeRecord)
            for (auto& f : snapshotFolder().findChildFiles (juce::File::findFiles, false, "*"))
                if (f.getFileName() != "project.xml" && ! f.hasFileExtension ("wav;mid"))
                    ASSERT_TRUE (f.deleteFile());

        LogWatch log;
        rig.reopen();

        if (r.offered)
        {
            ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
            rig.dialogs->answer (1);
            rig.finishWrites();
            EXPECT_EQ (rig.current(), jam.getFullPathName());
            EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 12000);
            continue;
        }

        EXPECT_TRUE (rig.dialogs->questions.empty());
        EXPECT_FALSE (snapshotFolder().exists());
        const auto kept = snapshotFolder().getParentDirectory().findChildFiles (juce::File::findDirectories, false, "kept-*");
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (readProjectXml (kept[0].getChildFile ("project.xml")).tracks[0].lengthSamples, 12000);
        const auto owner = r.removeRecord ? juce::String ("an unknown loop") : jam.getFullPathName();
        EXPECT_TRUE (log.contains ("Earlier autosave of " + owner + " kept at " + kept[0].getFullPathName())) << log.lines().joinIntoString ("\n");

        // Told on the window too, and listed under its loop's name when it is known.
        ASSERT_EQ (rig.notices.size(), 1u);
        EXPECT_TRUE (rig.notices[0].text.contains (kept[0].getFullPathName())) << rig.notices[0].text;
        const auto listed = menuTexts (rig.menu->buildLibraryMenu()).joinIntoString ("\n");
        EXPECT_TRUE (listed.contains (r.removeRecord ? "\nAutosave " : "\nJam (autosave ")) << listed;
    }
}

TEST (MainRecovery, TheSnapshotRecordFollowsARename)
{
    LoopsRig rig;
    jamWithSnapshot (rig);
    rig->renameProject (loopLibraryFolder().getChildFile ("Jam"), "Jam", "Groove");
    rig.finishWrites();
    const auto groove = loopLibraryFolder().getChildFile ("Groove/project.xml");
    ASSERT_EQ (rig.current(), groove.getFullPathName());
    rig->confirmQuit ([] {});
    rig.dialogs->answer (2);
    rig.finishWrites();
    rig.restart();
    rig.settings->removeValue (settingsKeys::recoveryTargetLoop);
    rig.settings->removeValue (settingsKeys::recoveryWrittenAtMs);

    rig.reopen();
    EXPECT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
}

// At start the main view is made before it is put into the window: the offer waits for it, so
// that it shows over the view instead of at the corner of the screen.
TEST (MainRecovery, TheRestoreOfferWaitsUntilTheViewIsOnTheScreen)
{
    MAINTEST_NEEDS_DISPLAY();
    juce::Component view;
    view.setSize (640, 480);
    LoopsRig rig;
    jamWithSnapshot (rig);
    rig.promptOwner = &view;
    rig.restart();

    rig.reopen();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (rig.dialogs->questions.empty()) << "asked before the view is in a window";

    juce::DocumentWindow window ("Tambourwhirl", juce::Colours::black, 0);
    window.setContentNonOwned (&view, true);
    window.setVisible (true);

    for (int i = 0; i < 100 && rig.dialogs->questions.empty(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
    EXPECT_TRUE (rig.dialogs->questions.front().ownerShowing);
    rig.dialogs->answer (2);
    rig.close();
    window.clearContentComponent();
}

// The snapshot's time goes with its own record: later snapshots of the same loop leave the
// settings file alone (each write of it waits for the disk), and the next start still offers
// the latest.
TEST (MainRecovery, LaterSnapshotsOfTheSameLoopLeaveTheSettingsFileAlone)
{
    LoopsRig rig;
    jamWithSnapshot (rig);
    ASSERT_TRUE (rig.settingsFile.setLastModificationTime (longAgo()));

    for (int round = 0; round < 2; ++round)
    {
        rig.record (0, 6000 + 1000 * round, 5.0f + (float) round);
        rig->autosaveTick();
        rig.finishWrites();
    }

    EXPECT_EQ (snapshotLength(), 7000);
    EXPECT_EQ (rig.settingsFile.getLastModificationTime(), longAgo());

    rig->confirmQuit ([] {});
    rig.dialogs->answer (2);
    rig.restart();
    rig.reopen();
    rig.finishWrites();
    ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
    rig.dialogs->answer (1);
    rig.finishWrites();
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 7000);
}

// Escape on the restore offer sets the snapshot aside at once and the window says where; the
// loop menu's "Open loop..." lists it under its loop's name and the time it was written, and
// opening it makes it a loop of the library of its own. New work is snapshotted as before,
// never over it.
TEST (MainRecovery, ADeclinedSnapshotIsToldAndOpensFromTheLoopMenu)
{
    LoopsRig rig;
    jamWithSnapshot (rig);
    rig->confirmQuit ([] {});
    rig.dialogs->answer (2);
    rig.restart();
    rig.reopen();
    rig.finishWrites();
    ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
    rig.dialogs->answer (0);
    rig.finishWrites();

    const auto kept = snapshotFolder().getParentDirectory().findChildFiles (juce::File::findDirectories, false, "kept-*");
    ASSERT_EQ (kept.size(), 1);
    ASSERT_EQ (rig.notices.size(), 1u);
    EXPECT_FALSE (rig.notices[0].failure);
    EXPECT_TRUE (rig.notices[0].text.contains (kept[0].getFullPathName())) << rig.notices[0].text;

    rig.record (0, 3000, 6.0f);
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (snapshotLength(), 3000);
    EXPECT_EQ (readProjectXml (kept[0].getChildFile ("project.xml")).tracks.at (0).lengthSamples, 12000);

    juce::String item;

    for (const auto& text : menuTexts (rig.menu->buildLibraryMenu()))
        if (text.startsWith ("Jam (autosave "))
            item = text;

    ASSERT_TRUE (item.isNotEmpty()) << menuTexts (rig.menu->buildLibraryMenu()).joinIntoString (", ");
    chooseMenuItem (rig.menu->buildLibraryMenu(), item);
    ASSERT_EQ (rig.dialogs->waitingTitle(), "Unsaved changes");
    rig.dialogs->answer (2);
    rig.finishWrites();

    EXPECT_EQ (rig.current(), loopLibraryFolder().getChildFile (item).getChildFile ("project.xml").getFullPathName());
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 12000);
    EXPECT_FALSE (rig.dirty());
    EXPECT_FALSE (kept[0].exists());
    EXPECT_EQ (readProjectXml (loopLibraryFolder().getChildFile ("Jam/project.xml")).tracks.at (0).lengthSamples, 48000)
        << "its loop is as it was saved";
}
