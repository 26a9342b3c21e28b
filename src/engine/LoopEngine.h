#pragma once

#include "base/TamboJuce.h"
#include "engine/DrumKitPlayer.h"
#include "engine/MidiControlListener.h"
#include "engine/MidiNoteStarts.h"
#include "engine/MidiOutputSink.h"
#include "engine/SenderWakeup.h"
#include "engine/SoundingMidiNotes.h"
#include "engine/TrackState.h"

#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>


//==============================================================================
// Input selectors: which device inputs feed a track's channels.
//   noInputSelector (-1000000): no input; -1: track channel c takes input c;
//   k >= 0: input k feeds every channel; s <= -2: the pair starting at input -2 - s.
namespace inputSelectors
{
    constexpr int noInput = -1000000;
    constexpr int sameNumber = -1;
}

// The device input (0-based) that feeds one track channel: -1 for the no-input selector,
// 0 when the device has no inputs, otherwise clamped to 0 .. numInputs - 1. Any thread.
int resolveInputChannel (int selector, int trackChannel, int numInputs) noexcept;

// Whether the selector names inputs that the device really has. Any thread.
bool isInputSelectorValid (int selector, int numInputs) noexcept;

// selector <= -2 and not the no-input value. Any thread.
bool isStereoPairSelector (int selector) noexcept;

// -2 - selector: the first input of a pair selector (and the selector of a pair's first input).
// Any thread.
int stereoPairFirstInput (int selector) noexcept;

// Fits a recorded length to a quarter, half or whole bar or to whole bars. Returns the length
// and whether to close at it now (true) or keep recording until it is reached (false).
// With barLength <= 0 the recorded length is returned unchanged (false). Any thread.
std::pair<int, bool> fitLoopLength (int recorded, int barLength, int minimum, int tolerance) noexcept;

//==============================================================================
// The real-time loop engine: the ordered tracks, the pad player and its delay line, MIDI input
// routing and the per-device MIDI output queues. The message thread talks to the audio thread
// only through atomic requests (taken at the next block) and structural changes under
// engineLock, which the audio callback holds for the whole block.
class LoopEngine : public juce::MidiInputCallback
{
public:
    using TrackState = trackStates::TrackState;
    static constexpr TrackState Empty = trackStates::Empty;
    static constexpr TrackState Armed = trackStates::Armed;
    static constexpr TrackState Recording = trackStates::Recording;
    static constexpr TrackState Overdub = trackStates::Overdub;
    static constexpr TrackState Playing = trackStates::Playing;
    static constexpr TrackState Stopped = trackStates::Stopped;

    enum LoopEvent : int
    {
        NoEvent = 0,
        ArmedWaiting = 1,
        RecordingStarted = 2,
        PressIgnoredTooShort = 3,
        CloseQueued = 4,
        CloseTrimmed = 5,
        PlaybackStarted = 6,
        MaxLengthReached = 7,
        OverdubStarted = 8,
        OverdubStopped = 9,
        PlaybackStopped = 10,
        Cleared = 11
    };

    //==========================================================================
    // One loop track: the engine's own record (code outside the engine and its tests uses the
    // front door below: getTrackStatus, the per-track calls and loadTrack). The atomics are
    // read without a lock; who writes each is noted beside it. The buffers are touched by the
    // audio thread in the block and by the message thread only under engineLock.
    struct Track
    {
        juce::AudioBuffer<float> loopAudio;  // 1 or 2 channels; its length is the capacity
        // The current overdub pass, same shape. It may also still hold samples of passes that
        // an overdub press committed and that are not added into the loop yet (see below).
        juce::AudioBuffer<float> layerAudio;
        // For every layer sample, the pass that wrote it (as long as the capacity).
        std::vector<juce::uint8> layerPass;

        std::atomic<bool> layerUndone { false };       // audio thread
        std::atomic<bool> undoToggleRequest { false }; // message thread sets, audio thread takes
        std::atomic<bool> layerHasAudio { false };     // audio thread

        std::atomic<bool> mainButtonRequest { false }; // message thread sets, audio thread takes
        std::atomic<bool> stopRequest { false };       // message thread sets, audio thread takes
        std::atomic<bool> clearRequest { false };      // message thread sets, audio thread takes

        std::atomic<int> state { Empty };          // TrackState; audio thread and structural ops
        std::atomic<int> loopLength { 0 };         // samples of the closed loop; 0 = none
        std::atomic<int> lastEvent { NoEvent };    // audio thread sets, main controller takes
        std::atomic<int> recordedSamples { 0 };    // counted since the start, incl. the skipped offset
        std::atomic<int> playPosition { 0 };       // 0 .. loopLength - 1
        std::atomic<int> inputSelector { inputSelectors::sameNumber }; // message thread
        std::atomic<bool> autoStopAtTarget { false };
        std::atomic<int> targetLength { 0 };
        std::atomic<bool> playAtNextBar { false };
        std::atomic<bool> midiTriggerPending { false }; // MIDI input thread sets, audio thread takes
        std::atomic<int> recordStartOffset { 0 };
        std::atomic<bool> nearlyFull { false };         // audio thread sets, message thread takes
        std::atomic<bool> stopWhenRecordingEnds { false };
        std::atomic<float> gain { 1.0f };               // message thread; 0..2
        std::atomic<bool> muted { false };              // message thread
        std::atomic<float> outputPeak { 0.0f };
        std::atomic<float> inputPeak { 0.0f };

        juce::String midiInputDevice;                   // guarded by settingsLock
        std::atomic<int> midiInputChannel { 0 };        // 1..16, 0 = any
        juce::String midiOutputDevice;                  // guarded by settingsLock
        std::atomic<int> midiOutputChannel { 0 };       // 1..16, 0 = keep the recorded channel
        // The serial of the opened output the device names (0 = none), resolved on the message
        // thread whenever the device or the open outputs change: the block reads only this.
        std::atomic<std::uint64_t> midiOutputSerial { 0 };
        juce::CriticalSection settingsLock;

        juce::MidiMessageSequence recordedMidi;         // guarded by midiLock
        juce::MidiMessageSequence retiredMidi;          // guarded by midiLock; freed on the message thread
        // guarded by midiLock: a second take's events retired before the first were freed. The
        // MIDI input path empties it before recording again, so a reset always finds room.
        juce::MidiMessageSequence retiredMidiOverflow;
        bool midiCapReported = false;                   // guarded by midiLock: the recording hit its cap
        // guarded by midiLock: the first event of every note in recordedMidi.
        MidiNoteStarts recordedNoteStarts;
        juce::CriticalSection midiLock;

        SoundingMidiNotes sentMidiNotes;                // audio thread: notes started on the output
        // Audio thread: the index in recordedMidi where the last block's events ended, so that
        // the next block starts there (checked against the sequence, which may have changed).
        int midiReplayCursor = 0;

        std::atomic<int> beatCount { 0 };

        // Bumped whenever the buffers' contents are thrown away (reset, re-made), so that a
        // growth copy made without the lock can tell that it belongs to an older take.
        std::atomic<juce::uint32> bufferGeneration { 0 };

        // Deferred buffer work, under engineLock (the block, or the message thread holding it).
        // Resets and overdub presses only note what is to be done; the block does it a bounded
        // slice at a time, and reads treat what is not done yet as if it were.
        //  - staleBegin .. staleEnd: samples of earlier takes in both buffers, heard as silence,
        //    zeroed from the top down; a recording moves staleBegin up as it writes.
        //  - writtenFront: loop samples written by the current take (recording writes from 0).
        //  - Overdub passes are numbered (mod 256); layerPass says which pass wrote each layer
        //    sample. A press commits the current pass (currentPass) and starts the next one
        //    without touching a sample: committed passes (oldestPendingPass .. currentPass - 1)
        //    stay in the layer, are heard as part of the loop, and are added into it (or, when
        //    they were undone, dropped) a slice at a time over sweepBegin .. sweepEnd, or sample
        //    by sample just before the overdub writes there again. A layer sample thus holds one
        //    pass only, and each loop sample receives its passes in the order they were made.
        //  - passBegin .. passEnd: where the current pass may have written.
        int staleBegin = 0, staleEnd = 0;
        int writtenFront = 0;
        int sweepBegin = 0, sweepEnd = 0;
        int passBegin = 0, passEnd = 0;
        juce::uint8 currentPass = 0, oldestPendingPass = 0;
        std::array<std::uint64_t, 4> droppedPasses {}; // committed while undone: never added
        bool anyDroppedPass = false;
        // The current take started on a bar boundary (so its first sample falls on a bar).
        bool takeStartedOnBar = false;

        bool hasPendingPasses() const noexcept { return sweepEnd > sweepBegin; }
        bool hasStaleSamples() const noexcept { return staleEnd > staleBegin; }
        bool isDroppedPass (juce::uint8 pass) const noexcept { return (droppedPasses[pass >> 6] >> (pass & 63)) & 1u; }

        // The buffers' shape as last swapped in, for readers that do not hold engineLock.
        std::atomic<int> capacitySamples { 0 };
        std::atomic<int> channelCount { 0 };

        // engineLock held (or the audio thread).
        int getCapacity() const noexcept { return loopAudio.getNumSamples(); }
        int getNumChannels() const noexcept { return loopAudio.getNumChannels(); }
    };

    // A plain copy of what a tile or a timer reads of one track, taken from its atomics without
    // a lock (values of two neighbouring blocks may mix).
    struct TrackStatus
    {
        int state = 0; // trackStates
        int loopLength = 0, recordedSamples = 0, playPosition = 0, targetLength = 0;
        int capacity = 0; // samples the buffers hold now
        int numChannels = 0;
        bool autoStopAtTarget = false, playAtNextBar = false, stopWhenRecordingEnds = false;
        float gain = 1.0f;
        bool muted = false;
        int inputSelector = -1;
        float outputPeak = 0.0f, inputPeak = 0.0f;
        bool layerHasAudio = false, layerUndone = false;
        int beatCount = 0;
        int midiInputChannel = 0, midiOutputChannel = 0;
    };

    // What a loader puts into one track (see loadTrack).
    struct TrackLoad
    {
        juce::AudioBuffer<float> audio; // 1 or 2 channels; may be empty = a silent loop
        int lengthSamples = 0;          // the loop length; audio beyond it is ignored, a shorter
                                        // audio is padded with silence; capped at getMaxLoopSamples()
        int inputSelector = -1;
        float gain = 1.0f;
        bool muted = false;
        juce::String midiInputDevice, midiOutputDevice;
        int midiInputChannel = 0, midiOutputChannel = 0;
        int beatCount = 0;
        juce::MidiMessageSequence midi; // swapped in under midiLock; the old events freed off the lock
        int state = trackStates::Stopped; // Stopped (loader) or Playing (screenshot demo); Overdub too
        int playPosition = 0;
    };

    struct MidiOutputChannel; // one opened MIDI output with its queue (MIDI output)

    static constexpr int maxInputMeters = 32;
    static constexpr double maxLoopSeconds = 600.0;
    static constexpr double initialLoopSeconds = 30.0;
    static constexpr double fallbackSampleRate = 48000.0;
    static constexpr float onsetThreshold = 0.01f;
    static constexpr float overdubFeedback = 0.95f;
    static constexpr float meterDecay = 0.85f;
    // Saving copies a track this many samples at a time, the lock taken per chunk: a block
    // waits at most for one chunk of a stereo loop and its layer.
    static constexpr int copyChunkSamples = 16384;

    //==========================================================================
    // Message thread: creates the locks, the pad player and starts the MIDI sender thread.
    LoopEngine();
    // Message thread: ends the notes the tracks left sounding, stops the sender thread (which
    // sends them on its way out) and closes the MIDI outputs.
    ~LoopEngine() override;

    //==========================================================================
    // The front door: what the main controller, the loader and the screenshot demo call. None
    // of these needs an engine lock from the caller. A track index out of range does nothing
    // (or returns the default).

    // Any thread: the track's state and meters in one copy.
    TrackStatus getTrackStatus (int index) const;
    // Message thread: the track's last LoopEvent, reset to NoEvent.
    int takeTrackEvent (int index);

    // Message thread: what a tile, a key or a MIDI binding does. The press, stop, clear and undo
    // toggle are requests the next block takes.
    void pressTrack (int index);
    void requestTrackStop (int index);
    void requestTrackClear (int index);
    void requestUndoToggle (int index);
    // Clamped to 0..2; NaN gives 1.
    void setTrackGain (int index, float gain);
    void setTrackMuted (int index, bool muted);
    void setTrackInputSelector (int index, int selector);
    // Channels are clamped to 0..16 (0 = any / keep the recorded channel).
    void setTrackMidiInput (int index, const juce::String& deviceIdentifier, int channel);
    // Opens the output on demand; the block then finds it without ever touching the name.
    void setTrackMidiOutput (int index, const juce::String& deviceIdentifier, int channel);
    // Message thread: the device identifiers as last set.
    juce::String getTrackMidiInputDevice (int index) const;
    juce::String getTrackMidiOutputDevice (int index) const;
    // Message thread: a copy of the track's recorded MIDI.
    juce::MidiMessageSequence copyTrackMidi (int index) const;

    // Engine-wide switches (message thread) and meters (any thread).
    void setSyncRecord (bool on);
    bool getSyncRecord() const noexcept { return armMode.load(); }
    void setInputMonitoring (bool on);
    bool getInputMonitoring() const noexcept { return inputMonitoring.load(); }
    // 0 .. maxInputMeters - 1, else 0.
    float getInputPeak (int input) const noexcept;
    int getActiveInputCount() const noexcept { return activeInputCount.load(); }
    int getPadDelaySamples() const noexcept { return padDelaySamples.load(); }

    // Message thread: the stop press on every track now, under engineLock (what a loader does
    // before it replaces the tracks).
    void stopAllTracksNow();
    // Message thread: whether some track holds a closed loop.
    bool hasRecordedContent() const;

    // The pad kit (message thread): switching loads the kit when a sample rate is known.
    int getDrumKit() const noexcept { return drumPlayer.getKit(); }
    bool hasDrumSounds() const { return drumPlayer.hasSounds(); }
    void setDrumKit (int kit);

    // Message thread. Puts a closed loop into the track: new buffers are made and zeroed (every
    // page touched) before engineLock is taken, swapped in under it together with every field,
    // and the old ones are freed after it. The track's deferred buffer work goes with the old
    // buffers, the notes it left sounding are ended. Afterwards the track holds exactly `audio`
    // (cut or padded to the length), loopLength = recordedSamples = the length (capped at
    // getMaxLoopSamples()), an empty layer, no pending request and no event, in the given state
    // (Playing, Overdub or Stopped; anything else loads as Stopped) at the given position. The
    // MIDI output is opened on demand, as setTrackMidiOutput does. Prepares the loop buffers
    // first when they never were. False (track untouched) for a
    // length <= 0 or an index out of range.
    bool loadTrack (int index, TrackLoad load);

    //==========================================================================
    // Device format.

    // Message thread, or the thread that starts the device (the audio host on device start,
    // the screenshot demo). Stores the device format and sizes the pad buffers; track buffers
    // are prepareLoopBuffers' job.
    void prepare (double sampleRate, int blockSize, int numOutputChannels);
    // As prepare: round trip from the device's latencies and buffer size, then prepare.
    void setLatencyFromDevice (juce::AudioIODevice* device);
    // As prepare, when the device stopped: rate and block size back to 0, and the notes the
    // loops left sounding on the MIDI outputs are ended.
    void resetDeviceFormat();
    // As prepare (a calibration, or the host's saved-latency override at device start): sets
    // the round trip and the pad delay (clamped to the ring).
    void setRoundTripLatency (int samples);

    // Any thread.
    int getRoundTripLatency() const noexcept { return roundTripLatency.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getBlockSize() const noexcept { return blockSize.load(); }
    // Message thread (they change only in prepareLoopBuffers).
    int getMaxLoopSamples() const noexcept { return maxLoopSamples; }
    int getInitialLoopCapacity() const noexcept { return initialLoopCapacity; }

    //==========================================================================
    // Buffers and tracks.

    // Message thread: re-makes every track's buffers for the current device; true keeps every
    // loop (put back through loadTrack's path), false empties every track. New buffers are made
    // before engineLock is taken and old ones freed after it.
    void prepareLoopBuffers (bool preserveLoops);
    // Message thread: prepare (sampleRate, 512, 2) then prepareLoopBuffers (false).
    void prepareWithDefaults (double sampleRate);
    // Message thread (status timer): doubles the buffers of every track that asked for it while
    // it records. The new buffers are made and the take copied into them before engineLock is
    // taken; the lock is held for the last few samples of the copy and the swap.
    void growLoopBuffers();
    // Any thread but the audio thread (the message thread, or a background writer of loops):
    // the track's audio as heard (loop plus layer unless undone), copied in chunks with
    // engineLock taken per chunk. numSamples is at most the capacity. The caller keeps the
    // track alive meanwhile: tracks are removed on the message thread only, so a writer on
    // another thread must be waited for before the track list shrinks.
    void copyTrackAudio (const Track& track, int numSamples, juce::AudioBuffer<float>& dest);

    // Message thread: appends one track (with buffers once they have been prepared). The track,
    // its buffers and the list's room for it are made before engineLock is taken.
    void addTrack();
    // Message thread: removes the last track, but never the only one. The notes the track left
    // sounding are ended first.
    void removeLastTrack();
    // The engine's own record of a track, for the engine and its tests (everyone else goes
    // through the calls above); null for an index out of range. Any thread.
    Track* getTrack (int index) const noexcept
    {
        return index >= 0 && (size_t) index < tracks.size() ? tracks[(size_t) index].get() : nullptr;
    }
    // Any thread.
    int getNumTracks() const noexcept { return (int) tracks.size(); }
    // Message thread, takes engineLock: every track reset at once; no event. The buffers are
    // left settled (plainly silent).
    void clearAllTracks();

    // Message thread: engine-wide requests, taken at the next block.
    void requestClearAll() noexcept;
    void requestStopAll() noexcept;
    void requestPlayAll() noexcept;
    // Message thread: the engine-wide event (11 after a clear-all), reset to 0.
    int takeGlobalEvent() noexcept;

    // Message thread: stores the listener offered every incoming MIDI message (the control
    // registry in the program) under engineLock; null detaches it.
    void setMidiControlListener (MidiControlListener* listener);

    // trackStateName under the engine's name. Any thread.
    static juce::String trackStateName (int state) { return ::trackStateName (state); }

    //==========================================================================
    // Audio thread: one whole block under engineLock: input meters, requests, render. The
    // outputs arrive cleared; the engine only adds to them. Null channels are skipped.
    void processBlock (const float* const* inputs, int numInputs, float* const* outputs,
                       int numOutputs, int numSamples);

    //==========================================================================
    // Bars (any thread: the status timer reads without the lock).

    // Index of the first track that plays (Playing or Overdub with a loop), -1 when none.
    int findMasterTrack() const noexcept;
    bool anyTrackPlaying() const noexcept { return findMasterTrack() >= 0; }
    int getBarLength() const noexcept;
    int getBarPosition() const noexcept;

    // fitLoopLength with minLoop (0.15 s) and lateTolerance (0.25 s) of the current rate.
    std::pair<int, bool> quantiseLoopLength (int recorded, int barLength) const noexcept;
    int getMinLoopSamples() const noexcept;
    int getLateToleranceSamples() const noexcept;

    //==========================================================================
    // Tempo, beats and bars (message thread, no lock; the getters any thread). Defined with
    // the tempo bookkeeping.
    double getSamplesPerBeat() const;
    double getTempoBpm() const;
    void setTrackBars (int trackIndex, double bars, int beatsPerBarToUse);
    void clearTrackBeats (int trackIndex);
    void inferBeatsFromOthers (int trackIndex);
    double getTrackBars (int trackIndex) const;
    int getTrackBeats (int trackIndex) const;
    void setBeatsPerBar (int n);
    int getBeatsPerBar() const;
    int getSamplesToNextBar() const;

    //==========================================================================
    // Pads. Message thread: plays pad 0..15 at velocity 0..1 and records it into the tracks.
    void triggerPad (int padIndex, float velocity);

    //==========================================================================
    // MIDI input (defined with the MIDI input routing).

    // MIDI input threads (the devices' callback): routeMidiInput with the source's identity.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    // MIDI input threads: the control listener first (no engine lock), then the recording
    // tracks and armed MIDI triggers under engineLock.
    void routeMidiInput (const juce::MidiMessage& message, const juce::String& sourceIdentifier,
                         const juce::String& sourceName);
    // Message thread (status timer): frees every track's retired MIDI events.
    void clearTrackMidi();

    // MIDI output (defined with the MIDI output queues).

    // Message thread: the open output of the device, opened on first use (null for an empty
    // identifier or a failed open, which is remembered until closeMissingMidiOutputs).
    juce::MidiOutput* openMidiOutput (const juce::String& deviceIdentifier);
    // Message thread, after the device list changed: closes the outputs that are gone.
    void closeMissingMidiOutputs();
    // Message thread, before outputs are opened: replaces how output devices are listed and
    // opened (the system's MIDI outputs by default).
    void setMidiOutputProvider (std::unique_ptr<MidiOutputProvider> provider);
    // Message or sender thread: the channel of an opened output, null when there is none.
    std::shared_ptr<MidiOutputChannel> findMidiOutputChannel (const juce::String& deviceIdentifier) const;

    //==========================================================================
    // The pad sampler. The main controller uses the kit calls above; the block renders it and
    // tests reach it directly. Its own comments say which thread calls what.
    DrumKitPlayer drumPlayer;

private:
    // Tests reach the engine's internals through this seam only (tests/engine/EngineTestAccess.h).
    friend struct EngineTestAccess;

    // "Tambo MIDI Out": waits up to 100 ms for a queue write, then drains every output queue.
    class MidiSenderThread final : public juce::Thread
    {
    public:
        explicit MidiSenderThread (LoopEngine& owner);
        ~MidiSenderThread() override;
        void run() override;

    private:
        LoopEngine& engine;
    };

    //==========================================================================
    // The block's steps. Audio thread, engineLock held.

    // The per-block input meters.
    void updateInputMeters (const float* const* inputs, int numInputs, int numSamples) noexcept;
    // Takes the request flags.
    void applyPendingCommands();
    // Renders the block.
    void process (const float* const* inputs, int numInputs, float* const* outputs,
                  int numOutputs, int numSamples);

    // The stop press of one track / of every track in order. Audio thread, or the message
    // thread holding engineLock.
    void stopTrack (Track& track);
    void stopAllTracks();
    // Audio thread inside the block, or the message thread holding engineLock. Clears the
    // recorded part of both buffers and every take field; the event is the caller's to set.
    void resetTrack (Track& track);
    // Message thread, holding engineLock: does the track's deferred buffer work now, so that its
    // buffers hold plainly what is heard.
    void settleTrackBuffers (Track& track);

    // Audio thread (or message thread under engineLock): closes the recording at the given
    // length, in phase with the master as it stands now.
    void finishRecording (Track& track, int requestedLength, int event);

    void writeRecordedBlock (Track& track, const float* const* inputs, int numInputs,
                             int startSample, int numSamples);
    int findSignalOnset (const Track& track, const float* const* inputs, int numInputs, int numSamples) const noexcept;
    float measureTrackInputPeak (const Track& track, const float* const* inputs, int numInputs, int numSamples) const noexcept;
    void mixMonitoredInputs (const float* const* inputs, int numInputs, float* const* outputs,
                             int numOutputs, int numSamples) noexcept;

    // Renders this block's pad sound into padRenderBuffer; the block adds it to the outputs.
    void renderPads (int numSamples);
    // After renderPads: fills padDelayedBuffer from the ring.
    void processPadDelay (int numSamples);

    // MIDI input threads (and the pads on the message thread): takes engineLock.
    void recordMidiIntoTracks (const juce::MidiMessage& message, bool matchDevice,
                               const juce::String& sourceIdentifier, int offsetSamples);
    void handleArmedMidiTrigger (const juce::MidiMessage& message, const juce::String& sourceIdentifier);

    // For an unmuted playing track: the events of loop positions playPosition .. playPosition
    // + numSamples, placed from block sample startSample.
    void sendTrackMidi (Track& track, int startSample, int numSamples, int loopLength);
    void collectTrackMidi (const Track& track, int numSamples, int loopLength, int outputChannel,
                           juce::MidiBuffer& out);
    // At the end of the block: ends the notes of every track that sent no MIDI in this block
    // (stopped, muted, cleared, recording again, output gone).
    void finishTrackMidiBlock();
    // Sender thread: drains every output queue and reports drops.
    void drainMidiSenders();

    //==========================================================================
    // Locks, in this order: engineLock first; inside it at most one of trackListLock, a
    // track's settingsLock or midiLock, or midiOutputsLock.
    juce::CriticalSection engineLock;
    juce::CriticalSection trackListLock;

    std::atomic<int> droppedBlocksReported { 0 };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> blockSize { 0 };
    std::atomic<int> numOutputChannels { 0 };
    std::array<std::atomic<float>, maxInputMeters> inputPeaks {};
    std::atomic<int> activeInputCount { 0 };
    std::atomic<int> roundTripLatency { 0 };
    std::atomic<int> padDelaySamples { 0 };
    std::atomic<bool> armMode { true };         // sync record
    std::atomic<bool> inputMonitoring { false };
    std::atomic<bool> clearAllRequest { false };
    std::atomic<bool> stopAllRequest { false };
    std::atomic<bool> playAllRequest { false };
    std::atomic<int> globalEvent { 0 };
    std::atomic<int> beatsPerBar { 0 };
    // Samples of deferred buffer work (zeroing, adding handed-over passes) per block; 0 = the
    // engine's own figure, which grows with the block. Tests set it low to spread the work out.
    std::atomic<int> deferredWorkLimit { 0 };

    // Track channel count for the current device: 1 on a mono device, else 2.
    int getTrackChannelCount() const noexcept;
    double getWorkingRate() const noexcept;
    int getPadRingLength() const noexcept { return padDelayRing.getNumSamples(); }

    // The parts of a reset and of an overdub commit, kept apart so that they can be made
    // cheaper without touching their callers.
    void clearRecordedAudio (Track& track);
    void resetTrackFields (Track& track);
    void retireTrackMidi (Track& track);
    void commitLayer (Track& track);
    // Deferred buffer work: at most budget samples of it; returns what was used.
    // (includeCurrent: the current pass goes into the loop as well.)
    int sweepPassesSlice (Track& track, int budget, bool includeCurrent = false) noexcept;
    int zeroStaleSlice (Track& track, int budget) noexcept;
    void runDeferredBufferWork (int numSamples) noexcept;
    void markLoopWritten (Track& track, int begin, int end) noexcept;
    void markLayerWritten (Track& track, int begin, int end) noexcept;
    // No committed pass is left in the layer: pass numbers are free again.
    static void endPassSweep (Track& track) noexcept;
    // Message thread: settles every track, engineLock taken per chunk.
    void settleAllTracksInChunks();
    void resetBeatsPerBarIfUntagged();

    void pressTrack (Track& track);
    void closeRecordingOnPress (Track& track);
    void finishRecordingAt (Track& track, int requestedLength, int event, int phaseSource);
    void playTrack (Track& track, int state, int fromSample, const float* const* inputs, int numInputs,
                    float* const* outputs, int numOutputs, int numSamples);
    void decayOutputPeak (Track& track) noexcept;
    void addPadsToOutputs (float* const* outputs, int numOutputs, int numSamples) noexcept;

    // A track's buffers, made (every page of them written) before engineLock is taken.
    struct TrackBuffers
    {
        juce::AudioBuffer<float> loop, layer;
        std::vector<juce::uint8> layerPass;
    };

    // Any thread but the audio thread: silent buffers of that shape.
    static TrackBuffers makeTrackBuffers (int numChannels, int capacity);
    // engineLock held: puts the buffers into the track (its old ones come back, to be freed
    // after the lock) and forgets the deferred work of the old ones. The fields of the take
    // are the caller's.
    static void swapTrackBuffers (Track& track, TrackBuffers& buffers) noexcept;

    // How the layer sounds in the loop (and is saved with it): not at all, every sample of it,
    // or sample by sample by the pass that wrote it (an undone current pass or an undone
    // committed one not yet dropped). engineLock held.
    enum class LayerHearing { none, all, byPass };
    static LayerHearing getLayerHearing (const Track& track, bool undone) noexcept;
    static bool isLayerSampleHeard (const Track& track, juce::uint8 pass, bool undone) noexcept
    {
        return pass == track.currentPass ? ! undone : ! track.isDroppedPass (pass);
    }

    // What a device change keeps of a track beyond what a loader sets.
    struct TakeExtras
    {
        juce::AudioBuffer<float> layer;
        bool layerHasAudio = false, layerUndone = false;
        int targetLength = 0;
        bool autoStopAtTarget = false;
    };

    // Message thread: the track's closed loop and settings, copied for a device change.
    // engineLock held, the track settled.
    std::pair<TrackLoad, TakeExtras> copyTake (Track& track) const;
    // Message thread, no lock held: loadTrack's work, with the extras a restore keeps.
    bool installTake (Track& track, TrackLoad&& load, TakeExtras&& extras);
    // engineLock held: the buffers' shape for readers without the lock.
    static void publishBufferShape (Track& track) noexcept;

    // MIDI sender life (defined with the MIDI output queues).
    void startMidiSender();
    void stopMidiSender();

    // Message thread: the serial of the device's channel, 0 when it has none. Takes
    // midiOutputsLock.
    std::uint64_t findMidiOutputSerial (const juce::String& device) const;
    // Message thread: opens the device when it is not open yet and returns its serial (0 for
    // none or a failed open).
    std::uint64_t openMidiOutputSerial (const juce::String& device);
    // Message thread: points every track that names the device at the channel with that serial.
    void resolveTrackMidiOutputs (const juce::String& device, std::uint64_t serial);

    // MIDI output helpers (audio thread, engineLock held; each takes midiOutputsLock itself).
    // Writes one record into the channel with that serial; channelFound tells a full queue
    // from a channel that is gone.
    bool writeMidiToOutput (std::uint64_t serial, const juce::MidiBuffer& events, bool& channelFound);
    // Note-offs for the track's sounding notes at that block offset, to where they were sent.
    // Audio thread, or the message thread holding engineLock.
    void endSoundingNotes (Track& track, int offset);
    // Message thread (or the thread that stops the device): ends the notes of every track, or
    // of one track (in the list or just taken out of it), now; when the queue is full it waits
    // for the sender to make room, up to a second. Takes engineLock per attempt.
    void endSoundingNotesNow (Track* only = nullptr);

    std::vector<std::unique_ptr<Track>> tracks;

    juce::AudioBuffer<float> padRenderBuffer;
    juce::AudioBuffer<float> padDelayedBuffer;
    juce::AudioBuffer<float> padDelayRing;
    int padDelayWritePosition = 0;

    std::atomic<MidiControlListener*> midiControlListener { nullptr }; // read by MIDI input threads without a lock

    std::map<juce::String, std::shared_ptr<MidiOutputChannel>> midiOutputs;
    juce::CriticalSection midiOutputsLock;
    MidiSenderThread midiSenderThread { *this };
    SenderWakeup midiSendWakeup;                             // the sender waits on it, blocks wake it
    std::vector<std::shared_ptr<MidiOutputChannel>> senderChannels;
    std::unique_ptr<MidiOutputProvider> midiOutputProvider; // message thread
    juce::MidiBuffer midiBlockEvents;                        // audio thread scratch, reserved ahead
    bool midiWritten = false;                                // engineLock: a queue was written, wake the sender

    int maxLoopSamples = 0;
    int initialLoopCapacity = 0;

    // Bar and bar position read once at the start of process, for closes inside the block.
    int blockBarLength = 0;
    int blockBarPosition = 0;
    int blockNumSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopEngine)
};
