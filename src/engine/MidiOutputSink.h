#pragma once

#include "base/TamboJuce.h"

#include <memory>

// Where an output channel's drained events go: an opened MIDI output device, or a stand-in that
// a test installs (there is no MIDI hardware on a build machine).
class MidiOutputSink
{
public:
    virtual ~MidiOutputSink() = default;

    // Sender thread: one record's events, each due at startTimeMs + 1000 x position / sampleRate
    // milliseconds. A device sink hands them to the device's own sending thread.
    virtual void sendBlock (const juce::MidiBuffer& events, double startTimeMs, double sampleRate) = 0;

    // Message thread: the identifier that the open device reports.
    virtual juce::String getDeviceIdentifier() const = 0;

    // The device behind the sink; null for a stand-in.
    virtual juce::MidiOutput* getMidiOutput() noexcept { return nullptr; }
};

// Lists and opens MIDI output devices. Message thread only.
class MidiOutputProvider
{
public:
    virtual ~MidiOutputProvider() = default;

    // Identifiers of the devices present now.
    virtual juce::StringArray getAvailableIdentifiers() = 0;

    // Opens one device, ready to send; null when it cannot be opened.
    virtual std::unique_ptr<MidiOutputSink> open (const juce::String& identifier) = 0;
};

// The system's MIDI outputs (juce::MidiOutput, with its background sending thread running).
std::unique_ptr<MidiOutputProvider> makeDeviceMidiOutputProvider();
