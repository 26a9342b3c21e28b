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

    bool isCompleteVersion (const juce::File& folder)
    {
        return folder.isDirectory() && tambo::guards::isRegularFile (folder.getChildFile ("project.xml"));
    }

    bool linkOrCopy (const juce::File& source, const juce::File& target)
    {
       #if ! JUCE_WINDOWS
        if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
       #endif

        // The target is new in a folder of our own, so the copy deletes nothing of value. It is
        // checked to the last byte: the framework's own copy reports one cut short by a full
        // disk as made.
        if (target.exists() || ! tambo::guards::isRegularFile (source))
            return false;

        auto in = source.createInputStream();
        return in != nullptr && writeStreamToFile (*in, target);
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

    juce::File carryOverFolder (const juce::File& from, const juce::File& to,
                                const std::function<bool (const juce::String&)>* isWrittenBySave)
    {
        for (auto& child : from.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            if (isWrittenBySave != nullptr && (*isWrittenBySave) (child.getFileName()))
                continue;

            auto target = to.getChildFile (child.getFileName());
            bool carried = false;

            if (child.isSymbolicLink())
                carried = recreateLink (child, target);
            else if (child.isDirectory())
                carried = target.createDirectory().wasOk() && carryOverFolder (child, target, nullptr) == juce::File();
            else
                carried = linkOrCopy (child, target);

            if (! carried)
                return target;
        }

        return {};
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
        if (leftover.exists() || leftover.isSymbolicLink())
            removed = (leftover.isDirectory() && ! leftover.isSymbolicLink() ? leftover.deleteRecursively (false)
                                                                             : leftover.deleteFile())
                      && removed;

    return removed;
}

bool carryFileInto (const juce::File& source, const juce::File& target)
{
    if (target.exists() || target.isSymbolicLink() || ! linkOrCopy (source, target))
        return false;

    // A link shares bytes that are on the disk already; a copy is new and is flushed like
    // every other file of the version.
    return source.isSymbolicLink() || syncToDisk (target);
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
    const bool hadOld = loopFolder.exists();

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
    {
        for (auto& file : old.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        {
            file.deleteFile();
            storageTestHooks::saveStep ("old file deleted");
        }

        old.deleteRecursively (false);
        storageTestHooks::saveStep ("old version deleted");
    }

    return true;
}
