/*
 * Tests the panel that lists control bindings. A fixture builds a ControlRegistry with four
 * registered actions and some keyboard and MIDI bindings, then puts a MidiMappingsPanel on it. The
 * panel's change callback is counted, and its message boxes are recorded rather than shown, so a
 * test can answer one later through the stored callback. Tests drive the panel through button
 * onClick handlers, keyPressed and explicit timerCallback calls, because the panel's buttons and
 * rows follow the registry only at a tick. Other tests cover row text, readable names, grouping,
 * ordering and layout, and import and export through controlsFile, including refused files and
 * exports that fail without harm.
 */
#include "controls/ControlsFile.h"
#include "controls/MidiMappingsPanel.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace
{
// Fills the aggregate in the order device, deviceName, channel, kind, dataByte, while the
// parameters take the name before the device, so trigger (2, 0, 60, "Keys", "hw:2") has device
// "hw:2". In the row labels kind 0 reads as Note, kind 1 as CC and channel 0 as any.
MidiTrigger trigger (int channel, int kind, int dataByte, juce::String deviceName = {}, juce::String device = {})
{
    return {device, deviceName, channel, kind, dataByte};
}

using tambo::test::freshFolder;

// One message box the panel asked for. The answer callback is kept unrun, so a test can reply
// later with a result code, even after the panel is gone.
struct ShownAlert
{
    juce::String title, message;
    juce::StringArray buttons;
    std::function<void (int)> answer;
};

// A registry with a few actions and bindings, and a panel on it whose alerts are recorded.
class ControlsPanel : public ::testing::Test
{
protected:
    // Resets every member by hand, because the import test calls TearDown and SetUp again for each
    // case on the same fixture object and its registry. The tables end up with 3 keyboard and 3
    // MIDI bindings, which those cases count from.
    void SetUp() override
    {
        changes = 0;
        alerts.clear();
        registry.getKeyboardMappings().clear();

        for (auto id : {"track.1.tap", "pad.2.hit", "pad.10.hit", "global.playAll"})
            registry.registerTrigger (id, [] {});

        // Modifier 2 shows as "ctrl" and 1 as "shift" in the labels. The key code 0 given to
        // pad.10.hit counts as no key, so that row shows only its MIDI binding.
        registry.getKeyboardMappings().set ("track.1.tap", {'T', 0});
        registry.getKeyboardMappings().set ("global.playAll", {' ', 2});
        registry.getKeyboardMappings().set ("pad.10.hit", {0, 0});
        // The binding of not.registered gets no row, but it still counts in getNumMidiMappings and
        // is removed by Clear All.
        registry.setMidiMappingsFromVar (midiTable ({{"track.1.tap", trigger (10, 0, 36, "Pads")},
                                                     {"pad.10.hit", trigger (0, 1, 7)},
                                                     {"not.registered", trigger (1, 0, 60)}}));
        makePanel();
    }

    // Destroys the panel first, which ends any learn it started (see ClosingThePanelEndsTheLearn),
    // and only then removes the registered actions.
    void TearDown() override
    {
        panel.reset();
        registry.clearActions();
    }

    // Also called directly by tests that need a panel built over a registry they changed, for
    // example one with no actions or one with a learn already waiting.
    void makePanel()
    {
        panel = std::make_unique<MidiMappingsPanel> (registry);
        panel->onBindingsChanged = [this]
        { ++changes; };
        // Records instead of showing and never calls answer, so a question stays open until the
        // test replies through the stored callback.
        panel->showMessageBox = [this] (const juce::MessageBoxOptions& o, std::function<void (int)> answer)
        {
            ShownAlert a{o.getTitle(), o.getMessage(), {}, std::move (answer)};
            for (int i = 0; i < o.getNumButtons(); ++i)
                a.buttons.add (o.getButtonText (i));
            alerts.push_back (a);
        };
    }

    // Goes through MidiMappings::toVar so the var has exactly the shape setMidiMappingsFromVar
    // reads.
    static juce::var midiTable (std::initializer_list<std::pair<const char*, MidiTrigger>> entries)
    {
        MidiMappings table;
        for (auto& e : entries)
            table.set (e.first, e.second);
        return table.toVar();
    }

    // Gives one "id | binding label" string per row in display order, so a whole listing can be
    // compared at once.
    juce::StringArray rowTexts() const
    {
        juce::StringArray texts;
        for (int i = 0; i < panel->getNumRows(); ++i)
            texts.add (panel->getRow (i).controlId + " | " + panel->getRow (i).bindingLabel.getText());
        return texts;
    }

    // Searches only the panel's direct children and throws when nothing matches, so a missing
    // button fails the test instead of giving a null reference.
    juce::TextButton& button (const juce::String& text)
    {
        for (auto* child : panel->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                return *b;
        throw std::runtime_error ("no button " + text.toStdString());
    }

    // Finds a row by its control id, so tests do not depend on row positions that grouping and
    // sorting decide.
    const MidiMappingsPanel::BindingRow& row (const juce::String& id) const
    {
        for (int i = 0; i < panel->getNumRows(); ++i)
            if (panel->getRow (i).controlId == id)
                return panel->getRow (i);
        throw std::runtime_error ("no row " + id.toStdString());
    }

    // Calls the handler directly, with no mouse event, so the panel never has to be visible or
    // laid out.
    void clickBind (const juce::String& id) { row (id).bindButton.onClick(); }

    ControlRegistry registry;
    std::unique_ptr<MidiMappingsPanel> panel;
    // Every message box the panel requested, in order; tests pick them by index.
    std::vector<ShownAlert> alerts;
    // Number of onBindingsChanged calls. Learned bindings are counted at the tick that notices
    // them, not at the key press.
    int changes = 0;
};
} // namespace

TEST_F (ControlsPanel, OneRowPerRegisteredIdWithItsBindings)
{
    // Registered ids only, grouped and in natural order; a key code of 0 counts as no key; a
    // binding of an id that nothing registered has no row.
    EXPECT_EQ (rowTexts(), juce::StringArray ({"global.playAll | Key ctrl + spacebar",
                                               "track.1.tap | Key T   MIDI Note 36 ch 10 (Pads)",
                                               "pad.2.hit | (unbound)",
                                               "pad.10.hit | MIDI CC 7 ch any (any device)"}));
    EXPECT_EQ (panel->getRow (0).bindButton.getButtonText(), "Bind...");
    // The readable name uses a middle dot between the track and the action, and the raw id stays
    // available as the tooltip.
    EXPECT_EQ (panel->getRow (1).idLabel.getText(), juce::String (juce::CharPointer_UTF8 ("Track 1 \xc2\xb7 Tap")));
    EXPECT_EQ (const_cast<juce::Label&> (panel->getRow (1).idLabel).getTooltip(), "track.1.tap");
    EXPECT_EQ (panel->getRow (3).idLabel.getText(), "Pad 10");

    // A header over each group's first row; rows are 32 high every 36 px, buttons from the
    // right: Clear 72, 6 gap, Bind... 100, 8 gap, then five ninths of the rest for the binding.
    panel->setSize (560, 420);
    // Traced with the sizes below: the Transport header is at y 0 and its row at 30, the Tracks
    // header at 66 and row 1 at 96. With w 528, Clear is at 456, Bind... at 350, the binding label
    // is (528 - 186) * 5 / 9 = 190 wide, and the id label gets the remaining 152.
    ASSERT_EQ (panel->getNumGroupHeaders(), 3);
    EXPECT_EQ (panel->getGroupHeader (0).getText(), "Transport");
    EXPECT_EQ (panel->getGroupHeader (1).getText(), "Tracks");
    EXPECT_EQ (panel->getGroupHeader (2).getText(), "Pads");
    const auto& row = panel->getRow (1);
    const auto w = panel->getViewport().getWidth();
    EXPECT_EQ (w, 528);
    EXPECT_EQ (panel->getGroupHeader (1).getY(), 30 + 36);
    EXPECT_EQ (row.clearButton.getBounds(), juce::Rectangle<int> (w - 72, 96, 72, 32));
    EXPECT_EQ (row.bindButton.getBounds(), juce::Rectangle<int> (w - 178, 96, 100, 32));
    EXPECT_EQ (row.bindingLabel.getWidth(), (w - 186) * 5 / 9);
    EXPECT_EQ (row.idLabel.getBounds(), juce::Rectangle<int> (0, 96, w - 186 - row.bindingLabel.getWidth(), 32));
    // Close sits 16 px from the right and bottom edges of 560 by 420. Buttons step 104 px (96 wide
    // plus an 8 gap), so Export... starts three steps to its left, at 136.
    EXPECT_EQ (button ("Close").getBounds(), juce::Rectangle<int> (448, 364, 96, 40));
    EXPECT_EQ (button ("Export...").getX(), 448 - 3 * 104);

    // Without registered ids the list is empty and its content one pixel high.
    TearDown();
    makePanel();
    EXPECT_EQ (panel->getNumRows(), 0);
    EXPECT_EQ (panel->getNumGroupHeaders(), 0);
    EXPECT_EQ (panel->getViewport().getViewedComponent()->getHeight(), 1);
}

// Ids that match no known pattern keep the raw id as their name. "track.2.dance" still falls in
// Tracks, but "pad.x.hit", whose number is not numeric, goes to Other.
TEST (ControlsPanelNames, ReadableNamesGroupsAndOrder)
{
    const auto dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));
    struct Row { const char* id; juce::String name; const char* group; };
    const Row rows[] = {
        {"global.playAll", "Play All", "Transport"},          {"global.toggleSyncRecord", "Sync record", "Transport"},
        {"global.toggleFullscreen", "Full screen", "Transport"}, {"track.4.muteToggle", "Track 4" + dot + "Mute", "Tracks"},
        {"track.12.undo", "Track 12" + dot + "Undo", "Tracks"}, {"track.1.gain", "Track 1" + dot + "Gain", "Tracks"},
        {"pad.12.hit", "Pad 12", "Pads"},                      {"pad.x.hit", "pad.x.hit", "Other"},
        {"track.2.dance", "track.2.dance", "Tracks"},          {"something", "something", "Other"},
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (MidiMappingsPanel::readableNameFor (r.id), r.name) << r.id;
        EXPECT_EQ (MidiMappingsPanel::groupOf (r.id), r.group) << r.id;
    }

    // The expected order is Transport, Tracks, Pads, then Other. Tracks and pads sort by number as
    // integers (2 before 10), and within a track the actions go tap, muteToggle, gain rather than
    // alphabetically.
    juce::StringArray ids {"pad.10.hit", "track.10.tap", "pad.2.hit", "track.2.gain", "global.stopAll", "track.2.tap",
                           "something", "track.2.muteToggle", "pad.1.hit", "global.playAll"};
    std::sort (ids.begin(), ids.end(), [] (const juce::String& a, const juce::String& b)
               { return MidiMappingsPanel::listedBefore (a, b); });
    EXPECT_EQ (ids, juce::StringArray ({"global.playAll", "global.stopAll", "track.2.tap", "track.2.muteToggle", "track.2.gain",
                                        "track.10.tap", "pad.1.hit", "pad.2.hit", "pad.10.hit", "something"}));
}

TEST_F (ControlsPanel, LearnMovesBetweenRowsAndBindsTheNextKey)
{
    clickBind ("pad.2.hit");
    EXPECT_EQ (registry.getLearnTarget(), "pad.2.hit");
    // The button text changes only at a tick, even though the learn target is set at the click.
    panel->timerCallback();
    EXPECT_EQ (row ("pad.2.hit").bindButton.getButtonText(), "Listening...");

    clickBind ("track.1.tap");
    panel->timerCallback();
    EXPECT_EQ (registry.getLearnTarget(), "track.1.tap");
    EXPECT_EQ (row ("pad.2.hit").bindButton.getButtonText(), "Bind...");
    EXPECT_EQ (row ("track.1.tap").bindButton.getButtonText(), "Listening...");

    // The registry's target is cleared at once. Only the button waits for the tick.
    clickBind ("track.1.tap"); // the same row again cancels
    EXPECT_TRUE (registry.getLearnTarget().isEmpty());
    panel->timerCallback();
    // A cancelled learn reports no change.
    EXPECT_EQ (changes, 0);

    // Not learning: keys are not the panel's.
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress ('a', juce::ModifierKeys::shiftModifier, 'A')));

    // Learning: lower-case a with shift binds 'A' with shift; a new binding is reported once.
    clickBind ("pad.2.hit");
    panel->timerCallback();
    // The mouse-button modifier is left out of the binding: only shift, stored as 1, remains, and
    // the key is stored in upper case.
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress ('a', juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier, 'A')));
    EXPECT_EQ (*registry.getKeyboardMappings().find ("pad.2.hit"), (KeyTrigger{'A', 1}));
    panel->timerCallback();
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (row ("pad.2.hit").bindButton.getButtonText(), "Bind...");
    EXPECT_EQ (panel->getRow (2).bindingLabel.getText(), "Key shift + A");

    // Replacing a key binding by another leaves the counts alone: rows follow, no report.
    clickBind ("pad.2.hit");
    panel->timerCallback();
    // Lower-case b without modifiers is stored and shown as "Key B".
    panel->keyPressed (juce::KeyPress ('b', 0, 'b'));
    panel->timerCallback();
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (panel->getRow (2).bindingLabel.getText(), "Key B");
}

// The panel watches the registry only while a learn waits for its key or MIDI message, whoever
// started it: the dialog left open wakes nothing.
TEST_F (ControlsPanel, ItsTimerRunsOnlyWhileALearnWaits)
{
    EXPECT_FALSE (panel->isTimerRunning());

    clickBind ("pad.2.hit");
    EXPECT_TRUE (panel->isTimerRunning());
    panel->timerCallback();
    EXPECT_TRUE (panel->isTimerRunning());
    // The learned key ends the learn, and the tick that notices it stops the timer.
    panel->keyPressed (juce::KeyPress ('k', 0, 'k'));
    panel->timerCallback();
    EXPECT_EQ (row ("pad.2.hit").bindButton.getButtonText(), "Bind...");
    EXPECT_FALSE (panel->isTimerRunning());

    // Cancelled by its own row: the button follows at the tick, which is the last.
    clickBind ("pad.2.hit");
    clickBind ("pad.2.hit");
    EXPECT_TRUE (panel->isTimerRunning());
    panel->timerCallback();
    EXPECT_EQ (row ("pad.2.hit").bindButton.getButtonText(), "Bind...");
    EXPECT_FALSE (panel->isTimerRunning());

    // A row cleared here, then a key learned before the first tick: the rows still follow.
    row ("pad.2.hit").clearButton.onClick();
    clickBind ("pad.2.hit");
    panel->keyPressed (juce::KeyPress ('j', 0, 'j'));
    panel->timerCallback();
    EXPECT_EQ (panel->getRow (2).bindingLabel.getText(), "Key J");
    EXPECT_FALSE (panel->isTimerRunning());

    // A learn the main view's learn mode started before the dialog opened.
    panel.reset();
    registry.setLearnTarget ("global.playAll");
    makePanel();
    EXPECT_TRUE (panel->isTimerRunning());
}

TEST_F (ControlsPanel, MidiLearnedOnAnInputThreadShowsAtTheNextTick)
{
    // The tick after the click starts the panel watching before the MIDI message arrives.
    clickBind ("global.playAll");
    panel->timerCallback();

    // handleMidi takes the message, then the device, then the device name. The label shows only
    // the name, "Knobs". Joining the thread before the tick ensures the registry has already been
    // changed.
    std::thread input ([this]
                       { registry.handleMidi (juce::MidiMessage::controllerEvent (3, 64, 100), "hw:1", "Knobs"); });
    input.join();

    panel->timerCallback();
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (rowTexts()[0], "global.playAll | Key ctrl + spacebar   MIDI CC 64 ch 3 (Knobs)");
}

TEST_F (ControlsPanel, ClosingThePanelEndsTheLearn)
{
    clickBind ("pad.2.hit");
    panel.reset();
    EXPECT_TRUE (registry.getLearnTarget().isEmpty());
}

TEST_F (ControlsPanel, ClearOneRowAndClearAllAfterTheQuestion)
{
    // Clearing one row removes both its keyboard and its MIDI binding and reports once, leaving
    // other ids' bindings in place.
    row ("track.1.tap").clearButton.onClick();
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (registry.getKeyboardMappings().find ("track.1.tap"), nullptr);
    EXPECT_EQ (registry.getMidiMappings().find ("track.1.tap"), nullptr);
    EXPECT_EQ (rowTexts()[1], "track.1.tap | (unbound)");
    EXPECT_NE (registry.getMidiMappings().find ("pad.10.hit"), nullptr);

    button ("Clear All").onClick();
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].title, "Clear all control bindings?");
    EXPECT_EQ (alerts[0].message, "This removes every keyboard and MIDI binding. Cannot be undone.");
    EXPECT_EQ (alerts[0].buttons, juce::StringArray ({"Clear", "Cancel"}));

    // Answers follow JUCE's message-box results: 1 for the first button ("Clear") and 0 for the
    // last one or Escape. After the row clear, two of each table remain: pad.10.hit and
    // not.registered in MIDI, and global.playAll and pad.10.hit in keyboard.
    alerts[0].answer (0); // "Cancel" or Escape
    EXPECT_EQ (registry.getNumMidiMappings(), 2);
    EXPECT_EQ (registry.getKeyboardMappings().size(), 2);
    EXPECT_EQ (changes, 1);

    button ("Clear All").onClick();
    // Confirming empties both tables, including the binding of the unregistered id, and reports
    // once more.
    alerts[1].answer (1);
    EXPECT_EQ (registry.getNumMidiMappings(), 0);
    EXPECT_EQ (registry.getKeyboardMappings().size(), 0);
    EXPECT_EQ (changes, 2);
    for (auto& text : rowTexts())
        EXPECT_TRUE (text.endsWith ("(unbound)")) << text;

    // An answer that arrives after the panel is gone does nothing.
    registry.getKeyboardMappings().set ("pad.2.hit", {'P', 0});
    button ("Clear All").onClick();
    // The callback is copied out before the panel is destroyed, so it outlives the panel that made
    // it.
    auto late = alerts.back().answer;
    panel.reset();
    late (1);
    EXPECT_EQ (registry.getKeyboardMappings().size(), 1);
}

TEST_F (ControlsPanel, ExportThenImportRestoresTheTables)
{
    const auto file = freshFolder().getChildFile (controlsFile::defaultFileName);
    // Copies taken before export, compared with the tables after import.
    const auto midiBefore = registry.getMidiMappings();
    const auto keysBefore = registry.getKeyboardMappings();

    panel->exportControls (juce::URL (file));
    EXPECT_TRUE (alerts.empty());

    // One line, no byte-order mark, no trailing new line, "midi" before "keyboard".
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("{\"midi\": {")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_LT (text.indexOf ("\"midi\""), text.indexOf ("\"keyboard\""));
    // The size on disk equals the text's UTF-8 byte count, so nothing is written before the JSON.
    EXPECT_EQ (file.getSize(), (juce::int64) text.getNumBytesAsUTF8());

    registry.clearMidiMappings();
    // Both tables are changed before import, so restoring them proves each one is replaced from
    // the file.
    registry.getKeyboardMappings().set ("pad.2.hit", {'Q', 4});
    panel->importControls (juce::URL (file));

    EXPECT_TRUE (alerts.empty());
    EXPECT_EQ (registry.getMidiMappings(), midiBefore);
    EXPECT_EQ (registry.getKeyboardMappings(), keysBefore);
    // Export reports nothing, and the import reports exactly once.
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (rowTexts()[1], "track.1.tap | Key T   MIDI Note 36 ch 10 (Pads)");

    // A cancelled chooser gives an empty address: nothing happens.
    panel->importControls (juce::URL());
    panel->exportControls (juce::URL());
    EXPECT_TRUE (alerts.empty());
    EXPECT_EQ (changes, 1);
}

// What importing each small file does. The older form (a bare MIDI table) counts only when every
// member is a trigger object as the binding table writes it; anything else is refused whole.
TEST_F (ControlsPanel, ImportAcceptsBothFormsAndRefusesEverythingElse)
{
    const juce::String cc7 = R"({"device": "", "channel": 1, "kind": "cc", "dataByte": 7})";
    const juce::String note60 = R"({"device": "hw:2", "deviceName": "Keys", "channel": 2, "kind": "note", "dataByte": 60})";

    struct Case
    {
        const char* what;
        juce::String json;
        bool accepted;
        int midiAfter;
        int keysAfter; // the tables start with 3 MIDI and 3 key bindings
    };

    const Case cases[] = {
        {"current form", R"({"midi": {"a": )" + cc7 + R"(}, "keyboard": {"b": {"keyCode": 66, "modifiers": 0}}})", true, 1, 1},
        {"midi null empties both", R"({"midi": null})", true, 0, 0},
        {"keyboard only empties MIDI", R"({"keyboard": {"b": {"keyCode": 66, "modifiers": 2}}})", true, 0, 1},
        {"older form keeps the keys", R"({"a": )" + cc7 + R"(, "z": )" + note60 + "}", true, 2, 3},
        {"older form, empty table", "{}", true, 0, 3},
        {"older form, one member not a trigger", R"({"a": )" + cc7 + R"(, "z": {"device": "", "channel": 1}})", false, 3, 3},
        {"older form, kind not written by us", R"({"a": {"device": "", "channel": 1, "kind": "CC", "dataByte": 7}})", false, 3, 3},
        {"older form, channel as text", R"({"a": {"device": "", "channel": "1", "kind": "cc", "dataByte": 7}})", false, 3, 3},
        {"older form, a member of its own", R"({"a": {"device": "", "channel": 1, "kind": "cc", "dataByte": 7, "x": 1}})", false, 3, 3},
        {"unrelated object", R"({"name": "my song", "version": 3})", false, 3, 3},
        {"array", "[" + cc7 + "]", false, 3, 3},
        {"number", "42", false, 3, 3},
        {"not JSON", "{\"midi\": ", false, 3, 3},
        {"too deeply nested", R"({"midi": )" + juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000) + "}", false, 3, 3},
        // The framework's parser takes single-quoted strings too: a double quote inside one must not
        // hide the nesting after it.
        {"too deeply nested behind a quoted quote", R"({"midi": '"', "keyboard": )" + juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000) + "}", false, 3, 3},
    };

    const auto folder = freshFolder();

    // Each case starts again from the fixture's 3 MIDI and 3 key bindings, and reuses the same
    // file name, which the refusal message repeats.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();

        const auto file = folder.getChildFile ("in.json");
        ASSERT_TRUE (file.replaceWithText (c.json));
        panel->importControls (juce::URL (file));

        EXPECT_EQ (registry.getNumMidiMappings(), c.midiAfter);
        EXPECT_EQ (registry.getKeyboardMappings().size(), c.keysAfter);
        EXPECT_EQ (changes, c.accepted ? 1 : 0);

        if (c.accepted)
        {
            // An accepted import shows no message box. A refused one leaves both tables as they
            // were and reports nothing.
            EXPECT_TRUE (alerts.empty());
        }
        else
        {
            ASSERT_EQ (alerts.size(), 1u);
            EXPECT_EQ (alerts[0].title, "Import failed");
            EXPECT_EQ (alerts[0].message, "Could not read in.json");
            EXPECT_EQ (alerts[0].buttons, juce::StringArray ({"OK"}));
        }
    }

    // The older form reads as the same table the binding table would.
    controlsFile::Contents contents;
    // Parses directly, without the panel. The older form leaves hasKeyboard false, and "note"
    // reads back as kind 0 with both the device and its name.
    ASSERT_TRUE (controlsFile::parse (R"({"z": )" + note60 + "}", contents));
    EXPECT_FALSE (contents.hasKeyboard);
    EXPECT_EQ (*contents.midi.find ("z"), trigger (2, 0, 60, "Keys", "hw:2"));
}

TEST_F (ControlsPanel, ImportRefusesMissingAndOversizedFiles)
{
    const auto folder = freshFolder();

    // Exactly the limit is read; one byte more is refused unread.
    const juce::String table = R"({"keyboard": {"b": {"keyCode": 66, "modifiers": 0}}})";
    const auto atLimit = folder.getChildFile ("big.json");
    // The text is ASCII, so its length in characters equals its size in bytes, and the padding
    // brings the file to exactly maxFileBytes.
    const auto padding = juce::String::repeatedString (" ", (int) controlsFile::maxFileBytes - table.length());
    ASSERT_TRUE (atLimit.replaceWithText (table + padding));
    ASSERT_EQ (atLimit.getSize(), controlsFile::maxFileBytes);
    panel->importControls (juce::URL (atLimit));
    EXPECT_TRUE (alerts.empty());
    EXPECT_EQ (registry.getKeyboardMappings().size(), 1);

    // The keyboard table is emptied first, so a count of 0 afterwards shows that nothing was
    // imported from the oversized file.
    ASSERT_TRUE (atLimit.replaceWithText (table + padding + " "));
    registry.getKeyboardMappings().clear();
    panel->importControls (juce::URL (atLimit));
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].message, "Could not read big.json");
    EXPECT_EQ (registry.getKeyboardMappings().size(), 0);

    // A FIFO in the file's place would hold the message thread until something wrote to it.
    const auto fifo = folder.getChildFile ("fifo.json");
    // A named pipe with no writer. Importing it must produce a message box and return, not wait
    // for data.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    panel->importControls (juce::URL (folder.getChildFile ("missing.json")));
    panel->importControls (juce::URL (folder));
    panel->importControls (juce::URL ("https://example.org/files/remote.json"));
    panel->importControls (juce::URL (fifo));
    // One alert for the oversized file, then one each for the missing file, the folder, the remote
    // address and the FIFO.
    ASSERT_EQ (alerts.size(), 5u);
    EXPECT_EQ (alerts[1].message, "Could not read missing.json");
    EXPECT_EQ (alerts[3].message, "Could not read remote.json");
    EXPECT_EQ (alerts[4].message, "Could not read fifo.json");
    EXPECT_EQ (registry.getKeyboardMappings().size(), 0);
}

// A failed export never costs the user an earlier controls file.
TEST_F (ControlsPanel, FailedExportKeepsTheOldFile)
{
    const auto folder = freshFolder();
    const auto file = folder.getChildFile ("mine.json");
    ASSERT_TRUE (file.replaceWithText ("the old bindings"));

    {
        // The write of the export is made to fail by a file-size limit held only for this block.
        tambo::test::FileSizeLimit limit (24);
        panel->exportControls (juce::URL (file));
    }

    const juce::URL unwritable[] = {
        juce::URL (file.getChildFile ("under-a-file.json")), // a folder that is a file
        juce::URL (folder),                                  // a folder itself
        juce::URL ("https://example.org/up/remote.json"),
    };

    for (const auto& url : unwritable)
        panel->exportControls (url);

    // One alert for each of the four failed exports.
    ASSERT_EQ (alerts.size(), 4u);
    EXPECT_EQ (alerts[0].title, "Export failed");
    EXPECT_EQ (alerts[0].message, "Could not write mine.json");
    EXPECT_EQ (alerts[0].buttons, juce::StringArray ({"OK"}));
    EXPECT_EQ (alerts[3].message, "Could not write remote.json");

    EXPECT_EQ (file.loadFileAsString(), "the old bindings");
    // Only mine.json remains in the folder, with or without hidden entries counted.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1); // no temporary left
    EXPECT_EQ (changes, 0);
}
