#pragma once

#include "base/TamboJuce.h"

#include <cstdint>
#include <functional>

// Plumbing shared by the loop-folder and zip code: every file that storage writes is opened here,
// and every file a user would miss is written beside its target and moved over it only when
// complete.

// A new version of a file, written under a hidden temporary name in the target's folder and
// renamed over the target by commit(). Until then the target is untouched; an uncommitted
// temporary file is deleted with the object. Caller's thread.
class PendingFile
{
public:
    explicit PendingFile (const juce::File& targetFile);

    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporary() const noexcept { return temporary.getFile(); }

    // Flushes the temporary file to the disk and moves it over the target (one rename that
    // replaces the target in a single step); false when either failed.
    bool commit();

private:
    juce::File target;
    juce::TemporaryFile temporary;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

// Opens the file to be written anew (truncated to nothing); empty when it cannot be opened or
// truncated. Caller's thread.
std::unique_ptr<juce::FileOutputStream> openFileForOverwrite (const juce::File& file, size_t bufferSize = 32768);

// How writeFileOver ended.
enum class WriteOver
{
    done,
    notOpened,  // the temporary file could not be opened
    notWritten, // write returned false, or not every byte reached the disk
    notReplaced // the complete temporary file could not be renamed over the target
};

// The one way to write a new version of a single file: write fills a PendingFile's temporary
// file, which is flushed and checked, closed, and renamed over the target only when every byte
// got there. Whenever the result is not done, the target is as it was and no temporary file
// stays. Caller's thread.
WriteOver writeFileOver (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write,
                         size_t bufferSize = 32768);

// Flushes the stream to the disk and reports whether every byte got there (a full disk shows
// up here, not in the earlier writes of a buffered stream). The file must hold at least
// expectedSize bytes afterwards; a negative value means the stream's position now, right for
// streams written front to back. A writer that seeks back (a WAV header) passes the end it
// reached before seeking.
bool flushAndCheck (juce::FileOutputStream& stream, juce::int64 expectedSize = -1);

// Closes the stream without asking the disk for its bytes, and reports whether every byte
// reached the file (at least expectedSize bytes; a negative value means the stream's position).
// For many files that are put on the disk together afterwards by syncFileSystemToDisk.
bool closeAndCheck (std::unique_ptr<juce::FileOutputStream>& stream, juce::int64 expectedSize = -1);

// Puts on the disk, in one request, everything written to the file system that holds the folder
// (on systems without such a request, everything written anywhere): one request for many files
// in place of one sync each. The handle the request goes through is opened when this is made,
// and the system tells a handle only of the write-back errors it met since the handle was
// opened: made before the first of the files is written, the request reports an error met by
// any of them, however long before. Caller's thread.
class FileSystemSync
{
public:
    explicit FileSystemSync (const juce::File& folder);
    ~FileSystemSync();

    // False when the handle did not open, the request failed, or the system met a write-back
    // error on that file system since this was made.
    bool sync();

private:
    juce::File folder;
    int handle = -1;
    std::uint64_t writeBackErrorsBefore = 0;

    JUCE_DECLARE_NON_COPYABLE (FileSystemSync)
};

// A name that a crashed save may have left behind (PendingFile's hidden temporary names).
bool isLeftoverTemporaryName (const juce::String& fileName);

// Renames a file or folder in one step, on the same disk. Never the framework's fallback,
// which copies when the rename fails and deletes the target first: here a failed rename
// changes nothing. With replace false an existing target makes it fail.
bool renameInPlace (const juce::File& from, const juce::File& to, bool replace);

// Deletes the folder, with everything in it, when it goes: the staging or new-version folder
// of work that did not complete. Setting folder to juce::File() keeps it. Caller's thread.
struct FolderRemovedOnExit
{
    juce::File folder;

    ~FolderRemovedOnExit()
    {
        if (folder != juce::File() && folder.isDirectory())
            folder.deleteRecursively (false);
    }
};

// Asks the system to put the file's (or folder's entries') bytes on the disk; false when it
// could not. A folder must be synced after a rename in it for the rename to survive a crash.
bool syncToDisk (const juce::File& fileOrFolder);

namespace storageTestHooks
{
    // While a filter is set, every file that storage opens for writing and that the filter
    // accepts gets a stream on /dev/full instead: it opens, and its writes fail as on a full
    // disk. Pass an empty function to switch it off. Tests only; any thread.
    void setFullDiskFilter (std::function<bool (const juce::File&)> filter);

    // Whether the filter accepts the file; used by the storage code itself.
    bool shouldFailWritesTo (const juce::File& file);

    // While a filter is set, a request to put a file or folder that the filter accepts on the
    // disk (syncToDisk) fails, as when the disk reports an error. Pass an empty function to
    // switch it off. Tests only; any thread.
    void setFailedSyncFilter (std::function<bool (const juce::File&)> filter);

    // Whether the filter accepts the file; used by the storage code itself.
    bool shouldFailSyncOf (const juce::File& file);

    // The disk meets a write-back error now (data written earlier could not be put on it), as
    // the system notes for the file system: a FileSystemSync made before fails, one made after
    // does not see it. Tests only; any thread (a full-disk filter may call it).
    void noteWriteBackError();

    // How many such errors were noted; used by the storage code itself.
    std::uint64_t writeBackErrorsNoted();

    // While set, called at every step of a loop save after which the disk holds something new
    // (a file written, a rename made), with the step's name: the save kill test stops a child
    // process at each of them. Pass an empty function to switch it off. Tests only.
    void setSaveStepHook (std::function<void (const char* step)> hook);

    // Reports a step to the hook, if one is set; used by the storage code itself.
    void saveStep (const char* step);

    // How many times the storage code has asked the system to put data on the disk (a flush
    // that syncs, the sync of a file, a folder or a file system) since the process started.
    // Tests only; any thread.
    int diskSyncsMade();

    // Counts one such request; used by the storage code itself.
    void countDiskSync();
}
