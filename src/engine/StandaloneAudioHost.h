#pragma once

#include "engine/AudioBackend.h"
#include "engine/AudioDeviceRules.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class LoopEngine;
class LatencyCalibrator;

// The device choices the program saved, read whenever the host opens a device. Empty names and a
// buffer size of 0 mean none was saved.
struct SavedAudioChoice
{
    juce::String driver;
    juce::String outputDevice;
    juce::String inputDevice;
    int bufferSize = 0;
};

// The program's own audio host: owns the device manager, opens the driver and devices its owner
// says were saved, enables the MIDI inputs with the engine as their callback, and is the
// device callback that runs the engine (or, while it measures, the latency calibrator) once per
// block. It also plays a 220 Hz test tone on request and checks at every device start whether
// inputs 1 and 2 carry one signal copied twice.
//
// Where nothing usable is saved it takes devices, never programs: under JACK (a desktop server's
// JACK library included) the clients with physical ports (then virtual sources), so neither
// another program's stream nor a sink's monitor is ever recorded by default. An ALSA device is
// opened with the inputs it really delivers, and 48 kHz is asked for (the device's own rate when
// it offers no 48 kHz). When the device changes without being asked (a JACK port or client went,
// the server stopped), onDeviceChanged tells the owner.
//
// Lines that the audio thread produces (first callback, input check) are formatted there into
// preallocated slots and handed to onLog from the message thread by a timer, so no block ever
// allocates or waits for the log.
class StandaloneAudioHost : public juce::AudioIODeviceCallback,
                            public AudioBackend,
                            private juce::Timer,
                            private juce::ChangeListener
{
public:
    // Message thread. Nothing is owned; the engine and the calibrator must outlive the host.
    // readSavedChoice is called on the message thread each time a device is opened; empty: none
    // saved.
    StandaloneAudioHost (LoopEngine* engineToRun, LatencyCalibrator* calibratorToRun,
                         std::function<SavedAudioChoice()> readSavedChoice);
    ~StandaloneAudioHost() override;

    //==========================================================================
    // AudioIODeviceCallback.

    // Audio thread.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    // Message thread (JACK may also stop a device from its own thread when the server goes).
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    //==========================================================================
    // AudioBackend; message thread.
    bool ownsAudioDevice() override { return true; }
    bool offersAudioSettings() override { return true; }
    bool reservedCapability() override { return false; }
    bool isPluginHosted() override { return false; }

    juce::String initialise (int numInputChannelsNeeded) override;
    void attachAudioCallback() override;
    void detachAudioCallback() override;
    void closeAudioDevice() override;
    void restartLastAudioDevice() override;
    void rescanDevices() override;
    void enableAllMidiInputs() override;
    void disableAllMidiInputs() override;
    void logAvailableDrivers() override;
    void logSelectedSetup() override;

    juce::StringArray getAvailableDriverNames() override;
    juce::String getCurrentDriverName() override;
    void setDriver (const juce::String& name) override;
    juce::StringArray getOutputDeviceNames() override;
    juce::StringArray getInputDeviceNames() override;
    juce::String getOutputDeviceName() override;
    juce::String getInputDeviceName() override;
    juce::String setOutputDevice (const juce::String& name) override;
    juce::String setInputDevice (const juce::String& name) override;
    int getBufferSize() override;
    double getSampleRate() override;
    juce::String setBufferSize (int samples) override;
    void setTestToneEnabled (bool shouldBeEnabled) override { testToneEnabled = shouldBeEnabled; }
    bool isTestToneEnabled() override { return testToneEnabled; }
    juce::String getCurrentDeviceName() override;
    juce::StringArray getActiveInputChannelNames() override;
    juce::String getDeviceListSignature() override;

    //==========================================================================
    // The driver this platform prefers when none is saved or the saved one is unusable: on
    // Linux "JACK" when a JACK server answers (its device type lists a device), else "ALSA".
    // Message thread.
    juce::String getPreferredDriverName();

    // Hands the lines the audio thread left to onLog now. Message thread.
    void deliverAudioThreadLog();
    // Whether the host looks for the audio thread's lines: from a device start until the lines
    // of that start came (or the device stopped); otherwise its timer sleeps. Message thread.
    bool isCollectingAudioThreadLines() const noexcept { return isTimerRunning(); }

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    // How the host asks the sound systems what the framework's device types do not show: the
    // port flags of the "JACK" driver's graph and the channel range of an "ALSA" input device.
    // Tests put stand-ins here. Message thread.
    struct SoundSystemProbes
    {
        std::function<std::optional<std::vector<audioDeviceRules::JackPort>>()> jackGraph;
        std::function<audioDeviceRules::ChannelRange (const juce::String& inputDevice)> alsaInputChannels;
    };
    SoundSystemProbes probes;

    // The rate asked for when a device is opened without a saved one.
    static constexpr double preferredSampleRate = 48000.0;

    static constexpr double testToneLevel = 0.12;
    static constexpr double testTonePhaseStep = 1382.300767579509;   // 2 pi x 220 Hz

    // Lines the audio thread can leave before the message thread collects them.
    static constexpr int audioLogSlots = 8;
    static constexpr int audioLogLineLength = 256;

private:
    // The device names of the current driver after a fresh scan; empty without a driver. Message thread.
    juce::StringArray scanCurrentTypeDeviceNames (bool wantInputs);

    class DeviceManager : public juce::AudioDeviceManager
    {
    public:
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
        {
            juce::AudioDeviceManager::createAudioDeviceTypes (types);
        }
    };

    // A setup to open, and whether the driver was seen to have no device for a direction (the
    // framework would fill an empty name with its first device, which may be a program).
    struct DevicePlan
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        bool noInputDevice = false;
        bool noOutputDevice = false;
    };

    using JackGraph = std::optional<std::vector<audioDeviceRules::JackPort>>;

    // The devices to take when none is saved: under JACK its devices (sure: an empty name means
    // the graph has none); elsewhere the driver's default devices.
    struct PreferredDevices
    {
        bool sure = false;
        juce::String input, output;
    };

    // What the host reports on after a change; compared to tell a change nobody asked for.
    struct DeviceState
    {
        juce::String device, input, output;
        juce::StringArray activeInputs;
        int activeOutputs = 0;
        double rate = 0.0;
        int bufferSize = 0;
        bool running = false;

        bool operator== (const DeviceState& other) const;
    };

    void chooseAudioDriver();
    DevicePlan loadSavedDeviceSetup();
    // The graph of the current driver when it is "JACK" and a server answers.
    JackGraph currentJackGraph();
    PreferredDevices preferredDevices (juce::AudioIODeviceType& type, const JackGraph& graph);
    // Sets an explicit mask of the inputs the setup's input device delivers, when the driver can
    // tell ("ALSA", "JACK"); the framework's default channels otherwise.
    void fitInputChannels (juce::AudioDeviceManager::AudioDeviceSetup& setup, const JackGraph& graph);
    // Applies a plan, leaving closed what it says the driver has no device for.
    juce::String applyPlan (const DevicePlan& plan, bool treatAsChosen);
    void closeUnwantedDevices (const DevicePlan& plan, bool treatAsChosen);
    DeviceState currentDeviceState();
    // After an operation of the owner's: what the device is now is no news.
    void noteRequestedChange();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    SavedAudioChoice savedChoice() const;
    static juce::String joinNames (const juce::StringArray& names);
    static juce::String nameOrNone (const juce::String& text);
    // The rms of a sum of squares over a number of samples in dB, at least -120 (-120 for 0).
    static double levelDb (double sumOfSquares, int64_t numSamples) noexcept;

    void log (const juce::String& line);
    // Audio thread: formats one line into a free slot (dropped when every slot is taken).
    void logFromAudioThread (const char* format, ...) noexcept;
    void runInputCheck (const float* const* inputs, int numInputs, int numSamples) noexcept;
    // Whether the audio thread has lines of the last device start still to write. Any thread.
    bool audioThreadLinesToCome() const noexcept;
    // Collects the audio thread's lines, from a device start until its lines came.
    void timerCallback() override;

    DeviceManager deviceManager;
    LoopEngine* engine = nullptr;
    LatencyCalibrator* calibrator = nullptr;
    std::function<SavedAudioChoice()> readSavedChoice;
    int inputsWanted = 0;
    DeviceState lastDeviceState;
    std::atomic<bool> testToneEnabled { false };
    double tonePhase = 0.0;
    double tonePhaseIncrement = 0.0;
    std::atomic<bool> firstCallbackLogged { true };
    std::atomic<bool> inputCheckArmed { false };
    int inputCheckDiffering = 0;
    int64_t inputCheckSamples = 0;
    int64_t inputCheckWindow = 0;
    double inputCheckSum1 = 0.0;
    double inputCheckSum2 = 0.0;

    // Single producer (the audio thread) and single consumer (the message thread).
    std::array<std::array<char, audioLogLineLength>, audioLogSlots> audioLogLines {};
    std::atomic<uint32_t> audioLogWritten { 0 };
    std::atomic<uint32_t> audioLogRead { 0 };

    JUCE_DECLARE_NON_COPYABLE (StandaloneAudioHost)
};
