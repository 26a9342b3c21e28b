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

void LoopEngine::prepareEmptyTrack (TrackLoad& load, int numChannels, double sampleRate)
{
    // What prepareLoopBuffers gives an empty track at that rate.
    const double rate = sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
    const int maximum = std::min ((int) (rate * maxLoopSeconds), TrackAudio::maxTableSamples);
    const int chunks = std::max (1, (int) std::ceil (rate * emptyTrackSeconds / TrackAudio::chunkFrames));
    const int capacity = std::min (chunks * TrackAudio::chunkFrames, maximum);

    load.lengthSamples = 0;
    load.audio = {};
    load.storage = std::make_shared<TrackAudio::Storage> (TrackAudio::Storage::makeSilent (numChannels, capacity));
}

bool LoopEngine::installTake (Track& track, TrackLoad&& load)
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

    int state = load.state;

    if (state != Playing && state != Overdub && state != Stopped)
        state = Stopped;

    const float gain = std::isnan (load.gain) ? 1.0f : juce::jlimit (0.0f, 2.0f, load.gain);
    const auto outputSerial = openMidiOutputSerial (load.midiOutputDevice);
    const int inputSource = numberMidiSource (load.midiInputDevice);

    // The events in storage of their own, made here; the old ones come back in it and are
    // freed after the lock.
    auto midi = std::make_unique<RecordedMidi> (maxRecordedMidiEventsPerTrack);
    midi->assign (load.midi);

    bool notesLeft = false, midiWrote = false;
    // What a conversion of the track's old take left, or called off (freed after the lock).
    TrackAudio::Storage retired;

    {
        const juce::ScopedLock sl (engineLock);

        endSoundingNotes (track, 0);
        notesLeft = track.sentMidiNotes.anySounding();
        midiWrote = std::exchange (midiWritten, false);

        // The old take's deferred zeroing and adding belonged to the old buffers and leaves
        // with them: the new ones hold exactly the loaded loop.
        swapTrackStorage (track, storage);
        track.audio.takeRetired (retired);
        track.audio.setLoaded (length, 0);
        ++track.take;

        track.mainButtonRequest = false;
        track.stopRequest = false;
        track.clearRequest = false;
        track.undoToggleRequest = false;
        track.midiTriggerPending = false;
        track.lastEvent = NoEvent;

        track.layerHasAudio = false;
        track.layerUndone = false;
        track.loopLength = length;
        track.recordedSamples = length;
        track.playPosition = ((load.playPosition % length) + length) % length;
        track.recordStartOffset = 0;
        track.takeStartedOnBar = false;
        track.targetLength = 0;
        track.autoStopAtTarget = false;
        track.playAtNextBar = false;
        track.stopWhenRecordingEnds = false;
        track.inputSelector = load.inputSelector;
        track.gain = gain;
        track.muted = load.muted;
        track.midiInputChannel = juce::jlimit (0, 16, load.midiInputChannel);
        track.midiOutputChannel = juce::jlimit (0, 16, load.midiOutputChannel);
        track.midiOutputSerial = outputSerial;
        track.beatCount = std::max (0, load.beatCount);

        track.recordedMidi.swapWith (*midi);
        track.midiCapReported = false;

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
    giveBackStorage (retired);
    return true;
}

void LoopEngine::prepareLoopBuffers (bool preserveLoops)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const double rate = getWorkingRate();
    const int numChannels = getTrackChannelCount();
    const int numTracks = (int) tracks.size(); // (tracks come and go on this thread only)
    const int newMaximum = std::min ((int) (rate * maxLoopSeconds), TrackAudio::maxTableSamples);
    const int emptyChunks = (int) std::ceil (rate * emptyTrackSeconds / TrackAudio::chunkFrames);
    const int newCapacity = std::min (std::max (1, emptyChunks) * TrackAudio::chunkFrames, newMaximum);

    // What a track needs for this device: nothing (a loop kept where it is, or on its way to
    // this channel count already; an emptied track whose storage fits), silent storage, or a
    // conversion's target: an empty table, which the worker fills with chunks as the blocks'
    // copy needs them (zeroing a long loop's worth of new memory here held this thread for
    // seconds). Looked at first without the lock (from what is published), made, and looked at
    // again under the lock: a take that closed or was cleared in between is met by making what
    // it needs and trying again.
    struct Need
    {
        bool keep = false, fresh = false, target = false;
        int length = 0;
    };

    auto needOf = [&] (bool hasLoop, int loopLength, int channels, int convertingTo)
    {
        Need need;
        need.keep = preserveLoops && hasLoop;
        need.length = std::min (loopLength, newMaximum);

        if (need.keep)
            need.target = channels != numChannels && convertingTo != numChannels;
        else
            need.fresh = ! preserveLoops || (channels != numChannels && convertingTo != numChannels);

        return need;
    };

    auto fits = [&] (const Need& need, const TrackAudio::Storage& fresh, const TrackAudio::Storage& target)
    {
        return (! need.fresh || (fresh.getNumChannels() == numChannels && fresh.getCapacity() == newCapacity))
               && (! need.target || (target.hasTable() && target.getNumChannels() == numChannels));
    };

    std::vector<TrackAudio::Storage> fresh ((size_t) numTracks), targets ((size_t) numTracks), retired ((size_t) numTracks);
    constexpr int maxAttempts = 8;
    bool fitted = false;

    for (int attempt = 0; attempt < maxAttempts && ! fitted; ++attempt)
    {
        for (int i = 0; i < numTracks; ++i)
        {
            const auto& track = *tracks[(size_t) i];
            const auto need = needOf (track.loopLength.load() > 0 && track.audio.getPublishedCapacity() > 0,
                                      track.loopLength.load(), track.audio.getPublishedChannels(),
                                      track.audio.getPublishedConversionChannels());
            auto& f = fresh[(size_t) i];
            auto& t = targets[(size_t) i];

            if (need.fresh && ! fits (need, f, {}))
            {
                giveBackStorage (f);
                f = TrackAudio::Storage::makeSilent (numChannels, newCapacity);
            }

            if (need.target && ! fits (need, {}, t))
            {
                giveBackStorage (t);
                t = TrackAudio::Storage::makeEmpty (numChannels);
            }
        }

        if (loopBuffersMadeForTests)
            loopBuffersMadeForTests();

        // The last attempt fits what it can: a track it has nothing for keeps its channel count.
        const bool lastAttempt = attempt == maxAttempts - 1;
        const juce::ScopedLock sl (engineLock);
        bool allFit = true;

        for (int i = 0; i < numTracks && allFit; ++i)
        {
            const auto& track = *tracks[(size_t) i];
            allFit = fits (needOf (track.loopLength.load() > 0 && track.getCapacity() > 0, track.loopLength.load(),
                                   track.getNumChannels(), track.audio.getConversionChannels()),
                           fresh[(size_t) i], targets[(size_t) i]);
        }

        if (! allFit && ! lastAttempt)
            continue;

        maxLoopSamples = newMaximum;
        initialLoopCapacity = newCapacity;
        recordingAheadSamples = (int) (rate * recordingAheadSeconds);
        recordingWakeSamples = recordingAheadSamples / 4 * 3;

        for (int i = 0; i < numTracks; ++i)
        {
            auto& track = *tracks[(size_t) i];
            fitTrackToDevice (track, preserveLoops && track.loopLength.load() > 0 && track.getCapacity() > 0, numChannels,
                              fresh[(size_t) i], targets[(size_t) i], retired[(size_t) i]);
        }

        fitted = true;
    }

    // The emptied tracks' old storage, what was made and not used, and what conversions let
    // go: all freed here, after the lock.
    for (int i = 0; i < numTracks; ++i)
    {
        giveBackStorage (fresh[(size_t) i]);
        giveBackStorage (targets[(size_t) i]);
        giveBackStorage (retired[(size_t) i]);
    }

    // (A copy that began waits for its target's first chunks.)
    if (conversionsWaiting.load())
        workerWakeup.wake();

    devLog ("Prepared loop buffer: " + juce::String (numTracks) + " track(s), " + juce::String (numChannels)
            + " channel(s), " + "600" + " seconds max" + (preserveLoops ? ", loops preserved" : ""));
}

void LoopEngine::fitTrackToDevice (Track& track, bool keep, int numChannels, TrackAudio::Storage& fresh,
                                   TrackAudio::Storage& target, TrackAudio::Storage& retired)
{
    auto& audio = track.audio;
    // (Nothing waits to be retired when a conversion begins or is called off.)
    audio.takeRetired (retired);
    TrackAudio::Storage calledOff;

    if (keep)
    {
        // The loop goes on as it is: a shorter maximum (a lower rate) cuts it there.
        const int length = std::min (track.loopLength.load(), maxLoopSamples);

        if (length < track.loopLength.load())
        {
            track.loopLength = length;
            audio.cutConversion (length);
            ++track.take;
        }

        track.recordedSamples = std::min (track.recordedSamples.load(), maxLoopSamples);
        track.playPosition = track.playPosition.load() % length;
        track.targetLength = std::min (maxLoopSamples, track.targetLength.load());
        track.autoStopAtTarget = track.autoStopAtTarget.load() && track.targetLength.load() > 0;

        if (track.getNumChannels() == numChannels)
        {
            if (audio.isConverting())
                audio.cancelConversion (calledOff);
        }
        else if (audio.getConversionChannels() != numChannels && target.hasTable() && target.getNumChannels() == numChannels)
        {
            // (A conversion to the other count gives its target back in `target`.) The worker
            // puts the target's chunks in as the copy needs them.
            audio.beginConversion (target, length);
            conversionsWaiting = true;
        }
        // (Otherwise it keeps its channel count: on its way to this one already, or nothing
        // was made for it.)
    }
    else if (fresh.getNumChannels() == numChannels && fresh.getCapacity() == initialLoopCapacity)
    {
        // The old storage comes back in `fresh`; a conversion is called off with it.
        swapTrackStorage (track, fresh);
        audio.takeRetired (calledOff);
        audio.setLoaded (0, 0); // the buffers are silent already
        track.loopLength = 0;
        track.recordedSamples = 0;
        resetTrack (track);
    }
    else
    {
        // Emptied where it is: the reset throws the take away (a conversion to this channel
        // count swaps its target in first), the worker fits its chunks to the new capacity.
        if (audio.isConverting() && audio.getConversionChannels() != numChannels)
            audio.cancelConversion (calledOff);

        resetTrack (track);
        audio.takeRetired (retired.hasTable() ? calledOff : retired);
    }

    if (calledOff.hasTable())
    {
        // (At most one storage is let go per track: the target called off or the old one.)
        jassert (! retired.hasTable());
        std::swap (retired, calledOff);
    }
}

void LoopEngine::freeRetiredStorage()
{
    for (;;)
    {
        TrackAudio::Storage retired;

        {
            const juce::ScopedLock sl (engineLock);

            for (auto& track : tracks)
            {
                if (track->audio.hasRetired())
                {
                    track->audio.takeRetired (retired);
                    break;
                }
            }
        }

        if (! retired.hasTable())
            return;

        giveBackStorage (retired);
    }
}

void LoopEngine::prepareWithDefaults (double newSampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD
    prepare (newSampleRate, 512, 2);
    prepareLoopBuffers (false);
}

LoopEngine::HeardAudioRead LoopEngine::beginHeardAudioRead (const Track& track, int numSamples) const
{
    const juce::ScopedLock sl (engineLock);
    HeardAudioRead read;
    read.take = track.take.load();
    read.numChannels = track.getNumChannels();
    read.length = std::min (std::max (0, numSamples), track.getCapacity());
    return read;
}

bool LoopEngine::readHeardAudio (const Track& track, const HeardAudioRead& read, int start, int count,
                                 juce::AudioBuffer<float>& dest, int destStart) const
{
    {
        const juce::ScopedLock sl (engineLock);

        if (track.take.load() != read.take || track.getNumChannels() != read.numChannels)
            return false;

        count = std::min (count, std::min (read.length, track.getCapacity()) - start);

        if (count > 0)
            track.audio.readHeard (start, count, read.numChannels, track.layerUndone.load(), dest, destStart);
    }

    if (copyChunkDoneForTests)
        copyChunkDoneForTests (start);

    return true;
}

bool LoopEngine::copyTrackAudio (const Track& track, int numSamples, juce::AudioBuffer<float>& dest)
{
    // A clear and a new take between two chunks would leave the start of one take and the end
    // of another in one copy: the take is checked with every chunk, and on a change the copy
    // starts again with the new take, a few times at most.
    constexpr int maxAttempts = 4;

    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        const auto read = beginHeardAudioRead (track, numSamples);
        dest.setSize (read.numChannels, read.length);
        dest.clear();
        bool whole = true;

        for (int start = 0; start < read.length && whole; start += copyChunkSamples)
            whole = readHeardAudio (track, read, start, copyChunkSamples, dest, start);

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

    appendTrack (std::move (track));
}

void LoopEngine::addTrack (TrackLoad load)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The track holds its take or its silence before it goes in: no block sees it until then.
    auto track = std::make_unique<Track>();

    if (load.lengthSamples > 0)
    {
        installTake (*track, std::move (load));
    }
    else if (maxLoopSamples > 0)
    {
        const int numChannels = getTrackChannelCount();
        TrackAudio::Storage storage;

        if (load.storage != nullptr && load.storage->getNumChannels() == numChannels
            && load.storage->getCapacity() == initialLoopCapacity)
            storage = std::move (*load.storage);
        else
            storage = TrackAudio::Storage::makeSilent (numChannels, initialLoopCapacity);

        swapTrackStorage (*track, storage);
    }

    if (load.storage != nullptr)
        giveBackStorage (*load.storage);

    appendTrack (std::move (track));
}

void LoopEngine::appendTrack (std::unique_ptr<Track> track)
{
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

void LoopEngine::clearAllTracks (bool settleNow)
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

    if (settleNow)
        settleAllTracksInChunks();
}

//==============================================================================
int LoopEngine::getDeferredWorkBudget (int numSamples) const noexcept
{
    const int limit = deferredWorkLimit.load();
    return limit > 0 ? limit : deferredWorkPerBlock + deferredWorkPerSample * std::max (0, numSamples);
}

void LoopEngine::runDeferredBufferWork (int numSamples) noexcept
{
    int budget = getDeferredWorkBudget (numSamples);

    for (auto& trackPtr : tracks)
    {
        auto& track = *trackPtr;

        // (A copy to another channel count that waits for its target's next chunks does
        // nothing: the budget goes on to the next track.)
        while (budget > 0 && track.audio.hasDeferredWork())
        {
            const int used = track.audio.doDeferredWork (budget, track.loopLength.load());

            if (used <= 0)
                break;

            budget -= used;
        }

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
