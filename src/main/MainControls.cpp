/*
 * Handles key and MIDI bindings from the controller's side: learn mode, key dispatch, seeding
 * default keys, pad triggers and the flash that shows which control fired. Gestures go through
 * learnOrRun, which either runs the action or, in learn mode, arms the control id as the learn
 * target. The bindings then report a new key or MIDI trigger through handleKeyBound or
 * handleMidiBound, which store the mappings and update the banner. The banner's colour and text
 * come from controlRules for each state: waiting, listening for one control, bound. setLearnMode
 * lays the view out again because the banner has a row only while learn mode is on.
 */
#include "main/MainComponent.h"

#include "base/AppSettings.h"
#include "engine/DrumKits.h"
#include "main/ControlRules.h"

// Outside learn mode the action runs if there is one, and a null action does nothing. In learn
// mode the action never runs: the tap only picks which control the next key or MIDI message binds
// to.
void MainComponent::learnOrRun (const juce::String& controlId, std::function<void()> action)
{
    if (! learnMode)
    {
        if (action != nullptr)
            action();

        return;
    }

    // Arming replaces any earlier target, and the banner changes from the waiting text to this
    // control's listening text.
    controls.setLearnTarget (controlId);
    const auto look = controlRules::learnListeningBanner (controlId);
    showLearnBanner (look.colour, look.text);
    log ("Learn: armed " + controlId + ", press a key or send a MIDI message");
}

void MainComponent::setLearnMode (bool on)
{
    // Asking for the current state again returns early, so no log line, banner change or relayout
    // happens.
    if (on == learnMode)
        return;

    learnMode = on;

    if (on)
    {
        const auto look = controlRules::learnWaitingBanner();
        showLearnBanner (look.colour, look.text);
    }
    else
    {
        // Turning learn mode off hands the bindings an empty target in place of any control still
        // armed.
        controls.setLearnTarget ({});
    }

    log (on ? "Learn: tap a control to arm it, then press a key or send a MIDI message" : "Learn off");
    // The layout gives the learn banner its row only while learnMode is true (learnBannerShown),
    // so the view is laid out again.
    resized();
}

void MainComponent::showLearnBanner (juce::Colour colour, const juce::String& text)
{
    learnBanner.setColour (juce::TextButton::buttonColourId, colour);
    learnBanner.setButtonText (text);
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // The key rules themselves live in controlRules::dispatchKey. This code only supplies the
    // three things it may do: leave fullscreen, try the user's bindings, and save the project. The
    // immersive flag is passed along with the key.
    controlRules::KeyDispatch to;
    to.leaveFullscreen = [this]
    { setFullscreen (false); };
    to.runBindings = [this] (int keyCode, int modifiers)
    { return controls.handleKey (keyCode, modifiers); };
    to.save = [this]
    { saveCurrentProject (nullptr); };

    return controlRules::dispatchKey (key.getKeyCode(), key.getModifiers().getRawFlags(), immersive, to);
}

void MainComponent::seedDefaultKeyBindings()
{
    // The stored flag makes this run once per settings file, so later starts never put back
    // default keys that the user has since changed or removed.
    if (settings.getBoolValue (settingsKeys::keyboardDefaultsSeeded, settingsDefaults::keyboardDefaultsSeeded))
        return;

    auto& keys = controls.getKeyboardMappings();

    for (const auto& [id, trigger] : controlRules::defaultKeyBindings())
        keys.set (id, trigger);

    // The mappings are written before the flag, and both reach the file in the one saveIfNeeded.
    controls.saveKeyboardMappings (settings, settingsKeys::keyboardMappings);
    settings.setValue (settingsKeys::keyboardDefaultsSeeded, true);
    settings.saveIfNeeded();
}

void MainComponent::registerPadControls()
{
    // Control ids count pads from 1 (padControlId (1) for index 0), while triggerPad takes the
    // 0-based index. A bound trigger always plays at velocity 0.9.
    for (int i = 0; i < numDrumPads; ++i)
        controls.registerTrigger (controlRules::padControlId (i + 1), [this, i]
                                  { engine.triggerPad (i, 0.9f); });
}

void MainComponent::flashControl (const juce::String& controlId)
{
    using Target = controlRules::FlashTarget;
    // The pad and tile counts are passed so the target is worked out against what is on screen
    // now.
    const auto target = controlRules::flashTargetFor (controlId, padGrid.getNumPads(), (int) trackControls.size());

    switch (target.kind)
    {
        case Target::pad:
            // A bound pad lights as strongly as it plays, whatever the MIDI velocity was.
            padGrid.flashPad (target.index, 0.9f);
            break;
        case Target::trackButton:
            trackControls[(size_t) target.index]->flashActionButton (target.action);
            break;
        case Target::playAll:
            flashButton (playAllButton);
            break;
        case Target::stopAll:
            flashButton (stopAllButton);
            break;
        case Target::fullscreen:
            flashButton (fullscreenButton);
            break;
        case Target::nothing:
            break;
    }
}

void MainComponent::handleKeyBound (juce::String controlId, KeyTrigger trigger)
{
    // The whole key map is stored for every new binding, whether or not learn mode is on; only the
    // banner depends on learn mode.
    controls.saveKeyboardMappings (settings, settingsKeys::keyboardMappings);

    const auto text = controlRules::keyTriggerText (trigger);
    log ("Key bound: " + controlId + " -> " + text);

    if (learnMode)
    {
        const auto look = controlRules::learnBoundBanner (controlId, "key " + text);
        showLearnBanner (look.colour, look.text);
    }
}

void MainComponent::handleMidiBound (juce::String controlId, MidiTrigger trigger)
{
    controls.saveMidiMappings (settings, settingsKeys::midiMappings);

    const auto text = trigger.describe();
    log ("MIDI bound: " + controlId + " -> " + text);

    if (learnMode)
    {
        const auto look = controlRules::learnBoundBanner (controlId, text);
        showLearnBanner (look.colour, look.text);
    }
}
