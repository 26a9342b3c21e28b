#include "engine/AudioDeviceRules.h"

#include "engine/LoopEngine.h"
#include "engine/TrackState.h"

#include <algorithm>

namespace audioDeviceRules
{
namespace
{
    struct ClientPorts
    {
        juce::String name;
        int physicalCapture = 0;  // physical ports that deliver audio
        int physicalPlayback = 0; // physical ports that take audio
        int plainCapture = 0;     // other ports that deliver audio, monitors aside
    };

    bool isMonitorPort (const juce::String& name)
    {
        return name.startsWith ("monitor_");
    }
}

JackDevices jackDevices (const std::vector<JackPort>& ports)
{
    std::vector<ClientPorts> clients;

    for (const auto& port : ports)
    {
        if (! port.isAudio)
            continue;

        auto found = std::find_if (clients.begin(), clients.end(), [&] (const ClientPorts& c) { return c.name == port.client; });

        if (found == clients.end())
        {
            clients.push_back ({ port.client });
            found = clients.end() - 1;
        }

        if (port.isPhysical)
            ++(port.isOutput ? found->physicalCapture : found->physicalPlayback);
        else if (port.isOutput && ! isMonitorPort (port.name))
            ++found->plainCapture;
    }

    JackDevices devices;
    juce::StringArray virtualSources;

    for (const auto& c : clients)
    {
        const bool isDevice = c.physicalCapture > 0 || c.physicalPlayback > 0;
        const bool isVirtualSource = isDevice && c.physicalCapture == 0 && c.plainCapture > 0;

        if (c.physicalCapture > 0)
            devices.inputs.add (c.name);
        else if (isVirtualSource)
            virtualSources.add (c.name);

        // What feeds a virtual source is no place to play: the program would hear itself.
        if (c.physicalPlayback > 0 && ! isVirtualSource)
            devices.outputs.add (c.name);
    }

    devices.inputs.addArray (virtualSources);
    return devices;
}

int jackInputChannels (const std::vector<JackPort>& ports, const juce::String& client)
{
    return (int) std::count_if (ports.begin(), ports.end(), [&] (const JackPort& p) { return p.isOutput && p.client == client; });
}

//==============================================================================
int deliveredInputs (ChannelRange range)
{
    if (range.maximum <= 0)
        return -1;

    if (range.minimum >= range.maximum)
        return range.maximum;

    return juce::jlimit (juce::jmax (1, range.minimum), range.maximum, 2);
}

//==============================================================================
juce::String deviceListSignature (juce::StringArray audioOutputs, juce::StringArray audioInputs,
                                  juce::StringArray midiInputs, juce::StringArray midiOutputs)
{
    auto part = [] (juce::StringArray names)
    {
        names.sort (false);
        return names.joinIntoString ("|");
    };

    return "audioOut:" + part (audioOutputs) + ";audioIn:" + part (audioInputs) + ";midiIn:" + part (midiInputs) + ";midiOut:" + part (midiOutputs);
}

//==============================================================================
juce::String recordingInputProblem (int trackState, int inputSelector, int numActiveInputs, bool inputsWentAway)
{
    const bool pressRecords = trackState == trackStates::Empty || trackState == trackStates::Playing;

    if (! pressRecords || inputSelector == inputSelectors::noInput)
        return {};

    // Without any input there is nothing to mistake for a source: the take holds the pads and
    // MIDI, unless the inputs it was set up for went away while the program ran.
    if (numActiveInputs <= 0 && ! inputsWentAway)
        return {};

    // "Each channel from its own input" takes what there is (the block clamps it); a named input
    // or pair must still be there.
    bool fed = false;

    if (numActiveInputs > 0)
    {
        if (inputSelector == inputSelectors::sameNumber)
            fed = true;
        else if (inputSelector >= 0)
            fed = inputSelector < numActiveInputs;
        else
            fed = isStereoPairSelector (inputSelector) && stereoPairFirstInput (inputSelector) + 1 < numActiveInputs;
    }

    return fed ? juce::String() : juce::String ("no input to record from");
}
} // namespace audioDeviceRules
