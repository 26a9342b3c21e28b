#pragma once

#include "engine/LoopEngine.h"

// The one way tests (and the engine benchmark) reach the engine's internals: its lock, the
// block's separate steps and a few flags that no caller outside the engine needs.
struct EngineTestAccess
{
    static juce::CriticalSection& engineLock (LoopEngine& engine) noexcept { return engine.engineLock; }
    static juce::uint32 midiSenderWakeCount (const LoopEngine& engine) noexcept { return engine.midiSendWakeup.getWakeCount(); }
    // How many times the MIDI sender has woken (for whatever reason) since the engine started.
    static juce::uint32 midiSenderWakeUps (const LoopEngine& engine) noexcept { return engine.senderWakeUps.load(); }
    // How far from its due time the MIDI sender may send an event, either way.
    static constexpr double midiSendToleranceMs = LoopEngine::midiSendToleranceMs;
    // The MIDI sender thread (for a benchmark that reads its processor time).
    static juce::Thread::ThreadID midiSenderThreadId (const LoopEngine& engine) noexcept { return engine.midiSenderThread.getThreadId(); }

    // The engine's worker thread (for a benchmark that reads its processor time).
    static juce::Thread::ThreadID workerThreadId (const LoopEngine& engine) noexcept { return engine.workerThread.getThreadId(); }
    // The worker's read-ahead of the pages the blocks reach next: on or off (a benchmark
    // measures what it gains), and the pages it has loaded so far.
    static void setPagesAhead (LoopEngine& engine, bool on) noexcept { engine.pagesAheadEnabled = on; }
    static std::uint64_t pagesReadAhead (const LoopEngine& engine) noexcept { return engine.pagesReadAhead.load(); }
    static constexpr int pagesAheadPerRound = LoopEngine::pagesAheadPerRound;

    // Deferred buffer work per block, in samples (0 = the engine's own figure).
    static void setDeferredWorkLimit (LoopEngine& engine, int samples) noexcept { engine.deferredWorkLimit = samples; }

    // The lock the chunk keeping holds while it runs: a test holds it to starve the worker.
    static juce::CriticalSection& chunkKeepingLock (LoopEngine& engine) noexcept { return engine.chunkKeepingLock; }

    static bool isClearAllRequested (const LoopEngine& engine) noexcept { return engine.clearAllRequest.load(); }
    static bool isStopAllRequested (const LoopEngine& engine) noexcept { return engine.stopAllRequest.load(); }

    // The block's steps, for a test that looks between them. engineLock held.
    static void updateInputMeters (LoopEngine& engine, const float* const* inputs, int numInputs, int numSamples)
    {
        engine.updateInputMeters (inputs, numInputs, numSamples);
    }

    static void applyPendingCommands (LoopEngine& engine) { engine.applyPendingCommands(); }

    static void process (LoopEngine& engine, const float* const* inputs, int numInputs, float* const* outputs,
                         int numOutputs, int numSamples)
    {
        engine.process (inputs, numInputs, outputs, numOutputs, numSamples);
    }

    // engineLock held.
    static void resetTrack (LoopEngine& engine, LoopEngine::Track& track) { engine.resetTrack (track); }
    static void settleTrackBuffers (LoopEngine& engine, LoopEngine::Track& track) { engine.settleTrackBuffers (track); }

    // As the pads and the MIDI input path queue a message for the tracks' recordings (the next
    // block records it).
    static void queueMidiForTracks (LoopEngine& engine, const juce::MidiMessage& message, bool matchDevice,
                                    const juce::String& sourceIdentifier, int offsetSamples)
    {
        engine.queueMidiForTracks (message, matchDevice, sourceIdentifier, offsetSamples);
    }

    // Message thread: the track's MIDI becomes these events, as a loaded take's would (built off
    // the lock and swapped in).
    static void setRecordedMidi (LoopEngine& engine, LoopEngine::Track& track, const juce::MidiMessageSequence& sequence)
    {
        RecordedMidi fresh (maxRecordedMidiEventsPerTrack);
        fresh.assign (sequence);
        const juce::ScopedLock sl (engine.engineLock);
        track.recordedMidi.swapWith (fresh);
    }

    // Message thread: the track's MIDI as a sequence.
    static juce::MidiMessageSequence getRecordedMidi (LoopEngine& engine, const LoopEngine::Track& track)
    {
        for (int i = 0; i < engine.getNumTracks(); ++i)
            if (engine.getTrack (i) == &track)
                return engine.copyTrackMidi (i);

        return {};
    }

    // Message thread: adds one event to the track's MIDI (see setRecordedMidi).
    static void addRecordedMidi (LoopEngine& engine, LoopEngine::Track& track, const juce::MidiMessage& message)
    {
        auto sequence = getRecordedMidi (engine, track);
        sequence.addEvent (message);
        setRecordedMidi (engine, track, sequence);
    }

    static void collectTrackMidi (LoopEngine& engine, const LoopEngine::Track& track, int numSamples, int loopLength,
                                  int outputChannel, juce::MidiBuffer& out)
    {
        engine.collectTrackMidi (track, numSamples, loopLength, outputChannel, out);
    }

    // Called by copyTrackAudio after each chunk it copied (with the chunk's first sample).
    static void onCopyChunk (LoopEngine& engine, std::function<void (int)> f)
    {
        engine.copyChunkDoneForTests = std::move (f);
    }

    // Called by prepareLoopBuffers when it has made the new storage, before it takes the lock.
    static void onLoopBuffersMade (LoopEngine& engine, std::function<void()> f)
    {
        engine.loopBuffersMadeForTests = std::move (f);
    }
};
