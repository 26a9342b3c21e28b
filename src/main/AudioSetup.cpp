/*
 * Owns the audio backend and the widgets that show and change its device. The constructor builds
 * the backend through a factory (the standalone host when none is given), hooks the backend's log,
 * saved-latency and device-changed callbacks, and wires every widget. startAudio initialises the
 * device, fills the selectors, enables MIDI and attaches the audio callback. After that, each
 * selector change runs through runWithSwitchingOverlay into a select method, which applies the
 * choice to the backend, saves it in the settings file, refills the selectors and recomputes the
 * warning banner. The populating flags keep the selectors' change handlers quiet while this part
 * refills them, and closeDevice tears everything down at most once.
 */
#include "main/AudioSetup.h"

#include "base/AppSettings.h"
#include "base/FailureNotes.h"
#include "engine/LoopEngine.h"
#include "engine/StandaloneAudioHost.h"
#include "look/TamboLookAndFeel.h"
#include "main/DialogRules.h"
#include "main/MainLook.h"
#include "main/MainRules.h"

#include <array>

namespace
{
// Fills a selector with the non-empty names, item id = position + 1, and shows the current one.
void fillNames (juce::ComboBox& selector, const juce::StringArray& names, const juce::String& current)
{
    // ComboBox item ids must be non-zero, so each id is its position plus one; a skipped empty
    // name leaves a gap, e.g. {"A", "", "C"} gives ids 1 and 3.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            selector.addItem (names[i], i + 1);

    // An empty current name leaves the selector showing its nothing-selected text;
    // dontSendNotification keeps onChange from firing.
    if (current.isNotEmpty())
        selector.setText (current, juce::dontSendNotification);
}

juce::String namesOrNone (const juce::StringArray& names)
{
    // Used only for log lines, so an empty list still logs something readable.
    return names.isEmpty() ? juce::String ("(none)") : names.joinIntoString (", ");
}

// Refills a device selector while its flag tells its change handler to keep still; returns the
// names for the log.
juce::String refillDeviceSelector (juce::ComboBox& selector, bool& populating, const juce::StringArray& names,
                                   const juce::String& current)
{
    // The flag is raised around both the clear and the fill, so the onChange set up in the
    // constructor returns at once instead of starting a device change while the list is rebuilt.
    populating = true;
    selector.clear (juce::dontSendNotification);
    fillNames (selector, names, current);
    populating = false;
    return namesOrNone (names);
}

// The caller acts on each outcome differently: unchanged returns early, refused refills the
// selector to show the device still in use, and accepted saves the device and refills the
// selectors.
enum class DeviceChoice
{
    unchanged,
    refused,
    accepted
};

// Offers the device named in a selector to the host: nothing when the name is empty or already
// in use, else the host's answer, logged. noun: "Output" or "Input".
DeviceChoice offerDevice (const juce::String& name, const juce::String& current, const juce::String& noun,
                          const std::function<juce::String (const juce::String&)>& apply, const PartLog& log)
{
    // Re-showing the device already in use does not call the host, so it does not restart the
    // device.
    if (name.isEmpty() || name == current)
        return DeviceChoice::unchanged;

    log ("Selecting " + noun.toLowerCase() + " device: " + name);
    // apply returns the host's error text; an empty string means the device was taken.
    const auto error = apply (name);

    if (error.isNotEmpty())
    {
        log (noun + " device change failed: " + error);
        return DeviceChoice::refused;
    }

    log (noun + " device changed");
    return DeviceChoice::accepted;
}
} // namespace

//==============================================================================
AudioSetup::BackendFactory AudioSetup::standaloneHostFactory()
{
    // The settings file is captured by pointer inside the saved-choice provider the host calls
    // later, so that file must outlive the host; a missing buffer size falls back to
    // settingsDefaults::bufferSize.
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
            return saved; });
    };
}

// The header declares calibrator before backend, so *calibrator already exists when the factory is
// called with it; the factory's result is then checked only by the jassert below.
AudioSetup::AudioSetup (juce::Component& view, LoopEngine& engineToUse, juce::PropertiesFile& settingsToUse,
                        BackendFactory makeBackend, PartLog logTo, PartLog deviceLog)
    : engine (engineToUse),
      settings (settingsToUse),
      log (std::move (logTo)),
      calibrator (std::make_unique<LatencyCalibrator>()),
      backend ((makeBackend != nullptr ? makeBackend : standaloneHostFactory()) (engine, *calibrator, settings))
{
    using namespace mainLook;
    jassert (backend != nullptr);

    backend->onLog = std::move (deviceLog);
    // The backend goes with this part, so it never asks after the part is gone.
    backend->savedLatencyProvider = [this] (const juce::String& deviceName, const double& sampleRate)
    {
        // Turns the latency stored for that device, in milliseconds, into samples at the rate the
        // device runs at now.
        return savedLatencySamples (deviceName, sampleRate);
    };
    // The device changed by itself (a source went, the server stopped): selectors and banner follow.
    backend->onDeviceChanged = [this]
    {
        // false: the change was not a user's new choice, so inputs that disappeared here mark the
        // inputs as gone.
        followInputs (false);
        refillSelectorsAfterDeviceChange();
        updateAudioSetupWarning();
    };

    // Added hidden; the view layout decides when the strip shows.
    view.addChildComponent (inputActivity);

    setUpCentredLabel (statusLabel, "Initializing audio...", false);
    setUpCentredLabel (latencyLabel, "Latency: waiting for audio device", true);

    calibrateButton.setButtonText ("Calibrate Latency");
    calibrateButton.onClick = [this]
    { startLatencyCalibration(); };
    rescanButton.setButtonText ("Rescan Devices");
    // The rescan blocks the message thread, so it runs behind the switching cover when the
    // Settings dialog is open.
    rescanButton.onClick = [this]
    { runWithSwitchingOverlay ([this]
                               { rescanDevices(); }); };

    monitoringToggle.setButtonText ("Hear input (monitoring)");
    // Restored without notification, so monitoringClicked does not run and write the setting back
    // at start.
    monitoringToggle.setToggleState (settings.getBoolValue (settingsKeys::inputMonitoring, settingsDefaults::inputMonitoring),
                                     juce::dontSendNotification);
    // With a backend that does not own the device, the engine starts with monitoring off even when
    // the toggle shows it on.
    engine.setInputMonitoring (backend->ownsAudioDevice() && monitoringToggle.getToggleState());
    monitoringToggle.onClick = [this]
    { monitoringClicked(); };

    setUpCentredLabel (calibrationLabel, "Calibrate latency by playing the output into the mic.", true);

    // A device selector's choice is applied behind the switching cover, unless this part itself
    // is refilling the selector.
    auto setUpSelector = [this] (juce::ComboBox& selector, const char* nothingSelected, const char* noChoices,
                                 const bool& populating, void (AudioSetup::*select)())
    {
        selector.setTextWhenNothingSelected (nothingSelected);
        selector.setTextWhenNoChoicesAvailable (noChoices);
        // populating is a reference to one of this part's flags and select is a member pointer;
        // both stay valid because the selector is a member and is destroyed with this part.
        selector.onChange = [this, &populating, select]
        {
            if (! populating)
                runWithSwitchingOverlay ([this, select]
                                         { (this->*select)(); });
        };
    };

    setUpCaption (driverLabel, "Driver");
    // Driver and buffer share one flag because populateDriverAndBufferSelectors refills both
    // together.
    setUpSelector (driverSelector, "Audio driver", "No drivers", populatingSelectors, &AudioSetup::selectAudioDriver);
    setUpCaption (bufferLabel, "Buffer");
    setUpSelector (bufferSelector, "Buffer", "(no choices)", populatingSelectors, &AudioSetup::selectBufferSize);
    setUpCaption (outputLabel, "Output");
    setUpSelector (outputSelector, "Audio output", "No outputs", populatingOutputSelector, &AudioSetup::selectOutputDevice);
    setUpCaption (inputLabel, "Input");
    setUpSelector (inputSelector, "Audio input", "No inputs", populatingInputSelector, &AudioSetup::selectInputDevice);

    toneButton.setButtonText ("Tone");
    // The click flips the toggle state first, so toneButtonClicked reads the new state.
    toneButton.setClickingTogglesState (true);
    toneButton.onClick = [this]
    { toneButtonClicked(); };
    view.addAndMakeVisible (toneButton);

    audioWarningBanner.setColour (juce::TextButton::buttonColourId, tamboColours::audioWarningBanner().fill);
    audioWarningBanner.setColour (juce::TextButton::textColourOffId, tamboColours::audioWarningBanner().text);
    audioWarningBanner.onClick = [this]
    { callHook (onShowSettings); };
    // Starts hidden; updateAudioSetupWarning reports through onWarningChanged when it should show.
    view.addChildComponent (audioWarningBanner);

    syncRecordToggle.setButtonText ("Sync record (start on first sound)");
    syncRecordToggle.setToggleState (settings.getBoolValue (settingsKeys::syncRecord, settingsDefaults::syncRecord), juce::dontSendNotification);
    // Unlike monitoring, sync record reaches the engine whichever side owns the device.
    engine.setSyncRecord (syncRecordToggle.getToggleState());
    syncRecordToggle.onClick = [this]
    { syncRecordClicked(); };
}

AudioSetup::~AudioSetup()
{
    // Normally done (and logged) by the owner's teardown already; a part built alone closes its
    // device here, without a log line: the log may be gone by now.
    closeDevice();
}

void AudioSetup::shutDown()
{
    // Guarded here too, so the shutdown line is logged only once; closeDevice has its own guard.
    if (deviceClosed)
        return;

    log ("Shutting down audio device");
    closeDevice();
}

void AudioSetup::closeDevice()
{
    // std::exchange sets the flag and returns its old value, so a second call (shutDown, then the
    // destructor) does nothing. The callback is detached before the device closes, and the MIDI
    // watcher is stopped before inputs are disabled, so a list change cannot enable them again
    // through handleMidiDeviceListChanged.
    if (std::exchange (deviceClosed, true))
        return;

    backend->detachAudioCallback();
    midiDeviceListConnection.reset();
    backend->disableAllMidiInputs();
    backend->closeAudioDevice();
}

//==============================================================================
void AudioSetup::requestMicrophonePermission (std::function<void()> onReady)
{
    log ("Requesting microphone permission");

    // The weak reference makes an answer that arrives after this part is destroyed do nothing.
    juce::WeakReference<AudioSetup> safeThis (this);
    auto answer = [safeThis, onReady] (bool granted)
    {
        if (auto* self = safeThis.get())
            self->startAudio (granted, onReady);
    };

    // This platform asks the user nothing: the answer is always yes.
    answer (true);
}

void AudioSetup::startAudio (bool granted, std::function<void()> onReady)
{
    log (granted ? "Microphone permission granted" : "Microphone permission denied; opening output-only audio");

    // Thirty-two input channels are asked for with permission and none without, which opens the
    // device for output only.
    const int inputs = granted ? 32 : 0;
    log ("Initialising audio device manager with " + juce::String (inputs) + " input channel(s) and 2 output channel(s)");

    const auto error = backend->initialise (inputs);

    // On failure the selectors, MIDI and the device watcher are left untouched, but the callback
    // is still attached and onReady still runs below.
    if (error.isNotEmpty())
    {
        statusLabel.setText ("Audio init failed: " + error, juce::dontSendNotification);
        log ("Audio init failed: " + error);
    }
    else
    {
        log ("Audio device manager initialised");
        backend->logSelectedSetup();
        backend->logAvailableDrivers();
        populateDriverAndBufferSelectors();
        populateOutputSelector();
        populateInputSelector();
        // true lets the tiles restore their saved sources at start; every later refill passes
        // false.
        callHook (onTrackSourcesChanged, true);
        // MIDI inputs are enabled before the hook so the tiles' MIDI selectors see them.
        backend->enableAllMidiInputs();
        callHook (onTrackMidiChanged, true);

        juce::WeakReference<AudioSetup> safeThis (this);
        // The watcher calls back when the MIDI device list changes; closeDevice resets it, and the
        // weak reference covers calls after destruction.
        midiDeviceListConnection.start ([safeThis]
                                        {
                                            if (auto* self = safeThis.get())
                                                self->handleMidiDeviceListChanged(); });
        // Runs only after a successful start.
        callHook (onStarted);
    }

    backend->attachAudioCallback();
    log ("Audio callback registered");
    // true: a fresh start begins with a clean record of lost inputs.
    followInputs (true);
    updateAudioSetupWarning();
    checkDeviceListChanged();

    // Runs last, whether or not the device opened.
    if (onReady != nullptr)
        onReady();
}

void AudioSetup::handleMidiDeviceListChanged()
{
    // Enabling all inputs again picks up new MIDI devices, and the engine closes outputs whose
    // devices went; false keeps the tiles from restoring saved choices.
    backend->enableAllMidiInputs();
    engine.closeMissingMidiOutputs();
    callHook (onTrackMidiChanged, false);
}

//==============================================================================
void AudioSetup::populateDriverAndBufferSelectors()
{
    populatingSelectors = true;
    driverSelector.clear (juce::dontSendNotification);
    bufferSelector.clear (juce::dontSendNotification);

    const auto drivers = backend->getAvailableDriverNames();
    fillNames (driverSelector, drivers, backend->getCurrentDriverName());

    // The buffer choices come from the fixed list in mainRules, not from the device; the current
    // size is shown only when the backend reports one above zero.
    for (size_t i = 0; i < mainRules::bufferSizeChoices.size(); ++i)
        bufferSelector.addItem (juce::String (mainRules::bufferSizeChoices[i]), (int) i + 1);

    if (const auto size = backend->getBufferSize(); size > 0)
        bufferSelector.setText (juce::String (size), juce::dontSendNotification);

    populatingSelectors = false;
    log ("Audio settings populated: drivers " + namesOrNone (drivers));
}

void AudioSetup::populateOutputSelector()
{
    const auto names = refillDeviceSelector (outputSelector, populatingOutputSelector, backend->getOutputDeviceNames(),
                                             backend->getOutputDeviceName());
    log ("Output selector populated: " + names);
}

void AudioSetup::populateInputSelector()
{
    const auto names = refillDeviceSelector (inputSelector, populatingInputSelector, backend->getInputDeviceNames(),
                                             backend->getInputDeviceName());
    log ("Input selector populated: " + names);
}

//==============================================================================
void AudioSetup::prepareBuffersKeepingLoops()
{
    // The loops are copied into buffers for the new device: without memory for that the gesture
    // ends here and the window says so, rather than the program.
    tambo::runNotingFailure ("the loops could not all be carried over to the new audio device",
                             [this] { engine.prepareLoopBuffers (true); });
}

// The driver is applied and saved, then the engine's buffers are prepared for the device it
// opened, then inputs are tracked anew and every selector is refilled.
void AudioSetup::selectAudioDriver()
{
    const auto name = driverSelector.getText();

    if (name.isEmpty() || name == backend->getCurrentDriverName())
        return;

    log ("Selecting audio driver: " + name);
    backend->setDriver (name);
    settings.setValue (settingsKeys::audioDriver, name);
    prepareBuffersKeepingLoops();
    backend->logSelectedSetup();
    followInputs (true);
    refillSelectorsAfterDeviceChange();
    updateAudioSetupWarning();
}

void AudioSetup::selectBufferSize()
{
    // Sizes below 1 and the size already in force are ignored.
    const auto requested = mainRules::parseBufferSizeText (bufferSelector.getText());

    if (requested < 1 || requested == backend->getBufferSize())
        return;

    log ("Requesting buffer size: " + juce::String (requested) + " samples");
    const auto error = backend->setBufferSize (requested);

    if (error.isNotEmpty())
    {
        log ("Buffer size change failed: " + error);
    }
    else
    {
        // The size is read back rather than taken from the request, so what is logged and saved is
        // what the host runs at; if 100 were asked and the host settled on 128, 128 would be
        // stored.
        const auto size = backend->getBufferSize();
        log ("Buffer size accepted: " + juce::String (size) + " samples, " + formatBlockDuration (backend->getSampleRate(), size));
        settings.setValue (settingsKeys::bufferSize, size);
        backend->logSelectedSetup();
        followInputs (false);
    }

    // Refilled after both success and failure, so the selector shows the size actually in force.
    populateDriverAndBufferSelectors();
}

void AudioSetup::selectOutputDevice()
{
    const auto choice = offerDevice (
        outputSelector.getText(), backend->getOutputDeviceName(), "Output",
        [this] (const juce::String& name)
        { return backend->setOutputDevice (name); },
        log);

    if (choice == DeviceChoice::unchanged)
        return;

    if (choice == DeviceChoice::refused)
    {
        // Refilled so the selector goes back to the output still in use.
        populateOutputSelector();
    }
    else
    {
        // The saved name is read back from the backend rather than taken from the selector text.
        settings.setValue (settingsKeys::outputDevice, backend->getOutputDeviceName());
        prepareBuffersKeepingLoops();
        backend->logSelectedSetup();
        // false: changing the output is not a new choice of inputs, so inputs lost with it count
        // as gone.
        followInputs (false);
        refillSelectorsAfterDeviceChange();
    }

    updateAudioSetupWarning();
}

void AudioSetup::selectInputDevice()
{
    const auto choice = offerDevice (
        inputSelector.getText(), backend->getInputDeviceName(), "Input",
        [this] (const juce::String& name)
        { return backend->setInputDevice (name); },
        log);

    if (choice == DeviceChoice::unchanged)
        return;

    if (choice == DeviceChoice::refused)
    {
        populateInputSelector();
    }
    else
    {
        // The loops keep their buffers: the host prepares the engine again when the device restarts.
        settings.setValue (settingsKeys::inputDevice, backend->getInputDeviceName());
        backend->logSelectedSetup();
        // true: a newly chosen input device starts with a clean record.
        followInputs (true);
        // Only the input selector is refilled among the device selectors; driver and buffer follow
        // after the track hooks because the restart may change the buffer size.
        populateInputSelector();
        callHook (onTrackSourcesChanged, false);
        callHook (onTrackMidiChanged, false);
        populateDriverAndBufferSelectors();
    }

    updateAudioSetupWarning();
}

// Device selectors are refilled before the track hooks, so the tiles read the current device's
// inputs.
void AudioSetup::refillSelectorsAfterDeviceChange()
{
    populateDriverAndBufferSelectors();
    populateOutputSelector();
    populateInputSelector();
    callHook (onTrackSourcesChanged, false);
    callHook (onTrackMidiChanged, false);
}

// The cover is used only while the Settings dialog is open; otherwise the action runs at once,
// synchronously.
void AudioSetup::runWithSwitchingOverlay (std::function<void()> action)
{
    const auto coverShown = [this]
    { return isSettingsOpen != nullptr && isSettingsOpen(); };

    if (! coverShown())
    {
        if (action != nullptr)
            action();

        return;
    }

    // The cover is painted before the device work blocks the message thread.
    callHook (showSwitchingCover, true);

    juce::WeakReference<AudioSetup> safeThis (this);
    // The 100 ms delay lets the message loop paint the cover before the action runs. Actions
    // capture this directly, so checking safeThis first keeps them from running on a destroyed
    // part; the cover is hidden only if the dialog is still open afterwards.
    juce::Timer::callAfterDelay (100, [safeThis, action]
                                 {
                                     auto* self = safeThis.get();

                                     if (self == nullptr)
                                         return;

                                     if (action != nullptr)
                                         action();

                                     if (self->isSettingsOpen != nullptr && self->isSettingsOpen())
                                         callHook (self->showSwitchingCover, false); });
}

void AudioSetup::rescanDevices()
{
    log ("Rescanning audio + MIDI devices (user action)");
    backend->rescanDevices();
    followInputs (false);
    refillSelectorsAfterDeviceChange();
    updateAudioSetupWarning();
}

//==============================================================================
juce::String AudioSetup::deviceListSignature()
{
    return backend->getDeviceListSignature();
}

void AudioSetup::checkDeviceListChanged()
{
    // Only a backend that owns its device keeps the last seen list.
    if (! backend->ownsAudioDevice())
        return;

    const auto now = deviceListSignature();
    const auto was = settings.getValue (settingsKeys::lastSeenDeviceList);

    // Stored before anything reacts, so the check cannot report the same change twice.
    settings.setValue (settingsKeys::lastSeenDeviceList, now);

    // An empty stored value (the first run) only records the list; a later run that sees a
    // different signature logs both signatures and opens Settings.
    if (was.isEmpty() || was == now)
        return;

    log ("Device list changed since last run");
    log ("  was: " + was);
    log ("  now: " + now);

    juce::WeakReference<AudioSetup> safeThis (this);
    // Posted, so Settings opens after startAudio, including onReady, has finished.
    juce::MessageManager::callAsync ([safeThis]
                                     {
                                         if (auto* self = safeThis.get())
                                             callHook (self->onShowSettings); });
}

void AudioSetup::updateAudioSetupWarning()
{
    // Only a backend that owns its device shows this banner.
    if (! backend->ownsAudioDevice())
        return;

    const auto problems = mainRules::audioSetupProblems (backend->getCurrentDeviceName().isNotEmpty(),
                                                         backend->getOutputDeviceName().isNotEmpty(),
                                                         ! backend->getActiveInputChannelNames().isEmpty());

    // The banner text is set only when there are problems, and each call with problems logs them
    // again.
    if (! problems.isEmpty())
    {
        audioWarningBanner.setButtonText (mainRules::audioWarningText (problems));
        log ("Audio config warning: " + problems.joinIntoString (", "));
    }

    // The hook fires only when visibility flips, not on every update.
    if (audioWarningVisible != ! problems.isEmpty())
    {
        audioWarningVisible = ! problems.isEmpty();
        callHook (onWarningChanged, audioWarningVisible);
    }
}

void AudioSetup::toneButtonClicked()
{
    const auto on = toneButton.getToggleState();
    backend->setTestToneEnabled (on);
    log (on ? "Tone enabled" : "Tone disabled");
}

juce::String AudioSetup::formatBlockDuration (double sampleRate, int blockSize)
{
    return mainRules::formatBlockDuration (sampleRate, blockSize);
}

juce::StringArray AudioSetup::getActiveInputChannelNames()
{
    return backend->getActiveInputChannelNames();
}

// Example: a device with inputs (hadInputs true) changes by itself and has none, so inputsGone
// becomes true; when inputs return, or a device is chosen anew, it clears. A device chosen with no
// inputs leaves hadInputs false, so a later change without inputs does not set it.
void AudioSetup::followInputs (bool chosenAnew)
{
    const bool hasInputs = ! backend->getActiveInputChannelNames().isEmpty();

    if (hasInputs || chosenAnew)
        inputsGone = false;
    else if (hadInputs)
        inputsGone = true;

    hadInputs = hasInputs;
}

bool AudioSetup::offersAudioSettings()
{
    // True when either side can show audio settings.
    return backend->ownsAudioDevice() || backend->offersAudioSettings();
}

//==============================================================================
void AudioSetup::startLatencyCalibration()
{
    // A measurement runs, or its result still waits for the status timer.
    if (calibrator->state.load() != LatencyCalibrator::idle)
        return;

    // A rate of zero or below means no device is running, so nothing is stopped or started.
    const auto rate = engine.getSampleRate();

    if (rate <= 0.0)
    {
        calibrationLabel.setText ("No audio device running.", juce::dontSendNotification);
        return;
    }

    // The engine pauses while the chirp plays; its tracks stop at its first block after that.
    engine.requestStopAll();

    // When start refuses, the button stays enabled so the user can try again.
    if (calibrator->start (rate))
    {
        calibrateButton.setEnabled (false);
        calibrationLabel.setColour (juce::Label::textColourId, mainLook::captionColour);
        calibrationLabel.setText ("Measuring... keep the mic near the speaker.", juce::dontSendNotification);
    }
    else
    {
        calibrationLabel.setText ("No audio device running.", juce::dontSendNotification);
    }
}

void AudioSetup::handleCalibrationResult()
{
    // The rate is read before the calibrator goes back to idle, which is what lets a new
    // measurement start.
    const auto rate = calibrator->sampleRate;
    const auto result = calibrator->analyse();
    calibrator->state = LatencyCalibrator::idle;
    calibrateButton.setEnabled (true);

    // Only a trusted measurement reaches the engine and the device's stored value; a failed one
    // leaves both as they were.
    if (! result.succeeded || rate <= 0.0)
    {
        calibrationLabel.setText ("Calibration failed - the mic couldn't hear the chirp.", juce::dontSendNotification);
        calibrationLabel.setColour (juce::Label::textColourId, tamboColours::failed);
        log ("Latency calibration failed (confidence " + juce::String (result.confidence, 2) + ")");
        return;
    }

    const int samples = result.latencySamples;
    engine.setRoundTripLatency (samples);

    // Stored per device in milliseconds so it carries over to other rates: 480 samples at 48000 Hz
    // give 10 ms, which savedLatencySamples turns back into about 441 samples at 44100 Hz.
    const auto ms = samples * 1000.0 / rate;
    const auto device = backend->getCurrentDeviceName();

    // With no device name the engine still gets the value, but nothing is stored.
    if (device.isNotEmpty())
        settings.setValue (settingsKeys::latencyCalMs (device), ms);

    calibrationLabel.setText (dialogRules::measuredLatencyText (ms, samples), juce::dontSendNotification);
    calibrationLabel.setColour (juce::Label::textColourId, tamboColours::succeeded);
    log ("Latency calibration: " + juce::String (ms, 1) + " ms, confidence " + juce::String (result.confidence, 2));
}

int AudioSetup::savedLatencySamples (const juce::String& deviceName, double sampleRate)
{
    // Zero samples stand for "nothing saved": no name, no usable rate, or no stored value.
    if (deviceName.isEmpty() || sampleRate <= 0.0)
        return 0;

    const auto key = settingsKeys::latencyCalMs (deviceName);

    if (! settings.containsKey (key))
        return 0;

    return dialogRules::latencySamplesFromMs (settings.getDoubleValue (key), sampleRate);
}

//==============================================================================
void AudioSetup::monitoringClicked()
{
    // A click sets the engine whoever owns the device; only the restore at start asks.
    const auto on = monitoringToggle.getToggleState();
    engine.setInputMonitoring (on);
    settings.setValue (settingsKeys::inputMonitoring, on);
    log (on ? "Input monitoring on" : "Input monitoring off");
}

void AudioSetup::applySyncRecord (bool on)
{
    engine.setSyncRecord (on);
    settings.setValue (settingsKeys::syncRecord, on);
    log (on ? "Sync record on" : "Sync record off");
}

void AudioSetup::syncRecordClicked()
{
    applySyncRecord (syncRecordToggle.getToggleState());
}

void AudioSetup::toggleSyncRecordFromControl()
{
    // The state is set without notification, so syncRecordClicked does not also run;
    // applySyncRecord then runs once.
    const auto on = ! syncRecordToggle.getToggleState();
    syncRecordToggle.setToggleState (on, juce::dontSendNotification);
    applySyncRecord (on);
}

//==============================================================================
void AudioSetup::pollCalibration()
{
    // state is read with load(); once the capture is complete, the analysis runs here on the
    // message thread.
    if (calibrator->state.load() == LatencyCalibrator::captureComplete)
        handleCalibrationResult();
}

void AudioSetup::updateStatusLines()
{
    const auto rate = engine.getSampleRate();
    const auto blockSize = engine.getBlockSize();
    statusLabel.setText (mainRules::statusLine (rate, blockSize), juce::dontSendNotification);
    latencyLabel.setText (mainRules::latencyLine (rate, blockSize, engine.getRoundTripLatency()), juce::dontSendNotification);
}

bool AudioSetup::updateInputActivity()
{
    // Zero-filled, so meters beyond the levels filled below read as silent; the engine path reads
    // a peak for every meter slot, not only the active ones.
    std::array<float, LoopEngine::maxInputMeters> levels{};
    int inputs = 0;

    if (! demoInputLevels.empty())
    {
        // More demo levels than meters are cut down to the meter count.
        inputs = (int) juce::jmin (demoInputLevels.size(), levels.size());
        std::copy_n (demoInputLevels.begin(), inputs, levels.begin());
    }
    else
    {
        inputs = engine.getActiveInputCount();

        for (int i = 0; i < (int) levels.size(); ++i)
            levels[(size_t) i] = engine.getInputPeak (i);
    }

    return inputActivity.setLevels (levels.data(), inputs);
}

void AudioSetup::showDemoInputLevels (const std::vector<float>& levels)
{
    demoInputLevels = levels;
    // Shown at once, without waiting for the status timer; later updateInputActivity calls keep
    // using these levels until the vector is emptied.
    inputActivity.setLevels (demoInputLevels.data(), (int) demoInputLevels.size());
}

//==============================================================================
void AudioSetup::lendWidgets (SettingsPanel::BorrowedWidgets& lent)
{
    // The dialog gets raw pointers: the widgets stay owned by this part and are valid only while
    // it lives.
    lent.driverCaption = &driverLabel;
    lent.driverSelector = &driverSelector;
    lent.bufferCaption = &bufferLabel;
    lent.bufferSelector = &bufferSelector;
    lent.outputCaption = &outputLabel;
    lent.outputSelector = &outputSelector;
    lent.inputCaption = &inputLabel;
    lent.inputSelector = &inputSelector;
    lent.syncRecordToggle = &syncRecordToggle;
    lent.audioStatusLabel = &statusLabel;
    lent.latencyLabel = &latencyLabel;
    lent.calibrateButton = &calibrateButton;
    lent.calibrationLabel = &calibrationLabel;
    lent.rescanButton = &rescanButton;
    lent.monitoringToggle = &monitoringToggle;
}
