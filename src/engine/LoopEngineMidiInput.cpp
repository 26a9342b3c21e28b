#include "engine/LoopEngine.h"
#include "base/MidiRecordingLimits.h"

#include "base/DevLog.h"

#include <utility>

// MIDI input: each incoming message is offered to the control listener, recorded into the
// tracks that listen to its device and channel, and may start an armed track.

namespace
{
    bool isChannelMessage (juce::uint8 status) noexcept { return status < 0xf0; }

    // Whether a track listens to this device and channel. Takes the track's settingsLock.
    bool trackListensTo (LoopEngine::Track& track, const juce::MidiMessage& message, const juce::String& sourceIdentifier)
    {
        {
            const juce::ScopedLock sl (track.settingsLock);

            if (track.midiInputDevice.isEmpty() || track.midiInputDevice != sourceIdentifier)
                return false;
        }

        const int channel = track.midiInputChannel.load();
        const auto status = message.getRawData()[0];

        return channel == 0 || ! isChannelMessage (status) || (status & 0x0f) + 1 == channel;
    }

    // Adds the message to the track's recording unless the recording is full; true when this
    // is the first message dropped since the recording filled up (to be logged once).
    bool addAtTime (LoopEngine::Track& track, const juce::MidiMessage& message, int position)
    {
        juce::MidiMessage copy (message);
        copy.setTimeStamp ((double) position);

        // Freed here, after midiLock, when the audio thread had to put a second reset's events
        // aside: its next reset then finds room again without freeing anything itself.
        juce::MidiMessageSequence overflow;

        const juce::ScopedLock ml (track.midiLock);

        if (track.retiredMidiOverflow.getNumEvents() > 0)
            overflow.swapWith (track.retiredMidiOverflow);

        // A flood of input (a controller streaming without pause) would otherwise grow the
        // recording without end.
        if (track.recordedMidi.getNumEvents() >= maxRecordedMidiEventsPerTrack)
        {
            const bool first = ! track.midiCapReported;
            track.midiCapReported = true;
            return first;
        }

        track.midiCapReported = false;
        const bool startsKnown = track.recordedNoteStarts.getNumEvents() == track.recordedMidi.getNumEvents();
        track.recordedMidi.addEvent (copy);

        if (startsKnown)
            track.recordedNoteStarts.eventAdded (copy);

        return false;
    }

    void logCappedTracks (const juce::Array<int>& trackNumbers)
    {
        for (auto number : trackNumbers)
            devLog ("Track " + juce::String (number) + ": recorded MIDI reached " + juce::String (maxRecordedMidiEventsPerTrack)
                    + " events; further events of this take are dropped");
    }
}

//==============================================================================
// MIDI input.

void LoopEngine::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    if (source == nullptr)
        return;

    const auto info = source->getDeviceInfo();
    routeMidiInput (message, info.identifier, info.name);
}

void LoopEngine::routeMidiInput (const juce::MidiMessage& message, const juce::String& sourceIdentifier,
                                 const juce::String& sourceName)
{
    // The listener guards itself; no engine lock is held, so a control never waits for a block.
    // Whatever it does with the message, the message goes on to the tracks.
    if (auto* listener = midiControlListener.load())
        listener->handleMidiControl (message, sourceIdentifier, sourceName);

    recordMidiIntoTracks (message, true, sourceIdentifier, 0);

    if (armMode.load())
        handleArmedMidiTrigger (message, sourceIdentifier);
}

void LoopEngine::recordMidiIntoTracks (const juce::MidiMessage& message, bool matchDevice,
                                       const juce::String& sourceIdentifier, int offsetSamples)
{
    if (sampleRate.load() <= 0.0 || message.getRawDataSize() < 1)
        return;

    juce::Array<int> capped; // logged after the engine lock is released

    {
        const juce::ScopedLock sl (engineLock);

        for (size_t t = 0; t < tracks.size(); ++t)
        {
            auto& track = *tracks[t];
            const int state = track.state.load();

            if (state != Recording && state != Overdub)
                continue;

            if (matchDevice && ! trackListensTo (track, message, sourceIdentifier))
                continue;

            int position = 0;

            if (state == Recording)
            {
                position = track.recordedSamples.load();
            }
            else
            {
                const int length = track.loopLength.load();

                if (length < 1)
                    continue;

                position = (length + track.playPosition.load() % length) % length;
            }

            position += offsetSamples;

            if (position >= 0 && addAtTime (track, message, position))
                capped.add ((int) t + 1);
        }
    }

    logCappedTracks (capped);
}

void LoopEngine::handleArmedMidiTrigger (const juce::MidiMessage& message, const juce::String& sourceIdentifier)
{
    const auto* data = message.getRawData();

    if (message.getRawDataSize() < 3 || (data[0] & 0xf0) != 0x90 || data[2] == 0)
        return;

    const juce::ScopedLock sl (engineLock);

    if (anyTrackPlaying())
        return;

    for (auto& trackPtr : tracks)
    {
        auto& track = *trackPtr;

        if (track.state.load() != Armed || ! trackListensTo (track, message, sourceIdentifier))
            continue;

        track.midiTriggerPending = true;
        addAtTime (track, message, 0); // an Armed track has recorded nothing yet: never over the cap
    }
}

void LoopEngine::clearTrackMidi()
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (auto& trackPtr : tracks)
    {
        juce::MidiMessageSequence retired, overflow;

        {
            const juce::ScopedLock ml (trackPtr->midiLock);
            retired.swapWith (trackPtr->retiredMidi);
            overflow.swapWith (trackPtr->retiredMidiOverflow);
        }
        // The events are freed here, outside the lock.
    }
}


void LoopEngine::retireTrackMidi (Track& track)
{
    const juce::ScopedLock sl (track.midiLock);

    // Events are only ever moved here; the message thread frees them. The MIDI input path keeps
    // the overflow empty before it records, so a take recorded through it always finds room.
    if (track.recordedMidi.getNumEvents() == 0)
        return;

    if (track.retiredMidi.getNumEvents() == 0)
        track.recordedMidi.swapWith (track.retiredMidi);
    else if (track.retiredMidiOverflow.getNumEvents() == 0)
        track.recordedMidi.swapWith (track.retiredMidiOverflow);
    else
        track.recordedMidi.clear(); // only events put in directly, twice between two timer ticks

    track.recordedNoteStarts.clear();
}


void LoopEngine::setMidiControlListener (MidiControlListener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (engineLock);
    midiControlListener = listener;
}

