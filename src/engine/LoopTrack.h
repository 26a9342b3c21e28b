#pragma once

#include "base/MidiRecordingLimits.h"
#include "base/TamboJuce.h"
#include "engine/RecordedMidi.h"
#include "engine/SoundingMidiNotes.h"
#include "engine/TrackAudio.h"
#include "engine/TrackInputs.h"
#include "engine/TrackState.h"

#include <atomic>
#include <cstdint>

//==============================================================================
// One loop track: the engine's own record (LoopEngine::Track; code outside the engine and its
// tests uses the engine's front door: getTrackStatus, the per-track calls and loadTrack). The
// atomics are read without a lock; who writes each is noted beside it. The audio is touched by
// the audio thread in the block and by other threads only under the engine lock.
struct LoopTrack
{
    TrackAudio audio;

    std::atomic<bool> layerUndone { false };       // audio thread
    std::atomic<bool> undoToggleRequest { false }; // message thread sets, audio thread takes
    std::atomic<bool> layerHasAudio { false };     // audio thread

    std::atomic<bool> mainButtonRequest { false }; // message thread sets, audio thread takes
    std::atomic<bool> stopRequest { false };       // message thread sets, audio thread takes
    std::atomic<bool> clearRequest { false };      // message thread sets, audio thread takes

    std::atomic<int> state { trackStates::Empty }; // TrackState; audio thread and structural ops
    std::atomic<int> loopLength { 0 };         // samples of the closed loop; 0 = none
    std::atomic<int> lastEvent { 0 };          // LoopEngine::LoopEvent; audio thread sets, main controller takes
    std::atomic<int> recordedSamples { 0 };    // counted since the start, incl. the skipped offset
    std::atomic<int> playPosition { 0 };       // 0 .. loopLength - 1
    std::atomic<int> inputSelector { inputSelectors::sameNumber }; // message thread
    std::atomic<bool> autoStopAtTarget { false };
    std::atomic<int> targetLength { 0 };
    std::atomic<bool> playAtNextBar { false };
    std::atomic<bool> midiTriggerPending { false }; // audio thread: a note-on the block recorded starts the take
    std::atomic<int> recordStartOffset { 0 };
    std::atomic<bool> stopWhenRecordingEnds { false };
    // The engine's worker could not give the take the room it keeps ahead (the machine has no
    // more memory to give): the take closes when it reaches the end of what it holds. Set and
    // cleared by the worker under the engine lock; a reset clears it.
    std::atomic<bool> roomRefused { false };
    std::atomic<float> gain { 1.0f };               // message thread; 0..2
    std::atomic<bool> muted { false };              // message thread
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> inputPeak { 0.0f };

    juce::String midiInputDevice;                   // guarded by settingsLock
    // The same device as the engine numbers the MIDI sources (0 = none): set with the name on
    // the message thread; the block reads only this.
    std::atomic<int> midiInputSource { 0 };
    std::atomic<int> midiInputChannel { 0 };        // 1..16, 0 = any
    juce::String midiOutputDevice;                  // guarded by settingsLock
    std::atomic<int> midiOutputChannel { 0 };       // 1..16, 0 = keep the recorded channel
    // The serial of the opened output the device names (0 = none), resolved on the message
    // thread whenever the device or the open outputs change: the block reads only this.
    std::atomic<std::uint64_t> midiOutputSerial { 0 };
    juce::CriticalSection settingsLock;

    // The track's MIDI, guarded by the engine lock: the block records into it, empties it and
    // plays it; another thread holds the lock only to copy a slice of the events out or to swap
    // loaded ones in, and never allocates while it holds it.
    RecordedMidi recordedMidi { maxRecordedMidiEventsPerTrack };
    bool midiCapReported = false;                   // audio thread: this take's recording hit its cap

    SoundingMidiNotes sentMidiNotes;                // audio thread: notes started on the output
    // Audio thread: where in recordedMidi the last block's events ended, so that the next
    // block starts there (checked against the events, which may have changed).
    RecordedMidi::Position midiReplayCursor;

    std::atomic<int> beatCount { 0 };

    // Bumped whenever the audio of the take is thrown away (reset, storage re-made), so that a
    // growth copy made without the lock can tell that it belongs to an older take.
    std::atomic<juce::uint32> bufferGeneration { 0 };

    // Bumped (under the engine lock) whenever the track's audio becomes another take: a clear,
    // or a take loaded or put back. A copy made a chunk at a time checks it with every chunk.
    std::atomic<juce::uint32> take { 0 };

    // The current take started on a bar boundary (so its first sample falls on a bar). Engine
    // lock held (or the audio thread).
    bool takeStartedOnBar = false;

    // Engine lock held (or the audio thread).
    // (The capacity as published: the same under the lock, and safe to read without it while
    // the worker appends chunks.)
    int getCapacity() const noexcept { return audio.getPublishedCapacity(); }
    int getNumChannels() const noexcept { return audio.getNumChannels(); }
};
