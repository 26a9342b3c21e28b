#include "project/LoopFolderSwap.h"

#include "base/InputGuards.h"
#include "project/FileCopy.h"
#include "base/StorageStreams.h"

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace
{
    const juce::String newSuffix (".tambo-new");
    const juce::String oldSuffix (".tambo-old");

    juce::File sibling (const juce::File& loopFolder, const juce::String& suffix)
    {
        return loopFolder.getSiblingFile ("." + loopFolder.getFileName() + suffix);
    }

    using tambo::guards::EntryKind;

    bool isCompleteVersion (const juce::File& folder)
    {
        // A link in a version's place is never taken for one: the loop would become a link.
        return tambo::guards::entryKind (folder) == EntryKind::folder
            && tambo::guards::isRegularFile (folder.getChildFile ("project.xml"));
    }

    bool recreateLink (const juce::File& link, const juce::File& target)
    {
       #if JUCE_WINDOWS
        return link.copyFileTo (target);
       #else
        char destination[4096];
        const auto length = ::readlink (link.getFullPathName().toRawUTF8(), destination, sizeof (destination) - 1);

        if (length < 0)
            return false;

        destination[length] = 0;
        return ::symlink (destination, target.getFullPathName().toRawUTF8()) == 0;
       #endif
    }

    // The entry itself, never what a link points at: a link is made again as the same link; a
    // regular file (or a FIFO, which only a hard link carries) becomes a hard link where the disk
    // allows, else a copy checked to its last byte (the framework's own copy reports one cut
    // short by a full disk as made).
    bool linkOrCopy (const juce::File& source, const juce::File& target)
    {
        const auto kind = tambo::guards::entryKind (source);

        if (kind == EntryKind::link)
            return recreateLink (source, target);

        if (kind != EntryKind::regularFile && kind != EntryKind::other)
            return false;

       #if ! JUCE_WINDOWS
        if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
       #endif

        // The target is new in a folder of our own, so the copy deletes nothing of value.
        if (kind != EntryKind::regularFile || target.exists() || target.isSymbolicLink())
            return false;

        auto in = source.createInputStream();
        return in != nullptr && writeStreamToFile (*in, target);
    }

    juce::File carryOverFolder (const juce::File& from, const juce::File& to,
                                const std::function<bool (const juce::String&)>* isWrittenBySave)
    {
        for (auto& child : from.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            if (isWrittenBySave != nullptr && (*isWrittenBySave) (child.getFileName()))
                continue;

            auto target = to.getChildFile (child.getFileName());
            bool carried = false;

            if (tambo::guards::entryKind (child) == EntryKind::folder)
                carried = target.createDirectory().wasOk() && carryOverFolder (child, target, nullptr) == juce::File();
            else
                carried = linkOrCopy (child, target);

            if (! carried)
                return target;
        }

        return {};
    }

    // The old version after the swap: its entries are removed as what they are (a link as a
    // link), so nothing it points at is touched.
    void removeOldVersion (const juce::File& old)
    {
        if (tambo::guards::entryKind (old) != EntryKind::folder)
        {
            old.deleteFile();
            return;
        }

        for (auto& entry : old.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            if (tambo::guards::entryKind (entry) == EntryKind::folder)
                continue;

            entry.deleteFile();
            storageTestHooks::saveStep ("old file deleted");
        }

        // The framework's recursive delete does not follow links (it removes them as links).
        old.deleteRecursively (false);
        storageTestHooks::saveStep ("old version deleted");
    }
}

juce::File newVersionFolder (const juce::File& loopFolder)
{
    return sibling (loopFolder, newSuffix);
}

juce::File oldVersionFolder (const juce::File& loopFolder)
{
    return sibling (loopFolder, oldSuffix);
}

bool isSaveLeftoverName (const juce::String& folderName)
{
    return folderName.startsWithChar ('.') && (folderName.endsWith (newSuffix) || folderName.endsWith (oldSuffix));
}

bool recoverInterruptedSave (const juce::File& loopFolder)
{
    if (loopFolder == juce::File())
        return false;

    if (loopFolder.exists())
        return true;

    // The old version is set aside only once the new one is complete, so a complete new
    // version is the save that was meant; without one, the old version is the loop.
    for (auto& candidate : { newVersionFolder (loopFolder), oldVersionFolder (loopFolder) })
    {
        if (isCompleteVersion (candidate) && renameInPlace (candidate, loopFolder, false))
        {
            syncToDisk (loopFolder.getParentDirectory());
            return true;
        }
    }

    return false;
}

bool removeSaveLeftovers (const juce::File& loopFolder)
{
    bool removed = true;

    for (auto& leftover : { newVersionFolder (loopFolder), oldVersionFolder (loopFolder) })
    {
        const auto kind = tambo::guards::entryKind (leftover);

        if (kind != EntryKind::missing)
            removed = (kind == EntryKind::folder ? leftover.deleteRecursively (false) : leftover.deleteFile()) && removed;
    }

    return removed;
}

bool carryFileInto (const juce::File& source, const juce::File& target)
{
    if (tambo::guards::entryKind (target) != EntryKind::missing)
        return false;

    const auto kind = tambo::guards::entryKind (source);

    if ((kind != EntryKind::regularFile && kind != EntryKind::link) || ! linkOrCopy (source, target))
        return false;

    // A link shares bytes that are on the disk already; a copy is new and is flushed like
    // every other file of the version.
    return kind == EntryKind::link || syncToDisk (target);
}

juce::File carryOverFiles (const juce::File& loopFolder, const juce::File& newFolder,
                           const std::function<bool (const juce::String&)>& isWrittenBySave)
{
    if (! loopFolder.isDirectory())
        return {};

    return carryOverFolder (loopFolder, newFolder, &isWrittenBySave);
}

bool swapInNewVersion (const juce::File& loopFolder, const juce::File& newFolder)
{
    const auto parent = loopFolder.getParentDirectory();
    const auto old = oldVersionFolder (loopFolder);
    const bool hadOld = tambo::guards::entryKind (loopFolder) != EntryKind::missing;

    if (hadOld)
    {
        if (! renameInPlace (loopFolder, old, false))
            return false;

        syncToDisk (parent);
        storageTestHooks::saveStep ("old version set aside");
    }

    if (! renameInPlace (newFolder, loopFolder, false))
    {
        if (hadOld)
            renameInPlace (old, loopFolder, false);

        return false;
    }

    syncToDisk (parent);
    storageTestHooks::saveStep ("new version in place");

    // The new version is in place; the old one is only a leftover now, and one that cannot be
    // deleted is removed by the next save.
    if (hadOld)
        removeOldVersion (old);

    return true;
}
