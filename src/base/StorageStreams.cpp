#include "base/StorageStreams.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

#if JUCE_LINUX
 #include <sys/syscall.h>
 #include <linux/fs.h>
#endif

PendingFile::PendingFile (const juce::File& targetFile)
    : target (targetFile),
      temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
}

bool PendingFile::commit()
{
    // A rename over the old file, never delete-then-move: there is no moment in which the
    // target is missing. The temporary name is gone afterwards, so the destructor finds nothing.
    const auto& file = temporary.getFile();
    return file.existsAsFile() && syncToDisk (file) && renameInPlace (file, target, true);
}

std::unique_ptr<juce::FileOutputStream> openFileForOverwrite (const juce::File& file, size_t bufferSize)
{
    if (storageTestHooks::shouldFailWritesTo (file))
    {
        auto full = std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full"), bufferSize);
        return full->openedOk() ? std::move (full) : nullptr;
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file, bufferSize);

    if (! stream->openedOk())
        return nullptr;

    // A new or empty file opens at its start with nothing to cut. The stream's truncate flushes
    // first, and its flush waits for the disk: one sync per file written, for nothing.
    if (stream->getPosition() == 0)
        return stream;

    storageTestHooks::countDiskSync();

    if (! stream->setPosition (0) || stream->truncate().failed())
        return nullptr;

    return stream;
}

WriteOver writeFileOver (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write,
                         size_t bufferSize)
{
    PendingFile pending (target);
    auto stream = openFileForOverwrite (pending.getTemporary(), bufferSize);

    if (stream == nullptr)
        return WriteOver::notOpened;

    const bool written = write (*stream);
    const bool flushed = flushAndCheck (*stream);

    // Closed before the rename, which some systems refuse for a file that is still open.
    stream.reset();

    if (! written || ! flushed)
        return WriteOver::notWritten;

    return pending.commit() ? WriteOver::done : WriteOver::notReplaced;
}

bool flushAndCheck (juce::FileOutputStream& stream, juce::int64 expectedSize)
{
    if (expectedSize < 0)
        expectedSize = stream.getPosition();

    stream.flush();
    storageTestHooks::countDiskSync();

    // A short write (a disk that fills up, a file-size limit) leaves the stream's status clean,
    // and a seek drops the result of the buffer it flushes: only the file's size tells.
    return stream.getStatus().wasOk() && stream.getFile().getSize() >= expectedSize;
}

bool closeAndCheck (std::unique_ptr<juce::FileOutputStream>& stream, juce::int64 expectedSize)
{
    if (stream == nullptr)
        return false;

    const auto file = stream->getFile();

    if (expectedSize < 0)
        expectedSize = stream->getPosition();

    const bool ok = stream->getStatus().wasOk();

    // The stream hands what it still holds to the file as it closes; the file's size tells
    // whether all of it got there.
    stream.reset();
    return ok && file.getSize() >= expectedSize;
}

FileSystemSync::FileSystemSync (const juce::File& folderToSync)
    : folder (folderToSync),
      writeBackErrorsBefore (storageTestHooks::writeBackErrorsNoted())
{
   #if JUCE_LINUX
    handle = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   #endif
}

FileSystemSync::~FileSystemSync()
{
   #if JUCE_LINUX
    if (handle >= 0)
        ::close (handle);
   #endif
}

bool FileSystemSync::sync()
{
    storageTestHooks::countDiskSync();

    if (storageTestHooks::writeBackErrorsNoted() != writeBackErrorsBefore)
        return false;

   #if JUCE_LINUX
    return handle >= 0 && ::syncfs (handle) == 0;
   #elif JUCE_WINDOWS
    return folder.isDirectory();
   #else
    ::sync();
    return folder.isDirectory();
   #endif
}

bool isLeftoverTemporaryName (const juce::String& fileName)
{
    // juce::TemporaryFile names a hidden file beside "name.ext" as ".name_tempXXXXXXXX.ext".
    return (fileName.startsWith (".track-") || fileName.startsWith (".project_temp")) && fileName.contains ("_temp");
}

bool renameInPlace (const juce::File& from, const juce::File& to, bool replace)
{
    if (from == juce::File() || to == juce::File() || ! from.exists())
        return false;

   #if JUCE_WINDOWS
    if (! replace && to.exists())
        return false;

    return MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                        replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
   #else
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* target = to.getFullPathName().toRawUTF8();

    if (! replace)
    {
       #if JUCE_LINUX && defined (SYS_renameat2) && defined (RENAME_NOREPLACE)
        if (::syscall (SYS_renameat2, AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
            return true;

        if (errno != EINVAL && errno != ENOSYS)
            return false;
       #endif

        // A plain rename would also replace an empty folder of that name.
        if (to.exists())
            return false;
    }

    return std::rename (source, target) == 0;
   #endif
}

bool syncToDisk (const juce::File& fileOrFolder)
{
   #if JUCE_WINDOWS
    return fileOrFolder.exists();
   #else
    const int fd = ::open (fileOrFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    storageTestHooks::countDiskSync();
    const bool synced = ::fsync (fd) == 0 && ! storageTestHooks::shouldFailSyncOf (fileOrFolder);
    ::close (fd);
    return synced;
   #endif
}

namespace storageTestHooks
{
    namespace
    {
        std::mutex filterMutex;
        std::function<bool (const juce::File&)> fullDiskFilter;
        std::function<bool (const juce::File&)> failedSyncFilter;
        std::atomic<std::uint64_t> writeBackErrors{0};
        std::function<void (const char*)> saveStepHook;
        std::atomic<int> diskSyncs{0};
    }

    void setFullDiskFilter (std::function<bool (const juce::File&)> filter)
    {
        std::lock_guard<std::mutex> lock (filterMutex);
        fullDiskFilter = std::move (filter);
    }

    bool shouldFailWritesTo (const juce::File& file)
    {
        std::lock_guard<std::mutex> lock (filterMutex);
        return fullDiskFilter != nullptr && fullDiskFilter (file);
    }

    void setFailedSyncFilter (std::function<bool (const juce::File&)> filter)
    {
        std::lock_guard<std::mutex> lock (filterMutex);
        failedSyncFilter = std::move (filter);
    }

    bool shouldFailSyncOf (const juce::File& file)
    {
        std::lock_guard<std::mutex> lock (filterMutex);
        return failedSyncFilter != nullptr && failedSyncFilter (file);
    }

    void noteWriteBackError()
    {
        ++writeBackErrors;
    }

    std::uint64_t writeBackErrorsNoted()
    {
        return writeBackErrors.load();
    }

    void setSaveStepHook (std::function<void (const char*)> hook)
    {
        std::lock_guard<std::mutex> lock (filterMutex);
        saveStepHook = std::move (hook);
    }

    void saveStep (const char* step)
    {
        std::function<void (const char*)> hook;

        {
            std::lock_guard<std::mutex> lock (filterMutex);
            hook = saveStepHook;
        }

        if (hook != nullptr)
            hook (step);
    }

    int diskSyncsMade()
    {
        return diskSyncs.load();
    }

    void countDiskSync()
    {
        ++diskSyncs;
    }
}
