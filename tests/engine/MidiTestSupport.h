#pragma once

#include "engine/LoopEngine.h"
#include "engine/MidiOutputChannel.h"
#include "support/TestEnvironment.h"

#include <map>
#include <new>
#include <set>
#include <vector>

namespace tambo::test
{
    // One event as a sink received it.
    struct SentMidi
    {
        int position;
        std::vector<juce::uint8> bytes;
        double startTimeMs, sampleRate;
        double dueMs, sentAtMs; // when it was due, and when the sink was handed it
    };

    // Stands in for a MIDI output device: keeps what the sender thread sends, with when it was
    // due and when it was sent. A test can hold the sender inside sendNow with a gate.
    class RecordingMidiSink final : public MidiOutputSink
    {
    public:
        explicit RecordingMidiSink (juce::String identifierToReport) : identifier (std::move (identifierToReport)) {}

        void sendNow (const juce::uint8* data, int numBytes, const MidiSendTime& time) override
        {
            // As a device whose own queue could not grow.
            if (failuresToThrow.load() > 0)
            {
                --failuresToThrow;
                throw std::bad_alloc();
            }

            const double now = juce::Time::getMillisecondCounterHiRes();

            {
                const juce::ScopedLock sl (lock);
                ++sends;
                sent.push_back ({ time.samplePosition, std::vector<juce::uint8> (data, data + numBytes), time.blockStartMs,
                                  time.sampleRate, time.dueMs, now });
            }

            entered.signal();

            if (gated)
                gate.wait (20000);
        }

        juce::String getDeviceIdentifier() const override { return identifier; }

        std::vector<SentMidi> getSent() const
        {
            const juce::ScopedLock sl (lock);
            return sent;
        }

        // How many times the sender called sendNow.
        int getNumSends() const
        {
            const juce::ScopedLock sl (lock);
            return sends;
        }

        juce::String identifier;
        std::atomic<int> failuresToThrow { 0 }; // the next sends that run out of memory
        std::atomic<bool> gated { false };
        juce::WaitableEvent gate, entered;

    private:
        juce::CriticalSection lock;
        std::vector<SentMidi> sent;
        int sends = 0;
    };

    // Takes whatever the sender sends and keeps nothing.
    class SilentMidiSink : public MidiOutputSink
    {
    public:
        void sendNow (const juce::uint8*, int, const MidiSendTime&) override {}
        juce::String getDeviceIdentifier() const override { return identifier; }

        juce::String identifier;
    };

    // A made-up device list. The sinks it opens stay reachable through `sinks` (they live in
    // the engine's channels, so tests read them while the engine exists).
    class FakeMidiOutputs final : public MidiOutputProvider
    {
    public:
        struct State
        {
            std::set<juce::String> present, failing;
            std::map<juce::String, RecordingMidiSink*> sinks;
            int openAttempts = 0;
        };

        explicit FakeMidiOutputs (std::shared_ptr<State> s) : state (std::move (s)) {}

        juce::StringArray getAvailableIdentifiers() override
        {
            juce::StringArray ids;

            for (auto& id : state->present)
                ids.add (id);

            return ids;
        }

        std::unique_ptr<MidiOutputSink> open (const juce::String& id) override
        {
            ++state->openAttempts;

            if (state->failing.count (id) != 0)
                return {};

            auto sink = std::make_unique<RecordingMidiSink> (id);
            state->sinks[id] = sink.get();
            return sink;
        }

        std::shared_ptr<State> state;
    };

    // Waits (running the message loop) until the sink has received at least n events.
    inline bool waitForSent (const RecordingMidiSink& sink, size_t n, int timeoutMs = 10000)
    {
        return runMessageLoopUntil ([&] { return sink.getSent().size() >= n; }, timeoutMs);
    }

    inline int countOccurrences (const juce::String& text, const juce::String& part)
    {
        int count = 0;

        for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + part.length(), part))
            ++count;

        return count;
    }
}
