/*
 * Takes the main controller's calls into the engine. Each per-track call looks the track up by
 * index and does nothing, or returns an empty value, when there is none. Buttons and switches set
 * request flags that the block acts on later, and settings are stored in the track's atomics.
 * Device names are swapped under the track's settingsLock. Status, names and recorded MIDI come
 * back as copies, and the MIDI is copied in slices under engineLock.
 */
#include "engine/LoopEngine.h"

#include <cmath>

// The calls the main controller drives the engine through: requests and settings of one track,
// engine-wide switches, reading a track in one copy, and loading a track. Nothing here is
// called from the block.

namespace
{
    using NameField = juce::String LoopEngine::Track::*;

    // A track's device name is only ever swapped under its settingsLock; the old one is freed
    // here, after the lock.
    void replaceDeviceName (LoopEngine::Track& track, NameField field, const juce::String& name)
    {
        // The new name is copied before the lock is taken and declared before it, so it is
        // destroyed after the lock is released. After the swap it holds the old name, which is
        // therefore freed outside settingsLock.
        juce::String previous (name);
        const juce::ScopedLock sl (track.settingsLock);
        (track.*field).swapWith (previous);
    }

    juce::String readDeviceName (const LoopEngine::Track* track, NameField field)
    {
        // A missing track reads as an empty name rather than failing.
        if (track == nullptr)
            return {};

        const juce::ScopedLock sl (track->settingsLock);
        // The returned string is copied while settingsLock is held, so a concurrent
        // replaceDeviceName cannot swap it mid-read.
        return track->*field;
    }
}

LoopEngine::TrackStatus LoopEngine::getTrackStatus (int index) const
{
    // Default-constructed, so an index with no track yields this empty status.
    TrackStatus status;

    // The list only changes under trackListLock, which the block never takes, so any thread
    // may wait for it here.
    const juce::ScopedLock tl (trackListLock);
    const auto* track = getTrack (index);

    if (track == nullptr)
        return status;

    status.state = track->state.load();
    status.loopLength = track->loopLength.load();
    status.recordedSamples = track->recordedSamples.load();
    status.playPosition = track->playPosition.load();
    status.targetLength = track->targetLength.load();
    // Capacity and channel count are the audio's published values, not what may be allocating
    // behind them.
    status.capacity = track->audio.getPublishedCapacity();
    status.numChannels = track->audio.getPublishedChannels();
    status.autoStopAtTarget = track->autoStopAtTarget.load();
    status.playAtNextBar = track->playAtNextBar.load();
    status.stopWhenRecordingEnds = track->stopWhenRecordingEnds.load();
    status.gain = track->gain.load();
    status.muted = track->muted.load();
    status.inputSelector = track->inputSelector.load();
    status.outputPeak = track->outputPeak.load();
    status.inputPeak = track->inputPeak.load();
    status.layerHasAudio = track->layerHasAudio.load();
    status.layerUndone = track->layerUndone.load();
    status.beatCount = track->beatCount.load();
    status.midiInputChannel = track->midiInputChannel.load();
    status.midiOutputChannel = track->midiOutputChannel.load();
    return status;
}

int LoopEngine::takeTrackEvent (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* track = getTrack (index);
    // The exchange resets the slot to NoEvent, so each event is handed out once; a second call
    // returns NoEvent until the block posts another.
    return track != nullptr ? track->lastEvent.exchange (NoEvent) : (int) NoEvent;
}

//==============================================================================
void LoopEngine::pressTrack (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
    {
        // Only a flag: the block decides what a press means for the track's current state.
        track->mainButtonRequest = true;
        // A stopped loop may start playing its MIDI in the next block.
        wakeMidiSender();
    }
}

void LoopEngine::requestTrackStop (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
        track->stopRequest = true;
}

void LoopEngine::requestTrackClear (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
        track->clearRequest = true;
}

void LoopEngine::requestUndoToggle (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
        track->undoToggleRequest = true;
}

void LoopEngine::setTrackGain (int index, float gain)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
        track->gain = std::isnan (gain) ? 1.0f : juce::jlimit (0.0f, 2.0f, gain);
}

void LoopEngine::setTrackMuted (int index, bool muted)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
        track->muted = muted;
}

void LoopEngine::setTrackInputSelector (int index, int selector)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
        track->inputSelector = selector;
}

void LoopEngine::setTrackMidiInput (int index, const juce::String& deviceIdentifier, int channel)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
    {
        replaceDeviceName (*track, &Track::midiInputDevice, deviceIdentifier);
        // An empty identifier numbers as source 0, which trackListensTo never matches, so the
        // track then records no MIDI input.
        track->midiInputSource = numberMidiSource (deviceIdentifier);
        // Clamped to 0..16, where 0 matches every channel in trackListensTo.
        track->midiInputChannel = juce::jlimit (0, 16, channel);
    }
}

void LoopEngine::setTrackMidiOutput (int index, const juce::String& deviceIdentifier, int channel)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* track = getTrack (index))
    {
        replaceDeviceName (*track, &Track::midiOutputDevice, deviceIdentifier);
        track->midiOutputChannel = juce::jlimit (0, 16, channel);
        // The serial is 0 when the device could not be opened; sendTrackMidi then sends this track
        // nothing.
        track->midiOutputSerial = openMidiOutputSerial (deviceIdentifier);
    }
}

juce::String LoopEngine::getTrackMidiInputDevice (int index) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return readDeviceName (getTrack (index), &Track::midiInputDevice);
}

juce::String LoopEngine::getTrackMidiOutputDevice (int index) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return readDeviceName (getTrack (index), &Track::midiOutputDevice);
}

juce::MidiMessageSequence LoopEngine::copyTrackMidi (int index) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* track = getTrack (index);

    if (track == nullptr)
        return {};

    // Copied as plain data, into room made before the lock is taken, a few chunks per hold of
    // engineLock so that a block waits for one slice at most; when the block changed the
    // events between two slices the copy starts again, and after a few tries it is made in one
    // hold. The sequence is built after the lock.
    std::vector<RecordedMidi::Event> events;
    std::vector<juce::uint8> longData;
    int numEvents = 0;
    constexpr int chunksPerSlice = 16;

    for (int attempt = 0;; ++attempt)
    {
        juce::uint32 changes = 0;

        {
            const juce::ScopedLock sl (engineLock);
            const auto& midi = track->recordedMidi;
            // Room is checked under the lock because the block may add events between holds.
            const bool fits = (int) events.size() >= midi.getNumEvents() && (int) longData.size() >= midi.getLongBytes();

            // From the fourth attempt on, once the buffers are large enough, the whole copy is
            // made in one hold, so the loop cannot retry forever.
            if (attempt >= 3 && fits)
            {
                midi.copyTo (events, longData);
                numEvents = midi.getNumEvents();
                break;
            }

            // The change count read here is compared in every slice, and any difference means the
            // block altered the events.
            changes = midi.getChangeCount();

            if (! fits)
            {
                // Room for what a few blocks may add meanwhile.
                events.resize ((size_t) midi.getNumEvents() + 1024);
                // Sized with slack: for 500 events this makes 1524 event slots. The resize happens
                // outside the lock, and the next attempt rechecks.
                longData.resize ((size_t) midi.getLongBytes() + 65536);
                continue;
            }
        }

        int eventsCopied = 0, bytesCopied = 0;
        bool whole = true;

        // Each hold copies up to 16 chunks, continuing from eventsCopied and bytesCopied.
        for (int chunk = 0;; chunk += chunksPerSlice)
        {
            const juce::ScopedLock sl (engineLock);
            const auto& midi = track->recordedMidi;

            // A changed count or a failed chunk copy discards this pass and starts the outer loop
            // again.
            if (midi.getChangeCount() != changes
                || ! midi.copyChunksTo (chunk, chunksPerSlice, events, eventsCopied, longData, bytesCopied))
            {
                whole = false;
                break;
            }

            // Stops once this slice reached the last chunk.
            if (chunk + chunksPerSlice >= midi.getNumChunks())
                break;
        }

        if (whole)
        {
            numEvents = eventsCopied;
            break;
        }
    }

    // Only the first numEvents entries are used, since the vectors carry slack.
    return RecordedMidi::toSequence (events, numEvents, longData);
}

//==============================================================================
void LoopEngine::requestClearAll() noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD
    clearAllRequest = true;
}

void LoopEngine::requestStopAll() noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopAllRequest = true;
}

void LoopEngine::requestPlayAll() noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD
    playAllRequest = true;
    // As with a press, a track may start sending MIDI in the next block.
    wakeMidiSender();
}

int LoopEngine::takeGlobalEvent() noexcept
{
    // Returns the pending global event and resets it to 0, so each is taken once.
    JUCE_ASSERT_MESSAGE_THREAD
    return globalEvent.exchange (0);
}

void LoopEngine::setSyncRecord (bool on)
{
    JUCE_ASSERT_MESSAGE_THREAD
    armMode = on;
}

void LoopEngine::setInputMonitoring (bool on)
{
    JUCE_ASSERT_MESSAGE_THREAD
    inputMonitoring = on;
}

float LoopEngine::getInputPeak (int input) const noexcept
{
    // An index outside 0..maxInputMeters-1 reads as silence.
    return input >= 0 && input < maxInputMeters ? inputPeaks[(size_t) input].load() : 0.0f;
}

void LoopEngine::stopAllTracksNow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (engineLock);
    // engineLock keeps the block out while every track stops.
    stopAllTracks();
}

bool LoopEngine::hasRecordedContent() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto& track : tracks)
        if (track->loopLength.load() > 0 && track->audio.getPublishedCapacity() > 0)
            return true;

    // Reached only when no track has both a positive loop length and published audio capacity,
    // including when there are no tracks.
    return false;
}

void LoopEngine::setDrumKit (int kit)
{
    JUCE_ASSERT_MESSAGE_THREAD
    drumPlayer.setKit (kit);
}

//==============================================================================
bool LoopEngine::loadTrack (int index, TrackLoad load)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* track = getTrack (index);

    // A take of zero or negative length is refused before anything is installed.
    if (track == nullptr || load.lengthSamples <= 0)
        return false;

    // The load is moved into installTake, whose result is returned unchanged.
    return installTake (*track, std::move (load));
}
