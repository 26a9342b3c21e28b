#include "main/MainComponent.h"

#include "base/AppSettings.h"
#include "base/DevLog.h"
#include "engine/StandaloneAudioHost.h"
#include "look/LookResources.h"

namespace
{
const juce::Colour captionColour{0xffc9d1d9};
const juce::Colour headerIconColour{0xffd7d8e2};
const juce::Colour transportIconColour{0xffa8c0d8};

void setIcon (IconButton& button, const EmbeddedResource& svg, juce::Colour colour)
{
    button.setIcon (svg.data, svg.size, colour);
}

void setUpCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredRight);
    label.setColour (juce::Label::textColourId, captionColour);
}

void setUpCentredLabel (juce::Label& label, const juce::String& text, bool captionColoured)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);

    if (captionColoured)
        label.setColour (juce::Label::textColourId, captionColour);
}
} // namespace

//==============================================================================
MainComponent::BackendFactory MainComponent::standaloneHostFactory()
{
    return [] (LoopEngine& engineToRun, LatencyCalibrator& calibratorToRun, juce::PropertiesFile& settingsToUse) -> std::unique_ptr<AudioBackend>
    {
        auto* settingsFile = &settingsToUse;
        return std::make_unique<StandaloneAudioHost> (&engineToRun, &calibratorToRun, [settingsFile]
        {
            SavedAudioChoice saved;
            saved.driver = settingsFile->getValue (settingsKeys::audioDriver);
            saved.outputDevice = settingsFile->getValue (settingsKeys::outputDevice);
            saved.inputDevice = settingsFile->getValue (settingsKeys::inputDevice);
            saved.bufferSize = settingsFile->getIntValue (settingsKeys::bufferSize, settingsDefaults::bufferSize);
            return saved;
        });
    };
}

MainComponent::MainComponent (bool forScreenshot, juce::PropertiesFile& settingsToUse, BackendFactory makeBackend)
    : settings (settingsToUse),
      ownedEngine (std::make_unique<LoopEngine>()),
      ownedCalibrator (std::make_unique<LatencyCalibrator>()),
      ownedAudioHost ((makeBackend != nullptr ? makeBackend : standaloneHostFactory()) (*ownedEngine, *ownedCalibrator, settingsToUse)),
      engine (*ownedEngine),
      calibrator (*ownedCalibrator),
      backend (ownedAudioHost.get()),
      feedbackService (settingsToUse),
      announcementsService (settingsToUse),
      analytics (settingsToUse)
{
    jassert (backend != nullptr);
    wireUi (forScreenshot);
}

MainComponent::~MainComponent()
{
    for (auto* dialog : {&settingsDialog, &controlsDialog})
    {
        if (auto* window = dialog->getComponent())
        {
            window->removeComponentListener (this);
            delete window;
        }
    }

    log ("Shutting down audio device");
    backend->detachAudioCallback();
    midiDeviceListConnection.reset();
    backend->disableAllMidiInputs();
    backend->closeAudioDevice();

    // The audio callback and the MIDI inputs are gone, so nothing offers the registry a message
    // any more; anything it already posted is voided before the actions' owner goes.
    engine.setMidiControlListener (nullptr);
    controls.clearActions();
}

//==============================================================================
void MainComponent::log (const juce::String& line)
{
    devLog (line);

    if (devLogView.isVisible())
    {
        devLogView.setText (getRecentLogText(), juce::dontSendNotification);
        devLogView.moveCaretToEnd();
    }
}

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

bool MainComponent::prepareTrackForLoad (int trackIndex, int lengthSamples, int inputSelector)
{
    if (lengthSamples <= 0)
        return false;

    // Only the audio, its length and the input change: what the track is set to otherwise
    // (gain, mute, MIDI devices, beats, recorded MIDI) goes in again as it is.
    auto load = trackLoadKeepingSettings (trackIndex);
    load.lengthSamples = lengthSamples;
    load.inputSelector = inputSelector;
    return engine.loadTrack (trackIndex, std::move (load));
}

//==============================================================================
void MainComponent::wireUi (bool forScreenshot)
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    backend->onLog = [safeThis] (const juce::String& line)
    { logFromAnyThread (safeThis, line); };
    backend->savedLatencyProvider = [safeThis] (const juce::String& deviceName, const double& sampleRate)
    {
        return safeThis != nullptr ? safeThis->savedLatencySamples (deviceName, sampleRate) : 0;
    };
    backend->onDeviceChanged = [safeThis]
    {
        if (auto* self = safeThis.getComponent())
            self->handleAudioDeviceChanged();
    };

    engine.setMidiControlListener (&controlsMidiInput);

    controls.loadMidiMappings (settings, settingsKeys::midiMappings);
    controls.setOnMidiLearned ([this] (juce::String id, MidiTrigger trigger)
                               { handleMidiBound (id, trigger); });
    controls.loadKeyboardMappings (settings, settingsKeys::keyboardMappings);
    controls.setOnKeyLearned ([this] (juce::String id, KeyTrigger trigger)
                              { handleKeyBound (id, trigger); });
    seedDefaultKeyBindings();

    setWantsKeyboardFocus (true);

    controls.registerTrigger ("global.stopAll", [this]
                              { engine.requestStopAll(); });
    controls.registerTrigger ("global.playAll", [this]
                              { engine.requestPlayAll(); });
    controls.registerTrigger ("global.toggleFullscreen", [this]
                              { setFullscreen (! immersive); });
    controls.registerTrigger ("global.toggleSyncRecord", [this]
                              { toggleSyncRecordFromControl(); });
    registerPadControls();
    controls.setOnActionFired ([this] (const juce::String& id)
                               { flashControl (id); });

    addAndMakeVisible (projectPanel);
    addChildComponent (inputActivity);
    addChildComponent (scrim);
    tracksViewport.setViewedComponent (&tracksGrid, false);
    tracksViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (tracksViewport);
    addAndMakeVisible (logo);

    setUpCentredLabel (statusLabel, "Initializing audio...", false);
    setUpCentredLabel (latencyLabel, "Latency: waiting for audio device", true);

    calibrateButton.setButtonText ("Calibrate Latency");
    calibrateButton.onClick = [this]
    { startLatencyCalibration(); };
    rescanButton.setButtonText ("Rescan Devices");
    rescanButton.onClick = [this]
    { runWithSwitchingOverlay ([this]
                               { rescanDevices(); }); };

    monitoringToggle.setButtonText ("Hear input (monitoring)");
    monitoringToggle.setToggleState (settings.getBoolValue (settingsKeys::inputMonitoring, settingsDefaults::inputMonitoring),
                                     juce::dontSendNotification);
    engine.setInputMonitoring (backend->ownsAudioDevice() && monitoringToggle.getToggleState());
    monitoringToggle.onClick = [this]
    { monitoringClicked(); };

    setUpCentredLabel (calibrationLabel, "Calibrate latency by playing the output into the mic.", true);

    titleLabel.setText ("Unsaved loop", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setFont (juce::Font (15.0f));
    titleLabel.setColour (juce::Label::textColourId, captionColour);
    titleLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleLabel);

    projectPanel.onClick = [this]
    { showLoopMenu(); };
    projectPanel.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // A device selector's choice is applied behind the switching cover, unless the controller
    // itself is refilling the selector.
    auto setUpSelector = [this] (juce::ComboBox& selector, const char* nothingSelected, const char* noChoices,
                                 const bool& populating, void (MainComponent::*select)())
    {
        selector.setTextWhenNothingSelected (nothingSelected);
        selector.setTextWhenNoChoicesAvailable (noChoices);
        selector.onChange = [this, &populating, select]
        {
            if (! populating)
                runWithSwitchingOverlay ([this, select]
                                         { (this->*select)(); });
        };
    };

    setUpCaption (driverLabel, "Driver");
    setUpSelector (driverSelector, "Audio driver", "No drivers", populatingSelectors, &MainComponent::selectAudioDriver);
    setUpCaption (bufferLabel, "Buffer");
    setUpSelector (bufferSelector, "Buffer", "(no choices)", populatingSelectors, &MainComponent::selectBufferSize);
    setUpCaption (outputLabel, "Output");
    setUpSelector (outputSelector, "Audio output", "No outputs", populatingOutputSelector, &MainComponent::selectOutputDevice);
    setUpCaption (inputLabel, "Input");
    setUpSelector (inputSelector, "Audio input", "No inputs", populatingInputSelector, &MainComponent::selectInputDevice);

    setUpCaption (tracksPerRowLabel, "Tracks/Row");
    tracksPerRowSlider.setSliderStyle (juce::Slider::IncDecButtons);
    tracksPerRowSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 60, 26);
    tracksPerRowSlider.setRange (1, 12, 1);
    tracksPerRowSlider.setValue (settings.getIntValue (settingsKeys::tracksPerRow, settingsDefaults::tracksPerRow), juce::dontSendNotification);
    tracksPerRowSlider.onValueChange = [this]
    { applyGridLayout(); };

    setUpCaption (rowHeightLabel, "Row Height");
    rowHeightSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    rowHeightSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 26);
    rowHeightSlider.setRange (230, 600, 10);
    rowHeightSlider.setValue (settings.getIntValue (settingsKeys::rowHeight, settingsDefaults::rowHeight), juce::dontSendNotification);
    rowHeightSlider.onValueChange = [this]
    { applyGridLayout(); };

    devLogLabel.setText ("Dev Log", juce::dontSendNotification);
    devLogLabel.setJustificationType (juce::Justification::centredLeft);
    devLogLabel.setColour (juce::Label::textColourId, captionColour);
    addAndMakeVisible (devLogLabel);
    devLogView.setMultiLine (true, true);
    devLogView.setReadOnly (true);
    devLogView.setScrollbarsShown (true);
    devLogView.setCaretVisible (false);
    devLogView.setFont (juce::Font (13.0f));
    devLogView.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff101217));
    devLogView.setColour (juce::TextEditor::textColourId, juce::Colour (0xffd5dde8));
    devLogView.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff3d4656));
    devLogView.setText (getRecentLogText(), juce::dontSendNotification);
    addAndMakeVisible (devLogView);
    setDevLogVisible (false);

    toneButton.setButtonText ("Tone");
    toneButton.setClickingTogglesState (true);
    toneButton.onClick = [this]
    { toneButtonClicked(); };
    addAndMakeVisible (toneButton);

    if (engine.getNumTracks() == 0)
    {
        for (int i = 0; i < 2; ++i)
        {
            engine.addTrack();
            addTrackUi (engine.getNumTracks() - 1);
        }
    }
    else
    {
        syncTracksToEngine();
    }

    for (auto* b : std::initializer_list<IconButton*>{&clearAllButton, &settingsButton, &padsButton, &fullscreenButton, &gridButton, &stopAllButton, &playAllButton})
        b->setFlatStyle();

    setIcon (clearAllButton, tamboIcons::trash(), transportIconColour);
    clearAllButton.setButtonText ("Clear All");
    clearAllButton.setTooltip ("Clear all tracks (hold)");
    clearAllButton.onHold = [this]
    {
        engine.requestClearAll();
        markDirty();
    };
    addAndMakeVisible (clearAllButton);

    setIcon (settingsButton, tamboIcons::gear(), headerIconColour);
    settingsButton.showChevron = true;
    settingsButton.setTooltip ("Controls and settings");
    settingsButton.onClick = [this]
    { showGearMenu(); };
    addAndMakeVisible (settingsButton);

    setIcon (padsButton, tamboIcons::pads(), headerIconColour);
    padsButton.setTooltip ("Show / hide drum pads");
    padsButton.setClickingTogglesState (true);
    padsButton.onClick = [this]
    { setPadGridVisible (padsButton.getToggleState()); };
    addAndMakeVisible (padsButton);

    padGrid.showKitControls();
    const auto kit = readDrumKit (settings);

    if (kit != engine.getDrumKit() || ! engine.hasDrumSounds())
        engine.setDrumKit (kit);

    refreshDrumKitLabels();
    padGrid.onPadHit = [this] (int pad, float velocity)
    { handlePadHit (pad, velocity); };
    padGrid.onKitStep = [this] (int step)
    { stepDrumKit (step); };
    addChildComponent (padGrid);
    padSplitOrientation = readPadSplitOrientation (settings);
    padSplitFraction = (float) readPadSplitFraction (settings);
    padGrid.setLayoutIcons();
    padSplitter.onDrag = [this] (juce::Point<int> p)
    { dragPadSplitter (p); };
    addChildComponent (padSplitter);
    padGrid.onStackPads = [this]
    { togglePadStack(); };
    padGrid.onPlacePadsSideBySide = [this]
    { togglePadSide(); };
    padGridVisible = settings.getBoolValue (settingsKeys::padGridVisible, settingsDefaults::padGridVisible);
    padsButton.setToggleState (padGridVisible, juce::dontSendNotification);
    padGrid.setVisible (padGridVisible);

    controlsButton.setButtonText ("Controls (keys + MIDI)...");
    controlsButton.onClick = [this]
    { showControls(); };

    learnBanner.setClickingTogglesState (false);
    learnBanner.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    learnBanner.onClick = [this]
    { setLearnMode (false); };
    addChildComponent (learnBanner);
    audioWarningBanner.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffb9822f));
    audioWarningBanner.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    audioWarningBanner.onClick = [this]
    { showSettings(); };
    addChildComponent (audioWarningBanner);

    setIcon (fullscreenButton, tamboIcons::fullscreenEnter(), headerIconColour);
    fullscreenButton.setTooltip ("Fullscreen: hide the header and transport bars");
    fullscreenButton.onClick = [this]
    { setFullscreen (! immersive); };
    addAndMakeVisible (fullscreenButton);
    setIcon (gridButton, tamboIcons::gridLayout(), headerIconColour);
    gridButton.setTooltip ("Grid layout: row height and tracks per row");
    gridButton.onClick = [this]
    { showGridDensityPopup(); };
    addAndMakeVisible (gridButton);

    syncRecordToggle.setButtonText ("Sync record (start on first sound)");
    syncRecordToggle.setToggleState (settings.getBoolValue (settingsKeys::syncRecord, settingsDefaults::syncRecord), juce::dontSendNotification);
    engine.setSyncRecord (syncRecordToggle.getToggleState());
    syncRecordToggle.onClick = [this]
    { syncRecordClicked(); };

    usageStatsToggle.setButtonText ("Send anonymous usage stats");
    usageStatsToggle.setToggleState (analytics.isEnabled(), juce::dontSendNotification);
    usageStatsToggle.onClick = [this]
    { usageStatsClicked(); };

    analytics.trackEvent ("app_open");
    fetchAnnouncements();
    announcementsTimer.callback = [this]
    { fetchAnnouncements(); };
    announcementsTimer.startTimer (7200000);

    immersive = settings.getBoolValue (settingsKeys::immersiveMode, settingsDefaults::immersiveMode);
    showFullscreenButtonState();

    const auto showFps = settings.getBoolValue (settingsKeys::showFpsOverlay, settingsDefaults::showFpsOverlay);
    addChildComponent (fpsOverlay);
    fpsOverlay.setVisible (showFps);
    fpsToggle.setButtonText ("Show FPS counter");
    fpsToggle.setToggleState (showFps, juce::dontSendNotification);
    fpsToggle.onClick = [this]
    { fpsClicked(); };

    devLogButton.setButtonText ("Dev Log");
    devLogButton.setClickingTogglesState (true);
    devLogButton.onClick = [this]
    { devLogClicked(); };

    setIcon (stopAllButton, tamboIcons::stop(), transportIconColour);
    stopAllButton.setButtonText ("Stop All");
    stopAllButton.setTooltip ("Stop all tracks");
    stopAllButton.onClick = [this]
    { learnOrRun ("global.stopAll", [this]
                  { engine.requestStopAll(); }); };
    addAndMakeVisible (stopAllButton);
    setIcon (playAllButton, tamboIcons::playCircle(), transportIconColour);
    playAllButton.setButtonText ("Play All");
    playAllButton.setTooltip ("Play all tracks");
    playAllButton.onClick = [this]
    { learnOrRun ("global.playAll", [this]
                  { engine.requestPlayAll(); }); };
    addAndMakeVisible (playAllButton);

    addTrackPanel.onAdd = [this]
    { addTrackFromPanel(); };
    tracksGrid.addAndMakeVisible (addTrackPanel);

    updateTitle();
    setSize (980, 760);
    updateTitle();
    log ("Main component created");

    if (! forScreenshot)
    {
        startTimer (33);

        if (shaderEnabled)
            shaderBackground.attachTo (*this);
    }
}
