#pragma once

#include "base/TamboJuce.h"

#include <functional>

// How the main controller reaches the audio and MIDI devices. The program has one
// implementation, StandaloneAudioHost. Every operation is for the message thread.
class AudioBackend
{
public:
    virtual ~AudioBackend() = default;

    // True: the backend opens and configures the device itself.
    virtual bool ownsAudioDevice() = 0;
    // True: the Settings dialog offers its Audio page.
    virtual bool offersAudioSettings() = 0;
    // Kept for a capability nobody asks about yet; false.
    virtual bool reservedCapability() = 0;
    // True when loops are kept in a plug-in host's project rather than the loop library.
    virtual bool isPluginHosted() = 0;

    // Opens the device; returns the empty text on success, else the error.
    virtual juce::String initialise (int numInputChannelsNeeded) = 0;
    virtual void attachAudioCallback() = 0;
    virtual void detachAudioCallback() = 0;
    virtual void closeAudioDevice() = 0;
    virtual void restartLastAudioDevice() = 0;
    // Rebuilds the driver list and reopens the device.
    virtual void rescanDevices() = 0;
    virtual void enableAllMidiInputs() = 0;
    virtual void disableAllMidiInputs() = 0;
    virtual void logAvailableDrivers() = 0;
    virtual void logSelectedSetup() = 0;

    virtual juce::StringArray getAvailableDriverNames() = 0;
    virtual juce::String getCurrentDriverName() = 0;
    virtual void setDriver (const juce::String& name) = 0;
    virtual juce::StringArray getOutputDeviceNames() = 0;
    virtual juce::StringArray getInputDeviceNames() = 0;
    virtual juce::String getOutputDeviceName() = 0;
    // Empty as well when the device it names went away while open (a JACK client that stopped).
    virtual juce::String getInputDeviceName() = 0;
    // The setters return the framework's error text, empty on success.
    virtual juce::String setOutputDevice (const juce::String& name) = 0;
    virtual juce::String setInputDevice (const juce::String& name) = 0;
    virtual int getBufferSize() = 0;
    virtual double getSampleRate() = 0;
    virtual juce::String setBufferSize (int samples) = 0;
    virtual void setTestToneEnabled (bool shouldBeEnabled) = 0;
    virtual bool isTestToneEnabled() = 0;
    // The open device's name (keys the saved latency), empty when none is open or the driver
    // closed it by itself.
    virtual juce::String getCurrentDeviceName() = 0;
    virtual juce::StringArray getActiveInputChannelNames() = 0;

    // The devices compared between runs, as one line (audioDeviceRules::deviceListSignature):
    // devices only, so that programs coming and going between two runs change nothing. This
    // default takes the driver's device lists and the MIDI devices.
    virtual juce::String getDeviceListSignature();

    // Every log line of the backend. Called on the message thread (and, in a backend that
    // cannot avoid it, from other threads: the sink must be safe from any thread). Empty: lines
    // are dropped.
    std::function<void (const juce::String&)> onLog;

    // The saved round trip of a device in samples at a rate, 0 when none. Message thread.
    std::function<int (const juce::String& deviceName, const double& sampleRate)> savedLatencyProvider;

    // Called on the message thread when the device restarted, stopped or changed its channels
    // without being asked (a source went away, the server stopped): what the getters report has
    // changed. Not called for the changes the operations above make.
    std::function<void()> onDeviceChanged;

protected:
    // The signature of these audio devices with the MIDI devices there are now.
    static juce::String deviceListSignatureWith (const juce::StringArray& audioOutputs, const juce::StringArray& audioInputs);
};
