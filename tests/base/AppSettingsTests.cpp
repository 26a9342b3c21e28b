/*
 * Tests the per-user settings file: where it lives, the defaults used when it is missing or
 * unreadable, the clamping readers, key naming, and how writes reach the disk. Files are opened
 * through openSettingsFile, optionally with write delays. setValue leaves changes unwritten, flush
 * writes them at once, and otherwise they go out on their own a while after the last change. Some
 * keys force an immediate write. Most tests use a fresh folder, so another test's file cannot leak
 * into their results. The anonymous-namespace helpers read the recent log, count failure lines and
 * find files kept aside.
 */
#include "base/AppSettings.h"
#include "base/DevLog.h"
#include "base/FailureNotes.h"
#include "support/AllocationGuard.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST (AppSettings, LivesInThePerUserFolderAndIsOneObject)
{
    auto* settings = getAppSettings();
    ASSERT_NE (settings, nullptr);
    // A second call returns the same pointer, so every caller shares one object and one file.
    EXPECT_EQ (settings, getAppSettings());
    EXPECT_EQ (settings->getFile(), tambo::test::getTestHome().getChildFile (".config/Tambourwhirl/Tambourwhirl.settings"));
}

TEST (AppSettings, MissingFileGivesDefaultsAndTheFirstWriteCreatesFolderAndFile)
{
    // The folder does not exist yet. Opening creates neither folder nor file, and every value
    // reads as its default until something is written.
    const auto file = tambo::test::freshFolder().getChildFile ("not yet/Tambourwhirl.settings");
    auto settings = openSettingsFile (file);
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (settings->getBoolValue (settingsKeys::syncRecord, settingsDefaults::syncRecord));
    EXPECT_EQ (settings->getIntValue (settingsKeys::tracksPerRow, settingsDefaults::tracksPerRow), 4);
    EXPECT_EQ (readPadSplitOrientation (*settings), 0);
    EXPECT_DOUBLE_EQ (readPadSplitFraction (*settings), 0.4);
    EXPECT_EQ (readDrumKit (*settings), 0);
    EXPECT_EQ (settings->getValue (settingsKeys::serviceOrigin), juce::String());

    // writeSettingsNow creates the missing folder and the file together, and a fresh open reads
    // the written false back.
    settings->setValue (settingsKeys::syncRecord, false);
    EXPECT_TRUE (writeSettingsNow (*settings));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_FALSE (openSettingsFile (file)->getBoolValue (settingsKeys::syncRecord, true));
}

namespace
{
    juce::String logText() { return getRecentLogText(); }

    // Counts every match, restarting one character past each one, so overlapping matches count
    // too: "aa" in "aaa" gives 2.
    int occurrences (const juce::String& text, const juce::String& part)
    {
        int count = 0;

        for (auto at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
            ++count;

        return count;
    }

    // Delays no test waits for: nothing is written unless a test asks for it.
    const SettingsFile::Delays never { 3600 * 1000, 3600 * 1000 };
}

// The file is a few kilobytes (bindings as JSON); a disk that takes only 1,000 bytes more of it
// used to leave it cut short, and every binding, device choice and recovery key lost at the next
// start. A write that cannot complete leaves the file as it was, says so once, and the next
// change tries again.
TEST (AppSettings, AWriteThatCannotCompleteKeepsTheFileSaysSoOnceAndIsTriedAgain)
{
    const auto folder = tambo::test::freshFolder();
    const auto file = folder.getChildFile ("Tambourwhirl.settings");
    auto settings = openSettingsFile (file, never);
    // Two 1,500-character bindings make the file over 3,000 bytes, so a full rewrite cannot fit
    // under the 1,000-byte limit set below.
    settings->setValue (settingsKeys::midiMappings, juce::String::repeatedString ("m", 1500));
    settings->setValue (settingsKeys::keyboardMappings, juce::String::repeatedString ("k", 1500));
    settings->setValue (settingsKeys::rowHeight, 300);
    ASSERT_TRUE (settings->flush());
    ASSERT_GT (file.getSize(), 3000);

    juce::MemoryBlock good;
    ASSERT_TRUE (file.loadFileAsData (good));
    const auto failureLine = "Settings could not be written to " + file.getFullPathName();
    // The log is shared across tests, so earlier failure lines are counted first and only the
    // increase is checked.
    const auto failuresBefore = occurrences (logText(), failureLine);

    {
        // While this object lives, a write cannot take a file past 1,000 bytes, so every rewrite
        // in this scope fails partway.
        tambo::test::FileSizeLimit limit (1000);

        // Two failing changes in a row: after each, the file must still be the good one, and the
        // failure must be logged only once across both.
        for (auto rowHeight : { 310, 320 })
        {
            settings->setValue (settingsKeys::rowHeight, rowHeight);
            EXPECT_FALSE (settings->flush()) << rowHeight;
            EXPECT_TRUE (settings->hasUnwrittenChanges());

            juce::MemoryBlock onDisk;
            ASSERT_TRUE (file.loadFileAsData (onDisk));
            EXPECT_TRUE (onDisk == good) << "the file on disk is the last good one";
            // The first count skips hidden files and the second does not, so a hidden temporary
            // file left behind fails only the second check.
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file stays";
        }
    }

    EXPECT_EQ (occurrences (logText(), failureLine), failuresBefore + 1) << "said once, not at every change";

    // With room again, the next change writes everything.
    settings->setValue (settingsKeys::drumKit, 2);
    // The limit is gone. This flush also writes rowHeight 320, which was still unwritten from the
    // failed attempts, as the reread shows.
    EXPECT_TRUE (settings->flush());
    EXPECT_FALSE (settings->hasUnwrittenChanges());
    auto reread = openSettingsFile (file, never);
    EXPECT_EQ (reread->getIntValue (settingsKeys::rowHeight), 320);
    EXPECT_EQ (reread->getIntValue (settingsKeys::drumKit), 2);
    EXPECT_EQ (reread->getValue (settingsKeys::keyboardMappings), juce::String::repeatedString ("k", 1500));
}

// A drag of a splitter changes a value at every step: the steps are written together a while
// after the last one, not one rewrite and flush each; what is unwritten when the object goes is
// written then. The keys that name something on disk and the bindings go at once, with
// everything before them.
TEST (AppSettings, ChangesAreWrittenTogetherAfterAWhileAndTheKeysNamingFilesAtOnce)
{
    const auto folder = tambo::test::freshFolder();
    const auto file = folder.getChildFile ("Tambourwhirl.settings");

    {
        auto settings = openSettingsFile (file, never);

        // The 101 steps go from 0.15 to 0.15 + 100 × 0.007 = 0.85. With the hour-long delays, none
        // of them reaches the disk during the loop.
        for (int step = 0; step <= 100; ++step)
            settings->setValue (settingsKeys::padSplitFraction, 0.15 + step * 0.007);

        EXPECT_FALSE (file.exists()) << "nothing written at each step";
        EXPECT_TRUE (settings->hasUnwrittenChanges());
    }

    // Leaving the scope destroyed the object, and that wrote the last value, 0.85.
    EXPECT_DOUBLE_EQ (openSettingsFile (file, never)->getDoubleValue (settingsKeys::padSplitFraction), 0.85);

    // Without being asked: a while after the last change.
    {
        // With short delays, the change reaches the disk on its own while the message loop runs,
        // with no flush. The check reopens the file each time and allows up to 30 seconds.
        auto settings = openSettingsFile (file, { 20, 200 });
        settings->setValue (settingsKeys::tracksPerRow, 6);
        EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&file]
                                                       { return openSettingsFile (file, never)->getIntValue (settingsKeys::tracksPerRow) == 6; },
                                                       30000));
    }

    auto settings = openSettingsFile (file, never);
    // rowHeight stays unwritten until one of the keys below is set; each such set must carry it to
    // the disk as well.
    settings->setValue (settingsKeys::rowHeight, 330);
    const auto project = folder.getChildFile ("Loops/Jam/project.xml").getFullPathName();

    // Each of these four keys is written as soon as it is set, so a fresh open right after
    // setValue already sees it.
    for (auto* key : { settingsKeys::recoveryTargetLoop, settingsKeys::lastProjectFile, settingsKeys::midiMappings,
                       settingsKeys::keyboardMappings })
    {
        settings->setValue (key, project);
        auto onDisk = openSettingsFile (file, never);
        EXPECT_EQ (onDisk->getValue (key), project) << key;
        EXPECT_EQ (onDisk->getIntValue (settingsKeys::rowHeight), 330) << "what came before goes with it";
    }

    // Removing such a key is written at once too, and it leaves nothing unwritten.
    settings->removeValue (settingsKeys::recoveryTargetLoop);
    EXPECT_FALSE (openSettingsFile (file, never)->containsKey (settingsKeys::recoveryTargetLoop));
    EXPECT_FALSE (settings->hasUnwrittenChanges());

    // The framework's own writer never writes this file.
    settings->setValue (settingsKeys::drumKit, 3);
    // The framework's save() reports false, and the drumKit change does not appear in the file.
    EXPECT_FALSE (settings->save());
    EXPECT_FALSE (openSettingsFile (file, never)->containsKey (settingsKeys::drumKit));
}

TEST (AppSettings, UnreadableFileGivesDefaults)
{
    auto file = tambo::test::getTestHome().getChildFile ("broken.settings");
    file.replaceWithText ("this is <not xml");
    // A plain PropertiesFile built with makeAppSettingsOptions is handed malformed text and falls
    // back to the defaults, 400 and false.
    juce::PropertiesFile settings (file, makeAppSettingsOptions());
    EXPECT_EQ (settings.getIntValue (settingsKeys::rowHeight, settingsDefaults::rowHeight), 400);
    EXPECT_FALSE (settings.getBoolValue (settingsKeys::analyticsEnabled, settingsDefaults::analyticsEnabled));
}

TEST (AppSettings, ClampedReaders)
{
    struct Case { const char* orientation; const char* fraction; const char* kit; int wantOrientation; double wantFraction; int wantKit; };
    // Orientation is clamped to 0..3, the fraction to 0.15..0.85 and the kit to 0..4. A fraction
    // that is not a number gives the default 0.4. For example, "9" gives 3 and "-2" gives 0.
    const Case cases[] = {
        { "9", "0.05", "-2", 3, 0.15, 0 },
        { "-1", "0.95", "7", 0, 0.85, 4 },
        { "2", "0.5", "3", 2, 0.5, 3 },
        { "1", "nan", "0", 1, 0.4, 0 },
    };

    for (auto& c : cases)
    {
        juce::PropertySet set;
        set.setValue (settingsKeys::padSplitOrientation, c.orientation);
        set.setValue (settingsKeys::padSplitFraction, c.fraction);
        set.setValue (settingsKeys::drumKit, c.kit);
        EXPECT_EQ (readPadSplitOrientation (set), c.wantOrientation) << c.orientation;
        EXPECT_DOUBLE_EQ (readPadSplitFraction (set), c.wantFraction) << c.fraction;
        EXPECT_EQ (readDrumKit (set), c.wantKit) << c.kit;
    }
}

TEST (AppSettings, KeysAreCaseSensitive)
{
    // A file of its own: a shared one may already hold the key from another test.
    auto settings = tambo::test::makeScratchSettings();
    // "SyncRecord" differs from the real key only in case, so the real key stays absent and reads
    // its default.
    settings->setValue ("SyncRecord", false);
    EXPECT_TRUE (settings->getBoolValue (settingsKeys::syncRecord, true));
    EXPECT_FALSE (settings->containsKey (settingsKeys::syncRecord));
}

TEST (AppSettings, SuffixedKeyNames)
{
    // Suffixes attach differently per key: the track index goes inside the name, while the channel
    // index and device name follow an underscore.
    EXPECT_EQ (settingsKeys::trackSource (1), "track1Source");
    EXPECT_EQ (settingsKeys::trackMidiInChannel (0), "trackMidiInChannel_0");
    EXPECT_EQ (settingsKeys::latencyCalMs ("system"), "latencyCalMs_system");
}

namespace
{
    juce::Array<juce::File> keptAside (const juce::File& folder)
    {
        // A file kept aside takes the settings name plus ".unreadable-" and a suffix, found here
        // by wildcard.
        return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "Tambourwhirl.settings.unreadable-*");
    }

    juce::MemoryBlock compressedSettingsForm (const juce::String& xmlText)
    {
        // The framework's compressed form: a magic number, then gzip data.
        juce::MemoryOutputStream out;
        out.writeInt ((int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));
        {
            // The inner scope ends the gzip stream, so all compressed data is in out before the
            // block is taken.
            juce::GZIPCompressorOutputStream gzip (out);
            gzip.writeString (xmlText);
        }
        return out.getMemoryBlock();
    }
}

TEST (AppSettings, AFileThatCannotBeReadSafelyIsKeptAsideAndTheDefaultsUsed)
{
    const juce::String valid ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"rowHeight\" val=\"300\"/></PROPERTIES>\n");

    struct Case { const char* name; juce::MemoryBlock bytes; };
    const auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    // Each case must be refused, not parsed: self-recursive entities, a DOCTYPE pointing at an
    // endless device, 30,000 nested levels, the framework's compressed form, a comment pushing the
    // file past maxSettingsFileBytes, malformed text, and a wrong root element.
    const Case cases[] = {
        { "recursive entity", text ("<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"&a;&a;\">]>"
                                    "<PROPERTIES><VALUE name=\"rowHeight\" val=\"&a;\"/></PROPERTIES>") },
        { "external entity without end", text ("<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\"><PROPERTIES><VALUE name=\"rowHeight\" val=\"&a;\"/></PROPERTIES>") },
        { "30,000 levels", text ("<PROPERTIES>" + juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000) + "</PROPERTIES>") },
        { "the compressed form", compressedSettingsForm (valid) },
        { "too large", text (valid.replace ("300\"/>", "300\"/><!--" + juce::String::repeatedString ("x", (int) maxSettingsFileBytes) + "-->")) },
        { "not well-formed", text ("this is <not xml") },
        { "another root", text ("<?xml version=\"1.0\"?><OTHER/>") },
    };

    for (auto& c : cases)
    {
        auto folder = tambo::test::freshFolder();
        auto file = folder.getChildFile ("Tambourwhirl.settings");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        // Each case must open with defaults, move the file out of its place, keep exactly one copy
        // byte for byte, and log that copy's path.
        auto settings = openSettingsFile (file);
        EXPECT_EQ (settings->getIntValue (settingsKeys::rowHeight, settingsDefaults::rowHeight), 400) << c.name;
        EXPECT_FALSE (file.exists()) << c.name;

        auto aside = keptAside (folder);
        ASSERT_EQ (aside.size(), 1) << c.name;
        juce::MemoryBlock kept;
        aside[0].loadFileAsData (kept);
        EXPECT_TRUE (kept == c.bytes) << c.name << ": kept byte for byte";
        EXPECT_TRUE (getRecentLogText().contains ("kept aside as " + aside[0].getFullPathName())) << c.name;

        // The first change writes a fresh file in its place.
        settings->setValue (settingsKeys::rowHeight, 310);
        // The first flush after opening writes a fresh, valid file where the bad one was.
        EXPECT_TRUE (settings->flush()) << c.name;
        EXPECT_EQ (openSettingsFile (file)->getIntValue (settingsKeys::rowHeight, 0), 310) << c.name;
    }

    // A FIFO in the file's place would hold the reader forever.
    auto folder = tambo::test::freshFolder();
    auto file = folder.getChildFile ("Tambourwhirl.settings");
    // A named pipe stands where the file should be. Opening must not block reading it, and it is
    // kept aside like the bad files.
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (openSettingsFile (file)->getIntValue (settingsKeys::rowHeight, 400), 400);
    EXPECT_EQ (keptAside (folder).size(), 1);

    // A good file is read and stays where it is.
    folder = tambo::test::freshFolder();
    file = folder.getChildFile ("Tambourwhirl.settings");
    file.replaceWithText (valid);
    // A valid file is read (rowHeight 300) and left in place, with nothing kept aside.
    EXPECT_EQ (openSettingsFile (file)->getIntValue (settingsKeys::rowHeight, 400), 300);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (keptAside (folder).isEmpty());
}

// The writer's thread meets a write it has no memory for: that write waits for the next change,
// the window is told, and the thread goes on.
TEST (AppSettings, AWriteThatRunsOutOfMemoryWaitsForTheNextChangeAndTheWriterGoesOn)
{
    // The test needs allocation counting, and the skip message names sanitizer builds as the case
    // without it.
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    const auto file = tambo::test::freshFolder().getChildFile ("Tambourwhirl.settings");
    auto settings = openSettingsFile (file, { 20, 200 });
    // Clears any earlier failure notes, so only this test's notes are examined below.
    tambo::takeFailureNotes();

    {
        // Every allocation fails on every thread but the test's.
        tambo::test::FailingAllocations failing (nullptr, 0);
        // This change starts a background write while allocations fail everywhere but on the
        // test's thread.
        settings->setValue (settingsKeys::tracksPerRow, 5);
        // Waits until at least one allocation has failed, then sleeps briefly before allocations
        // work again.
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return failing.getFailures() > 0; }, 30000));
        juce::Thread::sleep (100);
    }

    bool told = false;

    // Passes if any note is an out-of-memory failure whose text mentions settings.
    for (const auto& note : tambo::takeFailureNotes())
        told = told || (note.kind == tambo::Failure::outOfMemory && juce::String (note.what).contains ("settings"));

    EXPECT_TRUE (told);

    // A later change is written normally, showing the writer thread kept going after the failure.
    settings->setValue (settingsKeys::tracksPerRow, 6);
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&file]
                                                   { return openSettingsFile (file, never)->getIntValue (settingsKeys::tracksPerRow) == 6; },
                                                   30000));
}
