#pragma once

#include "base/TamboJuce.h"
#include "main/LoopRules.h"
#include "views/LoopMenuViews.h"

#include <functional>
#include <memory>

class LoopDocument;

//==============================================================================
// The loop button of the transport row with the current loop's name drawn on it (one line), and what it opens: the
// loop menu (New, Open loop..., Import from zip..., Save, Save as..., Rename..., Share..., Show
// in folder), the library list, and the file choosers of an import and a share. Every item
// acts through the loop document. Message thread.
class LoopMenu
{
public:
    // Adds the button to view.
    LoopMenu (juce::Component& view, LoopDocument&);
    ~LoopMenu();

    // Called as a file chooser opens; what it returns is kept until the chooser has answered or
    // is gone (the wiring dims the main view meanwhile). May be empty.
    std::function<std::shared_ptr<void>()> holdWhileChoosing;

    void showLoopMenu();
    void showProjectMenu();
    void showLoopPopupMenu (juce::PopupMenu menu);
    // Read when called, so that "Open loop..." lists the library as it was when the menu opened.
    juce::PopupMenu buildProjectMenu();
    // The library's loops, read now, last first; one disabled line when there are none. Then the
    // autosaves that were set aside, newest first, under "Kept autosaves".
    juce::PopupMenu buildLibraryMenu();
    void chooseZipToImport();
    void importZipToLibrary (const juce::FileChooser& chooser);
    void shareProject();
    void exportProjectToZip (const juce::String& stagedZipPath, const juce::FileChooser& chooser);

    // The loop's name as the document titles it.
    void showTitle (const loopRules::Title&);
    // Work under way ("Saving…") in place of the name until it is done (empty).
    void showWork (const juce::String& work);

    // Placed by the view layout.
    ProjectPanel& getButton() noexcept { return projectPanel; }

private:
    std::shared_ptr<void> holdForChooser();

    LoopDocument& document;
    ProjectPanel projectPanel;
    loopRules::Title title;
    juce::String work;
    std::unique_ptr<juce::FileChooser> zipChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoopMenu)
    JUCE_DECLARE_NON_COPYABLE (LoopMenu)
};
