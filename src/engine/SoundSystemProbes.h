#pragma once

#include "engine/AudioDeviceRules.h"

#include <optional>
#include <vector>

// What the sound systems say about their devices beyond what the framework's device types show:
// the flags of JACK ports and the channel range of an ALSA device. Message thread; each call asks
// the sound system afresh.
namespace soundSystemProbes
{
// The ports of the running JACK server (or of a desktop server through its JACK library)
// in the server's order; nothing when no JACK library is installed or no server answers. Uses
// the JACK library the framework loads, through a short-lived client without ports.
std::optional<std::vector<audioDeviceRules::JackPort>> readJackGraph();

// The capture channel range of an ALSA input device, named as the framework's "ALSA" device
// type lists it; 0 and 0 when the name is not found or the device does not open.
audioDeviceRules::ChannelRange alsaInputChannels (const juce::String& deviceName);
} // namespace soundSystemProbes
