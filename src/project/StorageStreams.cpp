#include "project/StorageStreams.h"

#include <mutex>

PendingFile::PendingFile (const juce::File& targetFile)
    : target (targetFile),
      temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
}

bool PendingFile::commit()
{
    // A rename over the old file (replaceFileIn), never delete-then-move: there is no moment in
    // which the target is missing.
    return temporary.getFile().existsAsFile() && temporary.overwriteTargetFileWithTemporary();
}

bool flushAndCheck (juce::FileOutputStream& stream)
{
    stream.flush();
    return stream.getStatus().wasOk();
}

bool isLeftoverTemporaryName (const juce::String& fileName)
{
    // juce::TemporaryFile names a hidden file beside "name.ext" as ".name_tempXXXXXXXX.ext".
    return (fileName.startsWith (".track-") || fileName.startsWith (".project_temp")) && fileName.contains ("_temp");
}

namespace storageTestHooks
{
    namespace
    {
        std::mutex filterMutex;
        std::function<bool (const juce::File&)> fullDiskFilter;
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
}
