// The loop menu on a headless main component: its items, the library list, importing zips into
// the library and handing a shared zip to the place the user chose.
#include "main/LoopMenuRules.h"
#include "main/LoopsTestSupport.h"
#include "main/MainTestSupport.h"

#include "project/LoopLibrary.h"
#include "base/StorageStreams.h"

#include "views/PromptCard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using namespace maintest;

namespace
{
struct MenuLine
{
    juce::String text;
    bool enabled = false;

    bool operator== (const MenuLine& other) const { return text == other.text && enabled == other.enabled; }
};

std::ostream& operator<< (std::ostream& os, const MenuLine& line)
{
    return os << line.text << (line.enabled ? "" : " (disabled)");
}

// The menu's items in order; a separator reads "-".
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back (item.isSeparator ? MenuLine{"-", false} : MenuLine{item.text, item.isEnabled});
    }

    return lines;
}

// Runs the action of the menu's item with that text.
void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (it.getItem().text == text)
        {
            ASSERT_NE (it.getItem().action, nullptr) << text;
            it.getItem().action();
            return;
        }
    }

    FAIL() << "no item " << text;
}

bool enabled (const juce::PopupMenu& menu, const juce::String& text)
{
    for (const auto& line : linesOf (menu))
        if (line.text == text)
            return line.enabled;

    ADD_FAILURE() << "no item " << text;
    return false;
}

// A small loop of one recorded track, as the program saves it.
void saveLoop (const juce::File& folder)
{
    ProjectSnapshot snapshot;
    snapshot.trackCount = 2;
    snapshot.sampleRate = 48000.0;
    ProjectSnapshot::Track track;
    track.lengthSamples = 4800;
    track.audio.setSize (1, 4800);

    for (int i = 0; i < 4800; ++i)
        track.audio.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f));

    snapshot.tracks.push_back (std::move (track));
    ASSERT_TRUE (saveProject (snapshot, folder).ok) << folder.getFullPathName();
}

// A zip of the given entries (stored path, content).
void writeZip (const juce::File& zip, const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;

    for (const auto& [path, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 9, path,
                          juce::Time::getCurrentTime());

    juce::FileOutputStream out (zip);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (builder.writeToStream (out, nullptr));
}

juce::StringArray namesIn (const juce::File& folder, int whatToLookFor = juce::File::findFilesAndDirectories)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (whatToLookFor, false, "*"))
        names.add (f.getFileName());

    names.sort (true);
    return names;
}

// The folders that imports and shares left in the temporary folder (the settings of the test's
// main component may sit there as a file).
juce::StringArray foldersLeftIn (const juce::File& temporary)
{
    return namesIn (temporary, juce::File::findDirectories);
}

// Every test starts and ends with an empty loop library, whatever ran before it, and has a
// temporary folder of its own, so that what the program leaves there is the test's to see.
struct MainLoopMenu : ::testing::Test
{
    juce::File library = loopLibraryFolder();
    tambo::platform::TemporaryFolder work{"tambo_menu_test"};
    juce::File temporary = work.getFolder().getChildFile ("tmp");
    juce::String previousTmpdir = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});

    void SetUp() override
    {
        library.deleteRecursively();
        ASSERT_TRUE (work.exists());
        ASSERT_TRUE (temporary.createDirectory().wasOk());
        setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (previousTmpdir.isEmpty())
            unsetenv ("TMPDIR");
        else
            setenv ("TMPDIR", previousTmpdir.toRawUTF8(), 1);

        library.deleteRecursively();
    }

    juce::File workFile (const juce::String& name) const { return work.getFolder().getChildFile (name); }
};

// The zip a share staged, or none when it was not staged.
LoopDocument::StagedShare stage (LoopDocument& document)
{
    LoopDocument::StagedShare staged;
    document.stageShare ([&staged] (LoopDocument::StagedShare s)
                         { staged = std::move (s); });
    document.finishBackgroundWrite();
    return staged;
}

// The "Import failed" warning, when it is the prompt open now.
PromptLayer* openImportWarning()
{
    auto* alert = dynamic_cast<PromptLayer*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    return alert != nullptr && alert->getName() == "Import failed" ? alert : nullptr;
}
} // namespace

TEST (LoopMenuRules, ShareNamesImportNamesAndTheImportWarning)
{
    using namespace loopMenuRules;
    const juce::Time now (2024, 0, 31, 23, 59, 58);

    EXPECT_EQ (shareBaseName (true, "Jam", now), "Jam");
    EXPECT_EQ (shareBaseName (false, "scratch", now), "20240131-235958");
    EXPECT_EQ (shareBaseName (true, "", now), "20240131-235958");

    EXPECT_EQ (importCopyName (juce::File ("/home/me/Jam.zip")), "Jam.zip");

    const auto warning = importFailedMessage ("Zip contains no entries");
    EXPECT_EQ (warning.getTitle(), "Import failed");
    EXPECT_EQ (warning.getMessage(), "Couldn't import that zip: Zip contains no entries.");
    EXPECT_EQ (warning.getIconType(), juce::MessageBoxIconType::WarningIcon);
    ASSERT_EQ (warning.getNumButtons(), 1);
    EXPECT_EQ (warning.getButtonText (0), "OK");
}

TEST_F (MainLoopMenu, ListsTheLibraryLastFirstAndSaysWhenItIsEmpty)
{
    FakeRig rig;
    auto& main = *rig;

    const std::vector<MenuLine> empty{{"No saved loops found", false}};
    EXPECT_EQ (linesOf (main.getLoopMenu().buildLibraryMenu()), empty);

    for (auto* name : {"a", "B", "c"})
        saveLoop (library.getChildFile (name));

    // Neither a folder without "project.xml" nor a hidden one is a loop.
    ASSERT_TRUE (library.getChildFile ("notes").createDirectory().wasOk());
    ASSERT_TRUE (library.getChildFile (".hidden").createDirectory().wasOk());
    ASSERT_TRUE (library.getChildFile (".hidden/project.xml").replaceWithText ("<x/>"));

    const std::vector<MenuLine> listed{{"c", true}, {"B", true}, {"a", true}};
    EXPECT_EQ (linesOf (main.getLoopMenu().buildLibraryMenu()), listed);

    // With no current loop there is nothing to rename, and nothing recorded to share.
    const std::vector<MenuLine> items{{"New", true}, {"Open loop...", true}, {"Import from zip...", true}, {"-", false}, {"Save", true}, {"Save as...", true}, {"Rename...", false}, {"Share...", false}, {"-", false}, {"Show in folder", true}};
    EXPECT_EQ (linesOf (main.getLoopMenu().buildProjectMenu()), items);
}

TEST_F (MainLoopMenu, ImportedZipsBecomeLoopsNamedAfterTheirFolderOrTheChosenFile)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    saveLoop (workFile ("Jam"));
    const auto jamZip = workFile ("Jam.zip");
    ASSERT_TRUE (exportProjectZip (workFile ("Jam"), jamZip).ok);

    main.getLoopDocument().importZipFrom (juce::URL (jamZip));

    main.getLoopDocument().finishBackgroundWrite();
    main.getLoopDocument().importZipFrom (juce::URL (jamZip));
    main.getLoopDocument().finishBackgroundWrite();
    EXPECT_TRUE (log.inOrder ({"Imported loop to library: Jam", "Imported loop to library: Jam_2"}));
    EXPECT_TRUE (library.getChildFile ("Jam_2/track-01.wav").existsAsFile());

    // The imported loop is the current one now.
    EXPECT_EQ (main.getLoopDocument().getCurrentProjectPath(), library.getChildFile ("Jam_2/project.xml").getFullPathName());
    EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), "Jam_2");
    EXPECT_EQ (main.getEngine().getTrackStatus (0).loopLength, 4800);

    // A loop packed without a folder is named after the zip the user chose, not after the
    // copy the import works on.
    const auto flatZip = workFile ("Groove.zip");
    writeZip (flatZip, {{"project.xml", workFile ("Jam/project.xml").loadFileAsString()}});
    main.getLoopDocument().importZipFrom (juce::URL (flatZip));
    main.getLoopDocument().finishBackgroundWrite();
    EXPECT_TRUE (log.contains ("Imported loop to library: Groove"));
    EXPECT_EQ (namesIn (library), juce::StringArray ({"Groove", "Jam", "Jam_2"}));

    // The chosen zip stays; the temporary copies are gone.
    EXPECT_TRUE (jamZip.existsAsFile() && flatZip.existsAsFile());
    EXPECT_TRUE (foldersLeftIn (temporary).isEmpty()) << foldersLeftIn (temporary).joinIntoString (", ");

    // A cancelled chooser does nothing.
    main.getLoopDocument().importZipFrom (juce::URL());
    EXPECT_EQ (namesIn (library).size(), 3);
}

TEST_F (MainLoopMenu, AFailedImportIsLoggedShownAndWritesNothing)
{
    MAINTEST_NEEDS_DISPLAY();

    FakeRig rig;
    auto& main = *rig;

    const auto notAZip = workFile ("notes.zip");
    ASSERT_TRUE (notAZip.replaceWithText ("just some words"));
    const auto escaping = workFile ("Evil.zip");
    writeZip (escaping, {{"Evil/project.xml", "<tambourwhirl-project/>"}, {"../outside.txt", "escaped"}});

    struct Row
    {
        juce::URL chosen;
        juce::String error;
    };
    const Row rows[] = {
        {juce::URL (notAZip), "Zip contains no entries"},
        {juce::URL (escaping), "Extraction failed: Entry ../outside.txt is outside the target directory"},
        {juce::URL (workFile ("missing.zip")), "could not open the file"},
        {juce::URL (work.getFolder()), "could not open the file"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.chosen.toString (false));
        LogWatch log;
        main.getLoopDocument().importZipFrom (r.chosen);
        main.getLoopDocument().finishBackgroundWrite();

        EXPECT_TRUE (log.contains ("Import: " + r.error));
        juce::Component::SafePointer<PromptLayer> warning (openImportWarning());
        ASSERT_NE (warning, nullptr);
        EXPECT_EQ (warning->getCard().getContent().icon, PromptCard::Icon::warning);
        warning->getCard().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Gone for good, not only dismissed: no window of the test outlives it.
        EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&warning]
                                                       { return warning == nullptr; }));
        EXPECT_EQ (openImportWarning(), nullptr);

        // Nothing reached the library, nor beside it.
        EXPECT_TRUE (namesIn (library).isEmpty()) << namesIn (library).joinIntoString (", ");
        EXPECT_FALSE (library.getSiblingFile ("outside.txt").exists());
    }

    EXPECT_TRUE (foldersLeftIn (temporary).isEmpty()) << foldersLeftIn (temporary).joinIntoString (", ");
}

TEST_F (MainLoopMenu, ASharedZipReplacesTheChosenFileOnlyWhenComplete)
{
    FakeRig rig;
    auto& main = *rig;

    auto stage = [this] (const juce::String& content)
    {
        const auto staged = workFile ("Jam.zip");
        EXPECT_TRUE (staged.replaceWithText (content));
        return staged;
    };

    const auto destinationFolder = workFile ("Documents");
    ASSERT_TRUE (destinationFolder.createDirectory().wasOk());
    const auto destination = destinationFolder.getChildFile ("Jam.zip");

    {
        LogWatch log;
        const auto staged = stage ("first");
        main.getLoopDocument().deliverSharedZip (staged, destination);
        EXPECT_EQ (destination.loadFileAsString(), "first");
        EXPECT_TRUE (log.contains ("Exported project to " + destination.getFullPathName()));
        EXPECT_FALSE (staged.exists());
    }

    {
        // The disk fills up while the new copy is written: the old file stays whole.
        LogWatch log;
        const auto staged = stage ("second, longer than the first");
        storageTestHooks::setFullDiskFilter ([&] (const juce::File& f)
                                             { return f.isAChildOf (destinationFolder); });
        main.getLoopDocument().deliverSharedZip (staged, destination);
        storageTestHooks::setFullDiskFilter ({});

        EXPECT_EQ (destination.loadFileAsString(), "first");
        EXPECT_TRUE (log.contains ("Export: could not write " + destination.getFullPathName()));
        EXPECT_EQ (namesIn (destinationFolder), juce::StringArray ({"Jam.zip"}));
        EXPECT_FALSE (staged.exists());
    }

    {
        // A cancelled chooser: nothing logged, the staged zip deleted.
        LogWatch log;
        const auto staged = stage ("third");
        main.getLoopDocument().deliverSharedZip (staged, {});
        EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");
        EXPECT_FALSE (staged.exists());
        EXPECT_EQ (destination.loadFileAsString(), "first");
    }
}

TEST_F (MainLoopMenu, NothingRecordedIsNotShared)
{
    LogWatch log;
    FakeRig rig;

    const auto staged = stage (rig->getLoopDocument());
    EXPECT_EQ (staged.folder, nullptr);
    EXPECT_TRUE (log.contains ("Share: nothing to export yet (record a loop first)"));
    EXPECT_TRUE (foldersLeftIn (temporary).isEmpty()) << foldersLeftIn (temporary).joinIntoString (", ");
}

TEST_F (MainLoopMenu, ItemsFollowTheCurrentLoop)
{
    loopstest::LoopsRig rig;
    auto& main = *rig;
    const auto named = loopstest::writeLoop (library.getChildFile ("Jam"), {4800});
    const auto scratch = main.scratchLoopFolder().getChildFile ("project.xml");

    struct Row
    {
        const char* loop;
        juce::String path;
        bool recorded, canRename;
    };
    const Row rows[] = {
        {"none", {}, false, false},
        {"none", {}, true, false},
        {"scratch", scratch.getFullPathName(), false, false},
        {"scratch", scratch.getFullPathName(), true, false},
        {"named", named.getFullPathName(), false, true},
        {"named", named.getFullPathName(), true, true},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.loop) + (r.recorded ? ", recorded" : ", nothing recorded"));
        main.setCurrentLoop (r.path);
        rig.engine().clearAllTracks();

        if (r.recorded)
            rig.record (0, 4800, 1.0f);

        const auto menu = rig.menu->buildProjectMenu();
        EXPECT_EQ (enabled (menu, "Rename..."), r.canRename);
        EXPECT_EQ (enabled (menu, "Share..."), r.recorded);
        EXPECT_TRUE (enabled (menu, "New") && enabled (menu, "Save") && enabled (menu, "Show in folder"));
    }

    // "Save" on the scratch loop asks for a name first; on a named loop it saves at once.
    main.setCurrentLoop (scratch.getFullPathName());
    choose (rig.menu->buildProjectMenu(), "Save");
    ASSERT_EQ (rig.dialogs->names.size(), 1u);
    rig.dialogs->answerName ({});

    main.setCurrentLoop (named.getFullPathName());
    rig.record (0, 9600, 2.0f);
    ASSERT_TRUE (rig.dirty());
    choose (rig.menu->buildProjectMenu(), "Save");
    EXPECT_TRUE (rig.dialogs->names.empty());
    rig.finishWrites();
    EXPECT_FALSE (rig.dirty());
    EXPECT_EQ (readProjectXml (named).tracks.at (0).lengthSamples, 9600);

    // "New" on a loop with unsaved changes asks first; on an untouched one it starts at once.
    rig.record (0, 4800, 3.0f);
    choose (rig.menu->buildProjectMenu(), "New");
    EXPECT_EQ (rig.dialogs->waitingTitle(), "Unsaved changes");
    rig.dialogs->answer (0);
    EXPECT_EQ (rig.current(), named.getFullPathName());

    // "New" right after "Save" waits for the save, which leaves nothing to ask about.
    choose (rig.menu->buildProjectMenu(), "Save");
    choose (rig.menu->buildProjectMenu(), "New");
    rig.finishWrites();
    EXPECT_TRUE (rig.dialogs->questions.empty());
    EXPECT_TRUE (main.isScratchLoop());
}

TEST_F (MainLoopMenu, ASharedLoopIsZippedUnderItsNameAndTheCurrentLoopStaysAsItWas)
{
    LogWatch log;
    loopstest::LoopsRig rig;
    auto& main = *rig;
    const auto project = loopstest::writeLoop (library.getChildFile ("Jam"), {4800, 9600});
    ASSERT_TRUE (rig.load (project, true));
    ASSERT_FALSE (rig.dirty());

    auto staged = stage (main);
    ASSERT_NE (staged.folder, nullptr);
    EXPECT_EQ (staged.zip.getFileName(), "Jam.zip");

    juce::StringArray entries;
    {
        juce::ZipFile zip (staged.zip);

        for (int i = 0; i < zip.getNumEntries(); ++i)
            entries.add (zip.getEntry (i)->filename);
    }

    for (auto* expected : {"Jam/project.xml", "Jam/track-01.wav", "Jam/track-02.wav", "Jam/track-01.mid"})
        EXPECT_TRUE (entries.contains (expected)) << expected << " in " << entries.joinIntoString (", ");

    for (const auto& entry : entries)
        EXPECT_TRUE (entry.startsWith ("Jam/")) << entry;

    const auto destination = workFile ("Jam.zip");
    main.deliverSharedZip (staged.zip, destination);
    EXPECT_TRUE (log.contains ("Exported project to " + destination.getFullPathName()));
    EXPECT_TRUE (juce::ZipFile (destination).getNumEntries() == entries.size());

    // The share is a copy: the loop, its folder and its flag are as they were.
    EXPECT_EQ (rig.current(), project.getFullPathName());
    EXPECT_FALSE (rig.dirty());
    EXPECT_EQ (namesIn (library), juce::StringArray ({"Jam"}));

    staged = {};
    EXPECT_TRUE (foldersLeftIn (temporary).isEmpty()) << foldersLeftIn (temporary).joinIntoString (", ");

    // The scratch loop is shared under the time it is shared at.
    main.newScratchLoop();
    rig.record (0, 4800, 1.0f);
    staged = stage (main);
    ASSERT_NE (staged.folder, nullptr);
    EXPECT_TRUE (std::regex_match (staged.zip.getFileName().toStdString(), std::regex ("[0-9]{8}-[0-9]{6}\\.zip")))
        << staged.zip.getFileName();
}

// A take made while an import is under way belongs to the loop that is still in: before the
// imported loop takes its place the user is asked, as the import itself asked; nothing of the
// take is overwritten or dropped unasked.
TEST_F (MainLoopMenu, ATakeMadeWhileAnImportIsUnderWayIsAskedAboutBeforeItGoes)
{
    loopstest::LoopsRig rig;
    rig.reopen();
    rig.finishWrites();
    const auto jam = loopstest::writeLoop (workFile ("elsewhere/Jam"), {4800, 2400});
    const auto zip = workFile ("Jam.zip");
    ASSERT_TRUE (exportProjectZip (jam.getParentDirectory(), zip).ok);

    rig->importZipFrom (juce::URL (zip));
    rig.record (0, 9600, 2.0f);
    rig.finishWrites();

    ASSERT_EQ (rig.dialogs->waitingTitle(), "Keep this loop?");
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 9600);
    EXPECT_TRUE (rig->isScratchLoop());

    rig.dialogs->answer (2);
    rig.finishWrites();
    EXPECT_EQ (rig.current(), library.getChildFile ("Jam/project.xml").getFullPathName());
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 4800);
    EXPECT_EQ (rig.engine().getTrackStatus (1).loopLength, 2400);
    EXPECT_FALSE (rig.dirty());
}
