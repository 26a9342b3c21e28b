#pragma once

#include "base/TamboJuce.h"
#include "engine/AudioBackend.h"
#include "engine/LatencyCalibrator.h"
#include "main/MidiDeviceListWatcher.h"
#include "main/PartSupport.h"
#include "views/InputActivity.h"
#include "views/SettingsPanel.h"

#include <functional>
#include <memory>
#include <vector>

class LoopEngine;

//==============================================================================
// The audio device and what shows it: starting audio, the driver, buffer, output and input
// selectors, rescanning, the audio-setup banner, the test tone, the latency calibration and the
// saved round trip per device, the input monitoring and sync-record switches, the audio status
// lines and the input activity strip. It owns the calibrator and the audio backend (the
// standalone host in the program), and reads and writes the device choices in the settings file.
//
// The selectors, status lines and switches are lent to the Settings dialog (lendWidgets); the
// banner, the tone button and the activity strip are children of the main view, placed by the
// view layout. Message thread; the backend's own lines may come from any thread (deviceLog).
class AudioSetup
{
public:
    // Makes the audio backend for the engine and calibrator it is to run, reading and writing
    // its device choices in the settings file.
    using BackendFactory = std::function<std::unique_ptr<AudioBackend> (LoopEngine&, LatencyCalibrator&, juce::PropertiesFile&)>;

    // The program's backend: the standalone audio host.
    static BackendFactory standaloneHostFactory();

    // An empty factory gives the standalone host. deviceLog takes the backend's lines from any
    // thread.
    AudioSetup (juce::Component& view, LoopEngine&, juce::PropertiesFile&, BackendFactory makeBackend, PartLog log,
                PartLog deviceLog);
    ~AudioSetup();

    //==========================================================================
    // Hooks the wiring installs.
    std::function<void (bool restoreSaved)> onTrackSourcesChanged; // the tiles' source selectors refilled
    std::function<void (bool restoreSaved)> onTrackMidiChanged;    // the tiles' MIDI selectors refilled
    std::function<void()> onStarted;                               // the device runs: the last loop comes back
    std::function<void()> onShowSettings;                          // the device list changed; the banner was tapped
    std::function<void (bool shown)> onWarningChanged;             // the banner shows or goes
    std::function<bool()> isSettingsOpen;                          // a device change runs behind its cover
    std::function<void (bool shown)> showSwitchingCover;

    //==========================================================================
    // Audio start and devices.
    void requestMicrophonePermission (std::function<void()> onReady);
    void startAudio (bool permissionGranted, std::function<void()> onReady);
    void populateDriverAndBufferSelectors();
    void populateOutputSelector();
    void populateInputSelector();
    void selectAudioDriver();
    void selectBufferSize();
    void selectOutputDevice();
    void selectInputDevice();
    void runWithSwitchingOverlay (std::function<void()> action);
    void rescanDevices();
    // Every device and track selector refilled from the host and the engine as they are now.
    void refillSelectorsAfterDeviceChange();
    juce::String deviceListSignature();
    void checkDeviceListChanged();
    void updateAudioSetupWarning();
    void handleMidiDeviceListChanged();
    void toneButtonClicked();
    static juce::String formatBlockDuration (double sampleRate, int blockSize);

    // Teardown: the audio callback detached, the MIDI inputs disabled, the device closed.
    void shutDown();

    // The names of the device's active inputs; what the tiles' sources choose from.
    juce::StringArray getActiveInputChannelNames();
    // Whether the device had inputs and lost every one by itself (a source that went, an
    // interface unplugged) and none came back since: takes meant for them are refused. A device
    // that never had an input since it was chosen (or since the start) is not such a one.
    bool haveInputsGoneAway() const noexcept { return inputsGone; }
    // The backend owns its device or offers audio settings: the Settings dialog has an Audio page.
    bool offersAudioSettings();

    //==========================================================================
    // Latency calibration and the saved round trip per device.
    void startLatencyCalibration();
    void handleCalibrationResult();
    int savedLatencySamples (const juce::String& deviceName, double sampleRate);
    LatencyCalibrator& getCalibrator() noexcept { return *calibrator; }

    //==========================================================================
    // The switches of input monitoring and sync record.
    void monitoringClicked();
    void syncRecordClicked();
    void toggleSyncRecordFromControl();

    //==========================================================================
    // The status timer's share: a finished measurement analysed, the status lines, the input
    // activity (true when the strip's number of channels changed: the view is laid out again).
    void pollCalibration();
    void updateStatusLines();
    bool updateInputActivity();
    // The screenshot mode's input levels, shown instead of the engine's.
    void showDemoInputLevels (const std::vector<float>& levels);

    //==========================================================================
    // Widgets: lent to the Settings dialog, placed by the view layout.
    void lendWidgets (SettingsPanel::BorrowedWidgets&);
    juce::TextButton& getWarningBanner() noexcept { return audioWarningBanner; }
    bool isWarningShown() const noexcept { return audioWarningVisible; }
    juce::TextButton& getToneButton() noexcept { return toneButton; }
    InputActivityStrip& getInputActivity() noexcept { return inputActivity; }

private:
    void applySyncRecord (bool on);
    void closeDevice();
    // After a device change: the engine's buffers for the new device, the loops kept.
    void prepareBuffersKeepingLoops();
    // Follows whether the device has inputs, after any change of it (see haveInputsGoneAway);
    // a device chosen anew starts with a clean record.
    void followInputs (bool chosenAnew);

    LoopEngine& engine;
    juce::PropertiesFile& settings;
    PartLog log;

    std::unique_ptr<LatencyCalibrator> calibrator;
    std::unique_ptr<AudioBackend> backend;
    MidiDeviceListWatcher midiDeviceListConnection;

    InputActivityStrip inputActivity;
    std::vector<float> demoInputLevels;
    juce::Label statusLabel;
    juce::Label latencyLabel;
    juce::TextButton calibrateButton;
    juce::Label calibrationLabel;
    juce::TextButton rescanButton;
    juce::ToggleButton monitoringToggle;
    juce::ToggleButton syncRecordToggle;
    juce::Label driverLabel;
    juce::ComboBox driverSelector;
    juce::Label bufferLabel;
    juce::ComboBox bufferSelector;
    juce::Label outputLabel;
    juce::ComboBox outputSelector;
    juce::Label inputLabel;
    juce::ComboBox inputSelector;
    juce::TextButton toneButton;
    bool audioWarningVisible = false;
    juce::TextButton audioWarningBanner;
    bool populatingSelectors = false;
    bool populatingOutputSelector = false;
    bool populatingInputSelector = false;
    bool deviceClosed = false;
    bool hadInputs = false, inputsGone = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioSetup)
    JUCE_DECLARE_NON_COPYABLE (AudioSetup)
};
