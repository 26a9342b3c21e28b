/*
 * Runs the main component's audio side: starting the audio device once the microphone answer is
 * known, filling the driver, buffer, output and input selectors from the backend, and carrying the
 * user's choices back to it. The path starts at requestMicrophonePermission, which calls
 * startAudio; that initialises the backend, fills every selector, restores the last loop, attaches
 * the audio callback, then checks the setup warning and whether the device list changed since the
 * last run. Each selector handler changes the backend, stores the accepted value in settings and
 * refills the selectors from what the backend now reports. Latency calibration runs in two steps:
 * startLatencyCalibration starts the measurement, and handleCalibrationResult applies it to the
 * engine and to a stored value per device, which savedLatencySamples reads back.
 */
#include "main/MainComponent.h"

#include "base/AppSettings.h"
#include "main/DialogRules.h"
#include "main/MainRules.h"

namespace
{
// Fills a selector with the non-empty names, item id = position + 1, and shows the current one.
void fillNames (juce::ComboBox& selector, const juce::StringArray& names, const juce::String& current)
{
    // Item ids follow the position in the list even where an empty name is skipped, so ids can
    // have gaps and never reach 0: names {"A", "", "C"} give A as id 1 and C as id 3.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            selector.addItem (names[i], i + 1);

    // An empty current name leaves nothing shown; the text is set without notification, so the
    // selector's change handler does not run.
    if (current.isNotEmpty())
        selector.setText (current, juce::dontSendNotification);
}

juce::String namesOrNone (const juce::StringArray& names)
{
    return names.isEmpty() ? juce::String ("(none)") : names.joinIntoString (", ");
}

// Refills a device selector while its flag tells its change handler to keep still; returns the
// names for the log.
juce::String refillDeviceSelector (juce::ComboBox& selector, bool& populating, const juce::StringArray& names,
                                   const juce::String& current)
{
    // The flag is true only while the selector is cleared and filled.
    populating = true;
    selector.clear (juce::dontSendNotification);
    fillNames (selector, names, current);
    populating = false;
    return namesOrNone (names);
}

// Callers act on each case differently: unchanged does nothing, refused refills the selector to
// show the device still in use, accepted stores the choice.
enum class DeviceChoice
{
    unchanged,
    refused,
    accepted
};

// Offers the device named in a selector to the host: nothing when the name is empty or already
// in use, else the host's answer, logged. noun: "Output" or "Input".
DeviceChoice offerDevice (const juce::String& name, const juce::String& current, const juce::String& noun,
                          const std::function<juce::String (const juce::String&)>& apply,
                          const std::function<void (const juce::String&)>& log)
{
    // Picking the device already in use neither logs nor asks the host.
    if (name.isEmpty() || name == current)
        return DeviceChoice::unchanged;

    log ("Selecting " + noun.toLowerCase() + " device: " + name);
    // The host answers with an empty string on success, else with its error text.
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
void MainComponent::requestMicrophonePermission (std::function<void()> onReady)
{
    log ("Requesting microphone permission");

    juce::Component::SafePointer<MainComponent> safeThis (this);
    // The answer goes through a SafePointer, so a component deleted before the answer arrives
    // starts no audio.
    auto answer = [safeThis, onReady] (bool granted)
    {
        if (auto* self = safeThis.getComponent())
            self->startAudio (granted, onReady);
    };

    // This platform asks the user nothing: the answer is always yes.
    answer (true);
}

void MainComponent::startAudio (bool granted, std::function<void()> onReady)
{
    log (granted ? "Microphone permission granted" : "Microphone permission denied; opening output-only audio");

    // With permission 32 input channels are asked for, without it none, so audio opens
    // output-only.
    const int inputs = granted ? 32 : 0;
    log ("Initialising audio device manager with " + juce::String (inputs) + " input channel(s) and 2 output channel(s)");

    const auto error = backend->initialise (inputs);

    // On failure the selectors, MIDI and last loop are skipped, yet the steps after this branch
    // still run: the callback is attached, the warning updated and onReady called.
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
        populateTrackSourceSelectors (true);
        backend->enableAllMidiInputs();
        populateTrackMidiSelectors (true);

        juce::Component::SafePointer<MainComponent> safeThis (this);
        // The list watcher calls back through a SafePointer, so a deleted component is never
        // reached.
        midiDeviceListConnection.start ([safeThis]
                                        {
                                            if (auto* self = safeThis.getComponent())
                                                self->handleMidiDeviceListChanged(); });
        // The last loop is restored only when the device manager started.
        restoreLastLoop();
    }

    backend->attachAudioCallback();
    log ("Audio callback registered");
    updateAudioSetupWarning();
    checkDeviceListChanged();

    if (onReady != nullptr)
        onReady();
}

void MainComponent::handleMidiDeviceListChanged()
{
    // Inputs are enabled again so newly attached devices are included, outputs whose device has
    // gone are closed, then the track MIDI selectors are refilled.
    backend->enableAllMidiInputs();
    engine.closeMissingMidiOutputs();
    populateTrackMidiSelectors (false);
}

void MainComponent::handleAudioDeviceChanged()
{
    refillSelectorsAfterDeviceChange();
    updateAudioSetupWarning();
}

//==============================================================================
void MainComponent::populateDriverAndBufferSelectors()
{
    // One flag covers both selectors while they are cleared and filled.
    populatingSelectors = true;
    driverSelector.clear (juce::dontSendNotification);
    bufferSelector.clear (juce::dontSendNotification);

    const auto drivers = backend->getAvailableDriverNames();
    fillNames (driverSelector, drivers, backend->getCurrentDriverName());

    // Buffer choices get ids position + 1, as fillNames gives.
    for (size_t i = 0; i < mainRules::bufferSizeChoices.size(); ++i)
        bufferSelector.addItem (juce::String (mainRules::bufferSizeChoices[i]), (int) i + 1);

    // A size of 0 or less shows no text.
    if (const auto size = backend->getBufferSize(); size > 0)
        bufferSelector.setText (juce::String (size), juce::dontSendNotification);

    populatingSelectors = false;
    log ("Audio settings populated: drivers " + namesOrNone (drivers));
}

void MainComponent::populateOutputSelector()
{
    const auto names = refillDeviceSelector (outputSelector, populatingOutputSelector, backend->getOutputDeviceNames(),
                                             backend->getOutputDeviceName());
    log ("Output selector populated: " + names);
}

void MainComponent::populateInputSelector()
{
    const auto names = refillDeviceSelector (inputSelector, populatingInputSelector, backend->getInputDeviceNames(),
                                             backend->getInputDeviceName());
    log ("Input selector populated: " + names);
}

//==============================================================================
void MainComponent::selectAudioDriver()
{
    const auto name = driverSelector.getText();

    // Picking the driver already in use does nothing; a new driver is stored, the loop buffers are
    // prepared again and every selector is refilled.
    if (name.isEmpty() || name == backend->getCurrentDriverName())
        return;

    log ("Selecting audio driver: " + name);
    backend->setDriver (name);
    settings.setValue (settingsKeys::audioDriver, name);
    engine.prepareLoopBuffers (true);
    backend->logSelectedSetup();
    refillSelectorsAfterDeviceChange();
    updateAudioSetupWarning();
}

void MainComponent::selectBufferSize()
{
    const auto requested = mainRules::parseBufferSizeText (bufferSelector.getText());

    // A parsed size below 1 is ignored, as is the size already in use.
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
        const auto size = backend->getBufferSize();
        log ("Buffer size accepted: " + juce::String (size) + " samples, " + formatBlockDuration (backend->getSampleRate(), size));
        // The size read back from the backend is stored, not the requested one, so a size the
        // backend adjusted is remembered as used.
        settings.setValue (settingsKeys::bufferSize, size);
        backend->logSelectedSetup();
    }

    // Refilled on success and failure alike, so the selector shows the size actually in use.
    populateDriverAndBufferSelectors();
}

void MainComponent::selectOutputDevice()
{
    const auto choice = offerDevice (
        outputSelector.getText(), backend->getOutputDeviceName(), "Output",
        [this] (const juce::String& name)
        { return backend->setOutputDevice (name); },
        [this] (const juce::String& line)
        { log (line); });

    if (choice == DeviceChoice::unchanged)
        return;

    if (choice == DeviceChoice::refused)
    {
        // A refused device is not stored; the refill puts the device still in use back in the
        // selector.
        populateOutputSelector();
    }
    else
    {
        // The backend's name for the device is stored rather than the selector's text.
        settings.setValue (settingsKeys::outputDevice, backend->getOutputDeviceName());
        engine.prepareLoopBuffers (true);
        backend->logSelectedSetup();
        refillSelectorsAfterDeviceChange();
    }

    updateAudioSetupWarning();
}

void MainComponent::selectInputDevice()
{
    const auto choice = offerDevice (
        inputSelector.getText(), backend->getInputDeviceName(), "Input",
        [this] (const juce::String& name)
        { return backend->setInputDevice (name); },
        [this] (const juce::String& line)
        { log (line); });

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
        // Unlike an output change, the output selector is not refilled and the loop buffers are
        // not prepared here.
        populateInputSelector();
        populateTrackSourceSelectors (false);
        populateTrackMidiSelectors (false);
        populateDriverAndBufferSelectors();
    }

    updateAudioSetupWarning();
}

void MainComponent::refillSelectorsAfterDeviceChange()
{
    populateDriverAndBufferSelectors();
    populateOutputSelector();
    populateInputSelector();
    populateTrackSourceSelectors (false);
    populateTrackMidiSelectors (false);
}

void MainComponent::runWithSwitchingOverlay (std::function<void()> action)
{
    // With no settings panel open the action runs at once, with no cover shown.
    if (findOpenSettingsPanel() == nullptr)
    {
        if (action != nullptr)
            action();

        return;
    }

    // The cover is painted before the device work blocks the message thread.
    setSwitchingOverlayShown (true);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    // The 100 ms delay gives the cover time to be painted; afterwards the cover is hidden only if
    // the settings panel is still open.
    juce::Timer::callAfterDelay (100, [safeThis, action]
                                 {
                                     auto* self = safeThis.getComponent();

                                     if (self == nullptr)
                                         return;

                                     if (action != nullptr)
                                         action();

                                     if (self->findOpenSettingsPanel() != nullptr)
                                         self->setSwitchingOverlayShown (false); });
}

void MainComponent::rescanDevices()
{
    log ("Rescanning audio + MIDI devices (user action)");
    backend->rescanDevices();
    refillSelectorsAfterDeviceChange();
    updateAudioSetupWarning();
}

//==============================================================================
juce::String MainComponent::deviceListSignature()
{
    return backend->getDeviceListSignature();
}

void MainComponent::checkDeviceListChanged()
{
    // Only when the backend owns the audio device is the device list compared.
    if (! backend->ownsAudioDevice())
        return;

    const auto now = deviceListSignature();
    const auto was = settings.getValue (settingsKeys::lastSeenDeviceList);

    // Stored before anything reacts, so the check cannot report the same change twice.
    settings.setValue (settingsKeys::lastSeenDeviceList, now);

    // With no stored list, the first run only records it; an unchanged list does nothing.
    if (was.isEmpty() || was == now)
        return;

    log ("Device list changed since last run");
    log ("  was: " + was);
    log ("  now: " + now);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    // The settings panel is shown after the current call returns, such as the rest of startAudio.
    juce::MessageManager::callAsync ([safeThis]
                                     {
                                         if (auto* self = safeThis.getComponent())
                                             self->showSettings(); });
}

void MainComponent::updateAudioSetupWarning()
{
    if (! backend->ownsAudioDevice())
        return;

    // Problems come from three facts: whether a device, an output device and any active input
    // channel exist.
    const auto problems = mainRules::audioSetupProblems (backend->getCurrentDeviceName().isNotEmpty(),
                                                         backend->getOutputDeviceName().isNotEmpty(),
                                                         ! backend->getActiveInputChannelNames().isEmpty());

    // The banner text changes only when there are problems; with none the banner is only hidden
    // below.
    if (! problems.isEmpty())
    {
        audioWarningBanner.setButtonText (mainRules::audioWarningText (problems));
        log ("Audio config warning: " + problems.joinIntoString (", "));
    }

    // The layout is redone only when the banner's visibility flips, not on each check.
    if (audioWarningVisible != ! problems.isEmpty())
    {
        audioWarningVisible = ! problems.isEmpty();
        resized();
    }
}

void MainComponent::toneButtonClicked()
{
    const auto on = toneButton.getToggleState();
    backend->setTestToneEnabled (on);
    log (on ? "Tone enabled" : "Tone disabled");
}

juce::String MainComponent::formatBlockDuration (double sampleRate, int blockSize)
{
    return mainRules::formatBlockDuration (sampleRate, blockSize);
}

//==============================================================================
void MainComponent::startLatencyCalibration()
{
    // A measurement runs, or its result still waits for the status timer.
    if (calibrator.state.load() != LatencyCalibrator::idle)
        return;

    // A rate of 0 or less means no device is running.
    const auto rate = engine.getSampleRate();

    if (rate <= 0.0)
    {
        calibrationLabel.setText ("No audio device running.", juce::dontSendNotification);
        return;
    }

    // The engine pauses while the chirp plays; its tracks stop at its first block after that.
    engine.requestStopAll();

    // If the calibrator does not start, the stop request already sent stays in effect.
    if (calibrator.start (rate))
    {
        calibrateButton.setEnabled (false);
        calibrationLabel.setText ("Measuring... keep the mic near the speaker.", juce::dontSendNotification);
    }
    else
    {
        calibrationLabel.setText ("No audio device running.", juce::dontSendNotification);
    }
}

void MainComponent::handleCalibrationResult()
{
    // The rate is taken from the calibrator, the rate the measurement ran at, not the engine's
    // current one.
    const auto rate = calibrator.sampleRate;
    const auto result = calibrator.analyse();
    // Back to idle here, after analyse, so startLatencyCalibration accepts a new measurement only
    // once this result is read.
    calibrator.state = LatencyCalibrator::idle;
    calibrateButton.setEnabled (true);

    // Only a trusted measurement reaches the engine and the device's stored value; a failed one
    // leaves both as they were.
    if (! result.succeeded || rate <= 0.0)
    {
        calibrationLabel.setText ("Calibration failed - the mic couldn't hear the chirp.", juce::dontSendNotification);
        log ("Latency calibration failed (confidence " + juce::String (result.confidence, 2) + ")");
        return;
    }

    const int samples = result.latencySamples;
    engine.setRoundTripLatency (samples);

    // For example 480 samples at 48000 Hz give 480 * 1000 / 48000 = 10 ms.
    const auto ms = samples * 1000.0 / rate;
    const auto device = backend->getCurrentDeviceName();

    // Stored under the device's name; with no device name the engine still gets the latency but
    // nothing is stored.
    if (device.isNotEmpty())
        settings.setValue (settingsKeys::latencyCalMs (device), ms);

    calibrationLabel.setText (dialogRules::measuredLatencyText (ms, samples), juce::dontSendNotification);
    log ("Latency calibration: " + juce::String (ms, 1) + " ms, confidence " + juce::String (result.confidence, 2));
}

int MainComponent::savedLatencySamples (const juce::String& deviceName, double sampleRate)
{
    // Returns 0 with no device name, no running rate or no stored value.
    if (deviceName.isEmpty() || sampleRate <= 0.0)
        return 0;

    const auto key = settingsKeys::latencyCalMs (deviceName);

    if (! settings.containsKey (key))
        return 0;

    // The value is stored in milliseconds, so it is converted at the current rate: 10 ms read back
    // at 44100 Hz gives about 441 samples.
    return dialogRules::latencySamplesFromMs (settings.getDoubleValue (key), sampleRate);
}
