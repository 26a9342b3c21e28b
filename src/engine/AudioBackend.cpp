/*
 * Builds the device-list signature from the backend's audio device names plus the MIDI inputs and
 * outputs present at the time of the call. The joining format is left to audioDeviceRules.
 */
#include "engine/AudioBackend.h"

#include "engine/AudioDeviceRules.h"

namespace
{
    // Keeps order and repeated names as given; deviceListSignature sorts each list itself.
    juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::StringArray names;

        for (const auto& d : devices)
            names.add (d.name);

        return names;
    }
}

juce::String AudioBackend::getDeviceListSignature()
{
    return deviceListSignatureWith (getOutputDeviceNames(), getInputDeviceNames());
}

juce::String AudioBackend::deviceListSignatureWith (const juce::StringArray& audioOutputs, const juce::StringArray& audioInputs)
{
    return audioDeviceRules::deviceListSignature (audioOutputs, audioInputs, namesOf (juce::MidiInput::getAvailableDevices()),
                                                  namesOf (juce::MidiOutput::getAvailableDevices()));
}
