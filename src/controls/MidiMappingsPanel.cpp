/*
 * Builds and runs the controls dialog. Each id from the registry becomes a row, sorted by
 * listedBefore and placed under one header per group inside a scrolling viewport. A row shows the
 * id's key and MIDI bindings, with Bind and Clear buttons. While the id list is unchanged,
 * rebuildRows keeps the row components and only refreshes their texts; layoutRows walks the same
 * sorted rows to place headers and rows. Bind starts or cancels a learn on the registry, and a 200
 * ms timer compares the learn target and both table sizes with the last seen values to notice when
 * the learn ends. Every change made here goes through bindingsChangedHere, and the alert and
 * chooser callbacks reach the panel only through SafePointers.
 */
#include "controls/MidiMappingsPanel.h"

#include "base/Platform.h"
#include "controls/ControlsFile.h"

#include <algorithm>
#include <tuple>

namespace
{
// Vertical step per row: a 32-pixel row plus a 4-pixel gap.
constexpr int rowPitch = 36;
constexpr int rowHeight = 32;
// Vertical step per group header; the header itself is drawn 4 pixels shorter.
constexpr int headerPitch = 30;

// The index in this list is the first sort key in listedBefore, so groupOf must only return names
// found here.
const juce::StringArray groupOrder {"Transport", "Tracks", "Pads", "Other"};
// Ranks a track's actions; any other action, a pad's "hit" included, ranks after all of these.
const juce::StringArray trackActionOrder {"tap", "stop", "clear", "muteToggle", "undo", "gain"};

// "track.4.muteToggle" as its three parts; false for any other form.
bool splitId (const juce::String& id, juce::String& scope, int& number, juce::String& action)
{
    juce::StringArray parts;
    parts.addTokens (id, ".", {});

    // The number must be 1 to 6 digits, so getIntValue cannot overflow an int. For example,
    // "track.x.tap" and "track.4" both fail.
    if (parts.size() != 3 || ! parts[1].containsOnly ("0123456789") || parts[1].isEmpty() || parts[1].length() > 6)
        return false;

    scope = parts[0];
    number = parts[1].getIntValue();
    action = parts[2];
    return true;
}

// The file name that alerts show: the local file's name, else the address after its last "/".
juce::String nameForAlert (const juce::URL& url)
{
    if (url.isLocalFile())
        return url.getLocalFile().getFileName();

    const auto text = url.toString (false);
    // For example, "a/b/c" gives "c", and an address with no "/" is shown whole.
    return text.containsChar ('/') ? text.fromLastOccurrenceOf ("/", false, false) : text;
}
} // namespace

MidiMappingsPanel::MidiMappingsPanel (ControlRegistry& r)
    : registry (r)
{
    // The default answer path; tests swap it out so they can answer synchronously.
    showMessageBox = [] (const juce::MessageBoxOptions& options, std::function<void (int)> callback)
    {
        juce::AlertWindow::showAsync (options, std::move (callback));
    };

    titleLabel.setText ("Controls: keyboard + MIDI", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setFont (juce::Font (18.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff2f6f8));
    addAndMakeVisible (titleLabel);

    setWantsKeyboardFocus (true);

    viewport.setViewedComponent (&rowsContent, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    exportButton.onClick = [this]
    { chooseExportFile(); };
    importButton.onClick = [this]
    { chooseImportFile(); };
    clearAllButton.onClick = [this]
    { confirmClearAll(); };
    closeDialogButton.onClick = [this]
    {
        if (onCloseRequested)
            onCloseRequested();
    };

    for (auto* b : {&exportButton, &importButton, &clearAllButton, &closeDialogButton})
        addAndMakeVisible (b);

    // The rows exist before setSize, so the resized call that setSize triggers lays them out.
    rebuildRows();
    setSize (560, 420);

    // A learn may already wait (the main view's learn mode).
    if (registry.getLearnTarget().isNotEmpty())
        startTimer (200);
}

MidiMappingsPanel::~MidiMappingsPanel()
{
    stopTimer();

    // Ends a learn that is still waiting, so no binding is learnt after the dialog has gone.
    if (registry.getLearnTarget().isNotEmpty())
        registry.setLearnTarget ({});
}

juce::String MidiMappingsPanel::bindingText (const KeyTrigger* key, const MidiTrigger* midi)
{
    juce::StringArray parts;

    // A key entry with code 0 counts as no key. With both bindings the result reads "Key <key>
    // MIDI <trigger>".
    if (key != nullptr && key->keyCode != 0)
        parts.add ("Key " + juce::KeyPress (key->keyCode, juce::ModifierKeys (key->modifiers), 0).getTextDescription());

    if (midi != nullptr)
        parts.add ("MIDI " + midi->describe());

    return parts.isEmpty() ? juce::String ("(unbound)") : parts.joinIntoString ("   ");
}

juce::String MidiMappingsPanel::readableNameFor (const juce::String& id)
{
    static const std::pair<const char*, const char*> globals[] = {
        {"global.playAll", "Play All"},
        {"global.stopAll", "Stop All"},
        {"global.toggleFullscreen", "Full screen"},
        {"global.toggleSyncRecord", "Sync record"},
    };

    // The fixed global names are checked before the split, so "global.playAll" never reaches
    // splitId.
    for (const auto& [known, name] : globals)
        if (id == known)
            return name;

    static const std::pair<const char*, const char*> trackActions[] = {
        {"tap", "Tap"}, {"stop", "Stop"}, {"clear", "Clear"}, {"muteToggle", "Mute"}, {"undo", "Undo"}, {"gain", "Gain"},
    };

    juce::String scope, action;
    int number = 0;

    if (splitId (id, scope, number, action))
    {
        if (scope == "pad" && action == "hit")
            return "Pad " + juce::String (number);

        if (scope == "track")
            for (const auto& [known, name] : trackActions)
                if (action == known)
                    return "Track " + juce::String (number) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + name;
    }

    return id;
}

juce::String MidiMappingsPanel::groupOf (const juce::String& id)
{
    // Any id with the "global." prefix is Transport, even one that is not in the readable-name
    // table.
    if (id.startsWith ("global."))
        return "Transport";

    juce::String scope, action;
    int number = 0;

    if (splitId (id, scope, number, action))
    {
        if (scope == "track")
            return "Tracks";
        if (scope == "pad")
            return "Pads";
    }

    return "Other";
}

bool MidiMappingsPanel::listedBefore (const juce::String& a, const juce::String& b)
{
    auto key = [] (const juce::String& id)
    {
        juce::String scope, action;
        int number = 0;
        // A three-part "global" id is not treated as split, so its number and action do not take
        // part in the ordering.
        const auto split = splitId (id, scope, number, action) && scope != "global";
        const auto actionRank = split ? trackActionOrder.indexOf (action) : -1;
        // The key is (group index, number, action rank, id). "track.2.gain" sorts before
        // "track.10.tap" because 2 < 10 is decided before the action, whereas a plain string
        // comparison would put "track.10" first. The id breaks any remaining tie.
        return std::make_tuple (groupOrder.indexOf (groupOf (id)), split ? number : 0,
                                actionRank < 0 ? trackActionOrder.size() : actionRank, id);
    };

    return key (a) < key (b);
}

void MidiMappingsPanel::resized()
{
    // A 16-pixel margin on every side, clamped at zero for tiny sizes.
    auto area = juce::Rectangle<int> (16, 16, juce::jmax (0, getWidth() - 32), juce::jmax (0, getHeight() - 32));

    titleLabel.setBounds (area.removeFromTop (28));
    area.removeFromTop (8);

    auto buttonRow = area.removeFromBottom (40);

    // Taken from the right in this order, so Close ends up rightmost and Export leftmost, each 96
    // pixels wide with 8 pixels between.
    for (auto* b : {&closeDialogButton, &clearAllButton, &importButton, &exportButton})
    {
        b->setBounds (buttonRow.removeFromRight (96));
        buttonRow.removeFromRight (8);
    }

    area.removeFromBottom (8);
    viewport.setBounds (area);
    // Called here as well as from rebuildRows, because the content width depends on the viewport
    // size.
    layoutRows (area);
}

void MidiMappingsPanel::layoutRows (juce::Rectangle<int> viewportArea)
{
    // A group's header above its first row; the rows keep clear of the scroll bar when there are
    // more than the viewport shows.
    const auto contentHeight = juce::jmax (1, rowPitch * (int) rows.size() + headerPitch * groupHeaders.size());
    // For example, 10 rows and 3 headers need 360 + 90 = 450 pixels. In a 300-pixel viewport that
    // overflows, so the scroll bar's thickness comes off the width.
    const auto scrollBar = contentHeight > viewportArea.getHeight() ? viewport.getScrollBarThickness() : 0;
    const auto width = juce::jmax (0, viewportArea.getWidth() - scrollBar);
    rowsContent.setBounds (0, 0, width, contentHeight);

    auto y = 0;
    juce::String group;
    auto header = 0;

    for (auto& rowPointer : rows)
    {
        auto& row = *rowPointer;

        // Walks the same sorted ids and the same groupOf test as rebuildRows, so the headers are
        // used up in the order they were made. The bound on header is only a guard.
        if (const auto g = groupOf (row.controlId); g != group && header < groupHeaders.size())
        {
            group = g;
            groupHeaders[header++]->setBounds (0, y, width, headerPitch - 4);
            y += headerPitch;
        }

        auto line = juce::Rectangle<int> (0, y, width, rowHeight);
        y += rowPitch;

        row.clearButton.setBounds (line.removeFromRight (72));
        line.removeFromRight (6);
        row.bindButton.setBounds (line.removeFromRight (100));
        line.removeFromRight (8);
        // The binding text gets 5/9 of what is left after the buttons. For example, a 500-pixel
        // row leaves 314, so the binding text gets 174 and the name 140.
        row.bindingLabel.setBounds (line.removeFromRight (line.getWidth() * 5 / 9));
        row.idLabel.setBounds (line);
    }
}

void MidiMappingsPanel::rebuildRows()
{
    // Sorting first makes the list comparable, element by element, with the existing rows.
    auto ids = registry.getRegisteredIds();
    std::sort (ids.begin(), ids.end(), [] (const juce::String& a, const juce::String& b)
               { return listedBefore (a, b); });
    const auto midi = registry.getMidiMappings();
    // Only the keyboard table is taken by reference. The MIDI mappings are held as returned,
    // before any lookup.
    const auto& keys = registry.getKeyboardMappings();
    const auto learnTarget = registry.getLearnTarget();

    // The rows are made anew only when the ids changed. The panel's own changes never change the
    // ids, so a row's button is never deleted from inside its own click.
    bool sameIds = ids.size() == (int) rows.size();

    for (int i = 0; sameIds && i < ids.size(); ++i)
        sameIds = rows[(size_t) i]->controlId == ids[i];

    if (! sameIds)
    {
        // Children are removed from the content before the rows and headers that own them are
        // deleted.
        rowsContent.removeAllChildren();
        rows.clear();
        groupHeaders.clear();
        juce::String group;

        for (const auto& id : ids)
        {
            if (groupOf (id) != group)
            {
                group = groupOf (id);
                auto* header = groupHeaders.add (std::make_unique<juce::Label> (juce::String(), group));
                header->setFont (juce::Font (13.0f, juce::Font::bold));
                header->setColour (juce::Label::textColourId, juce::Colour (0xff8d96a7));
                header->setJustificationType (juce::Justification::bottomLeft);
                rowsContent.addAndMakeVisible (header);
            }

            auto row = std::make_unique<BindingRow>();
            row->controlId = id;
            row->idLabel.setText (readableNameFor (id), juce::dontSendNotification);
            row->idLabel.setTooltip (id);
            row->idLabel.setColour (juce::Label::textColourId, juce::Colour (0xffe2e7f0));
            row->idLabel.setJustificationType (juce::Justification::centredLeft);
            row->bindingLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8b94a5));
            row->bindingLabel.setJustificationType (juce::Justification::centredLeft);
            // Two lines in a smaller font rather than one squeezed one.
            row->bindingLabel.setFont (juce::Font (13.0f));
            row->bindingLabel.setMinimumHorizontalScale (1.0f);
            // The id is captured by value, so the click still names its control even if the rows
            // are rebuilt later.
            row->bindButton.onClick = [this, id]
            { toggleLearn (id); };
            row->clearButton.onClick = [this, id]
            { clearRow (id); };

            for (juce::Component* c : {(juce::Component*) &row->idLabel, (juce::Component*) &row->bindingLabel,
                                       (juce::Component*) &row->bindButton, (juce::Component*) &row->clearButton})
                rowsContent.addAndMakeVisible (c);

            rows.push_back (std::move (row));
        }
    }

    // Runs on every call, even when the rows were kept, so new bindings and the learn state always
    // show.
    for (auto& row : rows)
    {
        row->bindingLabel.setText (bindingText (keys.find (row->controlId), midi.find (row->controlId)),
                                   juce::dontSendNotification);
        row->bindButton.setButtonText (row->controlId == learnTarget ? "Listening..." : "Bind...");
    }

    repaint();
    // Lays the rows out again, since the row count or the header count may have changed.
    resized();
}

void MidiMappingsPanel::toggleLearn (const juce::String& id)
{
    // The timer shows the learn's end (or the cancel) on the rows, then rests.
    startTimer (200);

    if (registry.getLearnTarget() == id)
    {
        registry.setLearnTarget ({});
        return;
    }

    registry.setLearnTarget (id);
    // Takes focus so that keyPressed receives the key that finishes a keyboard learn.
    grabKeyboardFocus();
}

bool MidiMappingsPanel::keyPressed (const juce::KeyPress& key)
{
    if (registry.getLearnTarget().isEmpty())
        return false;

    auto code = key.getKeyCode();

    // Lower-case letters are stored as upper case, so 'a' (97) becomes 'A' (65).
    if (code >= 'a' && code <= 'z')
        code -= 32;

    // The low three raw flags are JUCE's shift, ctrl and alt bits; other modifier flags are
    // dropped.
    registry.handleKey (code, key.getModifiers().getRawFlags() & 7);
    // The key is consumed while a learn waits, so it does not also trigger other key handling.
    return true;
}

void MidiMappingsPanel::timerCallback()
{
    const auto target = registry.getLearnTarget();
    const auto midiCount = registry.getNumMidiMappings();
    const auto keyCount = registry.getKeyboardMappings().size();

    // Only a learn changes the tables while the dialog is open, besides the panel itself: with
    // none waiting there is nothing to watch.
    if (target.isEmpty())
        stopTimer();

    if (target == lastLearnTarget && midiCount == lastMidiCount && keyCount == lastKeyCount)
        return;

    // A learn that replaced a binding of the same kind leaves both counts alone; the owner's
    // learn callbacks store that one.
    const bool learnAddedBinding = lastLearnTarget.isNotEmpty() && target.isEmpty() && (midiCount != lastMidiCount || keyCount != lastKeyCount);

    lastLearnTarget = target;
    lastMidiCount = midiCount;
    lastKeyCount = keyCount;
    rebuildRows();

    if (learnAddedBinding && onBindingsChanged)
        onBindingsChanged();
}

void MidiMappingsPanel::bindingsChangedHere()
{
    // The owner hears first, then the rows show the new tables.
    if (onBindingsChanged)
        onBindingsChanged();

    rebuildRows();

    // Seen already: the timer, which may rest now, must not take this change for a learn's.
    lastMidiCount = registry.getNumMidiMappings();
    lastKeyCount = registry.getKeyboardMappings().size();
}

// The id is taken by value; the remove calls run before bindingsChangedHere rebuilds any rows.
void MidiMappingsPanel::clearRow (juce::String id)
{
    registry.removeMidiMapping (id);
    registry.getKeyboardMappings().remove (id);
    bindingsChangedHere();
}

void MidiMappingsPanel::confirmClearAll()
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::QuestionIcon)
                       .withTitle ("Clear all control bindings?")
                       .withMessage ("This removes every keyboard and MIDI binding. Cannot be undone.")
                       .withButton ("Clear")
                       .withButton ("Cancel")
                       .withAssociatedComponent (this);

    // The SafePointer drops the answer if the panel was destroyed while the alert was open.
    showMessageBox (options, [safe = juce::Component::SafePointer<MidiMappingsPanel> (this)] (int result)
                    {
                        if (safe != nullptr)
                            safe->clearAllBindings (result); });
}

void MidiMappingsPanel::clearAllBindings (int result)
{
    // Only the first button, "Clear", clears. Cancel and Escape give 0.
    if (result != 1)
        return;

    registry.clearMidiMappings();
    registry.getKeyboardMappings().clear();
    bindingsChangedHere();
}

void MidiMappingsPanel::showWarning (const juce::String& title, const juce::String& message)
{
    showMessageBox (juce::MessageBoxOptions()
                        .withIconType (juce::MessageBoxIconType::WarningIcon)
                        .withTitle (title)
                        .withMessage (message)
                        .withButton ("OK")
                        .withAssociatedComponent (this),
                    nullptr);
}

std::shared_ptr<void> MidiMappingsPanel::holdForChooser()
{
    // With no holdWhileChoosing set, the callbacks hold a null pointer.
    return holdWhileChoosing != nullptr ? holdWhileChoosing() : nullptr;
}

void MidiMappingsPanel::chooseExportFile()
{
    const auto start = tambo::platform::getDocumentsFolder().getChildFile (controlsFile::defaultFileName);
    // The desktop's own dialog where one is installed (the framework looks for zenity or
    // kdialog), else the framework's browser in the program's palette.
    fileChooser = std::make_unique<juce::FileChooser> ("Export controls", start, controlsFile::filePattern, true);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe = juce::Component::SafePointer<MidiMappingsPanel> (this), hold = holdForChooser()] (const juce::FileChooser& chooser)
                              {
                                  if (safe != nullptr)
                                      safe->exportControls (chooser.getURLResult());
                              });
}

void MidiMappingsPanel::chooseImportFile()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Import controls", tambo::platform::getDocumentsFolder(),
                                                       controlsFile::filePattern, true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe = juce::Component::SafePointer<MidiMappingsPanel> (this), hold = holdForChooser()] (const juce::FileChooser& chooser)
                              {
                                  if (safe != nullptr)
                                      safe->importControls (chooser.getURLResult());
                              });
}

void MidiMappingsPanel::exportControls (const juce::URL& url)
{
    if (url.isEmpty())
        return;

    // A non-local address counts as a failure, the same as a failed write.
    if (! url.isLocalFile() || ! controlsFile::write (url.getLocalFile(), registry.getMidiMappings(), registry.getKeyboardMappings()))
        showWarning ("Export failed", "Could not write " + nameForAlert (url));
}

void MidiMappingsPanel::importControls (const juce::URL& url)
{
    if (url.isEmpty())
        return;

    controlsFile::Contents contents;

    if (! url.isLocalFile() || ! controlsFile::read (url.getLocalFile(), contents))
    {
        showWarning ("Import failed", "Could not read " + nameForAlert (url));
        return;
    }

    // The MIDI table is always set from the file's MIDI part.
    registry.setMidiMappingsFromVar (contents.midi.toVar());

    // The keyboard table is replaced only when the file has a keyboard part; otherwise the current
    // key bindings stay.
    if (contents.hasKeyboard)
        registry.getKeyboardMappings() = contents.keyboard;

    bindingsChangedHere();
}
