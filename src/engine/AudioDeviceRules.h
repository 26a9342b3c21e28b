#pragma once

#include "base/TamboJuce.h"

#include <vector>

// The audio host's choices about devices as plain functions of what the sound system reports,
// so that each can be checked without a server or a sound card. Any thread.
namespace audioDeviceRules
{
//==========================================================================
// JACK graphs. A JACK server lists every program's ports beside the devices' ones; a desktop's
// own server (PipeWire through its JACK library) lists every program's playback stream and every
// sink's monitor as well. A device is told by its ports: a hardware device's capture and playback
// ports carry the physical flag; a virtual source (a source made in the server, not a card) has
// no physical capture ports, but the ports through which it is fed are physical. A program's
// stream has no physical port at all, and a sink's monitor ports are named "monitor_...".

// One port of the graph, in the server's port order.
struct JackPort
{
    juce::String client; // the part of the full name before the first ':'
    juce::String name;   // the part after it
    bool isOutput = false; // the port delivers data (a capture port of a device)
    bool isPhysical = false;
    bool isAudio = true; // else MIDI or another kind, which no audio device choice counts
};

struct JackDevices
{
    // Clients to record from, best first: those with physical capture ports, then virtual
    // sources.
    juce::StringArray inputs;
    // Clients to play into, best first: those with physical playback ports, sinks before the feed
    // ports of virtual sources.
    juce::StringArray outputs;
};

// The devices of a graph. Programs' streams and monitors are never among them; within each rank
// the server's order stands (a desktop server lists its default source and sink first).
JackDevices jackDevices (const std::vector<JackPort>& ports);

// The channels the framework's JACK device gives an input client: one per port it delivers
// from, of any kind, in the server's order.
int jackInputChannels (const std::vector<JackPort>& ports, const juce::String& client);

//==========================================================================
// Channels.

// The channel counts a device accepts when it is opened (0 and 0 when unknown).
struct ChannelRange
{
    int minimum = 0;
    int maximum = 0;
};

// How many inputs a device really delivers: all of a fixed count (hardware), two of an open range
// (a sound server or a converting plug-in accepts up to dozens of channels but delivers its
// stereo source; fewer when it accepts fewer). -1 when unknown.
int deliveredInputs (ChannelRange range);

//==========================================================================
// The comparison between runs.

// One line naming every audio and MIDI device: "audioOut:A;audioIn:B;midiIn:C;midiOut:D",
// each list sorted (case-sensitive) and joined with "|".
juce::String deviceListSignature (juce::StringArray audioOutputs, juce::StringArray audioInputs,
                                  juce::StringArray midiInputs, juce::StringArray midiOutputs);

//==========================================================================
// Recording.

// Why a press on a track in the state given would record from a source the device no longer
// has: "no input to record from" when the press would start a take or an overdub and the track's
// input selector names inputs beyond the device's active ones, the device having had inputs that
// went away (inputsWentAway) or still having some; empty when the press may go on. A track set to
// no audio input, like any track on a device that never had an input, records the pads and MIDI.
juce::String recordingInputProblem (int trackState, int inputSelector, int numActiveInputs, bool inputsWentAway);
} // namespace audioDeviceRules
