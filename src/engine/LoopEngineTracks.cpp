#include "engine/LoopEngine.h"

#include "base/DevLog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// The structural operations on tracks, done from the message thread: buffers made for a device,
// loops put in and copied out, tracks added and removed, and the reset of a track with the scheduling of the buffer work that resets and overdub presses leave
// for later.

namespace
{
    // Deferred buffer work per block: a fixed part plus a part that grows with the block, so
    // that the passes of a 600 s loop are added in, or its samples zeroed, within a few seconds
    // at any block size.
    constexpr int deferredWorkPerBlock = 16384;
    constexpr int deferredWorkPerSample = 32;
    // The message thread settles buffers in slices this long, the lock taken per slice.
    constexpr int settleChunkSamples = 32768;
}

//==============================================================================
void LoopEngine::swapTrackStorage (Track& track, TrackAudio::Storage& storage) noexcept
{
    track.audio.swapStorage (storage);
    ++track.bufferGeneration;
}

std::pair<LoopEngine::TrackLoad, LoopEngine::TakeExtras> LoopEngine::copyTake (Track& track) const
{
    std::pair<TrackLoad, TakeExtras> take;
    auto& load = take.first;
    auto& extras = take.second;

    const int length = std::min (track.getCapacity(), track.loopLength.load());
    const int numChannels = track.getNumChannels();

    if (length > 0 && numChannels > 0)
    {
        track.audio.copyLoop (load.audio, length);

        if (track.layerHasAudio.load())
        {
            track.audio.copyLayer (extras.layer, length);

            if (extras.layer.getNumSamples() > 0 && extras.layer.getNumChannels() > 0)
            {
                extras.layerHasAudio = true;
                extras.layerUndone = track.layerUndone.load();
            }
        }
    }

    load.lengthSamples = length;
    load.state = track.state.load();
    load.playPosition = track.playPosition.load();
    load.inputSelector = track.inputSelector.load();
    load.gain = track.gain.load();
    load.muted = track.muted.load();
    load.midiInputChannel = track.midiInputChannel.load();
    load.midiOutputChannel = track.midiOutputChannel.load();
    load.beatCount = track.beatCount.load();
    extras.targetLength = track.targetLength.load();
    extras.autoStopAtTarget = track.autoStopAtTarget.load();

    {
        const juce::ScopedLock sl (track.settingsLock);
        load.midiInputDevice = track.midiInputDevice;
        load.midiOutputDevice = track.midiOutputDevice;
    }

    // The events stay in the track.
    extras.keepMidi = true;

    return take;
}


void LoopEngine::prepareTrackLoad (TrackLoad& load, int numChannels, int maxSamples)
{
    const int length = std::min (load.lengthSamples, maxSamples);

    if (length <= 0 || numChannels <= 0)
        return;

    // Whole chunks: what the take would hold anyway.
    const int capacity = std::min (maxSamples, (length + TrackAudio::chunkFrames - 1) / TrackAudio::chunkFrames * TrackAudio::chunkFrames);
    auto storage = std::make_shared<TrackAudio::Storage> (TrackAudio::Storage::makeSilent (numChannels, capacity));
    storage->copyIntoLoop (load.audio, length);
    load.storage = std::move (storage);
    load.audio = {};
}

bool LoopEngine::installTake (Track& track, TrackLoad&& load, TakeExtras&& extras)
{
    if (load.lengthSamples <= 0)
        return false;

    if (maxLoopSamples <= 0)
        prepareLoopBuffers (true);

    const int length = std::min (load.lengthSamples, maxLoopSamples);

    if (length <= 0)
        return false;

    const int numChannels = getTrackChannelCount();
    const int capacity = std::max (initialLoopCapacity, length);

    // Made and zeroed before the lock (by the reader of the loop's files, or here): the block
    // never waits for this, and never takes a page fault on a page of them that the system had
    // left unmapped.
    TrackAudio::Storage storage;

    if (load.storage != nullptr && load.storage->getNumChannels() == numChannels && load.storage->getCapacity() >= length)
    {
        storage = std::move (*load.storage);
    }
    else
    {
        // (Prepared for another device's channel count: its audio comes over from it.)
        storage = TrackAudio::Storage::makeSilent (numChannels, capacity);

        if (load.storage != nullptr)
            storage.copyIntoLoop (*load.storage, length);
        else
            storage.copyIntoLoop (load.audio, length);
    }

    if (load.storage != nullptr)
        giveBackStorage (*load.storage);

    const int layerSamples = extras.layerHasAudio ? std::min (length, extras.layer.getNumSamples()) : 0;

    if (layerSamples > 0)
        storage.copyIntoLayer (extras.layer, layerSamples);

    int state = load.state;

    if (state != Playing && state != Overdub && state != Stopped)
        state = Stopped;

    const float gain = std::isnan (load.gain) ? 1.0f : juce::jlimit (0.0f, 2.0f, load.gain);
    const auto outputSerial = openMidiOutputSerial (load.midiOutputDevice);
    const int inputSource = numberMidiSource (load.midiInputDevice);

    // The events in storage of their own, made here; the old ones come back in it and are
    // freed after the lock.
    auto midi = std::make_unique<RecordedMidi> (maxRecordedMidiEventsPerTrack);

    if (! extras.keepMidi)
        midi->assign (load.midi);

    bool notesLeft = false, midiWrote = false;

    {
        const juce::ScopedLock sl (engineLock);

        endSoundingNotes (track, 0);
        notesLeft = track.sentMidiNotes.anySounding();
        midiWrote = std::exchange (midiWritten, false);

        // The old take's deferred zeroing and adding belonged to the old buffers and leaves
        // with them: the new ones hold exactly the loaded loop and, as the current pass, the
        // kept layer.
        swapTrackStorage (track, storage);
        track.audio.setLoaded (length, layerSamples);
        ++track.take;

        track.mainButtonRequest = false;
        track.stopRequest = false;
        track.clearRequest = false;
        track.undoToggleRequest = false;
        track.midiTriggerPending = false;
        track.lastEvent = NoEvent;

        track.layerHasAudio = layerSamples > 0;
        track.layerUndone = layerSamples > 0 && extras.layerUndone;
        track.loopLength = length;
        track.recordedSamples = length;
        track.playPosition = ((load.playPosition % length) + length) % length;
        track.recordStartOffset = 0;
        track.takeStartedOnBar = false;
        track.targetLength = std::min (maxLoopSamples, std::max (0, extras.targetLength));
        track.autoStopAtTarget = extras.autoStopAtTarget && track.targetLength.load() > 0;
        track.playAtNextBar = false;
        track.stopWhenRecordingEnds = false;
        track.inputSelector = load.inputSelector;
        track.gain = gain;
        track.muted = load.muted;
        track.midiInputChannel = juce::jlimit (0, 16, load.midiInputChannel);
        track.midiOutputChannel = juce::jlimit (0, 16, load.midiOutputChannel);
        track.midiOutputSerial = outputSerial;
        track.beatCount = std::max (0, load.beatCount);

        if (! extras.keepMidi)
        {
            track.recordedMidi.swapWith (*midi);
            track.midiCapReported = false;
        }

        track.midiInputSource = inputSource;

        {
            const juce::ScopedLock tl (track.settingsLock);
            track.midiInputDevice.swapWith (load.midiInputDevice);
            track.midiOutputDevice.swapWith (load.midiOutputDevice);
        }

        track.state = state;
    }

    if (midiWrote)
        midiSendWakeup.wake();

    // The queue was full: the old take's notes are ended as soon as it has room.
    if (notesLeft)
        endSoundingNotesNow (&track);

    // The old chunks go to the worker; the old events and names are freed here, after the lock.
    giveBackStorage (storage);
    return true;
}

void LoopEngine::prepareLoopBuffers (bool preserveLoops)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const double rate = getWorkingRate();
    const int numChannels = getTrackChannelCount();

    // Copied under the lock, put back through the loader's path after it.
    std::vector<std::pair<size_t, std::pair<TrackLoad, TakeExtras>>> kept;
    const int numTracks = (int) tracks.size();
    const int newMaximum = std::min ((int) (rate * maxLoopSeconds), TrackAudio::maxTableSamples);
    const int emptyChunks = (int) std::ceil (rate * emptyTrackSeconds / TrackAudio::chunkFrames);
    const int newCapacity = std::min (std::max (1, emptyChunks) * TrackAudio::chunkFrames, newMaximum);

    // The emptied tracks' new buffers are made before the lock is taken; the old ones are freed
    // after it is released.
    std::vector<TrackAudio::Storage> fresh ((size_t) numTracks);

    for (int i = 0; i < numTracks; ++i)
        if (! preserveLoops || tracks[(size_t) i]->loopLength.load() <= 0)
            fresh[(size_t) i] = TrackAudio::Storage::makeSilent (numChannels, newCapacity);

    {
        const juce::ScopedLock sl (engineLock);

        maxLoopSamples = newMaximum;
        initialLoopCapacity = newCapacity;
        recordingAheadSamples = (int) (rate * recordingAheadSeconds);
        recordingWakeSamples = recordingAheadSamples / 4 * 3;

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            auto& track = *tracks[i];

            if (preserveLoops && track.loopLength.load() > 0 && track.getCapacity() > 0)
            {
                settleTrackBuffers (track);
                kept.emplace_back (i, copyTake (track));
                continue;
            }

            // (A loop closed or cleared since the look above: made here, as rarely as that.)
            if (fresh[i].getCapacity() != newCapacity || fresh[i].getNumChannels() != numChannels)
                fresh[i] = TrackAudio::Storage::makeSilent (numChannels, newCapacity);

            swapTrackStorage (track, fresh[i]);
            track.audio.setLoaded (0, 0); // the buffers are silent already
            track.loopLength = 0;
            track.recordedSamples = 0;
            resetTrack (track);
        }
    }

    for (auto& storage : fresh)
        giveBackStorage (storage);

    fresh.clear();

    for (auto& [index, take] : kept)
        installTake (*tracks[index], std::move (take.first), std::move (take.second));

    devLog ("Prepared loop buffer: " + juce::String (numTracks) + " track(s), " + juce::String (numChannels)
            + " channel(s), " + "600" + " seconds max" + (preserveLoops ? ", loops preserved" : ""));
}

void LoopEngine::prepareWithDefaults (double newSampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD
    prepare (newSampleRate, 512, 2);
    prepareLoopBuffers (false);
}

bool LoopEngine::copyTrackAudio (const Track& track, int numSamples, juce::AudioBuffer<float>& dest)
{
    numSamples = std::max (0, numSamples);

    // A clear and a new take between two chunks would leave the start of one take and the end
    // of another in one copy: the take is checked with every chunk, and on a change the copy
    // starts again with the new take, a few times at most.
    constexpr int maxAttempts = 4;

    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        int numChannels = 0, length = 0;
        juce::uint32 take = 0;

        {
            const juce::ScopedLock sl (engineLock);
            numChannels = track.getNumChannels();
            length = std::min (numSamples, track.getCapacity());
            take = track.take.load();
        }

        dest.setSize (numChannels, length);
        dest.clear();
        bool whole = true;

        for (int start = 0; start < length && whole; start += copyChunkSamples)
        {
            {
                const juce::ScopedLock sl (engineLock);

                if (track.take.load() != take || track.getNumChannels() != numChannels)
                {
                    whole = false;
                    break;
                }

                const int count = std::min (copyChunkSamples, std::min (length, track.getCapacity()) - start);

                if (count <= 0)
                    break;

                track.audio.readHeard (start, count, numChannels, track.layerUndone.load(), dest);
            }

            if (copyChunkDoneForTests)
                copyChunkDoneForTests (start);
        }

        if (whole)
            return true;

        devLog ("Track audio became another take while it was copied for a save: copying it again");
    }

    devLog ("Track audio kept changing while it was copied for a save: left out of this write");
    dest.setSize (0, 0);
    return false;
}

//==============================================================================
void LoopEngine::addTrack()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The track, its silent buffers and room for it in the list are all made here, before the
    // lock: the block waits only for the pointer to go in.
    auto track = std::make_unique<Track>();

    if (maxLoopSamples > 0)
    {
        auto storage = TrackAudio::Storage::makeSilent (getTrackChannelCount(), initialLoopCapacity);
        swapTrackStorage (*track, storage);
    }

    std::vector<std::unique_ptr<Track>> larger;

    if (tracks.size() == tracks.capacity())
        larger.reserve (std::max<size_t> (16, 2 * tracks.capacity()));

    {
        const juce::ScopedLock sl (engineLock);
        const juce::ScopedLock tl (trackListLock);

        if (larger.capacity() > tracks.capacity())
        {
            for (auto& t : tracks)
                larger.push_back (std::move (t));

            tracks.swap (larger);
        }

        tracks.push_back (std::move (track));

        if (maxLoopSamples > 0)
            resetBeatsPerBarIfUntagged(); // as a reset of the new track would
    }
    // The list's old storage is freed here, after the lock.
}

void LoopEngine::removeLastTrack()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::unique_ptr<Track> removed;

    {
        const juce::ScopedLock sl (engineLock);

        if (tracks.size() <= 1)
            return;

        const juce::ScopedLock tl (trackListLock);
        removed = std::move (tracks.back());
        tracks.pop_back();
    }

    // Ended here: no block will know the notes this track started any more.
    endSoundingNotesNow (removed.get());

    // Its chunks go to the worker; the rest of it is freed here, outside the lock.
    TrackAudio::Storage none;
    removed->audio.swapStorage (none);
    giveBackStorage (none);
}

void LoopEngine::clearAllTracks()
{
    JUCE_ASSERT_MESSAGE_THREAD
    TrackAudio::Chunk* released = nullptr;

    {
        const juce::ScopedLock sl (engineLock);

        for (auto& trackPtr : tracks)
        {
            auto& track = *trackPtr;
            resetTrack (track);

            // What an empty track does not keep goes back whole instead of being zeroed here:
            // zeroing a long loop's worth of stale samples held this thread for many
            // milliseconds before a load.
            const int keep = chunkNeed (track).second;

            if (keep >= 0 && track.audio.getNumChunks() > keep)
                released = appendChunkList (track.audio.releaseChunksFrom (keep), released);
        }
    }

    giveBackChunks (released);

    // The loader writes the buffers next: leave what is kept plainly silent.
    settleAllTracksInChunks();
}

//==============================================================================
void LoopEngine::runDeferredBufferWork (int numSamples) noexcept
{
    const int limit = deferredWorkLimit.load();
    int budget = limit > 0 ? limit : deferredWorkPerBlock + deferredWorkPerSample * std::max (0, numSamples);

    for (auto& trackPtr : tracks)
    {
        auto& track = *trackPtr;

        while (budget > 0 && track.audio.hasDeferredWork())
            budget -= track.audio.doDeferredWork (budget, track.loopLength.load());

        if (budget <= 0)
            break;
    }
}

void LoopEngine::settleTrackBuffers (Track& track)
{
    track.audio.settle (track.loopLength.load());
}

void LoopEngine::settleAllTracksInChunks()
{
    for (;;)
    {
        const juce::ScopedLock sl (engineLock);
        bool pending = false;

        for (auto& trackPtr : tracks)
        {
            auto& track = *trackPtr;

            if (track.audio.doDeferredWork (settleChunkSamples, track.loopLength.load()) == 0)
                continue;

            pending = true;
            break;
        }

        if (! pending)
            return;
    }
}

void LoopEngine::resetTrackFields (Track& track)
{
    track.layerUndone = false;
    track.undoToggleRequest = false;
    track.layerHasAudio = false;
    track.beatCount = 0;
    track.recordedSamples = 0;
    track.playPosition = 0;
    track.loopLength = 0;
    track.targetLength = 0;
    track.recordStartOffset = 0;
    track.autoStopAtTarget = false;
    track.playAtNextBar = false;
    track.stopWhenRecordingEnds = false;
    track.roomRefused = false;
    track.midiTriggerPending = false;
    track.takeStartedOnBar = false;
    track.gain = 1.0f;
    track.muted = false;
}

void LoopEngine::resetBeatsPerBarIfUntagged()
{
    for (auto& track : tracks)
        if (track->beatCount.load() > 0)
            return;

    beatsPerBar = 0;
}

void LoopEngine::resetTrack (Track& track)
{
    track.audio.discardTake (std::max (track.loopLength.load(), track.recordedSamples.load()));
    ++track.bufferGeneration;
    ++track.take;
    resetTrackFields (track);
    retireTrackMidi (track);
    track.state = Empty;
    resetBeatsPerBarIfUntagged();
}

void LoopEngine::commitLayer (Track& track)
{
    track.audio.commitPass (track.layerUndone.load(), track.loopLength.load());
    track.layerUndone = false;
    track.layerHasAudio = false;
}
