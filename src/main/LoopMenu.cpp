/*
 * Drives the transport row's loop button, which shows either the document's title or a work
 * message, and opens a popup of project actions built fresh on each click. Every menu action calls
 * into the LoopDocument, and actions that replace the loop go through its guardUnsavedChanges
 * first. Import and share each open a file chooser held in zipChooser, so launching one replaces
 * any chooser still open. Each chooser callback also holds what holdWhileChoosing returned, and
 * releases it together with the callback. Share first asks the document to stage a zip, then asks
 * where to deliver it.
 */
#include "main/LoopMenu.h"

#include "base/Platform.h"
#include "main/LoopDocument.h"
#include "main/MainLook.h"
#include "project/LoopLibrary.h"

LoopMenu::LoopMenu (juce::Component& view, LoopDocument& documentToUse)
    : document (documentToUse)
{
    view.addAndMakeVisible (projectPanel);
    projectPanel.onClick = [this]
    { showLoopMenu(); };
    projectPanel.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Shown until the first showTitle or showWork call replaces it.
    projectPanel.setLoopName ("Unsaved loop", mainLook::captionColour);
}

LoopMenu::~LoopMenu() = default;

void LoopMenu::showTitle (const loopRules::Title& newTitle)
{
    // The title is stored even while work shows, so that clearing the work can restore it.
    title = newTitle;

    // A non-empty work text keeps the panel; the new title waits until the work is cleared.
    if (work.isNotEmpty())
        return;

    projectPanel.setLoopName (title.text, title.colour);
}

void LoopMenu::showWork (const juce::String& newWork)
{
    work = newWork;

    if (work.isEmpty())
    {
        // Clearing the work redraws the stored title through the same path as a title change.
        showTitle (title);
        return;
    }

    // Work text is always drawn in the clean colour, whatever the dirty state.
    projectPanel.setLoopName (work, loopRules::cleanTitleColour);
}

void LoopMenu::showLoopMenu()
{
    showProjectMenu();
}

void LoopMenu::showProjectMenu()
{
    // The menu is rebuilt on each click, so enabled items and the library list match the state at
    // this moment.
    showLoopPopupMenu (buildProjectMenu());
}

void LoopMenu::showLoopPopupMenu (juce::PopupMenu menu)
{
    // No result callback: every item carries its own action. The menu goes with the button it
    // opened at, so no action runs after this part is gone.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&projectPanel));
}

juce::PopupMenu LoopMenu::buildLibraryMenu()
{
    const auto folders = listLoopFolders (loopLibraryFolder());

    // Last first: with the default time-stamp names the newest loop comes first.
    juce::PopupMenu loops;
    auto& doc = document;

    // Counts down from size minus one to zero: with three folders, i takes 2, 1, 0.
    for (int i = folders.size(); --i >= 0;)
    {
        // The path is computed now and captured by value, so the item opens the folder seen when
        // the menu was built.
        const auto project = folders.getReference (i).getChildFile ("project.xml");
        // The load runs only after guardUnsavedChanges has dealt with any unsaved work.
        loops.addItem (folders.getReference (i).getFileName(), true, false, [&doc, project]
                       { doc.guardUnsavedChanges ([&doc, project]
                                                  { doc.loadProject (project, true); }); });
    }

    if (folders.isEmpty())
        loops.addItem ("No saved loops found", false, false, [] {});

    // Autosaves that were set aside stay within reach: opening one makes it a loop of its own.
    const auto kept = document.keptAutosaves();

    if (! kept.empty())
    {
        loops.addSeparator();
        loops.addSectionHeader ("Kept autosaves");

        // Each autosave's folder is copied into its own action.
        for (const auto& autosave : kept)
            loops.addItem (autosave.name, true, false, [&doc, folder = autosave.folder]
                           { doc.guardUnsavedChanges ([&doc, folder]
                                                      { doc.openKeptAutosave (folder); }); });
    }

    return loops;
}

juce::PopupMenu LoopMenu::buildProjectMenu()
{
    // The library list is built now and copied into the Open loop action, so choosing that item
    // does not reread the folder.
    const auto loops = buildLibraryMenu();
    // Rename needs a named loop with a path: the scratch loop and a document with no open project
    // disable it.
    const bool canRename = ! document.isScratchLoop() && document.getCurrentProjectPath().isNotEmpty();
    // Sharing is offered only once something has been recorded.
    const bool canShare = document.hasRecordedContent();
    auto& doc = document;

    juce::PopupMenu menu;
    menu.addItem ("New", true, false, [&doc]
                  { doc.guardUnsavedChanges ([&doc]
                                             { doc.newScratchLoop(); }); });
    // Opens the library as a second popup at the same button rather than as a submenu.
    menu.addItem ("Open loop...", true, false, [this, loops]
                  { showLoopPopupMenu (loops); });
    menu.addItem ("Import from zip...", true, false, [this, &doc]
                  { doc.guardUnsavedChanges ([this]
                                             { chooseZipToImport(); }); });
    menu.addSeparator();
    // The scratch loop has no name to save under yet.
    menu.addItem ("Save", true, false, [&doc]
                  {
                      if (doc.isScratchLoop())
                          doc.promptSaveAs (nullptr);
                      else
                          doc.saveCurrentProject (nullptr); });
    menu.addItem ("Save as...", true, false, [&doc]
                  { doc.promptSaveAs (nullptr); });
    menu.addItem ("Rename...", canRename, false, [&doc]
                  { doc.promptRename(); });
    menu.addItem ("Share...", canShare, false, [this]
                  { shareProject(); });
    menu.addSeparator();
    menu.addItem ("Show in folder", true, false, [&doc]
                  { doc.showInFolder(); });
    return menu;
}

//==============================================================================
void LoopMenu::chooseZipToImport()
{
    // The chooser is owned here and ends with this part, so its callback may hold `this`.
    zipChooser = makeImportZipChooser (tambo::platform::getDocumentsFolder());
    // The hold is captured only so it lives exactly as long as this callback.
    zipChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this, hold = holdForChooser()] (const juce::FileChooser& chooser)
                             { importZipToLibrary (chooser); });
}

std::shared_ptr<void> LoopMenu::holdForChooser()
{
    // An empty pointer when no hold function was wired.
    return holdWhileChoosing != nullptr ? holdWhileChoosing() : nullptr;
}

void LoopMenu::importZipToLibrary (const juce::FileChooser& chooser)
{
    // Whatever the chooser answered, including nothing on cancel, goes to the document to handle.
    document.importZipFrom (chooser.getURLResult());
}

void LoopMenu::shareProject()
{
    // stageShare may answer later; the weak reference lets the callback notice that this menu was
    // destroyed in between.
    juce::WeakReference<LoopMenu> safeThis (this);
    document.stageShare ([safeThis] (LoopDocument::StagedShare staged)
                         {
                             auto* self = safeThis.get();

                             if (self == nullptr)
                                 return;

                             // The staged zip and its folder go when the chooser has answered, or
                             // with the chooser when another one replaces it.
                             self->zipChooser = makeExportZipChooser (tambo::platform::getDocumentsFolder().getChildFile (staged.zip.getFileName()));
                             // The suggested destination is the documents folder with the staged
                             // zip's own file name; warnAboutOverwriting asks before replacing an
                             // existing file.
                             self->zipChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                                                | juce::FileBrowserComponent::warnAboutOverwriting,
                                                            [self, staged, hold = self->holdForChooser()] (const juce::FileChooser& chooser)
                                                            { self->exportProjectToZip (staged.zip.getFullPathName(), chooser); }); });
}

void LoopMenu::exportProjectToZip (const juce::String& stagedZipPath, const juce::FileChooser& chooser)
{
    // The staged zip is rebuilt from its path and handed over with the chosen destination, which
    // is an empty File when the chooser was cancelled.
    document.deliverSharedZip (juce::File (stagedZipPath), chooser.getResult());
}
