#pragma once

#include "base/TamboJuce.h"
#include "engine/LoopEngine.h"
#include "main/AudioSetup.h"
#include "main/ControlBindings.h"
#include "main/LoopDocument.h"
#include "main/LoopMenu.h"
#include "main/MainDialogs.h"
#include "main/TrackTiles.h"
#include "main/ViewLayout.h"
#include "views/NoticeView.h"

#include <memory>

//==============================================================================
// The program's main view. It owns the engine and the parts of the main controller, each with
// the widgets it shows (all children of this view), and wires them: every part talks to another
// only through the hooks installed here.
//
//   AudioSetup       the audio device, its selectors and banner, test tone, latency calibration
//   ControlBindings  control ids, key and MIDI bindings, learn mode, keys, flashes
//   TrackTiles       the tiles and per-track settings, the transport, bars tagging
//   LoopDocument     the current loop: load, save, names, autosave, recovery, the prompts
//   LoopMenu         the loop button, its menus, the import and share choosers
//   ViewLayout       layout, view modes, pads, grid density, on-screen log, background
//   MainDialogs      gear menu, Settings and Controls dialogs, news, feedback, consent
//
// Threads: everything here runs on the message thread, except logFromAnyThread. The parts reach
// the engine only through its own entry points.
//
// What it depends on is handed in: the settings file it reads and writes (the program's own,
// a throwaway one in tests, one that is never saved for screenshots) and the factory of the
// audio backend (the standalone host in the program, a scripted one in tests).
class MainComponent : public juce::Component,
                      private juce::Timer
{
public:
    using BackendFactory = AudioSetup::BackendFactory;

    // The program's backend: the standalone audio host.
    static BackendFactory standaloneHostFactory() { return AudioSetup::standaloneHostFactory(); }

    // forScreenshot: no status timer and no OpenGL background (the screenshot tool drives the
    // state itself). An empty factory gives the standalone host.
    MainComponent (bool forScreenshot, juce::PropertiesFile& settings, BackendFactory makeBackend);
    ~MainComponent() override;

    // The log. Every line of the main controller goes through log (message thread), which also
    // refreshes the on-screen log while it is shown. logFromAnyThread is the sink of the
    // backend's lines: on the message thread it logs at once, elsewhere it posts the line.
    void log (const juce::String& line);
    static void logFromAnyThread (juce::Component::SafePointer<MainComponent> target, const juce::String& line);

    // The status timer's work, once: each part's share of the 33 ms tick.
    void runStatusTick();
    // How often the status timer runs now, in ms (0 when it does not run): 33 while something on
    // screen moves by itself or was just touched, 100 while nothing does, 250 out of sight.
    int getStatusTickInterval() const noexcept { return getTimerInterval(); }

    // The parts.
    LoopEngine& getEngine() noexcept { return *engine; }
    AudioSetup& getAudioSetup() noexcept { return audio; }
    ControlBindings& getControlBindings() noexcept { return bindings; }
    TrackTiles& getTracks() noexcept { return tracks; }
    LoopDocument& getLoopDocument() noexcept { return loop; }
    LoopMenu& getLoopMenu() noexcept { return loopMenu; }
    ViewLayout& getViewLayout() noexcept { return layout; }
    MainDialogs& getDialogs() noexcept { return dialogs; }
    NoticeView& getNotice() noexcept { return notice; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void timerCallback() override;
    // A failure for the window (the log has it already).
    void showFailure (const juce::String& line);
    // What the program's threads and gestures noted as failed since the last tick: logged and
    // shown (tambo::noteFailure).
    void showFailureNotes();

    // The wiring, part by part.
    void wireControls();
    void wireAudio();
    void wireTracks();
    void wireLoop();
    void wireLayout();
    void wireDialogs();
    void registerTrackControls (int index);
    void flash (const controlRules::FlashTarget&);
    void lendSettingsWidgets (SettingsPanel::BorrowedWidgets&);

    static constexpr int statusTickMs = 33;
    static constexpr int outOfSightTickMs = 250;
    static constexpr int idleTickMs = 100;
    static constexpr int touchedTicks = 30; // about a second of full pace after a gesture

    // A press or release anywhere in the view: what it did shows at the full pace.
    struct GestureWatch : juce::MouseListener
    {
        std::function<void()> onGesture;
        void mouseDown (const juce::MouseEvent&) override { onGesture(); }
        void mouseUp (const juce::MouseEvent&) override { onGesture(); }
    };

    // Whether the tick has something to show that changes by itself (a track that moves, a lit
    // meter, an animation) or a latency measurement to collect; else it runs at the idle pace.
    bool statusHasLiveWork();
    // A gesture, a fired control, a loop or device change: the tick comes back to its full pace.
    void noteActivity();

    std::unique_ptr<LoopEngine> engine; // first made, last gone
    bool partsReady = false;            // the on-screen log exists and follows the log
    PartLog partLog;
    ControlBindings bindings;
    AudioSetup audio;
    TrackTiles tracks;
    LoopDocument loop;
    LoopMenu loopMenu;
    MainDialogs dialogs;
    NoticeView notice; // in a row of its own above the transport row, placed by the layout
    ViewLayout layout;
    bool focusGrabbed = false;
    int touchedTicksLeft = 0;
    GestureWatch gestures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
