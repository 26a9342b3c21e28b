/*
 * Tests the loop library: where it lives, which folders its listing keeps, packing a loop into a
 * zip, unpacking a zip back into the library, and cutting loop names to fit. Each test builds its
 * own tree under freshFolder, saves loops through saveProject and makeSnapshot, and then calls
 * exportProjectZip or importProjectZip, checking both the result's ok, error and file and what is
 * left on disk. Archives that an export would never write come from makeZip, or from
 * makeZipClaimingSizes when the listed sizes must differ from the data. Disk failures are
 * simulated through FullDiskFor and the storageTestHooks filters, and most failure cases also
 * check that the library is left as it was.
 */
#include "project/LoopLibrary.h"
#include "project/TrackFiles.h"
#include "StorageTestHelpers.h"

#include <sys/stat.h>

using namespace storagetest;

namespace
{
    // Saves a fresh snapshot as a loop named name under parent and returns its folder, so a test
    // starts from a real saved loop rather than hand-written files.
    juce::File makeLoop (const juce::File& parent, const juce::String& name)
    {
        auto folder = parent.getChildFile (name);
        auto snapshot = makeSnapshot();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void; a failed save is reported, and the test goes on with whatever folder
        // exists.
        EXPECT_TRUE (saveProject (snapshot, folder).ok);
        return folder;
    }

    // Lists the entry names in the order the zip stores them; callers that compare against a fixed
    // list sort the result first.
    juce::StringArray entryNames (const juce::File& zipFile)
    {
        juce::ZipFile zip (zipFile);
        juce::StringArray names;

        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.add (zip.getEntry (i)->filename);

        return names;
    }

    // One file to put in a hand-built zip: its path inside the archive and its text content.
    struct Entry { juce::String path, text; };

    // Writes a deflated zip holding exactly the given entries, so tests can produce paths and
    // layouts that exportProjectZip would never write (top-level files, "..", absolute paths, odd
    // folder names).
    juce::File makeZip (const juce::File& zipFile, const std::vector<Entry>& entries)
    {
        juce::ZipFile::Builder builder;

        for (auto& e : entries)
            builder.addEntry (new juce::MemoryInputStream (e.text.toRawUTF8(), e.text.getNumBytesAsUTF8(), true),
                              9, e.path, juce::Time::getCurrentTime());

        juce::FileOutputStream out (zipFile);
        // FileOutputStream opens an existing file at its end, so without the truncate a second
        // makeZip to the same path would append to the old archive.
        out.truncate();
        EXPECT_TRUE (builder.writeToStream (out, nullptr));
        return zipFile;
    }

    // The smallest manifest the tests need: one declared track and an empty track list, enough for
    // an import to treat its folder as a loop.
    const juce::String projectXmlText ("<?xml version=\"1.0\"?><tambourwhirl-project trackCount=\"1\"><tracks/></tambourwhirl-project>");

    // A stored-only zip whose entries claim whatever sizes the test wants (their data is empty).
    juce::File makeZipClaimingSizes (const juce::File& zipFile, const std::vector<std::pair<juce::String, juce::uint32>>& entries)
    {
        // out gets the local headers one after another; directory collects the matching central
        // directory records, which are appended after all local headers so the end record can
        // point at them.
        juce::MemoryOutputStream out, directory;

        for (auto& [name, claimedSize] : entries)
        {
            // The offset of this entry's local header, which its central directory record must
            // give so a reader can find the entry.
            const auto offset = (int) out.getDataSize();
            const auto nameBytes = (short) name.getNumBytesAsUTF8();

            // ZIP local file header: version 20, then zero flags, method 0 (stored), time and
            // date; crc and compressed size are 0, so the entry has no data while its uncompressed
            // size says claimedSize.
            out.writeInt (0x04034b50);
            out.writeShort (20); out.writeShort (0); out.writeShort (0); out.writeShort (0); out.writeShort (0);
            out.writeInt (0); out.writeInt (0); out.writeInt ((int) claimedSize);
            out.writeShort (nameBytes); out.writeShort (0);
            out.write (name.toRawUTF8(), (size_t) nameBytes);

            // The central directory record repeats the same claimed size, because a reader such as
            // juce::ZipFile takes sizes from the directory rather than from the local header.
            directory.writeInt (0x02014b50);
            directory.writeShort (20); directory.writeShort (20); directory.writeShort (0); directory.writeShort (0);
            directory.writeShort (0); directory.writeShort (0);
            directory.writeInt (0); directory.writeInt (0); directory.writeInt ((int) claimedSize);
            directory.writeShort (nameBytes); directory.writeShort (0); directory.writeShort (0);
            directory.writeShort (0); directory.writeShort (0); directory.writeInt (0);
            directory.writeInt (offset);
            directory.write (name.toRawUTF8(), (size_t) nameBytes);
        }

        // The central directory starts right after the last local header, which is where the end
        // record points.
        const auto directoryOffset = (int) out.getDataSize();
        out.write (directory.getData(), directory.getDataSize());
        // End of central directory record: entry counts for this disk and in total, then the
        // directory's size and offset; the counts are 16-bit, so more than 65535 entries would not
        // fit.
        out.writeInt (0x06054b50);
        out.writeShort (0); out.writeShort (0);
        out.writeShort ((short) entries.size()); out.writeShort ((short) entries.size());
        out.writeInt ((int) directory.getDataSize()); out.writeInt (directoryOffset);
        out.writeShort (0);

        EXPECT_TRUE (zipFile.replaceWithData (out.getData(), out.getDataSize()));
        return zipFile;
    }
}

// The library sits under the per-user config folder of the test's own home, so tests never touch a
// real user's loops.
TEST (LoopLibrary, LivesInThePerUserFolder)
{
    EXPECT_EQ (loopLibraryFolder(), tambo::test::getTestHome().getChildFile (".config/Tambourwhirl/Loops"));
}

TEST (LoopLibrary, ListingKeepsOnlyLoopsSortedByName)
{
    // Every loop candidate below holds a project.xml except where a case needs one missing, so
    // each exclusion rests on one reason.
    auto library = freshFolder ("Loops");

    for (auto name : { "beta", "Alpha", "gamma" })
        writeText (library.getChildFile (name).getChildFile ("project.xml"), "x");

    // Excluded cases: a folder with no project.xml, one whose project.xml is a folder, an import's
    // staging folder, a hidden save-in-progress folder and a plain file; only the three real loops
    // may remain.
    library.getChildFile ("no-description").createDirectory();
    library.getChildFile ("xml-is-a-folder").getChildFile ("project.xml").createDirectory();
    writeText (library.getChildFile (juce::String (importStagingPrefix) + "1234").getChildFile ("project.xml"), "x");
    writeText (library.getChildFile (".gamma.tambo-new").getChildFile ("project.xml"), "x"); // a save in progress
    writeText (library.getChildFile ("loose-file"), "x");

    auto loops = listLoopFolders (library);
    juce::StringArray names;

    for (auto& f : loops)
        names.add (f.getFileName());

    // "Alpha" comes before "beta", so the sort ignores case; a plain byte order would put "beta"
    // after "gamma" but "Alpha" first either way, so the lower-case pair alone would not show it.
    EXPECT_EQ (names, juce::StringArray ({ "Alpha", "beta", "gamma" }));

    juce::Array<juce::File> folders { library.getChildFile ("gamma"), library.getChildFile ("no-description"),
                                      library.getChildFile ("xml-is-a-folder"), library.getChildFile ("Alpha") };
    // The filter works in place on the array, returns how many it dropped, here the folder with no
    // manifest and the one whose manifest is a folder, and keeps the survivors in their given
    // order.
    EXPECT_EQ (removeFoldersWithoutProjectXml (folders), 2);
    EXPECT_EQ (folders, (juce::Array<juce::File> { library.getChildFile ("gamma"), library.getChildFile ("Alpha") }));
}

TEST (LoopLibrary, ExportPacksEveryFileUnderTheLoopName)
{
    auto base = freshFolder();
    auto jam = makeLoop (base, "Jam");
    writeText (jam.getChildFile ("extra/notes.txt"), "notes");
    // A hidden file is still part of the loop and must be packed; the expected list below includes
    // it.
    jam.getChildFile (".hidden").replaceWithText ("hidden");

    // Links are not part of the loop: neither a linked file nor a linked folder is packed.
    auto outside = base.getChildFile ("outside");
    outside.getChildFile ("secret.txt").create();
    // createSymbolicLink is called on the target and given the link to make, so this puts link.txt
    // in the loop pointing at a file outside it.
    ASSERT_TRUE (outside.getChildFile ("secret.txt").createSymbolicLink (jam.getChildFile ("link.txt"), true));
    ASSERT_TRUE (outside.createSymbolicLink (jam.getChildFile ("linked-folder"), true));

    auto zipFile = base.getChildFile ("Jam.zip");
    auto result = exportProjectZip (jam, zipFile);
    ASSERT_TRUE (result.ok) << result.error;
    // On success the result's file is the zip's full path, the same value a caller would show or
    // open.
    EXPECT_EQ (result.file, zipFile.getFullPathName());

    auto names = entryNames (zipFile);
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Jam/.hidden", "Jam/extra/notes.txt", "Jam/project.xml",
                                           "Jam/track-01.wav", "Jam/track-03.mid", "Jam/track-03.wav" }));
    // No temporary or partial file is left beside the zip after a successful export.
    EXPECT_EQ (fileNames (base), juce::StringArray ({ "Jam", "Jam.zip", "outside" }));

    juce::ZipFile zip (zipFile);
    // Reading one entry back checks that the contents, not just the names, survived packing.
    std::unique_ptr<juce::InputStream> notes (zip.createStreamForEntry (zip.getIndexOfFileName ("Jam/extra/notes.txt")));
    EXPECT_EQ (notes->readEntireStreamAsString(), "notes");
}

TEST (LoopLibrary, ExportErrors)
{
    auto base = freshFolder();
    auto missing = base.getChildFile ("missing");
    // The checks run in a fixed order: a missing folder is reported first, then a folder without
    // project.xml, then an output that cannot be opened.
    auto result = exportProjectZip (missing, base.getChildFile ("x.zip"));
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Project folder does not exist: " + missing.getFullPathName());

    auto plain = base.getChildFile ("plain");
    plain.createDirectory();
    result = exportProjectZip (plain, base.getChildFile ("x.zip"));
    EXPECT_EQ (result.error, "Folder is not a project (no project.xml): " + plain.getFullPathName());

    auto jam = makeLoop (base, "Jam");
    auto unreachable = base.getChildFile ("file-not-folder/x.zip");
    // The zip's parent is a plain file, so the output cannot be created; the error names the path
    // that was asked for.
    base.getChildFile ("file-not-folder").replaceWithText ("x");
    result = exportProjectZip (jam, unreachable);
    EXPECT_EQ (result.error, "Could not open output: " + unreachable.getFullPathName());
    // None of the failed exports leaves x.zip behind in the base folder.
    EXPECT_FALSE (base.getChildFile ("x.zip").exists());
}

TEST (LoopLibrary, AFailedExportLeavesTheExistingZipAlone)
{
    auto base = freshFolder();
    auto jam = makeLoop (base, "Jam");
    auto zipFile = base.getChildFile ("Jam.zip");
    zipFile.replaceWithText ("the user's older archive");

    {
        // FullDiskFor makes writes fail while it is in scope; the inner block ends it before the
        // old archive is read back below.
        FullDiskFor fullDisk ("Jam");
        auto result = exportProjectZip (jam, zipFile);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, "Failed to write zip: " + zipFile.getFullPathName());
    }

    // The older archive must survive a failed export byte for byte, and no temporary file may stay
    // beside it, so the export may only put its result in place of the old zip once writing
    // succeeded.
    EXPECT_EQ (zipFile.loadFileAsString(), "the user's older archive");
    EXPECT_EQ (fileNames (base), juce::StringArray ({ "Jam", "Jam.zip" }));
}

TEST (LoopLibrary, ImportRoundTripPicksAFreeName)
{
    auto base = freshFolder();
    auto jam = makeLoop (base.getChildFile ("elsewhere"), "Jam");
    auto zipFile = base.getChildFile ("Jam.zip");
    ASSERT_TRUE (exportProjectZip (jam, zipFile).ok);

    auto library = base.getChildFile ("Loops");
    library.getChildFile ("Jam").createDirectory();
    // A plain file also takes a name: with "Jam" a folder and "Jam_2" a file, the first free name
    // is "Jam_3".
    writeText (library.getChildFile ("Jam_2"), "a file takes the name too");

    auto result = importProjectZip (zipFile, library);
    ASSERT_TRUE (result.ok) << result.error;
    auto imported = library.getChildFile ("Jam_3");
    EXPECT_EQ (result.file, imported.getFullPathName());
    // The imported folder matches the exported loop file for file, so a round trip through the zip
    // loses nothing.
    EXPECT_TRUE (folderContents (imported) == folderContents (jam));
    EXPECT_EQ (fileNames (library), juce::StringArray ({ "Jam", "Jam_2", "Jam_3" }));

    auto manifest = readProjectXml (imported.getChildFile ("project.xml"));
    EXPECT_TRUE (manifest.ok);
    EXPECT_EQ (manifest.tracks.size(), 2u);
}

// Every unpacked file reaches the disk before the import reports success, but through one sync
// of them all rather than one or two each: a loop of many small files took minutes.
TEST (LoopLibrary, AnImportSyncsTheDiskOnceForAllItsFiles)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");
    std::vector<Entry> entries { { "Jam/project.xml", projectXmlText } };

    // 200 small files: with one or two syncs per file the count checked below would be in the
    // hundreds.
    for (int i = 0; i < 200; ++i)
        entries.push_back ({ "Jam/notes/" + juce::String (i) + ".txt", "note " + juce::String (i) });

    auto zipFile = makeZip (base.getChildFile ("Jam.zip"), entries);

    // diskSyncsMade is a running counter, so only the difference across the import is measured.
    const auto before = storageTestHooks::diskSyncsMade();
    auto result = importProjectZip (zipFile, library);
    const auto syncs = storageTestHooks::diskSyncsMade() - before;

    ASSERT_TRUE (result.ok) << result.error;
    // At most three syncs for 201 files; at least one, so the files are not merely left in the
    // page cache.
    EXPECT_LE (syncs, 3) << "the files, then the library folder that the loop was moved into";
    EXPECT_GE (syncs, 1) << "nothing reached the disk";
    EXPECT_EQ (fileNames (library.getChildFile ("Jam/notes")).size(), 200);
    EXPECT_EQ (library.getChildFile ("Jam/notes/199.txt").loadFileAsString(), "note 199");
}

// The disk may report that it could not keep what was written long after the write: an error
// met by any unpacked file, or a library folder whose new entry cannot be put on the disk, fails
// the import with the path named, and the library is left as it was.
TEST (LoopLibrary, AnImportWhoseFilesDoNotReachTheDiskFailsAndSaysWhere)
{
    struct Case
    {
        const char* what;
        // Chooses which failure the case simulates: a write-back error reported for the unpacked
        // files, or a failed sync of the library folder itself.
        bool writeBackError; // else the library folder's sync fails
        const char* told;
    };

    const Case cases[] = {
        { "a write-back error after the first file", true, "Extraction failed: the unpacked files could not be written to the disk: " },
        { "the library folder's sync fails", false, "Could not move imported project into place: the library folder could not be written to the disk: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto base = freshFolder();
        auto library = base.getChildFile ("Loops");
        ASSERT_TRUE (library.createDirectory().wasOk());
        std::vector<Entry> entries { { "Jam/project.xml", projectXmlText }, { "Jam/track-01.wav", "x" } };

        for (int i = 0; i < 20; ++i)
            entries.push_back ({ "Jam/notes/" + juce::String (i) + ".txt", "note " + juce::String (i) });

        auto zipFile = makeZip (base.getChildFile ("Jam.zip"), entries);

        if (c.writeBackError)
            storageTestHooks::setFullDiskFilter ([] (const juce::File& f)
                                                 {
                                                     if (f.getFileName() == "track-01.wav")
                                                         storageTestHooks::noteWriteBackError();

                                                     return false;
                                                 });
        else
            storageTestHooks::setFailedSyncFilter ([library] (const juce::File& f) { return f == library; });

        const auto result = importProjectZip (zipFile, library);
        // Both hooks are cleared right after the import, before any check, so the retry below and
        // later tests run against a working disk.
        storageTestHooks::setFullDiskFilter ({});
        storageTestHooks::setFailedSyncFilter ({});

        EXPECT_FALSE (result.ok);
        // The message prefix tells which step failed and the library path is named in it, so the
        // user knows where the data did not reach the disk.
        EXPECT_TRUE (result.error.startsWith (c.told)) << result.error;
        EXPECT_TRUE (result.error.contains (library.getFullPathName())) << result.error;
        // Nothing stays in the library: neither the loop nor a staging folder.
        EXPECT_TRUE (fileNames (library).isEmpty()) << fileNames (library).joinIntoString (", ");

        // Nothing stays wrong afterwards.
        const auto again = importProjectZip (zipFile, library);
        EXPECT_TRUE (again.ok) << again.error;
        // The retry gets the name "Jam", not "Jam_2", which shows that the failed import left
        // nothing that takes the name.
        EXPECT_EQ (fileNames (library), juce::StringArray ({ "Jam" }));
    }
}

TEST (LoopLibrary, ImportFindsTheLoopRoot)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");

    // A description at the top level: the zip's own name (or a stand-in when it has none).
    auto result = importProjectZip (makeZip (base.getChildFile ("My Loop.zip"), { { "project.xml", projectXmlText }, { "track-01.wav", "x" } }), library);
    // With project.xml at the top of the archive the loop takes the zip's base name, so "My
    // Loop.zip" becomes "My Loop".
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.file, library.getChildFile ("My Loop").getFullPathName());
    EXPECT_EQ (fileNames (library.getChildFile ("My Loop")), juce::StringArray ({ "project.xml", "track-01.wav" }));

    // ".zip" has an empty base name, so the import falls back to "imported_project".
    result = importProjectZip (makeZip (base.getChildFile (".zip"), { { "project.xml", projectXmlText } }), library);
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.file, library.getChildFile ("imported_project").getFullPathName());

    // Two loops: the first by name; loose top-level files are dropped.
    result = importProjectZip (makeZip (base.getChildFile ("two.zip"), { { "zeta/project.xml", projectXmlText },
                                                                         { "Beta/project.xml", projectXmlText },
                                                                         { "readme.txt", "dropped" } }),
                               library);
    ASSERT_TRUE (result.ok) << result.error;
    // Both folders hold a project.xml; "Beta" comes before "zeta" by name and is the only one
    // imported, and readme.txt is dropped.
    EXPECT_EQ (result.file, library.getChildFile ("Beta").getFullPathName());
    EXPECT_EQ (fileNames (library), juce::StringArray ({ "Beta", "My Loop", "imported_project" }));

    result = importProjectZip (makeZip (base.getChildFile ("none.zip"), { { "Jam/track-01.wav", "x" } }), library);
    EXPECT_FALSE (result.ok);
    // No project.xml anywhere is an error and the library is left as it was.
    EXPECT_EQ (result.error, "Zip does not contain a project.xml");
    EXPECT_EQ (fileNames (library), juce::StringArray ({ "Beta", "My Loop", "imported_project" }));
}

TEST (LoopLibrary, ImportOfMissingEmptyOrForeignFiles)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");
    auto missing = base.getChildFile ("missing.zip");
    auto empty = makeZip (base.getChildFile ("empty.zip"), {});
    auto text = base.getChildFile ("text.zip");
    text.replaceWithText ("not a zip archive");
    auto nothing = base.getChildFile ("nothing.zip");
    nothing.create();

    const std::pair<juce::File, juce::String> cases[] = {
        { missing, "Zip file does not exist: " + missing.getFullPathName() },
        { juce::File(), "Zip file does not exist: " },
        { base, "Zip file does not exist: " + base.getFullPathName() },
        { empty, "Zip contains no entries" },
        { text, "Zip contains no entries" },
        { nothing, "Zip contains no entries" },
    };

    for (auto& [zipFile, error] : cases)
    {
        auto result = importProjectZip (zipFile, library);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, error);
    }

    // A FIFO would hold the zip reader forever.
    auto fifo = base.getChildFile ("fifo.zip");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    auto result = importProjectZip (fifo, library);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Zip file is not a regular file: " + fifo.getFullPathName());

    // None of the failed imports creates the library folder.
    EXPECT_FALSE (library.exists());
}

TEST (LoopLibrary, AnImportedLoopAlwaysListsWhateverItsName)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");

    // Names an import's staging folder has had or has, and a hidden one.
    const std::pair<const char*, const char*> cases[] = {
        { "__tambo_import_staging_1", "__tambo_import_staging_1" },
        { ".tambo-import-1", "tambo-import-1" },
        { "..hidden", "hidden" },
    };

    for (auto& [stored, listed] : cases)
    {
        auto zip = makeZip (base.getChildFile (juce::String (listed) + ".zip"), { { juce::String (stored) + "/project.xml", projectXmlText } });
        auto result = importProjectZip (zip, library);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.file, library.getChildFile (listed).getFullPathName());
        // Checked through listLoopFolders, because a loop the listing filters out would be in the
        // library but never shown.
        EXPECT_TRUE (listLoopFolders (library).contains (library.getChildFile (listed))) << stored;
    }

    EXPECT_EQ (fileNames (library), juce::StringArray ({ "__tambo_import_staging_1", "hidden", "tambo-import-1" }));
}

TEST (LoopLibrary, AnImportThatWouldFillTheDiskIsRefusedBeforeWriting)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");

    // Entries that claim 4 GiB each, together a little more than the disk has free (the 8 GiB
    // limit is lifted to show the disk's own bound).
    const auto freeBytes = base.getBytesFreeOnVolume();
    // Each track claims 0xffffffff bytes; one more entry than fits the free space makes the sum
    // exceed it, e.g. 10 GiB free gives 10737418240 / 4294967295 = 2, plus 1 = 3 entries, claiming
    // about 12 GiB.
    const auto numEntries = (int) (freeBytes / 0xffffffffLL) + 1;
    ASSERT_GT (freeBytes, 0);
    // The end record's entry count is 16-bit, so a disk with this many 4 GiB blocks free cannot be
    // outrun by one such archive.
    ASSERT_LT (numEntries, 65535) << "a disk this large cannot be filled by one zip";

    std::vector<std::pair<juce::String, juce::uint32>> entries { { "Jam/project.xml", 0u } };

    for (int i = 0; i < numEntries; ++i)
        entries.push_back ({ "Jam/track-" + juce::String (i) + ".wav", 0xffffffffu });

    auto zip = makeZipClaimingSizes (base.getChildFile ("huge.zip"), entries);
    // The third argument is the size limit in bytes; int64 max leaves only the disk's free space
    // as the bound.
    auto result = importProjectZip (zip, library, std::numeric_limits<juce::int64>::max());
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.startsWith ("Extraction failed: the archive unpacks to ")) << result.error;
    EXPECT_TRUE (result.error.contains ("more than the disk can take")) << result.error;
    EXPECT_TRUE (result.error.endsWith (zip.getFullPathName())) << result.error;
    // The check uses only the sizes the directory claims, so it fails before the library or any
    // file is created.
    EXPECT_FALSE (library.exists()) << "nothing written";

    // The same listing within the free space less the margin gets past the check (and then fails
    // on the missing data, as a damaged archive).
    entries.resize (2);
    // Two entries, project.xml and one track claiming 1000 bytes, fit the free space; the import
    // then fails because the entries hold no data, and the message must not blame the disk.
    entries[1].second = 1000;
    result = importProjectZip (makeZipClaimingSizes (base.getChildFile ("small.zip"), entries), library,
                               std::numeric_limits<juce::int64>::max());
    EXPECT_FALSE (result.ok);
    EXPECT_FALSE (result.error.contains ("disk")) << result.error;
}

TEST (LoopLibrary, HostileZipsFailCleanly)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");
    writeText (library.getChildFile ("Existing").getChildFile ("project.xml"), projectXmlText);
    auto outsideTarget = base.getChildFile ("abs-target");

    // A symbolic link as stored by a zip tool.
    auto linkSource = base.getChildFile ("link-source");
    linkSource.createDirectory();
    // Makes a link pointing at an absolute system path; the builder stores it as the entry
    // Jam/track-01.wav, and the import must refuse it as a link whatever its target.
    ASSERT_TRUE (juce::File ("/etc/passwd").createSymbolicLink (linkSource.getChildFile ("link"), true));
    juce::ZipFile::Builder linkBuilder;
    linkBuilder.addEntry (new juce::MemoryInputStream (projectXmlText.toRawUTF8(), projectXmlText.getNumBytesAsUTF8(), true),
                          9, "Jam/project.xml", juce::Time::getCurrentTime());
    linkBuilder.addFile (linkSource.getChildFile ("link"), 9, "Jam/track-01.wav");
    auto linkZip = base.getChildFile ("link.zip");
    {
        // The stream closes at the end of this block, so the archive is complete on disk before it
        // is imported.
        juce::FileOutputStream out (linkZip);
        ASSERT_TRUE (linkBuilder.writeToStream (out, nullptr));
    }
    // The link's source is removed, so only the archive carries the link.
    linkSource.deleteRecursively();

    struct Case { juce::File zip; juce::String errorPart; };
    const Case cases[] = {
        { makeZip (base.getChildFile ("dotdot.zip"), { { "Jam/project.xml", projectXmlText }, { "../x", "escaped" } }), "outside the target directory" },
        { makeZip (base.getChildFile ("deep.zip"), { { "Jam/project.xml", projectXmlText }, { "Jam/../../../x", "escaped" } }), "outside the target directory" },
        { makeZip (base.getChildFile ("abs.zip"), { { "Jam/project.xml", projectXmlText }, { outsideTarget.getChildFile ("x").getFullPathName(), "escaped" } }), "outside the target directory" },
        { linkZip, "Jam/track-01.wav is a symbolic link" },
        // A name that would forge a line of its own in the log.
        { makeZip (base.getChildFile ("forged.zip"), { { "Jam/project.xml", projectXmlText }, { "../x\n12:00:00  Loaded loop", "escaped" } }),
          "../x\\n12:00:00  Loaded loop is outside the target directory" },
    };

    for (auto& c : cases)
    {
        auto result = importProjectZip (c.zip, library);
        EXPECT_FALSE (result.ok) << c.zip.getFileName();
        EXPECT_TRUE (result.error.startsWith ("Extraction failed: ")) << result.error;
        EXPECT_TRUE (result.error.contains (c.errorPart)) << result.error;
        EXPECT_FALSE (result.error.containsAnyOf ("\r\n")) << result.error;
        // Each hostile archive is rejected whole: the library keeps only "Existing", and no
        // partial Jam folder is left.
        EXPECT_EQ (fileNames (library), juce::StringArray ({ "Existing" })) << c.zip.getFileName();
    }

    // No case wrote through its escaping path: not beside the library, not at the absolute target,
    // not at the file system root.
    EXPECT_FALSE (base.getChildFile ("x").exists());
    EXPECT_FALSE (outsideTarget.exists());
    EXPECT_FALSE (juce::File ("/x").exists());
}

TEST (LoopLibrary, ZipBombsAreStoppedBeforeTheyFillTheDisk)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");
    const juce::String zeros = juce::String::repeatedString ("0", 4 * 1024 * 1024);

    // Honest sizes above the limit: refused before anything is written.
    auto bomb = makeZip (base.getChildFile ("bomb.zip"), { { "Jam/project.xml", projectXmlText }, { "Jam/track-01.wav", zeros } });
    // A limit of 1 MiB against a 4 MiB entry whose sizes are honest: refused from the listed sizes
    // alone, before the library is created.
    auto result = importProjectZip (bomb, library, 1024 * 1024);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Extraction failed: the archive unpacks to more than 1048576 bytes: " + bomb.getFullPathName());
    EXPECT_FALSE (library.exists());

    // Sizes that lie: the entry claims 10 bytes and inflates to 4 MiB.
    juce::MemoryBlock bytes;
    bomb.loadFileAsData (bytes);
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    // Counts the size fields rewritten; the track's size appears once in its local header and once
    // in its central directory record.
    int patched = 0;

    // 46 is the fixed length of a central directory record, so every read at i plus an offset
    // stays inside the buffer.
    for (size_t i = 0; i + 46 < bytes.getSize(); ++i)
    {
        auto signature = juce::ByteOrder::littleEndianInt (data + i);
        // In a central directory record the uncompressed size sits 24 bytes after the signature,
        // in a local header 22 bytes after it; other positions get -1 and are skipped.
        const int sizeOffset = signature == 0x02014b50 ? 24 : (signature == 0x04034b50 ? 22 : -1);

        // Only the fields holding exactly 4194304, the track's true size, are changed, so
        // project.xml's sizes stay as written.
        if (sizeOffset > 0 && juce::ByteOrder::littleEndianInt (data + i + sizeOffset) == (juce::uint32) zeros.length())
        {
            juce::ByteOrder::littleEndianInt (data + i + sizeOffset);
            // Writes 10 as a little-endian 32-bit value, so both headers now claim 10 bytes while
            // the compressed data still inflates to 4 MiB.
            data[i + (size_t) sizeOffset] = 10;
            data[i + (size_t) sizeOffset + 1] = data[i + (size_t) sizeOffset + 2] = data[i + (size_t) sizeOffset + 3] = 0;
            ++patched;
        }
    }

    ASSERT_EQ (patched, 2);
    auto liar = base.getChildFile ("liar.zip");
    liar.replaceWithData (bytes.getData(), bytes.getSize());
    // The lying sizes pass the 1 MiB check, so only the count of bytes actually inflated can stop
    // the entry.
    result = importProjectZip (liar, library, 1024 * 1024);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Extraction failed: Entry Jam/track-01.wav unpacks to more than its stated size");
    // The library may exist after this attempt, but it must be empty: the part of the entry
    // already written is removed.
    EXPECT_EQ (fileNames (library), juce::StringArray());
}

TEST (LoopLibrary, AWriteErrorWhileUnpackingFailsTheImport)
{
    auto base = freshFolder();
    auto library = base.getChildFile ("Loops");
    auto zipFile = makeZip (base.getChildFile ("Jam.zip"), { { "Jam/project.xml", projectXmlText }, { "Jam/track-01.wav", "audio" } });

    // Only writes of track-01.wav fail; project.xml is written normally, so the test shows that a
    // failure partway through still leaves nothing.
    FullDiskFor fullDisk ("track-01.wav");
    auto result = importProjectZip (zipFile, library);
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.startsWith ("Extraction failed: Failed to write to target file: ")) << result.error;
    // The error ends with the path that failed, as unpacked under the staging folder.
    EXPECT_TRUE (result.error.endsWith ("Jam/track-01.wav")) << result.error;
    EXPECT_EQ (fileNames (library), juce::StringArray());
}

TEST (LoopLibrary, ExportRefusesAnArchiveThatWouldNeedZip64)
{
    // 65,536 entries do not fit the archive's 16-bit entry count: a clear error, not a zip
    // whose directory silently wraps around.
    auto base = freshFolder();
    auto jam = makeLoop (base, "Jam");
    auto many = jam.getChildFile ("many");
    many.createDirectory();

    // 65536 empty files, plus the loop's own files, are more entries than the 16-bit count can
    // hold.
    for (int i = 0; i < 65536; ++i)
    {
        juce::FileOutputStream out (many.getChildFile (juce::String (i)));
        ASSERT_TRUE (out.openedOk());
    }

    auto zipFile = base.getChildFile ("Jam.zip");
    auto result = exportProjectZip (jam, zipFile);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Zip would need zip64 (over 4 GiB or 65,535 entries): " + zipFile.getFullPathName());
    // The refusal happens before any zip is left at the target path.
    EXPECT_FALSE (zipFile.exists());
}

// A folder name may take 255 bytes, and a save needs its hidden sibling ".<name>.tambo-new" beside
// the loop: names are bounded in bytes, not characters, and cut between characters.
TEST (LoopLibrary, LongNamesInAnyScriptAreCutInBytesSoTheLoopSaves)
{
    const auto base = freshFolder();
    const auto library = base.getChildFile ("Loops");

    // Builds a name from one UTF-8 sequence repeated, so each row's byte length is a fixed
    // multiple, e.g. 128 two-byte characters give 256 bytes, one over a 255-byte name.
    const auto repeated = [] (const char* utf8, int times) { return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times); };
    struct Row { const char* what; juce::String name; };
    const Row rows[] = {
        { "128 x e-acute", repeated ("\xc3\xa9", 128) },
        { "90 x euro", repeated ("\xe2\x82\xac", 90) },
        { "128 x emoji", repeated ("\xf0\x9f\x98\x80", 128) },
        { "300 x a", repeated ("a", 300) },
        { "e and a combining accent", repeated ("e\xcc\x81", 150) },
        { "families joined by zero-width joiners", repeated ("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 30) },
        { "short", "Jam" },
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        // fitLoopName must return a non-empty prefix of the name that fits maxLoopNameBytes, and
        // the name itself when it already fits.
        const auto name = fitLoopName (r.name);
        EXPECT_LE ((int) name.getNumBytesAsUTF8(), maxLoopNameBytes);
        EXPECT_GT (name.length(), 0);
        EXPECT_TRUE (r.name.startsWith (name));

        if (r.name.getNumBytesAsUTF8() <= (size_t) maxLoopNameBytes)
            EXPECT_EQ (name, r.name);

        // Never cut between a character and the marks or joiners that belong to it.
        const auto next = r.name[name.length()];
        // Cutting before a combining accent would leave a bare "e", and ending on or before a
        // zero-width joiner would split a joined sequence; both are refused.
        EXPECT_FALSE (next == 0x0301 || next == 0x200d || name.getLastCharacter() == 0x200d);

        // Saved twice (the second save writes its new version beside the first), and shared.
        const auto loop = library.getChildFile (name);

        // The first save creates the loop and the second replaces it, which needs the longer
        // hidden sibling name to be valid too.
        for (int save = 0; save < 2; ++save)
        {
            const auto result = saveProject (makeSnapshot(), loop);
            EXPECT_TRUE (result.ok) << result.error;
        }

        // Exporting puts name + ".zip" beside the loop, so the name must also leave room for the
        // zip suffix.
        EXPECT_TRUE (exportProjectZip (loop, base.getChildFile (name + ".zip")).ok);
    }

    // An imported loop gets a name a save can use too, whatever the archive calls it.
    const auto longName = repeated ("\xc3\xbc", 125); // 250 bytes
    const auto zip = makeZip (base.getChildFile ("long.zip"), { { longName + "/project.xml", projectXmlText } });
    const auto imported = importProjectZip (zip, library);
    ASSERT_TRUE (imported.ok) << imported.error;
    const auto importedFolder = juce::File (imported.file);
    // The imported folder is named exactly as fitLoopName would cut the archive's root name.
    EXPECT_EQ (importedFolder.getFileName(), fitLoopName (longName));
    const auto saved = saveProject (makeSnapshot(), importedFolder);
    EXPECT_TRUE (saved.ok) << saved.error;
}
