#include "base/InputGuards.h"
#include "project/LoopFolderSwap.h"
#include "project/LoopLibrary.h"
#include "project/TrackFiles.h"
#include "StorageTestHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

// Links in the loop library: saves, carries and exports decide what to do with an entry by the
// entry itself (lstat), so that nothing outside a loop folder is ever deleted, copied or packed
// through one.

using namespace storagetest;

namespace
{
    // A folder on a file system other than the test's home, removed afterwards: hard links
    // cannot reach it, so whatever is carried from it is copied.
    struct OtherDiskFolder
    {
        OtherDiskFolder()
            : folder (juce::File ("/dev/shm").getChildFile ("tambo_links_" + juce::Uuid().toString()))
        {
            folder.createDirectory();
        }

        ~OtherDiskFolder() { folder.deleteRecursively (false); }

        bool isOtherDisk (const juce::File& than) const
        {
            struct stat here = {}, there = {};
            return ::stat (folder.getFullPathName().toRawUTF8(), &here) == 0
                && ::stat (than.getFullPathName().toRawUTF8(), &there) == 0 && here.st_dev != there.st_dev;
        }

        juce::File folder;
    };

    void makeLink (const juce::File& link, const juce::String& target)
    {
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
    }

    juce::String linkText (const juce::File& link)
    {
        char text[4096] = {};
        const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text) - 1);
        return length < 0 ? juce::String() : juce::String::fromUTF8 (text, (int) length);
    }

    juce::StringArray zipEntryNames (const juce::File& zipFile)
    {
        juce::ZipFile zip (zipFile);
        juce::StringArray names;

        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.add (zip.getEntry (i)->filename);

        names.sort (false);
        return names;
    }
}

// A library entry that is a link to a folder elsewhere is refused whole: the save would otherwise
// set the link aside, swap a real folder in and then clear out the old version through the link,
// deleting the files it pointed at.
TEST (Links, SavingOverALinkedLoopFolderIsRefusedAndLeavesTheLinkAndItsTarget)
{
    const auto base = freshFolder();
    const auto library = base.getChildFile ("Loops");
    ASSERT_TRUE (library.createDirectory().wasOk());
    const auto elsewhere = base.getChildFile ("Elsewhere/Real");
    ASSERT_TRUE (saveProject (makeSnapshot(), elsewhere).ok);
    writeText (elsewhere.getChildFile ("notes.txt"), "the user's own file");
    writeText (base.getChildFile ("Elsewhere/file.txt"), "a file");
    const auto before = folderContents (base.getChildFile ("Elsewhere"));

    struct Row { const char* name; juce::String target; };
    const Row rows[] = {
        { "LinkOut", elsewhere.getFullPathName() },
        { "RelativeLinkOut", "../Elsewhere/Real" },
        { "LinkToAFile", base.getChildFile ("Elsewhere/file.txt").getFullPathName() },
        { "Dangling", base.getChildFile ("nowhere").getFullPathName() },
    };

    auto changed = makeSnapshot();
    changed.tracks[0].audio = makeSignal (1, 4800, 5.0f);

    for (auto& r : rows)
    {
        const auto link = library.getChildFile (r.name);
        makeLink (link, r.target);

        const auto result = saveProject (changed, link);
        EXPECT_FALSE (result.ok) << r.name;
        EXPECT_EQ (result.error, "cannot save over a link (save the loop under a new name): " + link.getFullPathName()) << r.name;
        EXPECT_TRUE (link.isSymbolicLink()) << r.name;
        EXPECT_EQ (linkText (link), r.target) << r.name;
        EXPECT_TRUE (folderContents (base.getChildFile ("Elsewhere")) == before) << r.name << ": the target is as it was";
    }

    // Nothing was left beside the links either.
    EXPECT_EQ (fileNames (library), juce::StringArray ({ "Dangling", "LinkOut", "LinkToAFile", "RelativeLinkOut" }));

    // An interrupted save never brings a link into a loop's place.
    const auto jam = library.getChildFile ("Jam");
    makeLink (newVersionFolder (jam), elsewhere.getFullPathName());
    EXPECT_FALSE (readProjectXml (jam.getChildFile ("project.xml")).ok);
    EXPECT_FALSE (jam.exists());
    ASSERT_TRUE (saveProject (changed, jam).ok);
    EXPECT_FALSE (newVersionFolder (jam).isSymbolicLink());
    EXPECT_TRUE (folderContents (base.getChildFile ("Elsewhere")) == before);
}

// Links inside a loop folder stay links in every new version and are removed with the old one
// as links, whichever name they have: a track file the save writes anew, a stale track file, a
// file and a folder of the user's.
TEST (Links, LinksInsideALoopFolderAreCarriedAndRemovedAsLinks)
{
    const auto base = freshFolder();
    const auto outside = base.getChildFile ("outside");
    writeText (outside.getChildFile ("private.wav"), "private bytes");
    writeText (outside.getChildFile ("stale.mid"), "private MIDI");
    writeText (outside.getChildFile ("notes.txt"), "private notes");
    writeText (outside.getChildFile ("samples/kick.wav"), "private sample");
    const auto before = folderContents (outside);

    const auto jam = base.getChildFile ("Loops/Jam");
    ASSERT_TRUE (saveProject (makeSnapshot(), jam).ok);
    jam.getChildFile ("track-01.wav").deleteFile();
    makeLink (jam.getChildFile ("track-01.wav"), outside.getChildFile ("private.wav").getFullPathName());
    makeLink (jam.getChildFile ("track-09.mid"), outside.getChildFile ("stale.mid").getFullPathName());
    makeLink (jam.getChildFile ("notes.txt"), "../../outside/notes.txt");
    makeLink (jam.getChildFile ("samples"), outside.getChildFile ("samples").getFullPathName());
    ASSERT_TRUE (jam.getChildFile ("own").createDirectory().wasOk());
    makeLink (jam.getChildFile ("own/inner"), outside.getChildFile ("samples").getFullPathName());

    for (int save = 0; save < 2; ++save)
    {
        SCOPED_TRACE (save);
        const auto result = saveProject (makeSnapshot(), jam);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_TRUE (folderContents (outside) == before) << "nothing outside the loop changed";

        // The track file the save writes is a real file now; the stale one is gone.
        EXPECT_FALSE (jam.getChildFile ("track-01.wav").isSymbolicLink());
        EXPECT_TRUE (tambo::guards::isRegularFile (jam.getChildFile ("track-01.wav")));
        EXPECT_FALSE (jam.getChildFile ("track-09.mid").existsAsFile() || jam.getChildFile ("track-09.mid").isSymbolicLink());

        // The user's links are there as they were made.
        EXPECT_EQ (linkText (jam.getChildFile ("notes.txt")), "../../outside/notes.txt");
        EXPECT_EQ (jam.getChildFile ("notes.txt").loadFileAsString(), "private notes");
        EXPECT_EQ (linkText (jam.getChildFile ("samples")), outside.getChildFile ("samples").getFullPathName());
        EXPECT_EQ (linkText (jam.getChildFile ("own/inner")), outside.getChildFile ("samples").getFullPathName());
    }
}

// A kept track file (one the loader could not read, carried through saves) that is a link goes
// into the new version as the same link, never as a copy of what it points at: not when the
// save goes to another disk, and so never into an exported zip.
TEST (Links, AKeptTrackFileThatIsALinkIsCarriedAsALinkNeverItsBytes)
{
    OtherDiskFolder otherDisk;
    const auto base = freshFolder();
    ASSERT_TRUE (otherDisk.isOtherDisk (base)) << "the loop must lie on a file system of its own";

    const auto secret = base.getChildFile ("private/secret.key");
    writeText (secret, "a private file that is no audio");

    // The loop on the other disk holds a track file that is a link to the private file.
    const auto scratch = otherDisk.folder.getChildFile ("scratch");
    ASSERT_TRUE (saveProject (makeSnapshot(), scratch).ok);
    const auto kept = scratch.getChildFile ("track-03.wav");
    kept.deleteFile();
    makeLink (kept, secret.getFullPathName());

    auto snapshot = makeSnapshot();
    snapshot.tracks[1].audio.clear();
    snapshot.tracks[1].keptAudioFile = "track-03.wav";
    snapshot.tracks[1].keptAudioSource = kept;

    // Saved as a loop of the library, on this disk, and saved over once more from there.
    const auto jam = base.getChildFile ("Loops/Jam");

    for (auto& source : { kept, jam.getChildFile ("track-03.wav") })
    {
        snapshot.tracks[1].keptAudioSource = source;
        const auto result = saveProject (snapshot, jam);
        ASSERT_TRUE (result.ok) << result.error;

        const auto carried = jam.getChildFile ("track-03.wav");
        EXPECT_TRUE (carried.isSymbolicLink()) << "carried as the link it was";
        EXPECT_EQ (linkText (carried), secret.getFullPathName());
        EXPECT_EQ (readProjectXml (jam.getChildFile ("project.xml")).tracks[1].file, "track-03.wav");
    }

    // The export leaves the link out, so the private bytes never reach a zip.
    const auto zipFile = base.getChildFile ("Jam.zip");
    const auto exported = exportProjectZip (jam, zipFile);
    ASSERT_TRUE (exported.ok) << exported.error;
    EXPECT_EQ (zipEntryNames (zipFile), juce::StringArray ({ "Jam/project.xml", "Jam/track-01.wav", "Jam/track-03.mid" }));

    juce::MemoryBlock zipBytes;
    ASSERT_TRUE (zipFile.loadFileAsData (zipBytes));
    EXPECT_EQ (zipBytes.toString().indexOf ("no audio"), -1);
}

// Only regular files are packed: a FIFO in a loop folder would hold the export forever.
TEST (Links, ExportPacksOnlyRegularFiles)
{
    const auto base = freshFolder();
    const auto jam = base.getChildFile ("Jam");
    ASSERT_TRUE (saveProject (makeSnapshot(), jam).ok);
    ASSERT_EQ (::mkfifo (jam.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    const auto zipFile = base.getChildFile ("Jam.zip");
    const auto exported = exportProjectZip (jam, zipFile);
    ASSERT_TRUE (exported.ok) << exported.error;
    EXPECT_EQ (zipEntryNames (zipFile), juce::StringArray ({ "Jam/project.xml", "Jam/track-01.wav", "Jam/track-03.mid", "Jam/track-03.wav" }));
}
