#include "project/LoopLibrary.h"

#include "base/InputGuards.h"
#include "base/Platform.h"
#include "project/LoopFolderSwap.h"
#include "base/StorageStreams.h"

// Hidden, so that no loop can be named like it: imported loop names never start with a point.
const char* const importStagingPrefix = ".tambo-import-";

namespace
{
    // A zip without the zip64 extension holds at most this many entries and bytes.
    constexpr int maxZipEntries = 65535;
    constexpr juce::int64 maxZipBytes = 0xffffffffLL;

    // Hidden folders are never loops: import staging folders and the versions a save writes
    // beside a loop are hidden.
    bool isHiddenFolder (const juce::File& folder)
    {
        return folder.getFileName().startsWithChar ('.');
    }

    // The free bytes of the disk the folder is (or would be) on.
    juce::int64 freeBytesFor (juce::File folder)
    {
        while (! folder.isDirectory() && folder.getParentDirectory() != folder)
            folder = folder.getParentDirectory();

        return folder.getBytesFreeOnVolume();
    }

    void sortByNameIgnoringCase (juce::Array<juce::File>& files)
    {
        std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
        });
    }

    // Unpacks one entry into staging. Our own copy loop in place of ZipFile::uncompressEntry,
    // which neither reports a failed write nor bounds what an entry inflates to; the rest of its
    // checks are kept (same messages).
    juce::Result extractEntry (juce::ZipFile& zip, int index, const juce::File& staging,
                               juce::int64& bytesLeft, juce::int64 maxUnpackedBytes)
    {
        const auto& entry = *zip.getEntry (index);
        auto entryPath = entry.filename.replaceCharacter ('\\', '/');

        if (entryPath.isEmpty())
            return juce::Result::ok();

        if (entry.isSymbolicLink)
            return juce::Result::fail ("Entry " + entryPath + " is a symbolic link");

        auto targetFile = staging.getChildFile (entryPath);

        if (! targetFile.isAChildOf (staging))
            return juce::Result::fail ("Entry " + entryPath + " is outside the target directory");

        if (entryPath.endsWithChar ('/'))
            return targetFile.createDirectory();

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));

        if (in == nullptr)
            return juce::Result::fail ("Failed to open the zip file for reading");

        if (targetFile.exists() && ! targetFile.deleteFile())
            return juce::Result::fail ("Failed to write to target file: " + targetFile.getFullPathName());

        if (targetFile.getParentDirectory().createDirectory().failed())
            return juce::Result::fail ("Failed to create target folder: " + targetFile.getParentDirectory().getFullPathName());

        // Unbuffered: every write of the copy below reports its own failure. The file reaches
        // the disk with all the others, in one sync at the end of the import.
        auto out = openFileForOverwrite (targetFile, 0);

        if (out == nullptr)
            return juce::Result::fail ("Failed to write to target file: " + targetFile.getFullPathName());

        juce::HeapBlock<char> buffer (65536);
        juce::int64 written = 0;

        for (;;)
        {
            const auto numRead = in->read (buffer, 65536);

            if (numRead <= 0)
                break;

            written += numRead;

            if (written > entry.uncompressedSize)
                return juce::Result::fail ("Entry " + entryPath + " unpacks to more than its stated size");

            bytesLeft -= numRead;

            if (bytesLeft < 0)
                return juce::Result::fail ("the archive unpacks to more than " + juce::String (maxUnpackedBytes) + " bytes");

            if (! out->write (buffer, (size_t) numRead))
                return juce::Result::fail ("Failed to write to target file: " + targetFile.getFullPathName());
        }

        if (written != entry.uncompressedSize)
            return juce::Result::fail ("Entry " + entryPath + " is damaged");

        if (! closeAndCheck (out, written))
            return juce::Result::fail ("Failed to write to target file: " + targetFile.getFullPathName());

        targetFile.setLastModificationTime (entry.fileTime);
        return juce::Result::ok();
    }

    juce::File findLoopRoot (const juce::File& staging)
    {
        if (staging.getChildFile ("project.xml").existsAsFile())
            return staging;

        auto children = staging.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);
        sortByNameIgnoringCase (children);

        for (auto& child : children)
            if (child.getChildFile ("project.xml").existsAsFile())
                return child;

        return {};
    }
}

juce::File loopLibraryFolder()
{
    return tambo::platform::getUserFolder().getChildFile ("Loops");
}

namespace
{
    // Code points that belong to the character before them: combining marks, variation
    // selectors, emoji skin tones, and what a zero-width joiner ties together.
    bool belongsToPrevious (juce::juce_wchar c)
    {
        return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) || (c >= 0x1dc0 && c <= 0x1dff)
            || (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe20 && c <= 0xfe2f) || (c >= 0xfe00 && c <= 0xfe0f)
            || (c >= 0xe0100 && c <= 0xe01ef) || (c >= 0x1f3fb && c <= 0x1f3ff) || c == 0x200d;
    }

    int utf8Bytes (juce::juce_wchar c)
    {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
}

juce::String fitLoopName (const juce::String& name, int maxBytes)
{
    if ((int) name.getNumBytesAsUTF8() <= maxBytes)
        return name;

    juce::Array<juce::juce_wchar> characters;

    for (auto c : name)
        characters.add (c);

    int kept = 0;

    for (int bytes = 0; kept < characters.size() && bytes + utf8Bytes (characters[kept]) <= maxBytes; ++kept)
        bytes += utf8Bytes (characters[kept]);

    // Back to the start of the character that the cut would split.
    while (kept > 0 && (belongsToPrevious (characters[kept]) || characters[kept - 1] == 0x200d))
        --kept;

    return juce::String (juce::CharPointer_UTF32 (characters.begin()), (size_t) kept).trimEnd();
}

int removeFoldersWithoutProjectXml (juce::Array<juce::File>& folders)
{
    const auto before = folders.size();

    folders.removeIf ([] (const juce::File& folder)
    {
        return isHiddenFolder (folder) || ! folder.getChildFile ("project.xml").existsAsFile();
    });

    return before - folders.size();
}

juce::Array<juce::File> listLoopFolders (const juce::File& library)
{
    // A loop whose save was interrupted while swapping folders is put back first, or it would
    // be missing from the list.
    for (auto& leftover : library.findChildFiles (juce::File::findDirectories, false, ".*", juce::File::FollowSymlinks::no))
    {
        auto name = leftover.getFileName();

        if (isSaveLeftoverName (name))
            recoverInterruptedSave (library.getChildFile (name.substring (1, name.lastIndexOfChar ('.'))));
    }

    auto folders = library.findChildFiles (juce::File::findDirectories, false, "*");
    removeFoldersWithoutProjectXml (folders);
    sortByNameIgnoringCase (folders);
    return folders;
}

ProjectFileResult exportProjectZip (const juce::File& loopFolder, const juce::File& zipFile)
{
    ProjectFileResult result;
    recoverInterruptedSave (loopFolder);

    if (! loopFolder.isDirectory())
    {
        result.error = tambo::oneLine ("Project folder does not exist: " + loopFolder.getFullPathName());
        return result;
    }

    if (! loopFolder.getChildFile ("project.xml").existsAsFile())
    {
        result.error = tambo::oneLine ("Folder is not a project (no project.xml): " + loopFolder.getFullPathName());
        return result;
    }

    // Only regular files are packed, each decided by the entry itself: links are neither
    // followed nor packed (what they point at is not part of the loop), and a FIFO would hold
    // the export forever.
    auto files = loopFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    files.removeIf ([] (const juce::File& f) { return tambo::guards::entryKind (f) != tambo::guards::EntryKind::regularFile; });
    sortByNameIgnoringCase (files);

    const auto tooLargeError = tambo::oneLine ("Zip would need zip64 (over 4 GiB or 65,535 entries): " + zipFile.getFullPathName());

    if (files.size() > maxZipEntries)
    {
        result.error = tooLargeError;
        return result;
    }

    juce::ZipFile::Builder builder;

    for (auto& file : files)
    {
        if (file.getSize() >= maxZipBytes)
        {
            result.error = tooLargeError;
            return result;
        }

        auto storedPath = loopFolder.getFileName() + "/"
                          + file.getRelativePathFrom (loopFolder).replaceCharacter ('\\', '/');
        builder.addFile (file, 9, storedPath);
    }

    // The user's existing zip is replaced only by a complete archive.
    bool tooLarge = false;
    const auto writeZip = [&builder, &tooLarge] (juce::OutputStream& out)
    {
        const bool written = builder.writeToStream (out, nullptr);
        tooLarge = written && out.getPosition() > maxZipBytes;
        return written && ! tooLarge;
    };

    const auto outcome = writeFileOver (zipFile, writeZip, 16384);

    if (outcome == WriteOver::notOpened)
    {
        result.error = tambo::oneLine ("Could not open output: " + zipFile.getFullPathName());
        return result;
    }

    if (tooLarge)
    {
        result.error = tooLargeError;
        return result;
    }

    if (outcome != WriteOver::done)
    {
        result.error = tambo::oneLine ("Failed to write zip: " + zipFile.getFullPathName());
        return result;
    }

    result.ok = true;
    result.file = zipFile.getFullPathName();
    return result;
}

ProjectFileResult importProjectZip (const juce::File& zipFile, const juce::File& destination,
                                    juce::int64 maxUnpackedBytes)
{
    ProjectFileResult result;

    if (zipFile == juce::File() || ! zipFile.existsAsFile())
    {
        result.error = tambo::oneLine ("Zip file does not exist: " + zipFile.getFullPathName());
        return result;
    }

    if (! tambo::guards::isRegularFile (zipFile))
    {
        result.error = tambo::oneLine ("Zip file is not a regular file: " + zipFile.getFullPathName());
        return result;
    }

    juce::ZipFile zip (zipFile);

    if (zip.getNumEntries() == 0)
    {
        result.error = "Zip contains no entries";
        return result;
    }

    // Refuse an archive that says it is too big before anything is written; what entries really
    // inflate to is counted again while unpacking.
    juce::int64 statedBytes = 0;

    for (int i = 0; i < zip.getNumEntries(); ++i)
        statedBytes += zip.getEntry (i)->uncompressedSize;

    if (statedBytes > maxUnpackedBytes)
    {
        result.error = tambo::oneLine ("Extraction failed: the archive unpacks to more than " + juce::String (maxUnpackedBytes)
                                       + " bytes: " + zipFile.getFullPathName());
        return result;
    }

    // Nor may it fill the library's disk: the loops already there, the settings and the log
    // need room to be saved.
    const auto freeBytes = freeBytesFor (destination);

    if (statedBytes > freeBytes - importFreeSpaceMargin)
    {
        result.error = tambo::oneLine ("Extraction failed: the archive unpacks to " + juce::String (statedBytes)
                                       + " bytes, more than the disk can take (" + juce::String (freeBytes)
                                       + " bytes free, " + juce::String (importFreeSpaceMargin)
                                       + " kept free): " + zipFile.getFullPathName());
        return result;
    }

    // The staging folder goes whichever way the import leaves.
    FolderRemovedOnExit cleanup;
    auto staging = destination.getChildFile (importStagingPrefix + juce::Uuid().toString());

    if (staging.createDirectory().failed())
    {
        result.error = tambo::oneLine ("Could not create staging folder: " + staging.getFullPathName());
        return result;
    }

    cleanup.folder = staging;
    auto bytesLeft = maxUnpackedBytes;

    // The handle that puts the unpacked files on the disk is opened before the first of them is
    // written: the system tells it of a write-back error met by any of them.
    FileSystemSync unpackedFiles (staging);

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        auto extracted = extractEntry (zip, i, staging, bytesLeft, maxUnpackedBytes);

        if (extracted.failed())
        {
            result.error = tambo::oneLine ("Extraction failed: " + extracted.getErrorMessage());
            return result;
        }
    }

    auto root = findLoopRoot (staging);

    if (root == juce::File())
    {
        result.error = "Zip does not contain a project.xml";
        return result;
    }

    // Every unpacked file is on the disk before the loop is moved into the library.
    if (! unpackedFiles.sync())
    {
        result.error = tambo::oneLine ("Extraction failed: the unpacked files could not be written to the disk: " + staging.getFullPathName());
        return result;
    }

    // The zip's name without its extension; unlike getFileNameWithoutExtension, ".zip" gives
    // an empty name here.
    auto zipName = zipFile.getFileName();
    const auto dot = zipName.lastIndexOfChar ('.');
    auto name = root != staging ? root.getFileName() : (dot >= 0 ? zipName.substring (0, dot) : zipName);

    // A loop name never starts with a point: hidden folders are staging folders and save
    // leftovers, and never listed.
    while (name.startsWithChar ('.'))
        name = name.substring (1);

    // Whatever the archive calls the loop, its folder must leave room for the folder a save
    // writes beside it.
    name = fitLoopName (name);

    if (name.isEmpty())
        name = "imported_project";

    auto target = destination.getChildFile (name);

    for (int suffix = 2; target.exists(); ++suffix)
        target = destination.getChildFile (name + "_" + juce::String (suffix));

    if (! renameInPlace (root, target, false))
    {
        result.error = tambo::oneLine ("Could not move imported project into place: " + target.getFullPathName());
        return result;
    }

    // The move itself survives a crash once the library's own entries are on the disk; a loop
    // whose entry may not is taken out again.
    if (! syncToDisk (destination))
    {
        FolderRemovedOnExit moved { target };
        result.error = tambo::oneLine ("Could not move imported project into place: the library folder could not be written to the disk: "
                                       + destination.getFullPathName());
        return result;
    }

    result.ok = true;
    result.file = target.getFullPathName();
    return result;
}

std::unique_ptr<juce::FileChooser> makeExportZipChooser (const juce::File& startFile)
{
    return std::make_unique<juce::FileChooser> ("Export loop to zip...", startFile, "*.zip", true, false, nullptr);
}

std::unique_ptr<juce::FileChooser> makeImportZipChooser (const juce::File& startFolder)
{
    return std::make_unique<juce::FileChooser> ("Import loop from zip...", startFolder, "*.zip", true, false, nullptr);
}
