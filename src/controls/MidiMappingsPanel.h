#pragma once

#include "controls/ControlRegistry.h"

#include <functional>
#include <memory>
#include <vector>

// The content of the "Controls" dialog: one row per registered control id with its key and MIDI
// binding, a learn button and a clear button per row, and Export, Import, Clear All and Close.
// It works directly on the registry and tells its owner through onBindingsChanged whenever the
// bindings changed, so that the owner can store them. A MIDI learn finishes on a MIDI input thread
// and shows up here at the next tick of a 200 ms timer, which rebuilds the rows whenever the learn
// target or the size of either table changed, whoever changed them.
//
// Message thread only. The registry must outlive the panel; destroying the panel ends any learn.
class MidiMappingsPanel : public juce::Component, public juce::Timer
{
public:
    explicit MidiMappingsPanel (ControlRegistry& registry);
    ~MidiMappingsPanel() override;

    // After the panel changed the bindings (clear, clear all, import, a learn that added one).
    std::function<void()> onBindingsChanged;
    // The "Close" button.
    std::function<void()> onCloseRequested;

    // Shows an alert and hands its answer to the callback (1 for the first button, 0 for the
    // second or Escape). The framework's asynchronous alert window unless replaced (tests do).
    std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)> showMessageBox;

    // What the "Export..." and "Import..." choosers lead to, for a chosen address; an empty one
    // (a cancelled chooser) does nothing. Only local files are written or read; a failure shows
    // "Export failed" or "Import failed" and leaves the bindings and any earlier file unchanged.
    void exportControls (const juce::URL& url);
    void importControls (const juce::URL& url);

    struct BindingRow
    {
        juce::String controlId;
        juce::Label idLabel;
        juce::Label bindingLabel;
        juce::TextButton bindButton{"Bind..."};
        juce::TextButton clearButton{"Clear"};
    };

    int getNumRows() const noexcept { return (int) rows.size(); }
    const BindingRow& getRow (int index) const { return *rows[(size_t) index]; }
    const juce::Viewport& getViewport() const noexcept { return viewport; }

    // The text a row shows for its id's bindings: "Key " + the key's description and "MIDI " +
    // the trigger's description, the parts joined by three blanks, or "(unbound)".
    static juce::String bindingText (const KeyTrigger* key, const MidiTrigger* midi);

    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void timerCallback() override;

private:
    void rebuildRows();
    void layoutRows (juce::Rectangle<int> viewportArea);
    void toggleLearn (const juce::String& id);
    void clearRow (juce::String id);
    void confirmClearAll();
    void clearAllBindings (int result);
    void chooseExportFile();
    void chooseImportFile();
    void bindingsChangedHere();
    void showWarning (const juce::String& title, const juce::String& message);

    ControlRegistry& registry;
    juce::Label titleLabel;
    juce::Viewport viewport;
    juce::Component rowsContent;
    std::vector<std::unique_ptr<BindingRow>> rows;
    juce::TextButton exportButton{"Export..."}, importButton{"Import..."}, clearAllButton{"Clear All"},
        closeDialogButton{"Close"};
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String lastLearnTarget;
    int lastMidiCount = 0, lastKeyCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMappingsPanel)
};
