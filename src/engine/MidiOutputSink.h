#pragma once

#include "base/TamboJuce.h"

#include <memory>

// When a message sent to an output is due (the high-resolution millisecond counter,
// juce::Time::getMillisecondCounterHiRes), and where it sat: the start of its block (the sender's
// fixed delay included), its sample position there and the block's rate. It is due at the
// block's start plus its position, or, when the block came early, right after the events of the
// blocks before it.
struct MidiSendTime
{
    double dueMs = 0.0;
    double blockStartMs = 0.0;
    double sampleRate = 0.0;
    int samplePosition = 0;
};

// Where an output channel's events go: an opened MIDI output device, or a stand-in that a test
// or a benchmark installs (there is no MIDI hardware on a build machine). The sink itself never
// waits for anything: the engine's sender thread calls it when each message is due, and
// destroying it only closes the device.
class MidiOutputSink
{
public:
    // The sender thread (or, when the engine goes, the message thread).
    virtual ~MidiOutputSink() = default;

    // Sender thread, at the message's due time: sends it at once (a device sink: the framework's
    // immediate send). `time` says when it was due, for a stand-in that looks at the timing.
    virtual void sendNow (const juce::uint8* data, int numBytes, const MidiSendTime& time) = 0;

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

// The system's MIDI outputs (juce::MidiOutput, sent to with its immediate send; its own timed
// sending thread is never started).
std::unique_ptr<MidiOutputProvider> makeDeviceMidiOutputProvider();
