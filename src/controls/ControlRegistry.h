#pragma once

#include "controls/ControlTriggers.h"

#include <atomic>
#include <functional>
#include <memory>

// A registered action: a trigger (no argument) or a value (0..1).
struct ControlAction
{
    enum Kind
    {
        Trigger = 0,
        Value = 1
    };

    Kind kind = Trigger;
    std::function<void()> onTrigger;
    std::function<void (float)> onValue;
};

//==============================================================================
// The one table of everything a performer can fire from outside the screen: actions by control
// id, the MIDI and key binding of each id, and the learn target.
//
// Threads:
//  - handleMidi: any MIDI input thread, several at once, with no engine lock held. It takes the
//    registry lock only while it learns or scans the MIDI table; actions and the learn result are
//    posted to the message thread after the lock is released. It never touches a file.
//  - postAction: any thread.
//  - Everything else: the message thread only.
//
// Nothing the registry calls back (actions, onActionFired, onKeyLearned, onMidiLearned) ever runs
// while the registry lock is held, so callbacks may call back into the registry freely.
// The registry never holds its lock while it touches the settings file: when both are needed the
// registry's comes first and is released before the file's is taken, never the reverse.
//
// Posted calls hold copies of what they run plus the validity flag they were posted under;
// clearActions voids that flag, so nothing posted before it runs afterwards. The owner calls
// clearActions before destroying the registry or whatever its actions point at.
class ControlRegistry
{
public:
    ControlRegistry();
    ~ControlRegistry();

    using MidiLearnedCallback = std::function<void (juce::String controlId, MidiTrigger trigger)>;
    using KeyLearnedCallback = std::function<void (juce::String controlId, KeyTrigger trigger)>;
    using ActionFiredCallback = std::function<void (const juce::String& controlId)>;

    //==========================================================================
    // Registration (message thread). An empty id is ignored; a new action replaces the id's
    // earlier one. Unregistering leaves the id's bindings in place.
    void registerTrigger (const juce::String& id, std::function<void()> onTrigger);
    void registerValue (const juce::String& id, std::function<void (float)> onValue);
    void unregister (const juce::String& id);

    // Every registered id, in id order (message thread).
    juce::StringArray getRegisteredIds() const;

    // Message thread: removes every action and voids every call already posted (actions and MIDI
    // learn results); actions registered afterwards post under a fresh flag.
    void clearActions();

    // Message thread. onMidiLearned is posted to the message thread; onKeyLearned is called from
    // handleKey; onActionFired runs on the message thread after each action fired by a binding.
    void setOnMidiLearned (MidiLearnedCallback);
    void setOnKeyLearned (KeyLearnedCallback);
    void setOnActionFired (ActionFiredCallback);

    // Message thread. The next key press or learnable MIDI message binds to this id; empty ends
    // learning.
    void setLearnTarget (const juce::String& id);
    juce::String getLearnTarget() const;

    //==========================================================================
    // MIDI input thread(s): learns (a learnable message while a target is set, nothing fires) or
    // posts every matching id's action with the value data byte 2 / 127. The identifier and name
    // are those of the juce::MidiDeviceInfo of the input the message came from.
    void handleMidi (const juce::MidiMessage&, const juce::String& sourceIdentifier, const juce::String& sourceName);

    // Message thread. keyCode with letters upper case, modifiers masked to shift 1, ctrl 2, alt 4.
    // While learning, binds the key to the target. Otherwise runs every action bound to exactly
    // this key with the value 1. True when the key was consumed: learned, or bound to at least one
    // id (registered or not). keyCode 0 returns false and leaves learning alone.
    bool handleKey (int keyCode, int modifiers);

    // Message thread: runs the id's action now, then onActionFired. Unregistered ids do nothing.
    void invokeAction (const juce::String& id, float value);

    // Any thread: runs the id's action later on the message thread, unless clearActions ran in
    // between. Unregistered ids do nothing.
    void postAction (const juce::String& id, float value);

    //==========================================================================
    // The MIDI table, each call under the registry lock (message thread).
    MidiMappings getMidiMappings() const;
    int getNumMidiMappings() const;
    void removeMidiMapping (const juce::String& id);
    void clearMidiMappings();
    void setMidiMappingsFromVar (const juce::var&);

    // The key table, used only on the message thread; callers read and change it directly.
    KeyboardMappings& getKeyboardMappings() noexcept { return keyboardMappings; }
    const KeyboardMappings& getKeyboardMappings() const noexcept { return keyboardMappings; }

    //==========================================================================
    // Message thread. The settings values hold the tables' one-line JSON text. Loading empty or
    // unparsable text leaves the table as it was. Saving writes the file before returning; the
    // text is built under the registry lock, the file is written after it was released.
    void loadMidiMappings (juce::PropertiesFile& settings, const juce::String& key);
    void loadKeyboardMappings (juce::PropertiesFile& settings, const juce::String& key);
    void saveMidiMappings (juce::PropertiesFile& settings, const juce::String& key);
    void saveKeyboardMappings (juce::PropertiesFile& settings, const juce::String& key);

private:
    using ValidFlag = std::shared_ptr<std::atomic<bool>>;

    static void runAction (const ControlAction&, float value);

    // An action with what must run around it, taken under the lock and run without it.
    struct PendingRun
    {
        ControlAction action;
        ActionFiredCallback fired;
        ValidFlag flag;
    };

    bool takeActionToRun (const juce::String& id, PendingRun& run) const;
    static void finishRun (const PendingRun& run, const juce::String& id, float value);
    void registerAction (const juce::String& id, ControlAction);

    juce::CriticalSection lock;                                 // guards everything below but keyboardMappings
    std::map<juce::String, ControlAction, ControlIdLess> actions;
    ValidFlag validFlag;
    MidiMappings midiMappings;
    KeyboardMappings keyboardMappings;                          // message thread only
    juce::String learnTarget;
    MidiLearnedCallback onMidiLearned;
    KeyLearnedCallback onKeyLearned;
    ActionFiredCallback onActionFired;

    JUCE_DECLARE_NON_COPYABLE (ControlRegistry)
};
