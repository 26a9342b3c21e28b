#include "main/LoopDocument.h"

#include "base/FailureNotes.h"
#include "base/InputGuards.h"
#include "main/LoopMenuRules.h"
#include "project/FileCopy.h"
#include "project/LoopLibrary.h"

// The loop document's share (the loop saved and zipped apart from its folder) and import (a zip
// unpacked into the library and opened).

void LoopDocument::stageShare (std::function<void (StagedShare)> onStaged)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, onStaged = std::move (onStaged)]() mutable
              {
                  if (auto* self = safeThis.get())
                      self->stageShareNow (std::move (onStaged)); });
}

void LoopDocument::stageShareNow (std::function<void (StagedShare)> onStaged)
{
    if (! hasRecordedContent())
    {
        tellFailure ("Share: nothing to export yet (record a loop first)");
        return;
    }

    // The current loop, its folder, the dirty flag and the recovery snapshot stay as they are:
    // the share is a copy, staged in a folder of this share alone.
    const bool named = ! isScratchLoop() && currentProjectPath.isNotEmpty();
    const auto base = loopMenuRules::shareBaseName (named, named ? juce::File (currentProjectPath).getParentDirectory().getFileName() : juce::String(),
                                                    juce::Time::getCurrentTime());

    StagedShare staged;
    staged.folder = std::make_shared<tambo::platform::TemporaryFolder> ("tambo_share");

    if (! staged.folder->exists())
    {
        tellFailure ("Share: could not stage export - no temporary folder could be made");
        return;
    }

    const auto loopFolder = staged.folder->getFolder().getChildFile (base);
    staged.zip = staged.folder->getFolder().getChildFile (base + ".zip");

    // The snapshot is taken now; the copy of the audio, the save and the zip run on the writer.
    std::shared_ptr<LoopSaveJob> job;

    if (const auto failure = tambo::runCatching ([&]
                                                 { job = std::make_shared<LoopSaveJob> (makeSaveJob ({})); });
        failure != tambo::Failure::none)
    {
        tellFailure (juce::String ("Share: ") + (failure == tambo::Failure::outOfMemory ? "not enough memory" : "an unexpected failure")
                     + " while taking the loop's snapshot");
        return;
    }

    job->folder = loopFolder;
    auto error = std::make_shared<juce::String>();
    juce::WeakReference<LoopDocument> safeThis (this);

    startWork (
        juce::String (juce::CharPointer_UTF8 ("Sharing\xe2\x80\xa6")),
        [this, job, error, loopFolder, zip = staged.zip]
        {
            const auto savedCopy = saveLoop (engine, *job);
            job->snapshot = {};

            if (! savedCopy.result.ok)
            {
                *error = "could not stage export - " + savedCopy.result.error;
                return;
            }

            const auto exported = exportProjectZip (loopFolder, zip);
            loopFolder.deleteRecursively();

            if (! exported.ok)
                *error = "export failed - " + exported.error;
        },
        [safeThis, error, staged, onStaged = std::move (onStaged)]
        {
            auto* self = safeThis.get();

            if (self == nullptr)
                return;

            if (error->isNotEmpty())
            {
                self->tellFailure ("Share: " + *error);
                return;
            }

            if (onStaged != nullptr)
                onStaged (staged);
        });
}

void LoopDocument::deliverSharedZip (const juce::File& stagedZip, const juce::File& destination)
{
    // A file already at the destination is replaced only by a complete copy.
    if (destination != juce::File())
    {
        if (copyFileOver (stagedZip, destination))
        {
            log ("Exported project to " + destination.getFullPathName());
            callHook (onNotice, "Shared to " + destination.getFullPathName(), NoticeKind::success);
        }
        else
            tellFailure ("Export: could not write " + destination.getFullPathName());
    }

    stagedZip.deleteFile();
}

//==============================================================================
void LoopDocument::importZipFrom (const juce::URL& chosen, std::function<void()> onImported)
{
    if (chosen.isEmpty())
        return;

    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, chosen, onImported = std::move (onImported)]() mutable
              {
                  if (auto* self = safeThis.get())
                      self->importZipNow (chosen, std::move (onImported)); });
}

void LoopDocument::importZipNow (const juce::URL& chosen, std::function<void()> onImported)
{
    // Only a file on this machine: a chooser never answers with anything else here, and an
    // address must not make the import fetch from the network.
    const auto source = chosen.isLocalFile() ? chosen.getLocalFile() : juce::File();

    struct Import
    {
        juce::String error;
        juce::File folder;
        LoopRead read;
    };

    auto import = std::make_shared<Import>();
    const auto library = loopLibraryFolder();
    const auto readLimit = loopReadLimit();
    const auto rate = engine.getSampleRate();
    const auto trackChannels = engine.getTrackChannels();
    noteEngineChanges();
    const auto before = currentChangeMark();
    juce::WeakReference<LoopDocument> safeThis (this);

    startWork (
        juce::String (juce::CharPointer_UTF8 ("Importing\xe2\x80\xa6")),
        [import, source, library, readLimit, rate, trackChannels]
        {
            std::unique_ptr<juce::FileInputStream> in;

            if (source != juce::File() && tambo::guards::isRegularFile (source))
                in = source.createInputStream();

            if (in == nullptr)
            {
                import->error = "could not open the file";
                return;
            }

            // A folder of this import alone, removed on every path; the copy keeps the chosen
            // file's name, which names the loop when the zip holds no folder of its own.
            tambo::platform::TemporaryFolder temporary ("tambo_import");

            if (! temporary.exists())
            {
                import->error = "could not create a temporary folder";
                return;
            }

            const auto copy = temporary.getFolder().getChildFile (loopMenuRules::importCopyName (source));
            const bool copied = writeStreamToFile (*in, copy);
            in.reset();

            if (! copied)
            {
                import->error = "could not write temp file " + copy.getFullPathName();
                return;
            }

            const auto result = importProjectZip (copy, library);

            if (! result.ok)
            {
                import->error = result.error;
                return;
            }

            // The loop's files are read here too, into track storage; the tracks take it on the
            // message thread.
            import->folder = juce::File (result.file);
            import->read = readLoop (import->folder.getChildFile ("project.xml"), readLimit, rate, trackChannels);
        },
        [safeThis, import, before, onImported = std::move (onImported)]
        {
            auto* self = safeThis.get();

            if (self == nullptr)
                return;

            if (import->error.isNotEmpty())
            {
                self->handleImportResult (import->error);
                return;
            }

            self->log ("Imported loop to library: " + import->folder.getFileName());
            self->log ("Loading project: " + import->read.projectFile.getFullPathName());
            const auto folder = import->folder;
            self->putInWhenDecided (std::move (import->read), true, before, [safeThis, folder, onImported] (bool loaded)
                                    {
                                        auto* s = safeThis.get();

                                        if (s == nullptr)
                                            return;

                                        if (! loaded)
                                            s->tellFailure ("Import: the imported loop could not be opened from " + folder.getFullPathName());
                                        else if (onImported != nullptr)
                                            onImported(); });
        });
}

void LoopDocument::handleImportResult (const juce::String& error)
{
    log ("Import: " + error);
    dialogs->tell (loopMenuRules::importFailedMessage (error));
}
