#include "engine/LoopEngine.h"

#include "base/DevLog.h"
#include "base/FailureNotes.h"

#include <utility>

// MIDI input: each incoming message is offered to the control listener, then queued for the
// next block, which records it into the tracks that listen to its device and channel and may
// start an armed track with it. An input thread thus never waits for a block, and the block
// records into storage made ahead (by the engine's worker thread) without allocating.

namespace
{
    // Messages the block records at most; what is left waits for the next block.
    constexpr int maxMidiMessagesPerBlock = 1024;
    // Pieces of recording storage kept ready, and when the block asks for more.
    constexpr int readyMidiChunks = 64;
    constexpr int lowMidiChunks = 48;
    constexpr int readyLongBlocks = 2;

    bool isChannelMessage (juce::uint8 status) noexcept { return status < 0xf0; }

    // Whether a track listens to the message's source and channel.
    bool trackListensTo (const LoopEngine::Track& track, const MidiInputQueue::Message& message) noexcept
    {
        if (message.source == 0 || track.midiInputSource.load() != message.source)
            return false;

        const int channel = track.midiInputChannel.load();
        const auto status = message.data[0];

        return channel == 0 || ! isChannelMessage (status) || (status & 0x0f) + 1 == channel;
    }
}

//==============================================================================
// The worker thread.

LoopEngine::WorkerThread::WorkerThread (LoopEngine& owner)
    : juce::Thread ("Tambo Engine Worker"), engine (owner)
{
}

LoopEngine::WorkerThread::~WorkerThread()
{
    stopThread (2000);
}

void LoopEngine::WorkerThread::run()
{
    while (! threadShouldExit())
    {
        // (Sooner while a copy to another channel count waits for chunks, while free chunk
        // memory is still being given back, a small part at a time, and while the blocks'
        // deferred work runs through long stretches.)
        engine.workerWakeup.wait (engine.conversionsWaiting.load() ? 5
                                  : engine.chunksLeftToFree.load() || engine.deferredWorkAhead.load() ? 10
                                                                                                     : 100);

        // What runs out of memory here is tried again at the next round: the worker goes on.
        // (The chunks a take needs are kept by keepTrackChunks, which ends the take itself when
        // none can be made.)
        if (! threadShouldExit())
            tambo::runNotingFailure ("the engine's worker could not make room for recorded MIDI", [this] { engine.doHousekeeping(); });

        if (! threadShouldExit())
            tambo::runNotingFailure ("the engine's worker could not keep the tracks' audio memory", [this] { engine.keepTrackChunks(); });

        if (! threadShouldExit())
            tambo::runNotingFailure ("the engine's worker could not read ahead what the loops play next", [this] { engine.touchPagesAhead(); });
    }
}

void LoopEngine::doHousekeeping()
{
    const juce::ScopedLock hl (housekeepingLock);

    midiChunks.refill (readyMidiChunks);
    midiLongBlocks.refill (readyLongBlocks);

    int start1, size1, start2, size2;
    const int reports = cappedTrackReports.getNumReady();
    cappedTrackReports.prepareToRead (reports, start1, size1, start2, size2);

    for (int i = 0; i < size1 + size2; ++i)
    {
        const int number = cappedTrackNumbers[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
        devLog ("Track " + juce::String (number) + ": recorded MIDI reached " + juce::String (maxRecordedMidiEventsPerTrack)
                + " events; further events of this take are dropped");
    }

    cappedTrackReports.finishedRead (size1 + size2);

    if (const int dropped = midiInputQueue.takeDroppedCount())
        devLog ("MIDI in: dropped " + juce::String (dropped) + " message(s) (input queue full)");

    if (const int tooLong = midiInputQueue.takeTooLongCount())
        devLog ("MIDI in: dropped " + juce::String (tooLong) + " message(s) (longer than "
                + juce::String (MidiInputQueue::maxMessageBytes) + " bytes)");

    if (const int lost = midiEventsNotRecorded.exchange (0))
        devLog ("MIDI in: " + juce::String (lost) + " event(s) not recorded (no recording storage ready)");
}

//==============================================================================
// MIDI input threads.

void LoopEngine::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    if (source == nullptr)
        return;

    // The device's own thread calls in: what this message met must not end it.
    tambo::runNotingFailure ("a MIDI input message was lost", [&]
                             {
                                 const auto info = source->getDeviceInfo();
                                 routeMidiInput (message, info.identifier, info.name);
                             });
}

void LoopEngine::routeMidiInput (const juce::MidiMessage& message, const juce::String& sourceIdentifier,
                                 const juce::String& sourceName)
{
    // The listener guards itself; no engine lock is held, so a control never waits for a block.
    // Whatever it does with the message, the message goes on to the tracks.
    if (auto* listener = midiControlListener.load())
        listener->handleMidiControl (message, sourceIdentifier, sourceName);

    queueMidiForTracks (message, true, sourceIdentifier, 0);
}

void LoopEngine::queueMidiForTracks (const juce::MidiMessage& message, bool matchDevice,
                                     const juce::String& sourceIdentifier, int offsetSamples)
{
    if (sampleRate.load() <= 0.0 || message.getRawDataSize() < 1)
        return;

    if (! matchDevice)
    {
        midiInputQueue.push (MidiInputQueue::fromPad, false, 0, offsetSamples, message.getRawData(), message.getRawDataSize());
        return;
    }

    // A source that no track listens to has no number: nothing would record it or be started
    // by it.
    if (const int source = findMidiSource (sourceIdentifier))
        midiInputQueue.push (MidiInputQueue::fromDevice, armMode.load(), source, offsetSamples,
                             message.getRawData(), message.getRawDataSize());
}

int LoopEngine::numberMidiSource (const juce::String& identifier)
{
    if (identifier.isEmpty())
        return 0;

    const juce::ScopedLock sl (midiSourcesLock);
    const int index = midiSources.indexOf (identifier);

    if (index >= 0)
        return index + 1;

    midiSources.add (identifier);
    return midiSources.size();
}

int LoopEngine::findMidiSource (const juce::String& identifier) const
{
    if (identifier.isEmpty())
        return 0;

    const juce::ScopedLock sl (midiSourcesLock);
    return midiSources.indexOf (identifier) + 1;
}

//==============================================================================
// The block.

void LoopEngine::recordQueuedMidi() noexcept
{
    midiInputQueue.drain (maxMidiMessagesPerBlock, [this] (const MidiInputQueue::Message& message)
    {
        // Stamped with the position the track stands at between two blocks, as if the message
        // had been recorded the moment it came in.
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            auto& track = *tracks[t];
            const int state = track.state.load();

            if (state != Recording && state != Overdub)
                continue;

            if (message.kind == MidiInputQueue::fromDevice && ! trackListensTo (track, message))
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

            position += message.offset;

            if (position >= 0)
                recordMidiInto (track, (int) t, message, position);
        }

        if (message.kind == MidiInputQueue::fromDevice && message.mayTrigger)
            handleArmedMidiTrigger (message);
    });

    if (midiChunks.getReadyCount() < lowMidiChunks || midiLongBlocks.getReadyCount() < readyLongBlocks
        || cappedTrackReports.getNumReady() > 0)
        workerWakeup.wake();
}

void LoopEngine::recordMidiInto (Track& track, int trackIndex, const MidiInputQueue::Message& message, int position) noexcept
{
    // A flood of input (a controller streaming without pause) would otherwise grow the
    // recording without end. The first message dropped is reported once per take.
    if (track.recordedMidi.getNumEvents() >= maxRecordedMidiEventsPerTrack)
    {
        if (! std::exchange (track.midiCapReported, true))
        {
            int start1, size1, start2, size2;
            cappedTrackReports.prepareToWrite (1, start1, size1, start2, size2);

            if (size1 > 0)
            {
                cappedTrackNumbers[(size_t) start1] = trackIndex + 1;
                cappedTrackReports.finishedWrite (1);
            }
        }

        return;
    }

    track.midiCapReported = false;

    if (! track.recordedMidi.add ((double) position, message.data, message.size, midiChunks, midiLongBlocks))
        ++midiEventsNotRecorded;
}

void LoopEngine::handleArmedMidiTrigger (const MidiInputQueue::Message& message) noexcept
{
    const auto* data = message.data;

    if (message.size < 3 || (data[0] & 0xf0) != 0x90 || data[2] == 0)
        return;

    if (anyTrackPlaying())
        return;

    for (size_t t = 0; t < tracks.size(); ++t)
    {
        auto& track = *tracks[t];

        if (track.state.load() != Armed || ! trackListensTo (track, message))
            continue;

        // The track starts recording at the first sample of this block: the note is its first
        // event.
        track.midiTriggerPending = true;
        recordMidiInto (track, (int) t, message, 0);
    }
}

void LoopEngine::retireTrackMidi (Track& track) noexcept
{
    track.recordedMidi.clear (midiChunks, midiLongBlocks);
}

void LoopEngine::setMidiControlListener (MidiControlListener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (engineLock);
    midiControlListener = listener;
}
