#include "main/LoopDocument.h"

#include "base/InputGuards.h"
#include "main/LoopMenuRules.h"
#include "project/FileCopy.h"
#include "project/LoopLibrary.h"

// The loop document's share (the loop saved and zipped apart from its folder) and import (a zip
// unpacked into the library and opened).

void LoopDocument::stageShare (std::function<void (StagedShare)> onStaged)
{
    if (! hasRecordedContent())
    {
        log ("Share: nothing to export yet (record a loop first)");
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
        log ("Share: could not stage export - no temporary folder could be made");
        return;
    }

    const auto loopFolder = staged.folder->getFolder().getChildFile (base);
    const auto savedCopy = saveProject (buildProjectSnapshot(), loopFolder);

    if (! savedCopy.ok)
    {
        log ("Share: could not stage export - " + savedCopy.error);
        return;
    }

    staged.zip = staged.folder->getFolder().getChildFile (base + ".zip");
    const auto exported = exportProjectZip (loopFolder, staged.zip);
    loopFolder.deleteRecursively();

    if (! exported.ok)
    {
        log ("Share: export failed - " + exported.error);
        return;
    }

    if (onStaged != nullptr)
        onStaged (std::move (staged));
}

void LoopDocument::deliverSharedZip (const juce::File& stagedZip, const juce::File& destination)
{
    // A file already at the destination is replaced only by a complete copy.
    if (destination != juce::File())
    {
        if (copyFileOver (stagedZip, destination))
            log ("Exported project to " + destination.getFullPathName());
        else
            log ("Export: could not write " + destination.getFullPathName());
    }

    stagedZip.deleteFile();
}

//==============================================================================
void LoopDocument::importZipFrom (const juce::URL& chosen, std::function<void()> onImported)
{
    if (chosen.isEmpty())
        return;

    // Only a file on this machine: a chooser never answers with anything else here, and an
    // address must not make the import fetch from the network.
    const auto source = chosen.isLocalFile() ? chosen.getLocalFile() : juce::File();
    std::unique_ptr<juce::FileInputStream> in;

    if (source != juce::File() && tambo::guards::isRegularFile (source))
        in = source.createInputStream();

    if (in == nullptr)
    {
        handleImportResult ("could not open the file");
        return;
    }

    // A folder of this import alone, removed on every path; the copy keeps the chosen file's
    // name, which names the loop when the zip holds no folder of its own.
    tambo::platform::TemporaryFolder temporary ("tambo_import");

    if (! temporary.exists())
    {
        handleImportResult ("could not create a temporary folder");
        return;
    }

    const auto copy = temporary.getFolder().getChildFile (loopMenuRules::importCopyName (source));
    const bool copied = writeStreamToFile (*in, copy);
    in.reset();

    if (! copied)
    {
        handleImportResult ("could not write temp file " + copy.getFullPathName());
        return;
    }

    const auto result = importProjectZip (copy, loopLibraryFolder());

    if (! result.ok)
    {
        handleImportResult (result.error);
        return;
    }

    const juce::File folder (result.file);
    log ("Imported loop to library: " + folder.getFileName());

    if (loadProject (folder.getChildFile ("project.xml"), true) && onImported != nullptr)
        onImported();
}

void LoopDocument::handleImportResult (const juce::String& error)
{
    log ("Import: " + error);
    dialogs->tell (loopMenuRules::importFailedMessage (error));
}
