#pragma once

#include "controls/ControlRegistry.h"

#include <functional>
#include <memory>
#include <vector>

// The content of the "Controls" dialog: one row per registered control with its readable name
// ("Track 4 · Mute", "Pad 12"), its key and MIDI binding, a learn button and a clear button,
// grouped under "Transport", "Tracks" and "Pads" in their natural order (track 2 before track
// 10); and Export, Import, Clear All and Close. The ids stay what the files store.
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

    // Called as the "Export..." or "Import..." chooser opens; what it returns is kept until the
    // chooser has answered or is gone (the owner dims the window behind meanwhile). May be empty.
    std::function<std::shared_ptr<void>()> holdWhileChoosing;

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

    // The name a person reads for a control id: "Play All", "Sync record", "Track 4 · Mute",
    // "Pad 12"; an id of no known form as it is.
    static juce::String readableNameFor (const juce::String& controlId);
    // The group a control is listed under: "Transport", "Tracks", "Pads", else "Other".
    static juce::String groupOf (const juce::String& controlId);
    // The rows' order: by group (as above), then by track or pad number, then a track's
    // actions in the order of its tile (tap, stop, clear, mute, undo, gain), then by id.
    static bool listedBefore (const juce::String& a, const juce::String& b);

    int getNumGroupHeaders() const noexcept { return groupHeaders.size(); }
    const juce::Label& getGroupHeader (int index) const { return *groupHeaders[index]; }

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
    std::shared_ptr<void> holdForChooser();
    void chooseExportFile();
    void chooseImportFile();
    void bindingsChangedHere();
    void showWarning (const juce::String& title, const juce::String& message);

    ControlRegistry& registry;
    juce::Label titleLabel;
    juce::Viewport viewport;
    juce::Component rowsContent;
    std::vector<std::unique_ptr<BindingRow>> rows;
    juce::OwnedArray<juce::Label> groupHeaders; // one before the first row of each group
    juce::TextButton exportButton{"Export..."}, importButton{"Import..."}, clearAllButton{"Clear All"},
        closeDialogButton{"Close"};
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String lastLearnTarget;
    int lastMidiCount = 0, lastKeyCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMappingsPanel)
};
