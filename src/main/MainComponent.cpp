/*
 * Builds the window's parts in the initializer list, each sharing the engine, settings and a log
 * callback, then joins them through std::function hooks in the wire methods, so the parts reach
 * each other only through this class. A timer drives runStatusTick, which does the engine's
 * message-thread upkeep on every tick but draws only while the window is visible. It also switches
 * its own interval between a fast, an idle and an out-of-sight rate. partsReady keeps log and
 * resized away from the layout before it exists and during destruction. Messages logged on other
 * threads are posted to the message thread behind a SafePointer.
 */
#include "main/MainComponent.h"

#include "base/WindowVisibility.h"

#include "base/DevLog.h"
#include "base/FailureNotes.h"
#include "controls/MidiMappingsPanel.h"
#include "look/TamboLookAndFeel.h"

// Members are built in declaration order, so engine and partLog must be declared before the parts
// that take *engine and partLog. The layout also receives widgets owned by earlier parts.
MainComponent::MainComponent (bool forScreenshot, juce::PropertiesFile& settings, BackendFactory makeBackend)
    : engine (std::make_unique<LoopEngine>()),
      partLog ([this] (const juce::String& line)
               { log (line); }),
      bindings (*this, *engine, settings, partLog),
      audio (*this, *engine, settings, std::move (makeBackend), partLog,
             [safeThis = juce::Component::SafePointer<MainComponent> (this)] (const juce::String& line)
             { logFromAnyThread (safeThis, line); }),
      tracks (*this, *engine, settings, partLog, audio.getInputActivity()),
      loop (*engine, settings, partLog, this),
      loopMenu (*this, loop),
      dialogs (*this, settings, partLog),
      layout (*this, *engine, settings, partLog,
              {loopMenu.getButton(), notice, tracks.getStopAllButton(), tracks.getPlayAllButton(),
               tracks.getClearAllButton(), dialogs.getGearButton(), dialogs.getScrim(), bindings.getLearnBanner(),
               audio.getWarningBanner(), audio.getToneButton(), audio.getInputActivity()})
{
    // Until this point, log and resized skip the layout, because the parts were still being built.
    partsReady = true;
    setWantsKeyboardFocus (true);
    addChildComponent (notice);

    // Wiring comes before addStartTracks, so onTileAdded is already set and the starting tracks
    // get their controls registered.
    wireControls();
    wireAudio();
    wireTracks();
    wireLoop();
    wireLayout();
    wireDialogs();

    tracks.addStartTracks();
    dialogs.startServices();

    loop.updateTitle();
    setSize (980, 760);
    loop.updateTitle();
    log ("Main component created");

    // A screenshot instance gets no gesture listener, no timer and no background, so nothing
    // changes after it is built.
    if (! forScreenshot)
    {
        gestures.onGesture = [this]
        { noteActivity(); };
        // The true flag also delivers mouse events from child components, so any click in the
        // window counts as activity.
        addMouseListener (&gestures, true);
        startTimer (statusTickMs);
        layout.attachBackground();
    }
}

// Dialogs and audio stop before bindings disconnect, so no new control messages arrive while the
// bindings are torn down.
MainComponent::~MainComponent()
{
    removeMouseListener (&gestures);
    dialogs.closeAll();
    audio.shutDown();

    // The audio callback and the MIDI inputs are gone, so nothing offers the registry a message
    // any more; anything it already posted is voided before the actions' owners go.
    bindings.disconnect();

    // The parts go in the reverse order of their making; the on-screen log is among the first.
    partsReady = false;
}

//==============================================================================
void MainComponent::log (const juce::String& line)
{
    devLog (line);

    // During construction and destruction the line still goes to devLog, but the on-screen view is
    // not touched.
    if (partsReady)
        layout.refreshDevLogView();
}

// On the message thread, logs directly. Otherwise a copy of the line is posted with callAsync, and
// it is dropped if the component is gone by the time it runs.
void MainComponent::logFromAnyThread (juce::Component::SafePointer<MainComponent> target, const juce::String& line)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (auto* component = target.getComponent())
            component->log (line);

        return;
    }

    juce::MessageManager::callAsync ([target, line]
                                     {
                                         if (auto* component = target.getComponent())
                                             component->log (line); });
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    layout.paintBackground (g);
}

// Resizes that arrive during construction are ignored until the layout exists.
void MainComponent::resized()
{
    if (partsReady)
        layout.layOut();
}

// Every key press counts as activity, even if bindings does not consume it.
bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    noteActivity();
    return bindings.keyPressed (key);
}

void MainComponent::timerCallback()
{
    runStatusTick();
}

// Showing the notice changes the space it takes, so the layout is redone.
void MainComponent::showFailure (const juce::String& line)
{
    notice.show (line, NoticeKind::failure);
    resized();
}

// runCatching keeps an out-of-memory failure while reporting from escaping; notes not yet told are
// tried again at the next tick.
void MainComponent::showFailureNotes()
{
    // (Telling may itself run short of memory: the notes then wait for the next tick.)
    tambo::runCatching ([this]
                        {
                            tambo::tellFailureNotes ([this] (const tambo::FailureNote& note)
                                                     {
                                                         const auto line = tambo::describeFailure (note);
                                                         log (line);
                                                         showFailure (line);
                                                     });
                        });
}

void MainComponent::runStatusTick()
{
    // Takes focus once, and only when nothing else holds it, so key bindings work without a click.
    if (! focusGrabbed && isShowing() && juce::Component::getCurrentlyFocusedComponent() == nullptr)
    {
        grabKeyboardFocus();
        focusGrabbed = true;
    }

    audio.pollCalibration();

    // The engine's message-thread upkeep: retired MIDI goes (takes get their room from the
    // engine's own worker). A tick that runs out of memory is tried again at the next one.
    tambo::runNotingFailure ("the status tick could not look at the tracks", [this]
                             {
                                 engine->clearTrackMidi();
                                 tracks.logEngineEvents();
                                 loop.watchTrackAudio();
                             });
    showFailureNotes();

    // What follows only draws: nothing of it while nobody can see the window, and the tick
    // itself slows down (the upkeep above has seconds of room).
    const bool outOfSight = tambo::platform::isOutOfSight (*this);

    // For example, a hidden window uses outOfSightTickMs. A visible one with live work uses
    // statusTickMs, and otherwise idleTickMs. The timer restarts only when the interval changes,
    // so its phase is not reset on every tick.
    if (isTimerRunning())
    {
        const int interval = outOfSight ? outOfSightTickMs : statusHasLiveWork() ? statusTickMs : idleTickMs;

        if (getTimerInterval() != interval)
            startTimer (interval);
    }

    if (outOfSight)
        return;

    layout.countFrame();

    // A change in input activity can change the layout, so it is redone only then.
    if (audio.updateInputActivity())
        resized();

    layout.repaintBackground();
    tracks.updateTrackStatus();
    layout.publishRingsToShader();
    audio.updateStatusLines();
}

// Has a side effect: each call while touchedTicksLeft is positive uses one tick. After
// noteActivity, that many calls report live work whether or not anything moves.
bool MainComponent::statusHasLiveWork()
{
    if (touchedTicksLeft > 0)
    {
        --touchedTicksLeft;
        return true;
    }

    // (The keyboard focus is taken at the idle pace as well: nothing shows it.)
    if (audio.getCalibrator().state.load() != LatencyCalibrator::idle || layout.isAnimating())
        return true;

    // A level below what any meter shows is no level: the engine's meters fade towards zero
    // without reaching it.
    for (int i = 0; i < engine->getActiveInputCount(); ++i)
        if (gainToMeterLevel (engine->getInputPeak (i)) > 0.0f)
            return true;

    // A track counts as live while armed, recording, overdubbing, playing or waiting for the next
    // bar, or while either of its meters shows a level.
    for (int i = 0; i < engine->getNumTracks(); ++i)
    {
        const auto track = engine->getTrackStatus (i);
        const bool moves = track.state == LoopEngine::Armed || track.state == LoopEngine::Recording
                           || track.state == LoopEngine::Overdub || track.state == LoopEngine::Playing || track.playAtNextBar;

        if (moves || gainToMeterLevel (track.outputPeak) > 0.0f || gainToMeterLevel (track.inputPeak) > 0.0f)
            return true;
    }

    return false;
}

// Jumps from the idle pace back to the fast one at once instead of waiting for the next slow tick.
// The out-of-sight pace is left alone.
void MainComponent::noteActivity()
{
    touchedTicksLeft = touchedTicks;

    // Out of sight the tick keeps its slow pace: nothing is drawn then.
    if (isTimerRunning() && getTimerInterval() == idleTickMs)
        startTimer (statusTickMs);
}

//==============================================================================
// The wiring.

void MainComponent::wireControls()
{
    // Hooks for the control bindings, then the global triggers, which are registered under string
    // ids that mappings refer to.
    bindings.onLearnModeChanged = [this] (bool on)
    { layout.setLearnBannerShown (on); };
    bindings.isImmersive = [this]
    { return layout.isImmersive(); };
    bindings.onLeaveFullscreen = [this]
    { layout.setFullscreen (false); };
    bindings.onSave = [this]
    { loop.saveCurrentProject (nullptr); };
    bindings.numPads = [this]
    { return layout.getNumPads(); };
    bindings.numTiles = [this]
    { return tracks.getNumTiles(); };
    bindings.onFlash = [this] (const controlRules::FlashTarget& target)
    { flash (target); };
    bindings.onControlFired = [this]
    { noteActivity(); };

    auto& registry = bindings.getRegistry();
    registry.registerTrigger ("global.stopAll", [this]
                              { engine->requestStopAll(); });
    registry.registerTrigger ("global.playAll", [this]
                              { engine->requestPlayAll(); });
    registry.registerTrigger ("global.toggleFullscreen", [this]
                              { layout.setFullscreen (! layout.isImmersive()); });
    registry.registerTrigger ("global.toggleSyncRecord", [this]
                              { audio.toggleSyncRecordFromControl(); });
    // Pad controls are registered here; track controls follow per tile through onTileAdded.
    bindings.registerPadControls();
}

void MainComponent::wireAudio()
{
    audio.onTrackSourcesChanged = [this] (bool restoreSaved)
    {
        // Resetting the activity countdown makes the next ticks fast, so the status lines catch up
        // with the new device.
        noteActivity(); // the device changed: the status lines follow at once
        tracks.populateTrackSourceSelectors (restoreSaved);
    };
    audio.onTrackMidiChanged = [this] (bool restoreSaved)
    { tracks.populateTrackMidiSelectors (restoreSaved); };
    // The last loop is restored only once audio has started.
    audio.onStarted = [this]
    { loop.restoreLastLoop(); };
    audio.onShowSettings = [this]
    { dialogs.showSettings(); };
    audio.onWarningChanged = [this] (bool shown)
    { layout.setAudioWarningShown (shown); };
    audio.isSettingsOpen = [this]
    { return dialogs.findOpenSettingsPanel() != nullptr; };
    audio.showSwitchingCover = [this] (bool shown)
    { dialogs.setSwitchingOverlayShown (shown); };
}

// The track part reaches bindings, the loop and audio only through these hooks.
void MainComponent::wireTracks()
{
    tracks.learnOrRun = [this] (const juce::String& controlId, std::function<void()> action)
    { bindings.learnOrRun (controlId, std::move (action)); };
    tracks.onTileAdded = [this] (int index)
    { registerTrackControls (index); };
    tracks.onTileRemoved = [this] (int index)
    { bindings.unregisterTrackControls (index); };
    tracks.onEdited = [this]
    { loop.markDirty(); };
    tracks.onBeatsInferred = [this] (int index)
    { loop.noteInferredBeats (index); };
    tracks.onTrackAudioTouched = [this] (int index)
    { loop.noteTrackAudioEdited (index); };
    tracks.onInputMissing = [this]
    { audio.updateAudioSetupWarning(); };
    tracks.activeInputNames = [this]
    { return audio.getActiveInputChannelNames(); };
    tracks.inputsWentAway = [this]
    { return audio.haveInputsGoneAway(); };
    tracks.onTempoTagged = [this]
    { loop.refreshMidiSidecars(); };
    tracks.onLayoutNeeded = [this]
    { resized(); };
    tracks.onFailure = [this] (const juce::String& line)
    { showFailure (line); };
}

// Each action captures its tile index by value. onTileRemoved unregisters the same index, so a
// removed tile's actions are dropped.
void MainComponent::registerTrackControls (int index)
{
    ControlBindings::TrackActions actions;
    actions.tap = [this, index]
    { tracks.tapTrack (index); };
    actions.stop = [this, index]
    { tracks.stopTrack (index); };
    actions.clear = [this, index]
    { tracks.clearTrack (index); };
    actions.muteToggle = [this, index]
    { tracks.toggleTrackMute (index); };
    actions.undo = [this, index]
    { tracks.toggleTrackUndo (index); };
    actions.gain = [this, index] (float value)
    { tracks.setTrackGainFromControl (index, value); };
    bindings.registerTrackControls (index, std::move (actions));
}

// Notices and notice size changes both redo the layout, since the notice takes space in it.
void MainComponent::wireLoop()
{
    loop.onNotice = [this] (const juce::String& text, NoticeKind kind)
    {
        notice.show (text, kind);
        resized();
    };
    notice.onDismissed = [this]
    { resized(); };
    notice.onResized = [this]
    { resized(); };
    loop.setTrackCount = [this] (int count)
    { tracks.setTrackCount (count); };
    // A replaced loop brings new tracks, so the selectors are refilled and the layout and painting
    // are redone.
    loop.onLoopReplaced = [this] (bool restoreSavedSelections)
    {
        noteActivity();
        tracks.populateTrackSourceSelectors (restoreSavedSelections);
        tracks.populateTrackMidiSelectors (restoreSavedSelections);
        resized();
        repaint();
    };
    loop.onTitleChanged = [this] (const loopRules::Title& title)
    { loopMenu.showTitle (title); };
    loop.onWorkChanged = [this] (const juce::String& work)
    { loopMenu.showWork (work); };
    loop.inputSourceName = [this] (int selector)
    { return tracks.inputSourceName (selector); };
}

void MainComponent::wireLayout()
{
    // The layout only needs the widest row count back from the track layout.
    layout.layOutTracks = [this] (juce::Rectangle<int> area, bool narrow, int tracksPerRow, int rowHeight)
    { return tracks.layOut (area, narrow, tracksPerRow, rowHeight).mostPerRow; };
    layout.collectTrackRings = [this]
    { return tracks.collectTrackRings(); };
    layout.learnOrRun = [this] (const juce::String& controlId, std::function<void()> action)
    { bindings.learnOrRun (controlId, std::move (action)); };
}

void MainComponent::wireDialogs()
{
    dialogs.lendSettingsWidgets = [this] (SettingsPanel::BorrowedWidgets& lent)
    { lendSettingsWidgets (lent); };
    // The selectors are filled just before the settings open, so they show the current devices.
    dialogs.onSettingsOpening = [this]
    {
        audio.populateDriverAndBufferSelectors();
        audio.populateOutputSelector();
        audio.populateInputSelector();
    };
    dialogs.offersAudioSettings = [this]
    { return audio.offersAudioSettings(); };
    loopMenu.holdWhileChoosing = [this]
    { return dialogs.holdScrim(); };
    dialogs.makeControlsPanel = [this]
    {
        // The panel can outlive this component, so its callback reaches it through a SafePointer
        // and does nothing once it is gone.
        auto panel = std::make_unique<MidiMappingsPanel> (bindings.getRegistry());
        juce::Component::SafePointer<MainComponent> safeThis (this);
        panel->onBindingsChanged = [safeThis]
        {
            if (auto* self = safeThis.getComponent())
                self->bindings.saveBindings();
        };
        return panel;
    };
    dialogs.isLearnMode = [this]
    { return bindings.isLearnMode(); };
    dialogs.setLearnMode = [this] (bool on)
    { bindings.setLearnMode (on); };
}

void MainComponent::lendSettingsWidgets (SettingsPanel::BorrowedWidgets& lent)
{
    audio.lendWidgets (lent);
    layout.lendWidgets (lent);
}

// Routes a control's flash to the part that owns the widget; the nothing case does nothing.
void MainComponent::flash (const controlRules::FlashTarget& target)
{
    using Target = controlRules::FlashTarget;

    switch (target.kind)
    {
        case Target::pad:
            layout.flashPad (target.index);
            break;
        case Target::trackButton:
            tracks.flashActionButton (target.index, target.action);
            break;
        case Target::playAll:
            flashButton (tracks.getPlayAllButton());
            break;
        case Target::stopAll:
            flashButton (tracks.getStopAllButton());
            break;
        case Target::fullscreen:
            layout.flashFullscreenButton();
            break;
        case Target::nothing:
            break;
    }
}
