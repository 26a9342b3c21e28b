/*
 * Connects the main view's controls to the control registry. The constructor points the engine's
 * MIDI control input at the registry through `midiInput`, loads the key and MIDI binding tables
 * from the settings, seeds the default keys once, and routes learned bindings and fired actions
 * back into this object. Learn mode switches `learnOrRun` between running an action and arming the
 * registry's learn target, and each learned binding is saved at once and shown on the banner. Key
 * presses go through `controlRules::dispatchKey`, with the registry as its bindings step.
 */
#include "main/ControlBindings.h"

#include "base/AppSettings.h"
#include "engine/DrumKits.h"
#include "engine/LoopEngine.h"

namespace
{
// The actions of a track's six control ids.
constexpr const char* trackActions[] = {"tap", "stop", "clear", "muteToggle", "undo", "gain"};
} // namespace

ControlBindings::ControlBindings (juce::Component& view, LoopEngine& engineToUse, juce::PropertiesFile& settingsToUse, PartLog logTo)
    : engine (engineToUse), settings (settingsToUse), log (std::move (logTo))
{
    // `midiInput` was built over `controls`, so the engine's MIDI control messages reach the
    // registry; `disconnect` resets this to nullptr so the engine keeps no pointer into this
    // object.
    engine.setMidiControlListener (&midiInput);

    controls.loadMidiMappings (settings, settingsKeys::midiMappings);
    controls.setOnMidiLearned ([this] (juce::String id, MidiTrigger trigger)
                               { handleMidiBound (id, trigger); });
    controls.loadKeyboardMappings (settings, settingsKeys::keyboardMappings);
    controls.setOnKeyLearned ([this] (juce::String id, KeyTrigger trigger)
                              { handleKeyBound (id, trigger); });
    // Runs after the keyboard table is loaded, so the defaults go into that table; the settings
    // flag limits it to the first run.
    seedDefaultKeyBindings();
    controls.setOnActionFired ([this] (const juce::String& id)
                               { flashControl (id); });

    // With toggling off, a tap never leaves the banner latched; each click just ends learn mode.
    learnBanner.setClickingTogglesState (false);
    learnBanner.onClick = [this]
    { setLearnMode (false); };
    // `addChildComponent` adds the banner without making it visible, and nothing in this file
    // shows it.
    view.addChildComponent (learnBanner);
}

ControlBindings::~ControlBindings()
{
    // The destructor repeats the teardown, so the engine's listener is cleared even when
    // `disconnect` was never called.
    disconnect();
}

void ControlBindings::disconnect()
{
    engine.setMidiControlListener (nullptr);
    controls.clearActions();
}

//==============================================================================
void ControlBindings::registerTrackControls (int index, TrackActions actions)
{
    // The table holds pointers into the by-value `actions`; each function is moved into the
    // registry below, leaving those members empty. `gain` takes a float, so it is registered
    // apart, as a value control.
    const std::pair<const char*, std::function<void()>*> triggers[] = {{"tap", &actions.tap},
                                                                       {"stop", &actions.stop},
                                                                       {"clear", &actions.clear},
                                                                       {"muteToggle", &actions.muteToggle},
                                                                       {"undo", &actions.undo}};

    // Ids count from 1: index 0 gives "track.1.tap", "track.1.stop" and so on.
    for (const auto& [action, run] : triggers)
        controls.registerTrigger (controlRules::trackControlId (index + 1, action), std::move (*run));

    controls.registerValue (controlRules::trackControlId (index + 1, "gain"), std::move (actions.gain));
}

void ControlBindings::unregisterTrackControls (int index)
{
    // `trackActions` also lists "gain", so this removes the five triggers and the value control
    // registered above.
    for (auto* action : trackActions)
        controls.unregister (controlRules::trackControlId (index + 1, action));
}

void ControlBindings::registerPadControls()
{
    // `i` is captured by value: pad 0 answers "pad.1.hit" and fires `triggerPad (0, 0.9f)`.
    for (int i = 0; i < numDrumPads; ++i)
        controls.registerTrigger (controlRules::padControlId (i + 1), [this, i]
                                  { engine.triggerPad (i, 0.9f); });
}

//==============================================================================
void ControlBindings::learnOrRun (const juce::String& controlId, std::function<void()> action)
{
    // Outside learn mode nothing is armed, and a null action is skipped.
    if (! learnMode)
    {
        if (action != nullptr)
            action();

        return;
    }

    // In learn mode the action never runs; the next key or MIDI message is reported through
    // `handleKeyBound` or `handleMidiBound`.
    controls.setLearnTarget (controlId);
    const auto look = controlRules::learnListeningBanner (controlId);
    showLearnBanner (look);
    log ("Learn: armed " + controlId + ", press a key or send a MIDI message");
}

void ControlBindings::setLearnMode (bool on)
{
    // Setting the same state again does nothing, so the log line and the hook fire only on a real
    // change.
    if (on == learnMode)
        return;

    learnMode = on;

    if (on)
    {
        const auto look = controlRules::learnWaitingBanner();
        showLearnBanner (look);
    }
    else
    {
        // An empty target disarms any control armed through `learnOrRun`, so a later key or MIDI
        // message binds nothing.
        controls.setLearnTarget ({});
    }

    log (on ? "Learn: tap a control to arm it, then press a key or send a MIDI message" : "Learn off");
    callHook (onLearnModeChanged, on);
}

void ControlBindings::showLearnBanner (const controlRules::BannerLook& look)
{
    learnBanner.setColour (juce::TextButton::buttonColourId, look.colour);
    learnBanner.setColour (juce::TextButton::textColourOffId, look.ink);
    learnBanner.setButtonText (look.text);
}

bool ControlBindings::keyPressed (const juce::KeyPress& key)
{
    controlRules::KeyDispatch to;
    to.leaveFullscreen = [this]
    { callHook (onLeaveFullscreen); };
    to.runBindings = [this] (int keyCode, int modifiers)
    { return controls.handleKey (keyCode, modifiers); };
    to.save = [this]
    { callHook (onSave); };

    // An unset `isImmersive` counts as not immersive, so Escape goes on to the bindings.
    const bool immersive = isImmersive != nullptr && isImmersive();
    return controlRules::dispatchKey (key.getKeyCode(), key.getModifiers().getRawFlags(), immersive, to);
}

void ControlBindings::seedDefaultKeyBindings()
{
    // Once the flag is true, seeding never runs again, even if the user later removes the default
    // keys.
    if (settings.getBoolValue (settingsKeys::keyboardDefaultsSeeded, settingsDefaults::keyboardDefaultsSeeded))
        return;

    auto& keys = controls.getKeyboardMappings();

    for (const auto& [id, trigger] : controlRules::defaultKeyBindings())
        keys.set (id, trigger);

    // The flag first: the table's write takes it along.
    settings.setValue (settingsKeys::keyboardDefaultsSeeded, true);
    controls.saveKeyboardMappings (settings, settingsKeys::keyboardMappings);
}

void ControlBindings::flashControl (const juce::String& controlId)
{
    callHook (onControlFired);
    // Unset count hooks give 0, so `flashTargetFor` lights no pad or track button, because every
    // index fails `n <= 0`.
    const auto pads = numPads != nullptr ? numPads() : 0;
    const auto tiles = numTiles != nullptr ? numTiles() : 0;
    const auto target = controlRules::flashTargetFor (controlId, pads, tiles);

    // `onControlFired` has already run for ids that light nothing.
    if (target.kind != controlRules::FlashTarget::nothing)
        callHook (onFlash, target);
}

void ControlBindings::saveBindings()
{
    controls.saveMidiMappings (settings, settingsKeys::midiMappings);
    controls.saveKeyboardMappings (settings, settingsKeys::keyboardMappings);
    log ("Controls updated");
}

void ControlBindings::handleKeyBound (juce::String controlId, KeyTrigger trigger)
{
    // Each learned key is written at once, not only when `saveBindings` runs.
    controls.saveKeyboardMappings (settings, settingsKeys::keyboardMappings);

    const auto text = controlRules::keyTriggerText (trigger);
    log ("Key bound: " + controlId + " -> " + text);

    if (learnMode)
    {
        const auto look = controlRules::learnBoundBanner (controlId, "key " + text);
        showLearnBanner (look);
    }
}

void ControlBindings::handleMidiBound (juce::String controlId, MidiTrigger trigger)
{
    controls.saveMidiMappings (settings, settingsKeys::midiMappings);

    // MIDI descriptions go on the banner as they are, while key texts get a "key " prefix.
    const auto text = trigger.describe();
    log ("MIDI bound: " + controlId + " -> " + text);

    if (learnMode)
    {
        const auto look = controlRules::learnBoundBanner (controlId, text);
        showLearnBanner (look);
    }
}
