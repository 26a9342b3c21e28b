#pragma once

#include "base/TamboJuce.h"
#include "engine/DrumKitPlayer.h"
#include "engine/LoopTrack.h"
#include "engine/MidiControlListener.h"
#include "engine/MidiInputQueue.h"
#include "engine/MidiOutputSink.h"
#include "engine/MidiSendSchedule.h"
#include "engine/SenderWakeup.h"
#include "engine/TrackInputs.h"
#include "engine/TrackState.h"

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>


// Fits a recorded length to a quarter, half or whole bar or to whole bars. Returns the length
// and whether to close at it now (true) or keep recording until it is reached (false).
// With barLength <= 0 the recorded length is returned unchanged (false). Any thread.
std::pair<int, bool> fitLoopLength (int recorded, int barLength, int minimum, int tolerance) noexcept;

//==============================================================================
// The real-time loop engine: the ordered tracks, the pad player and its delay line, MIDI input
// routing and the per-device MIDI output queues. The message thread talks to the audio thread
// only through atomic requests (taken at the next block) and structural changes under
// engineLock, which the audio callback holds for the whole block.
//
// One file per concern: LoopEngine.cpp (life, device format, bars), LoopEngineFrontDoor.cpp
// (the calls of the main controller), LoopEngineTracks.cpp (structural operations on tracks),
// LoopEngineRequests.cpp (requests and what a press does), LoopEngineBlock.cpp (the block),
// LoopEngineMidiInput.cpp, LoopEngineMidiOutput.cpp, LoopEnginePads.cpp, LoopEngineTempo.cpp.
// A track's audio and the fold of its overdub passes are TrackAudio's.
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
        Cleared = 11,
        // The machine had no more memory for the take: it closed at what it holds (and plays,
        // or stays stopped after a stop press).
        MemoryLimitReached = 12
    };

    // One loop track: the engine's own record (see LoopTrack).
    using Track = LoopTrack;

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
        juce::MidiMessageSequence midi; // swapped in under engineLock; the old events freed off the lock
        int state = trackStates::Stopped; // Stopped (loader) or Playing (screenshot demo); Overdub too
        int playPosition = 0;
        // Optional: the audio already in track storage (prepareTrackLoad, on the thread that
        // read it); loadTrack then only swaps it in.
        std::shared_ptr<TrackAudio::Storage> storage;
    };

    struct MidiOutputChannel; // one opened MIDI output with its queue (MIDI output)

    static constexpr int maxInputMeters = 32;
    static constexpr double maxLoopSeconds = 600.0;
    // An empty track holds this much, made silent ahead; a recording track is kept at least
    // recordingAheadSeconds ahead of its write head by the engine's worker thread.
    static constexpr double emptyTrackSeconds = 2.0;
    static constexpr double recordingAheadSeconds = 6.0;
    static constexpr double fallbackSampleRate = 48000.0;
    static constexpr float onsetThreshold = 0.01f;
    static constexpr float overdubFeedback = TrackAudio::overdubFeedback;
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
    // length <= 0 or an index out of range. Throws std::bad_alloc, the track untouched, when the
    // machine has no memory for the buffers.
    bool loadTrack (int index, TrackLoad load);
    // Any thread but the audio thread (the thread that reads a loop's files): puts the load's
    // audio (lengthSamples of it, at most maxSamples, padded with silence) into track storage
    // of numChannels channels made here, every page written, and frees the buffer, so that
    // loadTrack makes and zeroes nothing on the message thread. numChannels and maxSamples as
    // getTrackChannels and getMaxLoopSamples gave them; a load prepared for another shape is
    // copied by loadTrack into storage of the right shape. Throws std::bad_alloc when the
    // machine has no memory for the storage.
    static void prepareTrackLoad (TrackLoad& load, int numChannels, int maxSamples);
    // Any thread but the audio thread (the thread that reads a loop's files): the silent
    // storage an empty track of numChannels channels holds at that rate (0 or below: the
    // fallback rate), put into the load, for addTrack (TrackLoad) to take. Throws
    // std::bad_alloc when the machine has no memory for it.
    static void prepareEmptyTrack (TrackLoad& load, int numChannels, double sampleRate);
    // Any thread: the bytes track storage of that many channels takes to hold numSamples, and
    // how many more bytes of track storage the machine can give now: the chunk memory held for
    // reuse and what the system reports available beyond a reserve (see ChunkMemory). A loader
    // compares the two before it reads a loop.
    static std::size_t trackStorageBytes (int numChannels, int numSamples) noexcept;
    static std::size_t getTrackMemoryRoom() noexcept;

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
    // Any thread: the channels a track has on the current device (1 on a mono device, else 2).
    int getTrackChannels() const noexcept { return getTrackChannelCount(); }

    //==========================================================================
    // Buffers and tracks.

    // Message thread: fits every track's buffers to the current device; true keeps every loop
    // (a driver or output change, with the new device already running), false empties every
    // track. A kept loop stays where it is, exactly as it plays; on another channel count the
    // blocks copy it into the new storage a slice at a time and swap it in (TrackAudio's
    // conversion), so the loop plays on meanwhile; that storage is an empty table here, and the
    // engine's worker makes its chunks as the copy needs them. Whatever else is new is made
    // before engineLock is taken, and what is let go is freed after it (or by the worker, for
    // what a block lets go): under the lock only pointers are swapped and fields set.
    void prepareLoopBuffers (bool preserveLoops);
    // Message thread: prepare (sampleRate, 512, 2) then prepareLoopBuffers (false).
    void prepareWithDefaults (double sampleRate);
    // The engine's worker thread does this whenever a block asks for it, and every 100 ms; the
    // message thread may call it too (tests do, to have it done now). Makes chunks of silence
    // (every page written) with no lock held and appends them to every track that records or is
    // armed, until it holds recordingAheadSeconds beyond its write head (up to the longest
    // loop); takes what empty and closed tracks hold beyond their need back off them; keeps a
    // few chunks ready; deletes what is given back beyond that, its memory kept mapped for later
    // chunks (ChunkMemory), and gives what is free beyond what the next takes can use back to
    // the system, a part per round (all but a little while no track plays or records). When the
    // machine has no memory for a chunk (ChunkMemory refuses it, or the system has none), a
    // take that wanted it closes at the end of what it holds (MemoryLimitReached), and the worker
    // tries again at its next round. Throws nothing for want of chunks. engineLock is taken
    // only to store or take pointers.
    void keepTrackChunks();
    // The engine's worker thread does this after keeping the chunks (tests may call it too):
    // loads a byte of each page of track audio as it enters what the blocks reach in the next
    // moments (what every loop plays next, and the front of the deferred work: a committed
    // layer's fold, a conversion's copy, the zeroing of a discarded take), every page once, at
    // most pagesAheadPerRound pages a call over all the tracks. On a virtual machine the first
    // touch of a page left alone for a while can cost the touching thread tens of microseconds
    // that the guest never sees as a fault; the cost comes with the page's entry in this
    // process's page tables, so a load of our own takes it for the block (a read made by the
    // kernel does not). engineLock is taken only to list where they are.
    void touchPagesAhead();
    // Any thread: bytes of track audio the engine holds now (every track's chunks, those ready
    // and those given back and not freed yet). Takes engineLock.
    std::size_t getTrackAudioBytes() const;
    // Any thread but the audio thread (the message thread, or a background writer of loops):
    // the track's audio as heard (loop plus layer unless undone), copied in chunks with
    // engineLock taken per chunk. numSamples is at most the capacity. The copy is always of
    // one take: when the track is cleared or given another take between two chunks, the copy
    // starts again (logged); false, with dest emptied, when the take kept changing, and the
    // track is best left out of that write. The caller keeps the track alive meanwhile: tracks
    // are removed on the message thread only, so a writer on another thread must be waited
    // for before the track list shrinks.
    bool copyTrackAudio (const Track& track, int numSamples, juce::AudioBuffer<float>& dest);

    // The track's audio as heard, read a slice at a time by a writer that streams it to disk
    // rather than copy it whole first (the memory of a second copy of a long take may be just
    // what the machine lacks). beginHeardAudioRead notes the take, its channel count and its
    // length (numSamples, at most the capacity); readHeardAudio then copies `count` samples from
    // `start` into dest from destStart on, engineLock taken for that slice only, and is false
    // (dest holding nothing worth keeping) once the track has become another take or channel
    // count since the begin: the read is of one take or fails. Threads and the track's life as
    // copyTrackAudio.
    struct HeardAudioRead
    {
        juce::uint32 take = 0;
        int numChannels = 0;
        int length = 0;
    };

    HeardAudioRead beginHeardAudioRead (const Track& track, int numSamples) const;
    bool readHeardAudio (const Track& track, const HeardAudioRead& read, int start, int count,
                         juce::AudioBuffer<float>& dest, int destStart) const;

    // Message thread: appends one track (with buffers once they have been prepared). The track,
    // its buffers and the list's room for it are made before engineLock is taken.
    // Throws std::bad_alloc, adding nothing, when the machine has no memory for the buffers.
    void addTrack();
    // Message thread: appends one track holding the load as loadTrack puts it in, or, for a
    // length of 0, an empty one. The load's storage (prepareTrackLoad, prepareEmptyTrack: made
    // by the thread that read the loop) becomes the track's buffers as it is, so that a loop
    // put in makes and zeroes nothing here; storage of another shape (the device changed
    // meanwhile) is made here, as loadTrack and addTrack () do. Throws std::bad_alloc, adding
    // nothing, when the machine has no memory for what is made here.
    void addTrack (TrackLoad load);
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
    // left settled (plainly silent), or, without settleNow, what the old takes left is zeroed
    // by the blocks as after any clear (for a loader that swaps new storage in next).
    void clearAllTracks (bool settleNow = true);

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
    // MIDI input (defined with the MIDI input routing). Input threads never wait for the
    // block: they put each message into a queue that the next block takes, and the block
    // records it into the tracks' storage, made ahead on another thread.

    // MIDI input threads (the devices' callback): routeMidiInput with the source's identity.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    // MIDI input threads: the control listener first, then (while a device runs) the queue to
    // the block, which records the message into the tracks that listen to the source and
    // starts the armed ones it triggers. Takes no engine lock.
    void routeMidiInput (const juce::MidiMessage& message, const juce::String& sourceIdentifier,
                         const juce::String& sourceName);
    // Message thread: the engine's housekeeping now (what its worker thread does whenever a
    // block asks for it): makes the storage the block records MIDI into ahead, frees what
    // cleared takes gave back beyond it, and writes the log lines the block left.
    void doHousekeeping();
    // Message thread (the status timer calls it): doHousekeeping, under its old name.
    void clearTrackMidi() { doHousekeeping(); }

    // MIDI output (defined with the MIDI output queues).

    // Message thread: the open output of the device, opened on first use (null for an empty
    // identifier or a failed open, which is remembered until closeMissingMidiOutputs).
    juce::MidiOutput* openMidiOutput (const juce::String& deviceIdentifier);
    // Message thread, after the device list changed: takes the outputs that are gone out of
    // use; the sender sends what they still hold and closes them on its thread (never waits).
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

    // "Tambo MIDI Out", at a raised priority: takes the records the blocks wrote into the output
    // queues and sends each event itself when it is due. It sleeps until the next event is due
    // and, only while records may come, looks at the queues every millisecond; with nothing
    // queued and nothing playing it sleeps until the message thread wakes it.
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

    // Any thread but the audio thread: queues a message for the tracks' recordings; from a
    // device (matchDevice: only tracks listening to the source record it, and a note-on may
    // start an armed track) or a pad's note (every recording track, offsetSamples later).
    // Dropped while no device runs.
    void queueMidiForTracks (const juce::MidiMessage& message, bool matchDevice,
                             const juce::String& sourceIdentifier, int offsetSamples);
    // Audio thread, engineLock held: records what the queue holds into the tracks.
    void recordQueuedMidi() noexcept;
    void recordMidiInto (Track& track, int trackIndex, const MidiInputQueue::Message& message, int position) noexcept;
    void handleArmedMidiTrigger (const MidiInputQueue::Message& message) noexcept;
    // The number the engine gives a MIDI source (0 for an empty identifier). The message
    // thread numbers a new one (numberMidiSource); input threads only look one up
    // (findMidiSource, 0 when unknown: no track listens to it). Take midiSourcesLock.
    int numberMidiSource (const juce::String& identifier);
    int findMidiSource (const juce::String& identifier) const;

    // For an unmuted playing track: the events of loop positions playPosition .. playPosition
    // + numSamples, placed from block sample startSample.
    void sendTrackMidi (Track& track, int startSample, int numSamples, int loopLength);
    void collectTrackMidi (const Track& track, int numSamples, int loopLength, int outputChannel,
                           juce::MidiBuffer& out);
    // At the end of the block: ends the notes of every track that sent no MIDI in this block
    // (stopped, muted, cleared, recording again, output gone), and tells the sender whether
    // records may come.
    void finishTrackMidiBlock();

    // Sender thread. One pass: takes the output list and what the message thread handed over,
    // drains every queue, sends what is due, lets go of closed outputs; returns when to wake next
    // (a time of Time::getMillisecondCounterHiRes; infinite: when woken). `woken`: the message
    // thread woke it (it may have asked for something that starts a track sending).
    double runMidiSender (bool woken);
    // The sender's last pass on its way out: everything queued and handed over goes, each event
    // at its time.
    void finishMidiSender();
    // Drains every output queue into the schedule and reports drops.
    void drainMidiSenders();
    // Sends every event due now (within the tolerance), earliest first.
    void sendDueMidi();

    //==========================================================================
    // Locks, in this order: engineLock first; inside it at most one of trackListLock, a
    // track's settingsLock, or midiOutputsLock. The block takes engineLock only (and, inside
    // the pad player, the synthesiser's lock); the pad hits' and the MIDI input queue's
    // writers' locks, midiSourcesLock and housekeepingLock are taken alone, never by the block.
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

    // The parts of a reset, kept apart so that they can be made cheaper without touching their
    // callers.
    void resetTrackFields (Track& track);
    // Empties the track's MIDI; its storage goes back to the pools.
    void retireTrackMidi (Track& track) noexcept;
    // The press that starts an overdub: the current pass is committed.
    void commitLayer (Track& track);
    // The block's share of the tracks' deferred buffer work, and how many samples of it a
    // block of that many samples does.
    void runDeferredBufferWork (int numSamples) noexcept;
    int getDeferredWorkBudget (int numSamples) const noexcept;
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

    // engineLock held: puts new storage into the track (its old one comes back, to be freed
    // after the lock) and forgets what was deferred in the old one. The fields of the take are
    // the caller's.
    static void swapTrackStorage (Track& track, TrackAudio::Storage& storage) noexcept;

    // Message thread, no lock held: loadTrack's work.
    bool installTake (Track& track, TrackLoad&& load);
    // Message thread: the track goes in at the end of the list; only the list's room and the
    // pointer are taken under the locks.
    void appendTrack (std::unique_ptr<Track> track);

    // engineLock held: fits one track to the device prepareLoopBuffers prepares for, with the
    // storage made for it (a silent one, `fresh`, or a conversion's target, `target`; what it
    // does not use, or lets go, comes back in them and in `retired`).
    void fitTrackToDevice (Track& track, bool keep, int numChannels, TrackAudio::Storage& fresh,
                           TrackAudio::Storage& target, TrackAudio::Storage& retired);
    // Not the audio thread: frees what conversions left behind on the tracks, engineLock taken
    // only to take it.
    void freeRetiredStorage();

    // MIDI sender life (defined with the MIDI output queues).
    void startMidiSender();
    void stopMidiSender();

    // Message thread: the serial of the device's channel, 0 when it has none. Takes
    // midiOutputsLock.
    std::uint64_t findMidiOutputSerial (const juce::String& device) const;
    // Message thread: opens the device when it is not open yet and returns its serial (0 for
    // none or a failed open).
    std::uint64_t openMidiOutputSerial (const juce::String& device);
    // Message thread: the block no longer finds these channels (takes engineLock).
    void forgetBlockMidiOutputs (const std::vector<std::shared_ptr<MidiOutputChannel>>& channels);
    // Message thread: points every track that names the device at the channel with that serial.
    void resolveTrackMidiOutputs (const juce::String& device, std::uint64_t serial);

    // MIDI output helpers (audio thread, engineLock held).
    // Writes one record into the channel with that serial; channelFound tells a full queue
    // from a channel that is gone.
    bool writeMidiToOutput (std::uint64_t serial, const juce::MidiBuffer& events, bool& channelFound);
    // Note-offs for the track's sounding notes at that block offset, to where they were sent.
    // Audio thread, or the message thread holding engineLock.
    void endSoundingNotes (Track& track, int offset);
    // Message thread (or the thread that stops the device): ends the notes of every track, or
    // of one track (in the list or just taken out of it), now. Never waits: what a full queue
    // cannot take is handed to the sender, which sends it after what the queue holds.
    void endSoundingNotesNow (Track* only = nullptr);
    // Message thread: something was asked that may start a track sending (a press, play all, an
    // output chosen): the sender watches the queues for a while.
    void wakeMidiSender() noexcept;

    std::vector<std::unique_ptr<Track>> tracks;

    // Track audio chunks. readyChunks: made silent, for the worker to append (chunkKeepingLock).
    // givenBackChunks: off tracks or storage swapped out, to be cleared for reuse or deleted by
    // the worker, their memory kept for later chunks (givenBackLock, taken alone and never by
    // the block).
    juce::CriticalSection chunkKeepingLock;
    TrackAudio::Chunk* readyChunks = nullptr;
    int numReadyChunks = 0;
    juce::CriticalSection givenBackLock;
    TrackAudio::Chunk* givenBackChunks = nullptr;
    std::atomic<std::size_t> spareChunkBytes { 0 };   // ready and given back
    std::atomic<bool> chunksLeftToFree { false };     // memory to give back: the worker comes back sooner
    std::atomic<bool> conversionsWaiting { false };   // a copy to another channel count wants its target's chunks
    // touchPagesAhead (chunkKeepingLock held): the pages listed under the engine lock, how far
    // each track's play and deferred work have been read already (by track, in track order),
    // and whether deferred work runs through long stretches (the worker then comes back sooner
    // to stay ahead of it).
    static constexpr int pagesAheadPerRound = 1024;
    std::vector<const char*> pagesAhead;
    struct ReadAheadMark
    {
        const Track* track = nullptr;
        const void* storage = nullptr;
        int length = 0, playUntil = -1;
        bool wholeLoopRead = false;
        int workKind = 0, workFront = -1, workRead = 0;
    };
    std::vector<ReadAheadMark> readAheadMarks = std::vector<ReadAheadMark> (32);
    std::atomic<bool> deferredWorkAhead { false };
    // Benchmarks switch the read-ahead off to measure what it gains; pages read so far.
    std::atomic<bool> pagesAheadEnabled { true };
    std::atomic<std::uint64_t> pagesReadAhead { 0 };

    // Not the audio thread: the storage's chunks go to the worker to be reused or deleted; its
    // table is freed here.
    void giveBackStorage (TrackAudio::Storage& storage);
    void giveBackChunks (TrackAudio::Chunk* chunks);
    // Engine lock held: how many chunks the track should hold now (at least), and the most it
    // keeps (-1: no limit while it may still grow).
    std::pair<int, int> chunkNeed (const Track& track) const noexcept;
    static void freeChunks (TrackAudio::Chunk* chunks) noexcept;
    // Any thread: the list `front` put before `back`; either may be empty.
    static TrackAudio::Chunk* appendChunkList (TrackAudio::Chunk* front, TrackAudio::Chunk* back) noexcept;

    juce::AudioBuffer<float> padRenderBuffer;
    juce::AudioBuffer<float> padDelayedBuffer;
    juce::AudioBuffer<float> padDelayRing;
    int padDelayWritePosition = 0;

    std::atomic<MidiControlListener*> midiControlListener { nullptr }; // read by MIDI input threads without a lock

    // MIDI input on its way to the tracks, the storage the block records it into, and what
    // the block leaves for the housekeeping to report.
    MidiInputQueue midiInputQueue;
    RecordedMidi::ChunkPool midiChunks;
    RecordedMidi::LongBlockPool midiLongBlocks;
    juce::StringArray midiSources;
    juce::CriticalSection midiSourcesLock;
    juce::AbstractFifo cappedTrackReports { 64 };        // audio thread writes, housekeeping reads
    std::array<int, 64> cappedTrackNumbers {};
    std::atomic<int> midiEventsNotRecorded { 0 };        // no storage was ready in the block
    juce::CriticalSection housekeepingLock;

    // "Tambo Engine Worker": does the housekeeping and keeps the tracks' chunks whenever a block
    // asks, and every 100 ms.
    class WorkerThread final : public juce::Thread
    {
    public:
        explicit WorkerThread (LoopEngine& owner);
        ~WorkerThread() override;
        void run() override;

    private:
        LoopEngine& engine;
    };

    SenderWakeup workerWakeup;
    WorkerThread workerThread { *this };

    std::map<juce::String, std::shared_ptr<MidiOutputChannel>> midiOutputs;
    juce::CriticalSection midiOutputsLock;
    // The same channels as the block finds them, without midiOutputsLock: changed under
    // engineLock only, while midiOutputs still holds the channel.
    static constexpr int maxOpenMidiOutputs = 64;
    std::array<MidiOutputChannel*, maxOpenMidiOutputs> blockMidiOutputs {};
    int numBlockMidiOutputs = 0;
    MidiSenderThread midiSenderThread { *this };
    // The sender waits on it; the message thread wakes it (an output opened or closed, a write
    // of its own, note-offs handed over, a request that may start a track sending, the end).
    // The block never does: a wake-up is a system call.
    SenderWakeup midiSendWakeup;
    // While records may come the sender looks at the queues this often; a block's events are
    // due this long after the block wrote them, a little more than that period, so that the
    // period adds a fixed latency and no jitter.
    static constexpr double midiSenderPollMs = 1.0;
    static constexpr double midiSendDelayMs = 2.0;
    // How far from its due time the sender may send an event, either way.
    static constexpr double midiSendToleranceMs = 0.5;
    // Records may come for this long after the last block that sent MIDI (or had a track that
    // may soon) and after the message thread woke the sender.
    static constexpr double midiSenderWatchMs = 250.0;
    // With outputs open and nothing to look for, the sender still looks once in this long.
    static constexpr double midiSenderIdleMs = 1000.0;
    // Audio thread writes, sender reads: when the last block that sent MIDI, or had a track
    // that may soon, ended (Time::getMillisecondCounterHiRes).
    std::atomic<double> midiActiveAtMs { 0.0 };

    // What the message thread hands the sender, under midiOutputsLock: outputs closed (the
    // sender lets go of them after sending what they hold, so that the message thread never
    // waits for a device to close) and note-offs that a full queue could not take.
    struct HandedNoteOffs
    {
        std::uint64_t serial = 0;
        SoundingMidiNotes notes;
        double handedAtMs = 0.0, sampleRate = 0.0;
    };
    std::vector<std::shared_ptr<MidiOutputChannel>> closedMidiOutputs;
    std::vector<HandedNoteOffs> handedNoteOffs;
    // Goes up (under midiOutputsLock) whenever midiOutputs or the two lists above change, so that
    // the sender takes the lock only then.
    std::atomic<juce::uint32> midiOutputsChanges { 0 };

    // Sender thread only.
    std::vector<std::shared_ptr<MidiOutputChannel>> senderChannels; // the open outputs as last taken
    std::vector<std::shared_ptr<MidiOutputChannel>> senderClosing;  // closed, let go once sent out
    std::vector<HandedNoteOffs> senderNoteOffs;
    juce::uint32 senderChangesTaken = 0;
    double senderWatchUntilMs = 0.0;
    MidiSendSchedule<MidiOutputChannel> midiSchedule;
    std::atomic<juce::uint32> senderWakeUps { 0 };              // every pass (a test seam)

    std::unique_ptr<MidiOutputProvider> midiOutputProvider; // message thread
    juce::MidiBuffer midiBlockEvents;                        // audio thread scratch, reserved ahead
    bool midiWritten = false;                                // engineLock: a queue was written (the message thread then wakes the sender)
    bool midiInBlock = false;                                // engineLock: the block's MIDI output is under way
    double midiBlockStartMs = 0.0;                           // engineLock: the start time of this block's records (0: none yet)

    int maxLoopSamples = 0;
    int initialLoopCapacity = 0;
    // Set with maxLoopSamples, under engineLock: the room a recording keeps ahead, and the room
    // below which a block wakes the worker for more.
    int recordingAheadSamples = 0;
    int recordingWakeSamples = 0;

    // Bar and bar position read once at the start of process, for closes inside the block.
    int blockBarLength = 0;
    int blockBarPosition = 0;
    int blockNumSamples = 0;

    // Tests only: called by readHeardAudio (so by copyTrackAudio after each chunk) with the
    // slice's first sample, outside the lock, so that a test can change the track between two
    // slices.
    std::function<void (int)> copyChunkDoneForTests;
    // Tests only: called by prepareLoopBuffers when it has made what the tracks looked as if
    // they needed, before it takes the lock, so that a test can change a track in between.
    std::function<void()> loopBuffersMadeForTests;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopEngine)
};
