#include "engine/LoopEngine.h"

#include "base/DevLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace
{
    // Deferred buffer work per block: a fixed part plus a part that grows with the block, so
    // that the passes of a 600 s loop are added in, or its samples zeroed, within a few seconds
    // at any block size.
    constexpr int deferredWorkPerBlock = 16384;
    constexpr int deferredWorkPerSample = 32;
    // The message thread settles buffers in slices this long, the lock taken per slice.
    constexpr int settleChunkSamples = 32768;
    // Growth copies a take without the lock until no more than this is left to copy with it.
    constexpr int growthTailSamples = 8192;

    void zeroRange (juce::AudioBuffer<float>& buffer, int begin, int end) noexcept
    {
        begin = std::max (0, begin);
        end = std::min (end, buffer.getNumSamples());

        if (end <= begin || buffer.hasBeenCleared())
            return;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c, begin), end - begin);
    }

    // Sizes a track buffer and writes its zeros now, on the message thread: left to the system's
    // lazily zeroed pages, the block would take a page fault for each it first touches.
    void makeSilentBuffer (juce::AudioBuffer<float>& buffer, int numChannels, int capacity)
    {
        buffer.setSize (numChannels, capacity);

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c), capacity);
    }

    // The first index from begin on (below end) whose byte differs from bytes[begin], else end:
    // eight at a time, since a pass usually covers long runs.
    int findRunEnd (const juce::uint8* bytes, int begin, int end) noexcept
    {
        const auto value = bytes[begin];
        const std::uint64_t pattern = 0x0101010101010101ull * value;
        int x = begin + 1;

        while (x < end && (x & 7) != 0 && bytes[x] == value)
            ++x;

        if (x < end && (x & 7) == 0)
        {
            while (x + 8 <= end)
            {
                std::uint64_t word;
                std::memcpy (&word, bytes + x, sizeof (word));

                if (word != pattern)
                    break;

                x += 8;
            }

            while (x < end && bytes[x] == value)
                ++x;
        }

        return x;
    }

    void addRange (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& source, int begin, int end) noexcept
    {
        end = std::min ({ end, dest.getNumSamples(), source.getNumSamples() });

        if (end <= begin || source.hasBeenCleared())
            return;

        for (int c = 0; c < std::min (dest.getNumChannels(), source.getNumChannels()); ++c)
            juce::FloatVectorOperations::add (dest.getWritePointer (c, begin), source.getReadPointer (c, begin), end - begin);
    }
}

//==============================================================================
LoopEngine::TrackBuffers LoopEngine::makeTrackBuffers (int numChannels, int capacity)
{
    TrackBuffers buffers;
    makeSilentBuffer (buffers.loop, numChannels, capacity);
    makeSilentBuffer (buffers.layer, numChannels, capacity);
    buffers.layerPass.assign ((size_t) std::max (0, capacity), 0);
    return buffers;
}

void LoopEngine::swapTrackBuffers (Track& track, TrackBuffers& buffers) noexcept
{
    std::swap (track.loopAudio, buffers.loop);
    std::swap (track.layerAudio, buffers.layer);
    track.layerPass.swap (buffers.layerPass);
    publishBufferShape (track);
    ++track.bufferGeneration;

    // Everything still to be done belonged to the old buffers. The new layer is one silent
    // pass, numbered 0 like every sample of it.
    track.staleBegin = track.staleEnd = 0;
    track.passBegin = track.passEnd = 0;
    track.currentPass = 0;
    endPassSweep (track);
}

LoopEngine::LayerHearing LoopEngine::getLayerHearing (const Track& track, bool undone) noexcept
{
    if (track.layerAudio.hasBeenCleared())
        return LayerHearing::none;

    if (! track.hasPendingPasses())
        return undone ? LayerHearing::none : LayerHearing::all;

    return undone || track.anyDroppedPass ? LayerHearing::byPass : LayerHearing::all;
}

//==============================================================================
int resolveInputChannel (int selector, int trackChannel, int numInputs) noexcept
{
    if (selector == inputSelectors::noInput)
        return -1;

    if (numInputs <= 0)
        return 0;

    int input = 0;

    if (selector == inputSelectors::sameNumber)
        input = trackChannel;
    else if (selector >= 0)
        input = selector;
    else
        input = stereoPairFirstInput (selector) + trackChannel;

    return juce::jlimit (0, numInputs - 1, input);
}

bool isInputSelectorValid (int selector, int numInputs) noexcept
{
    if (selector == inputSelectors::noInput)
        return true;

    if (selector == inputSelectors::sameNumber)
        return numInputs >= 2;

    if (selector >= 0)
        return selector < numInputs;

    return stereoPairFirstInput (selector) + 1 < numInputs;
}

bool isStereoPairSelector (int selector) noexcept
{
    return selector <= -2 && selector != inputSelectors::noInput;
}

int stereoPairFirstInput (int selector) noexcept
{
    return -2 - selector;
}

std::pair<int, bool> fitLoopLength (int recorded, int barLength, int minimum, int tolerance) noexcept
{
    if (barLength <= 0)
        return { recorded, false };

    const int bar = barLength;
    const int candidates[] = { bar > 7 ? bar / 4 : 1, bar > 3 ? bar / 2 : 1, bar };
    const int floor = std::max (recorded + 1, minimum);

    for (auto c : candidates)
    {
        if (recorded >= c && recorded - c <= tolerance && recorded >= minimum)
            return { c, true };

        if (c >= floor)
            return { c, false };
    }

    const int remainder = recorded % bar;
    const int wholeBars = recorded - remainder;

    if (wholeBars > 0 && remainder <= tolerance && recorded >= minimum)
        return { wholeBars, true };

    const juce::int64 span = (juce::int64) bar + floor - 1;
    return { (int) (span - span % bar), false };
}

//==============================================================================
LoopEngine::LoopEngine()
{
    startMidiSender();
}

LoopEngine::~LoopEngine()
{
    endSoundingNotesNow();
    stopMidiSender();
}

//==============================================================================
void LoopEngine::prepare (double newSampleRate, int newBlockSize, int newNumOutputChannels)
{
    // Decoding the kit can take a while: done before the block is held off.
    if (newSampleRate > 0.0)
        drumPlayer.prepare (newSampleRate);

    const juce::ScopedLock sl (engineLock);

    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numOutputChannels = newNumOutputChannels;

    const int padSamples = std::max (1, 2 * std::max (0, newBlockSize));
    padRenderBuffer.setSize (2, padSamples);
    padRenderBuffer.clear();
    padDelayedBuffer.setSize (2, padSamples);
    padDelayedBuffer.clear();

    const int ringSamples = (int) newSampleRate >= 2 ? (int) newSampleRate : 1;
    padDelayRing.setSize (2, ringSamples);
    padDelayRing.clear();
    padDelayWritePosition = 0;

    padDelaySamples = juce::jlimit (0, std::max (0, ringSamples - 1), roundTripLatency.load());
}

void LoopEngine::setLatencyFromDevice (juce::AudioIODevice* device)
{
    if (device == nullptr)
    {
        roundTripLatency = 0;
        prepare (0.0, 0, 0);
        return;
    }

    const int bufferSize = device->getCurrentBufferSizeSamples();
    roundTripLatency = std::max (0, device->getInputLatencyInSamples()) + std::max (0, bufferSize)
                       + std::max (0, device->getOutputLatencyInSamples());
    prepare (device->getCurrentSampleRate(), bufferSize,
             device->getActiveOutputChannels().countNumberOfSetBits());
}

void LoopEngine::resetDeviceFormat()
{
    sampleRate = 0.0;
    blockSize = 0;

    // No block runs now to end what the loops left sounding on the synths.
    endSoundingNotesNow();
}

void LoopEngine::setRoundTripLatency (int samples)
{
    roundTripLatency = samples;
    padDelaySamples = juce::jlimit (0, std::max (0, getPadRingLength() - 1), samples);
}

int LoopEngine::getTrackChannelCount() const noexcept
{
    return numOutputChannels.load() == 1 ? 1 : 2;
}

double LoopEngine::getWorkingRate() const noexcept
{
    const double rate = sampleRate.load();
    return rate > 0.0 ? rate : fallbackSampleRate;
}

int LoopEngine::getMinLoopSamples() const noexcept
{
    return (int) (sampleRate.load() * 0.15);
}

int LoopEngine::getLateToleranceSamples() const noexcept
{
    return (int) (sampleRate.load() * 0.25);
}

std::pair<int, bool> LoopEngine::quantiseLoopLength (int recorded, int barLength) const noexcept
{
    return fitLoopLength (recorded, barLength, getMinLoopSamples(), getLateToleranceSamples());
}

//==============================================================================
std::pair<LoopEngine::TrackLoad, LoopEngine::TakeExtras> LoopEngine::copyTake (Track& track) const
{
    std::pair<TrackLoad, TakeExtras> take;
    auto& load = take.first;
    auto& extras = take.second;

    const int length = std::min (track.getCapacity(), track.loopLength.load());
    const int numChannels = track.getNumChannels();

    if (length > 0 && numChannels > 0)
    {
        load.audio.setSize (numChannels, length);

        for (int c = 0; c < numChannels; ++c)
            load.audio.copyFrom (c, 0, track.loopAudio, c, 0, length);

        const int layerSamples = std::min (length, track.layerAudio.getNumSamples());
        const int layerChannels = track.layerAudio.getNumChannels();

        if (track.layerHasAudio.load() && layerSamples > 0 && layerChannels > 0)
        {
            extras.layer.setSize (layerChannels, layerSamples);

            for (int c = 0; c < layerChannels; ++c)
                extras.layer.copyFrom (c, 0, track.layerAudio, c, 0, layerSamples);

            extras.layerHasAudio = true;
            extras.layerUndone = track.layerUndone.load();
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

    {
        const juce::ScopedLock ml (track.midiLock);
        load.midi = track.recordedMidi;
    }

    return take;
}

static void copyChannelsInto (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& source, int numSamples)
{
    numSamples = std::min ({ numSamples, dest.getNumSamples(), source.getNumSamples() });

    if (source.getNumChannels() <= 0 || numSamples <= 0)
        return;

    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.copyFrom (c, 0, source, std::min (c, source.getNumChannels() - 1), 0, numSamples);
}

void LoopEngine::publishBufferShape (Track& track) noexcept
{
    track.capacitySamples = track.getCapacity();
    track.channelCount = track.getNumChannels();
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

    // Made and zeroed here, before the lock: the block never waits for this, and never takes a
    // page fault on a page of them that the system had left unmapped.
    auto buffers = makeTrackBuffers (numChannels, capacity);
    copyChannelsInto (buffers.loop, load.audio, length);

    const int layerSamples = extras.layerHasAudio ? std::min (length, extras.layer.getNumSamples()) : 0;

    if (layerSamples > 0)
        copyChannelsInto (buffers.layer, extras.layer, layerSamples);

    int state = load.state;

    if (state != Playing && state != Overdub && state != Stopped)
        state = Stopped;

    const float gain = std::isnan (load.gain) ? 1.0f : juce::jlimit (0.0f, 2.0f, load.gain);
    const auto outputSerial = openMidiOutputSerial (load.midiOutputDevice);
    auto noteStarts = std::make_unique<MidiNoteStarts>();
    noteStarts->rebuild (load.midi);

    bool notesLeft = false, midiWrote = false;
    // The events of earlier takes that are still set aside for the status timer go with the old
    // take (freed here, after the lock): the block's next reset of this track then finds both
    // places empty and never has to free events itself.
    juce::MidiMessageSequence retired, retiredOverflow;

    {
        const juce::ScopedLock sl (engineLock);

        endSoundingNotes (track, 0);
        notesLeft = track.sentMidiNotes.anySounding();
        midiWrote = std::exchange (midiWritten, false);

        // The old take's deferred zeroing and adding belonged to the old buffers and leaves
        // with them: the new ones hold exactly the loaded loop and, as the current pass, the
        // kept layer.
        swapTrackBuffers (track, buffers);
        track.writtenFront = length;
        track.passEnd = layerSamples;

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
        track.nearlyFull = false;
        track.inputSelector = load.inputSelector;
        track.gain = gain;
        track.muted = load.muted;
        track.midiInputChannel = juce::jlimit (0, 16, load.midiInputChannel);
        track.midiOutputChannel = juce::jlimit (0, 16, load.midiOutputChannel);
        track.midiOutputSerial = outputSerial;
        track.beatCount = std::max (0, load.beatCount);

        {
            const juce::ScopedLock ml (track.midiLock);
            track.recordedMidi.swapWith (load.midi);
            track.recordedNoteStarts = *noteStarts;
            retired.swapWith (track.retiredMidi);
            retiredOverflow.swapWith (track.retiredMidiOverflow);
        }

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

    // The old buffers, events and names are freed here, after the lock.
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
    const int newMaximum = (int) (rate * maxLoopSeconds);
    const int newCapacity = std::min ((int) (rate * initialLoopSeconds), newMaximum);

    // The emptied tracks' new buffers are made before the lock is taken; the old ones are freed
    // after it is released.
    std::vector<TrackBuffers> fresh ((size_t) numTracks);

    for (int i = 0; i < numTracks; ++i)
        if (! preserveLoops || tracks[(size_t) i]->loopLength.load() <= 0)
            fresh[(size_t) i] = makeTrackBuffers (numChannels, newCapacity);

    {
        const juce::ScopedLock sl (engineLock);

        maxLoopSamples = newMaximum;
        initialLoopCapacity = newCapacity;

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
            if (fresh[i].loop.getNumSamples() != newCapacity || fresh[i].loop.getNumChannels() != numChannels)
                fresh[i] = makeTrackBuffers (numChannels, newCapacity);

            swapTrackBuffers (track, fresh[i]);
            track.loopLength = 0; // the buffers are silent already
            track.recordedSamples = 0;
            track.writtenFront = 0;
            resetTrack (track);
        }
    }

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

void LoopEngine::growLoopBuffers()
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (int i = 0; i < getNumTracks(); ++i)
    {
        auto& track = *tracks[(size_t) i];

        if (! track.nearlyFull.exchange (false))
            continue;

        // Only a recording needs room: a loop that has closed fits in what it has.
        const int numChannels = track.getNumChannels();
        const int oldCapacity = track.getCapacity();
        const int newCapacity = (int) std::min ((juce::int64) maxLoopSamples, 2 * (juce::int64) oldCapacity);

        if (numChannels == 0 || newCapacity <= oldCapacity || track.state.load() != Recording)
            continue;

        const auto generation = track.bufferGeneration.load();
        auto grown = makeTrackBuffers (numChannels, newCapacity);

        // The audio thread writes only at or beyond recordedSamples - recordStartOffset, so the
        // part below it is copied without the lock, again and again until what the take wrote
        // meanwhile is short: only that tail is copied with the lock held.
        auto writtenPart = [&track, oldCapacity]
        {
            return juce::jlimit (0, oldCapacity, track.recordedSamples.load() - track.recordStartOffset.load());
        };

        auto copyLoop = [&] (int from, int to)
        {
            for (int c = 0; c < numChannels && to > from; ++c)
                grown.loop.copyFrom (c, from, track.loopAudio, c, from, to - from);
        };

        int copied = 0;

        for (int round = 0; round < 16; ++round)
        {
            const int written = writtenPart();

            // (Less than copied: the take was cleared meanwhile, which the check below sees.)
            if (written - copied <= growthTailSamples)
                break;

            copyLoop (copied, written);
            copied = written;
        }

        {
            const juce::ScopedLock sl (engineLock);

            // A reset (clear, new take), a close or a re-made buffer in the meantime: the copy
            // is of a take that no longer records here. Drop it; a new take asks again when it
            // needs to.
            if (track.bufferGeneration.load() != generation || track.state.load() != Recording
                || track.getCapacity() != oldCapacity || track.getNumChannels() != numChannels)
                continue;

            copyLoop (copied, writtenPart());

            // The new buffers hold the take and silence: the old buffers' deferred work (the
            // zeroing of earlier takes) goes with them.
            swapTrackBuffers (track, grown);

            // Blocks that ran during the copy still measured against the old capacity; their
            // request is answered by this swap. The next block asks again if it must.
            track.nearlyFull = false;
        }
        // The old buffers go here, after the lock.
    }
}

void LoopEngine::copyTrackAudio (const Track& track, int numSamples, juce::AudioBuffer<float>& dest)
{
    numSamples = std::max (0, numSamples);
    int numChannels = 0;

    {
        const juce::ScopedLock sl (engineLock);
        numChannels = track.getNumChannels();
        numSamples = std::min (numSamples, track.getCapacity());
    }

    dest.setSize (numChannels, numSamples);
    dest.clear();

    for (int start = 0; start < numSamples; start += copyChunkSamples)
    {
        const juce::ScopedLock sl (engineLock);

        const int count = std::min (copyChunkSamples, std::min (numSamples, track.getCapacity()) - start);

        if (count <= 0)
            break;

        const int channels = std::min (numChannels, track.getNumChannels());

        for (int c = 0; c < channels; ++c)
        {
            if (track.loopAudio.hasBeenCleared())
                dest.clear (c, start, count);
            else
                dest.copyFrom (c, start, track.loopAudio, c, start, count);
        }

        // The layer as it is heard: the current pass unless undone, and the committed passes
        // not yet added into the loop (unless they were undone).
        const bool undone = track.layerUndone.load();
        const int layerCount = std::min (count, track.layerAudio.getNumSamples() - start);
        const int layerChannels = std::min (track.layerAudio.getNumChannels(), channels);
        const auto hearing = getLayerHearing (track, undone);

        if (hearing == LayerHearing::all)
        {
            for (int c = 0; c < layerChannels && layerCount > 0; ++c)
                dest.addFrom (c, start, track.layerAudio, c, start, layerCount);
        }
        else if (hearing == LayerHearing::byPass)
        {
            for (int c = 0; c < layerChannels; ++c)
            {
                const auto* layer = track.layerAudio.getReadPointer (c);
                auto* out = dest.getWritePointer (c);

                for (int x = start; x < start + layerCount; ++x)
                    if (isLayerSampleHeard (track, track.layerPass[(size_t) x], undone))
                        out[x] += layer[x];
            }
        }

        // What earlier takes left and is not zeroed yet is silence.
        if (track.hasStaleSamples())
        {
            const int begin = std::max (start, track.staleBegin);
            const int end = std::min (start + count, track.staleEnd);

            for (int c = 0; c < channels && end > begin; ++c)
                dest.clear (c, begin, end - begin);
        }
    }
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
        auto buffers = makeTrackBuffers (getTrackChannelCount(), initialLoopCapacity);
        swapTrackBuffers (*track, buffers);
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
    // The track's buffers are freed here, outside the lock.
}

void LoopEngine::clearAllTracks()
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock sl (engineLock);

        for (auto& track : tracks)
            resetTrack (*track);
    }

    // The loader writes the buffers next: leave them plainly silent.
    settleAllTracksInChunks();
}

void LoopEngine::stopAllTracks()
{
    for (auto& track : tracks)
        stopTrack (*track);
}

void LoopEngine::setMidiControlListener (MidiControlListener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (engineLock);
    midiControlListener = listener;
}

//==============================================================================
void LoopEngine::clearRecordedAudio (Track& track)
{
    // Nothing is zeroed here: everything the take may have written (its recorded part, the
    // passes still in the layer, and what a trimmed close left beyond the loop) becomes stale,
    // is heard and read as silence, and the block zeroes it a slice at a time.
    const int extent = std::min (track.getCapacity(),
                                 std::max ({ track.loopLength.load(), track.recordedSamples.load(), track.writtenFront,
                                             track.passEnd, track.sweepEnd }));

    track.staleEnd = std::max (track.hasStaleSamples() ? track.staleEnd : 0, extent);
    track.staleBegin = 0;
    track.writtenFront = 0;
    track.passBegin = track.passEnd = 0;
    endPassSweep (track);
}

void LoopEngine::endPassSweep (Track& track) noexcept
{
    track.sweepBegin = track.sweepEnd = 0;
    track.oldestPendingPass = track.currentPass;
    track.droppedPasses = {};
    track.anyDroppedPass = false;
}

int LoopEngine::sweepPassesSlice (Track& track, int budget, bool includeCurrent) noexcept
{
    if (! track.hasPendingPasses())
    {
        endPassSweep (track);
        return 0;
    }

    const int begin = track.sweepBegin;
    const int end = std::min ({ begin + std::min (budget, track.sweepEnd - begin), track.getCapacity(),
                                (int) track.layerPass.size() });
    if (end <= begin) // (the range lies beyond the buffers: nothing there to add)
    {
        endPassSweep (track);
        return 0;
    }

    const int addLimit = std::min (end, track.loopLength.load());
    const auto* passes = track.layerPass.data();
    const auto current = track.currentPass;

    // Runs of one pass at a time: a committed one goes into the loop (or away, when it was
    // undone); the current one stays.
    for (int x = begin; x < end;)
    {
        const auto pass = passes[x];
        const int runEnd = findRunEnd (passes, x, end);

        if (pass != current || includeCurrent)
        {
            if (! track.isDroppedPass (pass))
                addRange (track.loopAudio, track.layerAudio, x, std::min (runEnd, addLimit));

            zeroRange (track.layerAudio, x, runEnd);
        }

        x = runEnd;
    }

    track.sweepBegin = end;

    if (track.sweepBegin >= track.sweepEnd)
        endPassSweep (track);

    return end - begin;
}

int LoopEngine::zeroStaleSlice (Track& track, int budget) noexcept
{
    if (! track.hasStaleSamples())
    {
        track.staleBegin = track.staleEnd = 0;
        return 0;
    }

    // From the top down, away from a recording that writes upwards from staleBegin.
    const int end = track.staleEnd;
    const int begin = end - std::min (budget, end - track.staleBegin);

    for (auto* buffer : { &track.loopAudio, &track.layerAudio })
        zeroRange (*buffer, begin, end);

    track.staleEnd = begin;

    if (track.staleEnd <= track.staleBegin)
        track.staleBegin = track.staleEnd = 0;

    return end - begin;
}

void LoopEngine::runDeferredBufferWork (int numSamples) noexcept
{
    const int limit = deferredWorkLimit.load();
    int budget = limit > 0 ? limit : deferredWorkPerBlock + deferredWorkPerSample * std::max (0, numSamples);

    for (auto& trackPtr : tracks)
    {
        auto& track = *trackPtr;

        while (budget > 0 && (track.hasPendingPasses() || track.hasStaleSamples()))
            budget -= track.hasPendingPasses() ? sweepPassesSlice (track, budget) : zeroStaleSlice (track, budget);

        if (budget <= 0)
            break;
    }
}

void LoopEngine::settleTrackBuffers (Track& track)
{
    while (track.hasPendingPasses())
        sweepPassesSlice (track, std::numeric_limits<int>::max());

    while (track.hasStaleSamples())
        zeroStaleSlice (track, std::numeric_limits<int>::max());

    // Whoever settles may write the layer directly next: all of it is the current pass.
    std::fill (track.layerPass.begin(), track.layerPass.end(), track.currentPass);
    track.passBegin = 0;
    track.passEnd = track.getCapacity();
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

            if (track.hasPendingPasses())
                sweepPassesSlice (track, settleChunkSamples);
            else if (track.hasStaleSamples())
                zeroStaleSlice (track, settleChunkSamples);
            else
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
    track.nearlyFull = false;
    track.stopWhenRecordingEnds = false;
    track.midiTriggerPending = false;
    track.takeStartedOnBar = false;
    track.gain = 1.0f;
    track.muted = false;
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

void LoopEngine::resetBeatsPerBarIfUntagged()
{
    for (auto& track : tracks)
        if (track->beatCount.load() > 0)
            return;

    beatsPerBar = 0;
}

void LoopEngine::resetTrack (Track& track)
{
    clearRecordedAudio (track);
    ++track.bufferGeneration;
    resetTrackFields (track);
    retireTrackMidi (track);
    track.state = Empty;
    resetBeatsPerBarIfUntagged();
}

void LoopEngine::commitLayer (Track& track)
{
    const int layerCapacity = std::min (track.layerAudio.getNumSamples(), (int) track.layerPass.size());
    const int begin = juce::jlimit (0, layerCapacity, track.passBegin);
    const int end = juce::jlimit (begin, layerCapacity, track.passEnd);

    // The pass is committed where it lies, whatever its length: it is added into the loop (or,
    // undone, dropped) by the sweep a slice per block, or sample by sample just before the next
    // pass writes there. The next pass takes the next number.
    if (end > begin && ! track.layerAudio.hasBeenCleared())
    {
        const auto pass = track.currentPass;
        const auto next = (juce::uint8) (pass + 1);

        if (track.layerUndone.load())
        {
            track.droppedPasses[(size_t) (pass >> 6)] |= std::uint64_t { 1 } << (pass & 63);
            track.anyDroppedPass = true;
        }

        if (track.hasPendingPasses())
        {
            track.sweepBegin = std::min (track.sweepBegin, begin);
            track.sweepEnd = std::max (track.sweepEnd, end);
        }
        else
        {
            track.sweepBegin = begin;
            track.sweepEnd = end;
        }

        // Every number is taken (255 passes committed while the sweep never caught up): all of
        // them go into the loop now, so that no number means two passes.
        if (next == track.oldestPendingPass)
            while (track.hasPendingPasses())
                sweepPassesSlice (track, std::numeric_limits<int>::max(), true);

        track.currentPass = next;

        if (! track.hasPendingPasses())
            endPassSweep (track);
    }

    track.passBegin = track.passEnd = 0;
    track.layerUndone = false;
    track.layerHasAudio = false;
}

//==============================================================================
int LoopEngine::findMasterTrack() const noexcept
{
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = *tracks[i];
        const int s = track.state.load();

        if ((s == Playing || s == Overdub) && track.loopLength.load() > 0)
            return (int) i;
    }

    return -1;
}

int LoopEngine::getBarLength() const noexcept
{
    const int master = findMasterTrack();
    return master >= 0 ? tracks[(size_t) master]->loopLength.load() : 0;
}

int LoopEngine::getBarPosition() const noexcept
{
    const int master = findMasterTrack();
    return master >= 0 ? tracks[(size_t) master]->playPosition.load() : 0;
}

//==============================================================================
void LoopEngine::processBlock (const float* const* inputs, int numInputs, float* const* outputs,
                               int numOutputs, int numSamples)
{
    const juce::ScopedLock sl (engineLock);
    updateInputMeters (inputs, numInputs, numSamples);
    applyPendingCommands();
    process (inputs, numInputs, outputs, numOutputs, numSamples);
}

static float decayedPeak (float stored, float peak) noexcept
{
    return peak >= stored ? peak : stored * LoopEngine::meterDecay;
}

void LoopEngine::updateInputMeters (const float* const* inputs, int numInputs, int numSamples) noexcept
{
    const int n = inputs != nullptr ? juce::jlimit (0, maxInputMeters, numInputs) : 0;
    activeInputCount = n;

    for (int i = 0; i < n; ++i)
    {
        if (inputs[i] == nullptr)
            continue;

        float peak = 0.0f;

        if (numSamples > 0)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (inputs[i], numSamples);
            peak = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
        }

        inputPeaks[(size_t) i] = decayedPeak (inputPeaks[(size_t) i].load(), peak);
    }
}

void LoopEngine::applyPendingCommands()
{
    if (clearAllRequest.exchange (false))
    {
        for (auto& track : tracks)
            resetTrack (*track);

        globalEvent = Cleared;
        return;
    }

    if (stopAllRequest.exchange (false))
        stopAllTracks();

    if (playAllRequest.exchange (false))
    {
        for (auto& track : tracks)
        {
            if (track->state.load() == Stopped && track->loopLength.load() > 0)
            {
                track->playAtNextBar = false;
                track->state = Playing;
                track->lastEvent = PlaybackStarted;
            }
        }
    }

    for (auto& trackPtr : tracks)
    {
        auto& track = *trackPtr;

        if (track.clearRequest.exchange (false))
        {
            resetTrack (track);
            track.lastEvent = Cleared;
        }
        else if (track.stopRequest.exchange (false))
        {
            stopTrack (track);
        }
        else if (track.mainButtonRequest.exchange (false))
        {
            pressTrack (track);
        }
    }
}

void LoopEngine::closeRecordingOnPress (Track& track)
{
    const int d = track.recordedSamples.load() - track.recordStartOffset.load();
    const int bar = getBarLength();

    if (bar <= 0)
    {
        finishRecording (track, d, PlaybackStarted);
        return;
    }

    const auto [length, snapNow] = quantiseLoopLength (d, bar);

    if (snapNow)
    {
        finishRecording (track, length, CloseTrimmed);
    }
    else
    {
        track.targetLength = length;
        track.autoStopAtTarget = true;
        track.lastEvent = CloseQueued;
    }
}

void LoopEngine::pressTrack (Track& track)
{
    switch (track.state.load())
    {
        case Empty:
            if (! armMode.load() && ! anyTrackPlaying())
            {
                resetTrack (track);
                track.state = Recording;
                track.lastEvent = RecordingStarted;
            }
            else
            {
                resetTrack (track);
                track.state = Armed;
                track.lastEvent = ArmedWaiting;
            }
            break;

        case Armed:
            break;

        case Recording:
            if (track.recordedSamples.load() - track.recordStartOffset.load() < getMinLoopSamples())
            {
                track.lastEvent = PressIgnoredTooShort;
            }
            else
            {
                track.stopWhenRecordingEnds = false;
                closeRecordingOnPress (track);
            }
            break;

        case Overdub:
            track.state = Playing;
            track.lastEvent = OverdubStopped;
            break;

        case Playing:
            if (track.loopLength.load() > 0)
                commitLayer (track);

            track.state = Overdub;
            track.lastEvent = OverdubStarted;
            break;

        case Stopped:
            if (track.loopLength.load() <= 0)
                break;

            if (track.playAtNextBar.load())
                track.playAtNextBar = false;
            else if (anyTrackPlaying())
                track.playAtNextBar = true;
            else
            {
                track.state = Playing;
                track.lastEvent = PlaybackStarted;
            }
            break;

        default:
            break;
    }
}

void LoopEngine::stopTrack (Track& track)
{
    track.playAtNextBar = false;

    const int state = track.state.load();

    if (state == Recording && track.recordedSamples.load() - track.recordStartOffset.load() >= getMinLoopSamples())
    {
        track.stopWhenRecordingEnds = true;
        closeRecordingOnPress (track);
    }
    else if ((state == Overdub || state == Playing) && track.loopLength.load() > 0)
    {
        track.playPosition = 0;
        track.state = Stopped;
        track.lastEvent = PlaybackStopped;
    }
    else if (state == Armed || state == Recording)
    {
        resetTrack (track);
        track.lastEvent = Cleared;
    }
}

void LoopEngine::finishRecording (Track& track, int requestedLength, int event)
{
    // A take that started on a bar has been in time since its first sample: it goes on from
    // there (recordedSamples counts from it). Any other one joins the master where it stands.
    if (track.takeStartedOnBar)
    {
        finishRecordingAt (track, requestedLength, event, track.recordedSamples.load());
        return;
    }

    const int master = findMasterTrack();
    finishRecordingAt (track, requestedLength, event,
                       master >= 0 ? tracks[(size_t) master]->playPosition.load() : -1);
}

void LoopEngine::finishRecordingAt (Track& track, int requestedLength, int event, int phaseSource)
{
    const int length = requestedLength > 0 ? std::min (track.getCapacity(), requestedLength) : 1;

    // A loop longer than what was written (a one-sample loop of nothing) plays silence there.
    if (track.hasStaleSamples() && length > track.staleBegin)
    {
        const int end = std::min (length, track.staleEnd);

        for (auto* buffer : { &track.loopAudio, &track.layerAudio })
            zeroRange (*buffer, track.staleBegin, end);

        track.staleBegin = end;

        if (track.staleEnd <= track.staleBegin)
            track.staleBegin = track.staleEnd = 0;
    }

    track.writtenFront = std::max (track.writtenFront, length);
    track.takeStartedOnBar = false;
    track.loopLength = length;
    track.recordedSamples = length;
    track.playPosition = (phaseSource >= 0 && length > 0) ? phaseSource % length : 0;
    track.targetLength = 0;
    track.autoStopAtTarget = false;
    track.recordStartOffset = 0;
    track.nearlyFull = false;

    if (track.stopWhenRecordingEnds.exchange (false))
    {
        track.playPosition = 0;
        track.state = Stopped;
        track.lastEvent = PlaybackStopped;
    }
    else
    {
        track.state = Playing;
        track.lastEvent = event;
    }
}

//==============================================================================
namespace
{
    // The input block that feeds each of a track's channels this block (null = silence).
    struct TrackInputs
    {
        const float* channel[2] = { nullptr, nullptr };
    };

    TrackInputs resolveTrackInputs (int selector, int numTrackChannels, const float* const* inputs, int numInputs) noexcept
    {
        TrackInputs result;

        if (inputs == nullptr || numInputs <= 0)
            return result;

        for (int c = 0; c < std::min (2, numTrackChannels); ++c)
        {
            const int input = resolveInputChannel (selector, c, numInputs);

            if (input >= 0 && input < numInputs)
                result.channel[c] = inputs[input];
        }

        return result;
    }
}

int LoopEngine::findSignalOnset (const Track& track, const float* const* inputs, int numInputs, int numSamples) const noexcept
{
    const int numChannels = std::min (2, track.getNumChannels());

    if (numChannels <= 0)
        return -1;

    const auto in = resolveTrackInputs (track.inputSelector.load(), numChannels, inputs, numInputs);
    const bool padUsable = padRenderBuffer.getNumChannels() > 0 && padRenderBuffer.getNumSamples() >= numSamples;

    for (int k = 0; k < numSamples; ++k)
    {
        float level = 0.0f;

        for (int c = 0; c < numChannels; ++c)
        {
            if (in.channel[c] != nullptr)
                level = std::max (level, std::abs (in.channel[c][k]));

            if (padUsable)
                level = std::max (level, std::abs (padRenderBuffer.getSample (std::min (c, padRenderBuffer.getNumChannels() - 1), k)));
        }

        if (level >= onsetThreshold)
            return k;
    }

    return -1;
}

float LoopEngine::measureTrackInputPeak (const Track& track, const float* const* inputs, int numInputs, int numSamples) const noexcept
{
    const int numChannels = std::min (2, track.getNumChannels());
    const auto in = resolveTrackInputs (track.inputSelector.load(), numChannels, inputs, numInputs);
    float peak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        if (in.channel[c] == nullptr || numSamples <= 0)
            continue;

        const auto range = juce::FloatVectorOperations::findMinAndMax (in.channel[c], numSamples);
        peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
    }

    return peak;
}

void LoopEngine::mixMonitoredInputs (const float* const* inputs, int numInputs, float* const* outputs,
                                     int numOutputs, int numSamples) noexcept
{
    if (inputs == nullptr || outputs == nullptr || numInputs <= 0 || numSamples <= 0)
        return;

    for (int o = 0; o < numOutputs; ++o)
    {
        if (outputs[o] == nullptr)
            continue;

        juce::uint64 added = 0;

        for (auto& track : tracks)
        {
            const int numChannels = track->getNumChannels();
            const int selector = track->inputSelector.load();

            if (numChannels < 1 || selector == inputSelectors::noInput)
                continue;

            const int input = resolveInputChannel (selector, std::min (numChannels - 1, o), numInputs);

            if (input < 0 || input >= 64 || input >= numInputs || inputs[input] == nullptr)
                continue;

            const auto bit = (juce::uint64) 1 << input;

            if ((added & bit) != 0)
                continue;

            added |= bit;
            juce::FloatVectorOperations::add (outputs[o], inputs[input], numSamples);
        }
    }
}

void LoopEngine::addPadsToOutputs (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (outputs == nullptr || padRenderBuffer.getNumChannels() <= 0 || padRenderBuffer.hasBeenCleared())
        return;

    for (int o = 0; o < numOutputs; ++o)
        if (outputs[o] != nullptr)
            juce::FloatVectorOperations::add (outputs[o],
                                              padRenderBuffer.getReadPointer (std::min (o, padRenderBuffer.getNumChannels() - 1)),
                                              numSamples);
}

void LoopEngine::markLoopWritten (Track& track, int begin, int end) noexcept
{
    track.writtenFront = std::max (track.writtenFront, end);

    // A take writes upwards from 0 over what earlier takes left: the layer must be silent
    // there too, and the loop in any gap.
    if (track.hasStaleSamples() && end > track.staleBegin)
    {
        const int top = std::min (end, track.staleEnd);
        zeroRange (track.loopAudio, track.staleBegin, std::min (begin, top));
        zeroRange (track.layerAudio, track.staleBegin, top);
        track.staleBegin = top;

        if (track.staleEnd <= track.staleBegin)
            track.staleBegin = track.staleEnd = 0;
    }
}

void LoopEngine::markLayerWritten (Track& track, int begin, int end) noexcept
{
    if (track.passEnd <= track.passBegin)
    {
        track.passBegin = begin;
        track.passEnd = end;
    }
    else
    {
        track.passBegin = std::min (track.passBegin, begin);
        track.passEnd = std::max (track.passEnd, end);
    }
}

void LoopEngine::writeRecordedBlock (Track& track, const float* const* inputs, int numInputs,
                                     int startSample, int numSamples)
{
    const int recorded = track.recordedSamples.load();
    const int offset = track.recordStartOffset.load();
    const int capacity = track.getCapacity();
    const int numChannels = std::min (2, track.getNumChannels());
    int count = recorded;

    const auto in = resolveTrackInputs (track.inputSelector.load(), numChannels, inputs, numInputs);
    const bool padUsable = padDelayedBuffer.getNumChannels() > 0 && padDelayedBuffer.getNumSamples() >= numSamples;

    float* dest[2] = { nullptr, nullptr };
    const float* pad[2] = { nullptr, nullptr };

    for (int c = 0; c < numChannels; ++c)
    {
        dest[c] = track.loopAudio.getWritePointer (c);

        if (padUsable && ! padDelayedBuffer.hasBeenCleared())
            pad[c] = padDelayedBuffer.getReadPointer (std::min (c, padDelayedBuffer.getNumChannels() - 1));
    }

    int writtenBegin = capacity, writtenEnd = 0;

    for (int k = startSample; k < numSamples; ++k)
    {
        const int x = recorded + (k - startSample) - offset;

        if (x >= capacity)
            break;

        if (x >= 0)
        {
            for (int c = 0; c < numChannels; ++c)
                dest[c][x] = (in.channel[c] != nullptr ? in.channel[c][k] : 0.0f)
                             + (pad[c] != nullptr ? pad[c][k] : 0.0f);

            writtenBegin = std::min (writtenBegin, x);
            writtenEnd = x + 1;
        }

        ++count;
    }

    track.recordedSamples = count;

    if (writtenEnd > writtenBegin)
        markLoopWritten (track, writtenBegin, writtenEnd);

    if (capacity < maxLoopSamples && count > (capacity / 5) * 4)
        track.nearlyFull = true;

    // A loop that closes inside the block goes on at the next block. A take that started on a
    // bar goes on from its own elapsed time (count, from its first sample), so that a loop of
    // several bars lands in the right one of them; any other take follows the bar as it will
    // stand then: this block's bar position moved on by the block length.
    const int phase = track.takeStartedOnBar ? count : blockBarLength > 0 ? blockBarPosition + blockNumSamples : -1;

    if (count - offset >= maxLoopSamples)
    {
        finishRecordingAt (track, maxLoopSamples, MaxLengthReached, phase);
    }
    else if (track.autoStopAtTarget.load() && track.targetLength.load() > 0
             && count - offset >= track.targetLength.load())
    {
        finishRecordingAt (track, track.targetLength.load(), PlaybackStarted, phase);
    }
}

void LoopEngine::decayOutputPeak (Track& track) noexcept
{
    const float stored = track.outputPeak.load();
    track.outputPeak = stored > 0.0f ? stored * meterDecay : 0.0f;
}

void LoopEngine::playTrack (Track& track, int state, int fromSample, const float* const* inputs, int numInputs,
                            float* const* outputs, int numOutputs, int numSamples)
{
    const int length = track.loopLength.load();

    if (length < 1)
    {
        decayOutputPeak (track);
        return;
    }

    const bool muted = track.muted.load();
    const float g = muted ? 0.0f : track.gain.load();

    if (track.undoToggleRequest.exchange (false))
        track.layerUndone = ! track.layerUndone.load();

    const bool undone = track.layerUndone.load();
    const bool layerFits = track.layerAudio.getNumSamples() >= length && (int) track.layerPass.size() >= length;
    const auto hearing = layerFits ? getLayerHearing (track, undone) : LayerHearing::none;

    if (! muted)
        sendTrackMidi (track, fromSample, numSamples - fromSample, length);

    const int loopChannels = std::min (2, track.getNumChannels());
    const int lastChannel = loopChannels - 1;

    const float* loop[2] = { nullptr, nullptr };
    const float* layer[2] = { nullptr, nullptr };

    for (int c = 0; c < loopChannels; ++c)
    {
        loop[c] = track.loopAudio.getReadPointer (c);

        if (hearing != LayerHearing::none && c < track.layerAudio.getNumChannels())
            layer[c] = track.layerAudio.getReadPointer (c);
    }

    // Overdub: the input is written into the layer one round trip behind the play position,
    // where the performer heard the loop when they played it.
    const bool overdubbing = state == Overdub && layerFits && track.layerAudio.getNumChannels() >= loopChannels;
    float* loopWrite[2] = { nullptr, nullptr };
    float* layerWrite[2] = { nullptr, nullptr };
    const float* overdubInput[2] = { nullptr, nullptr };
    const float* overdubPad[2] = { nullptr, nullptr };
    int writeOffset = 0;

    if (overdubbing)
    {
        const auto in = resolveTrackInputs (track.inputSelector.load(), loopChannels, inputs, numInputs);
        const bool padUsable = padDelayedBuffer.getNumChannels() > 0 && padDelayedBuffer.getNumSamples() >= numSamples
                               && ! padDelayedBuffer.hasBeenCleared();

        for (int c = 0; c < loopChannels; ++c)
        {
            loopWrite[c] = track.loopAudio.getWritePointer (c);
            layerWrite[c] = track.layerAudio.getWritePointer (c);
            overdubInput[c] = in.channel[c];

            if (padUsable)
                overdubPad[c] = padDelayedBuffer.getReadPointer (std::min (c, padDelayedBuffer.getNumChannels() - 1));
        }

        // (Write pointers may have marked the buffers as no longer clear: read them again.)
        for (int c = 0; c < loopChannels; ++c)
        {
            loop[c] = loopWrite[c];

            if (layer[c] != nullptr)
                layer[c] = layerWrite[c];
        }

        writeOffset = (length - roundTripLatency.load() % length) % length;
    }

    int position = track.playPosition.load();

    if (position < 0 || position >= length)
        position = ((position % length) + length) % length;

    if (overdubbing && numSamples > fromSample)
    {
        // The samples this block writes: one run, or the whole loop when it wraps.
        const int first = position + writeOffset >= length ? position + writeOffset - length : position + writeOffset;
        const int count = numSamples - fromSample;

        if (first + count <= length)
            markLayerWritten (track, first, first + count);
        else
            markLayerWritten (track, 0, length);
    }

    auto* passes = track.layerPass.data();
    const auto current = track.currentPass;
    float peak = 0.0f;

    // Compiled twice, so that the usual case (the whole layer heard, or none of it) pays
    // nothing for telling passes apart.
    auto render = [&] (auto byPass)
    {
        for (int k = fromSample; k < numSamples; ++k)
        {
            bool layerHeard = true;

            if constexpr (decltype (byPass)::value)
                layerHeard = isLayerSampleHeard (track, passes[position], undone);

            for (int o = 0; o < numOutputs; ++o)
            {
                const int c = std::min (o, lastChannel);
                float v = loop[c][position];

                if (layer[c] != nullptr && layerHeard)
                    v += layer[c][position];

                const float out = v * g;

                if (outputs != nullptr && outputs[o] != nullptr)
                    outputs[o][k] += out;

                peak = std::max (peak, std::abs (out));
            }

            if (overdubbing)
            {
                int x = position + writeOffset;

                if (x >= length)
                    x -= length;

                // A committed pass still there goes into the loop (or away) first.
                if (passes[x] != current)
                {
                    const bool add = ! track.isDroppedPass (passes[x]);

                    for (int c = 0; c < loopChannels; ++c)
                    {
                        if (add)
                            loopWrite[c][x] += layerWrite[c][x];

                        layerWrite[c][x] = 0.0f;
                    }

                    passes[x] = current;
                }

                for (int c = 0; c < loopChannels; ++c)
                {
                    const float input = (overdubInput[c] != nullptr ? overdubInput[c][k] : 0.0f)
                                        + (overdubPad[c] != nullptr ? overdubPad[c][k] : 0.0f);
                    layerWrite[c][x] = juce::jlimit (-1.0f, 1.0f, input + overdubFeedback * layerWrite[c][x]);
                }
            }

            if (++position >= length)
                position = 0;
        }
    };

    if (hearing == LayerHearing::byPass)
        render (std::true_type {});
    else
        render (std::false_type {});

    track.playPosition = position;

    if (overdubbing && numSamples > fromSample)
        track.layerHasAudio = true;

    track.outputPeak = decayedPeak (track.outputPeak.load(), peak);
}

void LoopEngine::process (const float* const* inputs, int numInputs, float* const* outputs,
                          int numOutputs, int numSamples)
{
    if (numSamples <= 0)
        return;

    blockBarLength = getBarLength();
    blockBarPosition = getBarPosition();
    blockNumSamples = numSamples;

    runDeferredBufferWork (numSamples);

    const int bar = blockBarLength;
    const int barPosition = blockBarPosition;

    if (numSamples <= padRenderBuffer.getNumSamples())
    {
        renderPads (numSamples);
        addPadsToOutputs (outputs, numOutputs, numSamples);
    }

    processPadDelay (numSamples);

    if (inputMonitoring.load() && inputs != nullptr && numInputs > 0)
        mixMonitoredInputs (inputs, numInputs, outputs, numOutputs, numSamples);

    // The first sample of this block that falls on a bar boundary, or numSamples when none does.
    const int nextBarSample = bar > 0 ? (bar - barPosition % bar) % bar : 0;

    for (auto& trackPtr : tracks)
    {
        auto& track = *trackPtr;

        if (track.getCapacity() <= 0)
            continue;

        const int state = track.state.load();

        const float inPeak = (state == Armed || state == Recording || state == Overdub)
                                 ? measureTrackInputPeak (track, inputs, numInputs, numSamples)
                                 : 0.0f;
        track.inputPeak = decayedPeak (track.inputPeak.load(), inPeak);

        bool played = false;

        switch (state)
        {
            case Armed:
            {
                int start = -1;

                if (bar > 0)
                {
                    if (nextBarSample < numSamples)
                    {
                        start = nextBarSample;
                        track.recordStartOffset = std::max (0, roundTripLatency.load());
                        track.takeStartedOnBar = true;
                    }
                }
                else
                {
                    start = track.midiTriggerPending.exchange (false) ? 0
                                                                      : findSignalOnset (track, inputs, numInputs, numSamples);
                    if (start >= 0)
                        track.recordStartOffset = 0;
                }

                if (start >= 0)
                {
                    track.recordedSamples = 0;
                    track.state = Recording;
                    track.lastEvent = RecordingStarted;
                    writeRecordedBlock (track, inputs, numInputs, start, numSamples);
                }
                break;
            }

            case Recording:
                writeRecordedBlock (track, inputs, numInputs, 0, numSamples);
                break;

            case Overdub:
            case Playing:
                if (track.loopLength.load() >= 1)
                {
                    playTrack (track, state, 0, inputs, numInputs, outputs, numOutputs, numSamples);
                    played = true;
                }
                break;

            case Stopped:
                if (track.playAtNextBar.load() && track.loopLength.load() >= 1)
                {
                    const int start = bar > 0 ? nextBarSample : 0;

                    if (start < numSamples)
                    {
                        track.playPosition = 0;
                        track.state = Playing;
                        track.lastEvent = PlaybackStarted;
                        track.playAtNextBar = false;
                        playTrack (track, Playing, start, inputs, numInputs, outputs, numOutputs, numSamples);
                        played = true;
                    }
                }
                break;

            default:
                break;
        }

        if (! played)
            decayOutputPeak (track);
    }

    // Ends the notes of every track that sent no MIDI in this block.
    finishTrackMidiBlock();
}
