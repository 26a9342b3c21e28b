#include "main/MainComponent.h"

#include "base/InputGuards.h"
#include "main/LoopMenuRules.h"
#include "project/FileCopy.h"
#include "project/LoopLibrary.h"

void MainComponent::showLoopMenu()
{
    showProjectMenu();
}

void MainComponent::showProjectMenu()
{
    showLoopPopupMenu (buildProjectMenu());
}

void MainComponent::showLoopPopupMenu (juce::PopupMenu menu)
{
    // No result callback: every item carries its own action. The menu goes with the button it
    // opened at, so no action runs after this component is gone.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&projectPanel));
}

juce::PopupMenu MainComponent::buildLibraryMenu()
{
    const auto folders = listLoopFolders (loopLibraryFolder());

    // Last first: with the default time-stamp names the newest loop comes first.
    juce::PopupMenu loops;

    for (int i = folders.size(); --i >= 0;)
    {
        const auto project = folders.getReference (i).getChildFile ("project.xml");
        loops.addItem (folders.getReference (i).getFileName(), true, false, [this, project]
                       { guardUnsavedChanges ([this, project]
                                              { loadProject (project, true); }); });
    }

    if (folders.isEmpty())
        loops.addItem ("No saved loops found", false, false, [] {});

    return loops;
}

juce::PopupMenu MainComponent::buildProjectMenu()
{
    // Read now, so that "Open loop..." lists the library as it was when the menu opened.
    const auto loops = buildLibraryMenu();
    const bool canRename = ! isScratchLoop() && currentProjectPath.isNotEmpty();
    const bool canShare = hasRecordedContent();

    juce::PopupMenu menu;
    menu.addItem ("New", true, false, [this]
                  { guardUnsavedChanges ([this]
                                         { newScratchLoop(); }); });
    menu.addItem ("Open loop...", true, false, [this, loops]
                  { showLoopPopupMenu (loops); });
    menu.addItem ("Import from zip...", true, false, [this]
                  { guardUnsavedChanges ([this]
                                         { chooseZipToImport(); }); });
    menu.addSeparator();
    // The scratch loop has no name to save under yet.
    menu.addItem ("Save", true, false, [this]
                  {
                      if (isScratchLoop())
                          promptSaveAs (nullptr);
                      else
                          saveCurrentProject (nullptr); });
    menu.addItem ("Save as...", true, false, [this]
                  { promptSaveAs (nullptr); });
    menu.addItem ("Rename...", canRename, false, [this]
                  { promptRename(); });
    menu.addItem ("Share...", canShare, false, [this]
                  { shareProject(); });
    menu.addSeparator();
    menu.addItem ("Show in folder", true, false, [this]
                  { showInFolder(); });
    return menu;
}

//==============================================================================
void MainComponent::chooseZipToImport()
{
    // The chooser is owned here and ends with this component, so its callback may hold `this`.
    zipChooser = makeImportZipChooser (tambo::platform::getDocumentsFolder());
    zipChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this] (const juce::FileChooser& chooser)
                             { importZipToLibrary (chooser); });
}

void MainComponent::importZipToLibrary (const juce::FileChooser& chooser)
{
    importZipFrom (chooser.getURLResult());
}

void MainComponent::importZipFrom (const juce::URL& chosen)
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
    loadProject (folder.getChildFile ("project.xml"), true);
}

void MainComponent::handleImportResult (const juce::String& error)
{
    log ("Import: " + error);
    juce::AlertWindow::showAsync (loopMenuRules::importFailedMessage (error), nullptr);
}

//==============================================================================
void MainComponent::shareProject()
{
    auto staged = stageShare();

    if (staged.folder == nullptr)
        return;

    // The staged zip and its folder go when the chooser has answered, or with the chooser
    // when another one replaces it.
    zipChooser = makeExportZipChooser (tambo::platform::getDocumentsFolder().getChildFile (staged.zip.getFileName()));
    zipChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
                             [this, staged] (const juce::FileChooser& chooser)
                             { exportProjectToZip (staged.zip.getFullPathName(), chooser); });
}

MainComponent::StagedShare MainComponent::stageShare()
{
    if (! hasRecordedContent())
    {
        log ("Share: nothing to export yet (record a loop first)");
        return {};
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
        return {};
    }

    const auto loopFolder = staged.folder->getFolder().getChildFile (base);
    const auto saved = saveProject (buildProjectSnapshot(), loopFolder);

    if (! saved.ok)
    {
        log ("Share: could not stage export - " + saved.error);
        return {};
    }

    staged.zip = staged.folder->getFolder().getChildFile (base + ".zip");
    const auto exported = exportProjectZip (loopFolder, staged.zip);
    loopFolder.deleteRecursively();

    if (! exported.ok)
    {
        log ("Share: export failed - " + exported.error);
        return {};
    }

    return staged;
}

void MainComponent::exportProjectToZip (const juce::String& stagedZipPath, const juce::FileChooser& chooser)
{
    deliverSharedZip (juce::File (stagedZipPath), chooser.getResult());
}

void MainComponent::deliverSharedZip (const juce::File& stagedZip, const juce::File& destination)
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
