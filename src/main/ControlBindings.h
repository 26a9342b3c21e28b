#pragma once

#include "base/TamboJuce.h"
#include "controls/ControlRegistry.h"
#include "main/ControlRules.h"
#include "main/PartSupport.h"
#include "main/RegistryMidiControl.h"

#include <functional>

class LoopEngine;

//==============================================================================
// The main view's controls as ids: the registry with its key and MIDI bindings (read from and
// stored into the settings file), learn mode with its banner, what a key press reaches, and the
// flash of a control fired by a key or a MIDI message.
//
// The registry fires what the other parts registered under each id; the part itself knows no
// track, pad or window beyond the hooks below. Message thread; the engine's MIDI input reaches
// the registry on the input threads (the registry guards itself).
class ControlBindings
{
public:
    // Adds the learn banner to view (hidden), points the engine's MIDI control input at the
    // registry, loads both binding tables and, on the first run, seeds the default keys.
    ControlBindings (juce::Component& view, LoopEngine&, juce::PropertiesFile&, PartLog log);
    ~ControlBindings();

    //==========================================================================
    // Hooks the wiring installs.
    std::function<void (bool learnMode)> onLearnModeChanged; // the banner shows or goes
    std::function<bool()> isImmersive;                       // Escape leaves fullscreen first
    std::function<void()> onLeaveFullscreen;
    std::function<void()> onSave; // Ctrl+S that no binding took
    // What a fired control lights: the counts decide which ids name something shown.
    std::function<int()> numPads, numTiles;
    std::function<void (const controlRules::FlashTarget&)> onFlash;
    std::function<void()> onControlFired; // any control a key or MIDI fired, lit or not

    //==========================================================================
    // The ids. Other parts register their actions through the registry; a track's six ids come
    // and go with its tile.
    ControlRegistry& getRegistry() noexcept { return controls; }

    struct TrackActions
    {
        std::function<void()> tap, stop, clear, muteToggle, undo;
        std::function<void (float value)> gain; // 0..1
    };

    // "track.<index + 1>.tap" ... "track.<index + 1>.gain".
    void registerTrackControls (int index, TrackActions actions);
    void unregisterTrackControls (int index);
    // "pad.1.hit" .. "pad.16.hit": the pad at velocity 0.9.
    void registerPadControls();

    //==========================================================================
    // Learn mode: a tap on a control names it instead of acting; the next key or MIDI message
    // is bound to it.
    void learnOrRun (const juce::String& controlId, std::function<void()> action);
    void setLearnMode (bool on);
    bool isLearnMode() const noexcept { return learnMode; }
    juce::TextButton& getLearnBanner() noexcept { return learnBanner; }

    // A key press of the main view: true when something took it.
    bool keyPressed (const juce::KeyPress& key);

    void seedDefaultKeyBindings();
    void flashControl (const juce::String& controlId);

    // Both tables written to the settings file after the Controls dialog changed them.
    void saveBindings();

    // Teardown, once the audio callback and the MIDI inputs are gone: the engine's MIDI no
    // longer reaches the registry, and actions it already posted do nothing.
    void disconnect();

private:
    void handleKeyBound (juce::String controlId, KeyTrigger trigger);
    void handleMidiBound (juce::String controlId, MidiTrigger trigger);
    void showLearnBanner (const controlRules::BannerLook&);

    LoopEngine& engine;
    juce::PropertiesFile& settings;
    PartLog log;
    ControlRegistry controls;
    RegistryMidiControl midiInput{controls};
    bool learnMode = false;
    juce::TextButton learnBanner;

    JUCE_DECLARE_NON_COPYABLE (ControlBindings)
};
