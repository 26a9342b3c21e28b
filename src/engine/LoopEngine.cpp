#include "engine/LoopEngine.h"

#include "app/DevLog.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
    // Deferred buffer work per block: a fixed part plus a part that grows with the block, so
    // that a 600 s loop is folded or zeroed within a few seconds at any block size.
    constexpr int deferredWorkPerBlock = 16384;
    constexpr int deferredWorkPerSample = 32;
    // The message thread settles buffers in slices this long, the lock taken per slice.
    constexpr int settleChunkSamples = 32768;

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
    endAllSoundingNotes();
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
    juce::AudioBuffer<float> loop, layer, fold;
    makeSilentBuffer (loop, numChannels, capacity);
    makeSilentBuffer (layer, numChannels, capacity);
    makeSilentBuffer (fold, numChannels, capacity);

    copyChannelsInto (loop, load.audio, length);

    const int layerSamples = extras.layerHasAudio ? std::min (length, extras.layer.getNumSamples()) : 0;

    if (layerSamples > 0)
        copyChannelsInto (layer, extras.layer, layerSamples);

    int state = load.state;

    if (state != Playing && state != Overdub && state != Stopped)
        state = Stopped;

    const float gain = std::isnan (load.gain) ? 1.0f : juce::jlimit (0.0f, 2.0f, load.gain);
    const auto outputSerial = openMidiOutputSerial (load.midiOutputDevice);

    {
        const juce::ScopedLock sl (engineLock);

        endSoundingNotes (track, 0);

        std::swap (track.loopAudio, loop);
        std::swap (track.layerAudio, layer);
        std::swap (track.foldAudio, fold);
        publishBufferShape (track);
        ++track.bufferGeneration;

        // The old take's deferred zeroing and adding belonged to the old buffers and leaves
        // with them: the new ones hold exactly the loaded loop and silence.
        track.foldBegin = track.foldEnd = track.foldAddLimit = 0;
        track.staleBegin = track.staleEnd = 0;
        track.writtenFront = length;
        track.layerWrittenBegin = 0;
        track.layerWrittenEnd = layerSamples;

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
        }

        {
            const juce::ScopedLock tl (track.settingsLock);
            track.midiInputDevice.swapWith (load.midiInputDevice);
            track.midiOutputDevice.swapWith (load.midiOutputDevice);
        }

        track.state = state;
    }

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
    int numTracks = 0;

    {
        const juce::ScopedLock sl (engineLock);

        maxLoopSamples = (int) (rate * maxLoopSeconds);
        initialLoopCapacity = std::min ((int) (rate * initialLoopSeconds), maxLoopSamples);

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            auto& track = *tracks[i];

            if (preserveLoops && track.loopLength.load() > 0 && track.getCapacity() > 0)
            {
                settleTrackBuffers (track);
                kept.emplace_back (i, copyTake (track));
                continue;
            }

            sizeTrackBuffers (track, numChannels, initialLoopCapacity);
            ++track.bufferGeneration;
            track.loopLength = 0; // the buffers are silent already
            track.recordedSamples = 0;
            resetTrack (track);
        }

        numTracks = (int) tracks.size();
    }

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

        const int numChannels = track.getNumChannels();
        const int oldCapacity = track.getCapacity();
        const int newCapacity = (int) std::min ((juce::int64) maxLoopSamples, 2 * (juce::int64) oldCapacity);

        if (numChannels == 0 || newCapacity <= oldCapacity)
            continue;

        const auto generation = track.bufferGeneration.load();

        juce::AudioBuffer<float> newLoop (numChannels, newCapacity);
        juce::AudioBuffer<float> newLayer (numChannels, newCapacity);
        juce::AudioBuffer<float> newFold;
        makeSilentBuffer (newFold, numChannels, newCapacity);
        newLoop.clear();
        newLayer.clear();

        // The audio thread writes only at or beyond recordedSamples - recordStartOffset, so the
        // part below it can be copied without the lock.
        auto writtenPart = [&track, oldCapacity]
        {
            return juce::jlimit (0, oldCapacity, track.recordedSamples.load() - track.recordStartOffset.load());
        };

        int copied = writtenPart();

        for (int c = 0; c < numChannels; ++c)
            newLoop.copyFrom (c, 0, track.loopAudio, c, 0, copied);

        {
            const juce::ScopedLock sl (engineLock);

            // A reset (clear, new take) or a re-made buffer in the meantime: the copy is of a
            // take that no longer exists. Drop it; the new take asks again when it needs to.
            if (track.bufferGeneration.load() != generation || track.getCapacity() != oldCapacity
                || track.getNumChannels() != numChannels)
                continue;

            // A closed take may have handed an overdub pass over meanwhile: add it in now, and
            // take the loop again from the start since it changed.
            if (track.hasPendingFold() && track.foldAddLimit > 0)
            {
                copied = 0;

                while (track.hasPendingFold())
                    foldSlice (track, std::numeric_limits<int>::max());
            }

            // A dropped pass left to zero goes with the old buffer.
            track.foldBegin = track.foldEnd = track.foldAddLimit = 0;

            const int written = writtenPart();

            for (int c = 0; c < numChannels; ++c)
                if (written > copied)
                    newLoop.copyFrom (c, copied, track.loopAudio, c, copied, written - copied);

            // The take may have closed and started an overdub since the flag was raised.
            if (track.layerHasAudio.load())
            {
                const int layerSamples = std::min ({ oldCapacity, track.layerAudio.getNumSamples(), track.loopLength.load() });

                for (int c = 0; c < std::min (numChannels, track.layerAudio.getNumChannels()); ++c)
                    newLayer.copyFrom (c, 0, track.layerAudio, c, 0, std::max (0, layerSamples));
            }

            std::swap (track.loopAudio, newLoop);
            std::swap (track.layerAudio, newLayer);
            std::swap (track.foldAudio, newFold);
            publishBufferShape (track);

            // The new buffers hold the take and silence: nothing is left to zero.
            track.staleBegin = track.staleEnd = 0;
            track.layerWrittenEnd = std::min (track.layerWrittenEnd, newCapacity);

            // Blocks that ran during the copy still measured against the old capacity; their
            // request is answered by this swap. The next block asks again if it must.
            track.nearlyFull = false;
        }
        // The old buffers go here, after the lock.
    }
}

void LoopEngine::copyTrackAudio (const Track& track, int numSamples, juce::AudioBuffer<float>& dest)
{
    JUCE_ASSERT_MESSAGE_THREAD
    numSamples = std::max (0, numSamples);
    int numChannels = 0;

    {
        const juce::ScopedLock sl (engineLock);
        numChannels = track.getNumChannels();
        numSamples = std::min (numSamples, track.getCapacity());
    }

    dest.setSize (numChannels, numSamples);
    dest.clear();

    const bool undone = track.layerUndone.load();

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

        // A handed-over pass not yet added into the loop is part of it.
        if (track.hasPendingFold() && ! track.foldAudio.hasBeenCleared())
        {
            const int begin = std::max (start, track.foldBegin);
            const int end = std::min ({ start + count, track.foldEnd, track.foldAddLimit, track.foldAudio.getNumSamples() });
            const int foldChannels = std::min (track.foldAudio.getNumChannels(), channels);

            for (int c = 0; c < foldChannels && end > begin; ++c)
                dest.addFrom (c, begin, track.foldAudio, c, begin, end - begin);
        }

        if (! undone && ! track.layerAudio.hasBeenCleared())
        {
            const int layerCount = std::min (count, track.layerAudio.getNumSamples() - start);
            const int layerChannels = std::min (track.layerAudio.getNumChannels(), channels);

            for (int c = 0; c < layerChannels && layerCount > 0; ++c)
                dest.addFrom (c, start, track.layerAudio, c, start, layerCount);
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
    auto track = std::make_unique<Track>();

    const juce::ScopedLock sl (engineLock);

    if (maxLoopSamples > 0)
    {
        sizeTrackBuffers (*track, getTrackChannelCount(), initialLoopCapacity);
        resetTrack (*track);
    }

    const juce::ScopedLock tl (trackListLock);
    tracks.push_back (std::move (track));
}

void LoopEngine::removeLastTrack()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::unique_ptr<Track> removed;

    {
        const juce::ScopedLock sl (engineLock);

        if (tracks.size() <= 1)
            return;

        // Ended here: no later block will know the notes this track started.
        endSoundingNotes (*tracks.back(), 0);

        const juce::ScopedLock tl (trackListLock);
        removed = std::move (tracks.back());
        tracks.pop_back();
    }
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

void LoopEngine::setControlRegistry (ControlRegistry* registry)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (engineLock);
    controlRegistry = registry;
}

//==============================================================================
void LoopEngine::sizeTrackBuffers (Track& track, int numChannels, int capacity)
{
    for (auto* buffer : { &track.loopAudio, &track.layerAudio })
    {
        buffer->setSize (numChannels, capacity);
        buffer->clear();
    }

    makeSilentBuffer (track.foldAudio, numChannels, capacity);
    publishBufferShape (track);

    track.foldBegin = track.foldEnd = track.foldAddLimit = 0;
    track.staleBegin = track.staleEnd = 0;
    track.writtenFront = 0;
    track.layerWrittenBegin = track.layerWrittenEnd = 0;
}

void LoopEngine::clearRecordedAudio (Track& track)
{
    // Nothing is zeroed here: everything the take may have written (its recorded part, and
    // what a trimmed close left beyond the loop) becomes stale, is heard and read as silence,
    // and the block zeroes it a slice at a time. A pass still being added into the loop is
    // dropped instead.
    const int extent = std::min (track.getCapacity(),
                                 std::max ({ track.loopLength.load(), track.recordedSamples.load(), track.writtenFront }));

    track.staleEnd = std::max (track.hasStaleSamples() ? track.staleEnd : 0, extent);
    track.staleBegin = 0;
    track.writtenFront = 0;
    track.foldAddLimit = 0;
    track.layerWrittenBegin = track.layerWrittenEnd = 0;
}

int LoopEngine::foldSlice (Track& track, int budget) noexcept
{
    if (! track.hasPendingFold())
    {
        track.foldBegin = track.foldEnd = track.foldAddLimit = 0;
        return 0;
    }

    const int begin = track.foldBegin;
    const int end = begin + std::min (budget, track.foldEnd - begin);

    addRange (track.loopAudio, track.foldAudio, begin, std::min (end, track.foldAddLimit));
    zeroRange (track.foldAudio, begin, end);

    track.foldBegin = end;

    if (end >= track.foldEnd)
        track.foldBegin = track.foldEnd = track.foldAddLimit = 0;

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

    for (auto* buffer : { &track.loopAudio, &track.layerAudio, &track.foldAudio })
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

        while (budget > 0 && (track.hasPendingFold() || track.hasStaleSamples()))
            budget -= track.hasPendingFold() ? foldSlice (track, budget) : zeroStaleSlice (track, budget);

        if (budget <= 0)
            break;
    }
}

void LoopEngine::settleTrackBuffers (Track& track)
{
    while (track.hasPendingFold())
        foldSlice (track, std::numeric_limits<int>::max());

    while (track.hasStaleSamples())
        zeroStaleSlice (track, std::numeric_limits<int>::max());

    // Whoever settles may write the layer directly next: it may hold sound anywhere.
    track.layerWrittenBegin = 0;
    track.layerWrittenEnd = std::numeric_limits<int>::max();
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

            if (track.hasPendingFold())
                foldSlice (track, settleChunkSamples);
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
    const int layerCapacity = track.layerAudio.getNumSamples();
    const int addLimit = track.layerUndone.load() ? 0
                                                  : std::min ({ layerCapacity, track.getCapacity(), track.loopLength.load() });
    const int begin = juce::jlimit (0, layerCapacity, track.layerWrittenBegin);
    const int end = juce::jlimit (begin, layerCapacity, track.layerWrittenEnd);

    if (end > begin && ! track.layerAudio.hasBeenCleared())
    {
        // The pass is handed over whole and added into the loop a slice per block (an undone
        // one only zeroed). The previous hand-over must be finished first; when more of it is
        // left than this pass wrote, the pass is added in now instead, which costs less.
        const bool canHandOver = track.foldAudio.getNumSamples() == layerCapacity
                                 && track.foldAudio.getNumChannels() == track.layerAudio.getNumChannels();
        const int pending = track.hasPendingFold() ? track.foldEnd - track.foldBegin : 0;

        if (canHandOver && pending <= end - begin)
        {
            while (track.hasPendingFold())
                foldSlice (track, pending);

            std::swap (track.layerAudio, track.foldAudio);
            track.foldBegin = begin;
            track.foldEnd = end;
            track.foldAddLimit = addLimit;
        }
        else
        {
            commitLayerRangeNow (track, begin, end, addLimit);
        }
    }

    track.layerWrittenBegin = track.layerWrittenEnd = 0;
    track.layerUndone = false;
    track.layerHasAudio = false;
}

void LoopEngine::commitLayerRangeNow (Track& track, int begin, int end, int addLimit)
{
    const int addEnd = std::min (end, addLimit);

    if (addEnd > begin)
    {
        // Where an earlier pass still waits to be added, it goes in first: the loop sums its
        // passes in the order they were made.
        if (track.hasPendingFold() && track.foldAddLimit > 0)
        {
            const int foldBegin = std::max (begin, track.foldBegin);
            const int foldEnd = std::min ({ addEnd, track.foldEnd, track.foldAddLimit });

            if (foldEnd > foldBegin)
            {
                addRange (track.loopAudio, track.foldAudio, foldBegin, foldEnd);
                zeroRange (track.foldAudio, foldBegin, foldEnd);
            }
        }

        addRange (track.loopAudio, track.layerAudio, begin, addEnd);
    }

    zeroRange (track.layerAudio, begin, end);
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

        for (auto* buffer : { &track.loopAudio, &track.layerAudio, &track.foldAudio })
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

    // A take writes upwards from 0 over what earlier takes left: the layer and the hand-over
    // buffer must be silent there too, and the loop in any gap.
    if (track.hasStaleSamples() && end > track.staleBegin)
    {
        const int top = std::min (end, track.staleEnd);
        zeroRange (track.loopAudio, track.staleBegin, std::min (begin, top));
        zeroRange (track.layerAudio, track.staleBegin, top);
        zeroRange (track.foldAudio, track.staleBegin, top);
        track.staleBegin = top;

        if (track.staleEnd <= track.staleBegin)
            track.staleBegin = track.staleEnd = 0;
    }
}

void LoopEngine::markLayerWritten (Track& track, int begin, int end) noexcept
{
    if (track.layerWrittenEnd <= track.layerWrittenBegin)
    {
        track.layerWrittenBegin = begin;
        track.layerWrittenEnd = end;
    }
    else
    {
        track.layerWrittenBegin = std::min (track.layerWrittenBegin, begin);
        track.layerWrittenEnd = std::max (track.layerWrittenEnd, end);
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

void LoopEngine::writeOverdubSample (Track& track, const float* const* inputs, int numInputs, int sampleIndex)
{
    const int length = track.loopLength.load();
    const int numChannels = std::min (2, track.getNumChannels());

    if (length <= 0 || track.layerAudio.getNumSamples() < length || track.layerAudio.getNumChannels() < numChannels)
        return;

    const auto in = resolveTrackInputs (track.inputSelector.load(), numChannels, inputs, numInputs);
    const bool padUsable = padDelayedBuffer.getNumChannels() > 0 && padDelayedBuffer.getNumSamples() > sampleIndex;
    const int x = (length + (track.playPosition.load() - roundTripLatency.load()) % length) % length;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* layer = track.layerAudio.getWritePointer (c);
        const float input = in.channel[c] != nullptr ? in.channel[c][sampleIndex] : 0.0f;
        const float padSample = padUsable ? padDelayedBuffer.getSample (std::min (c, padDelayedBuffer.getNumChannels() - 1), sampleIndex) : 0.0f;
        layer[x] = juce::jlimit (-1.0f, 1.0f, input + padSample + overdubFeedback * layer[x]);
    }

    markLayerWritten (track, x, x + 1);
    track.layerHasAudio = true;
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

    const bool layerHeard = ! track.layerUndone.load() && track.layerAudio.getNumSamples() >= length;

    if (! muted)
        sendTrackMidi (track, fromSample, numSamples - fromSample, length);

    const int loopChannels = std::min (2, track.getNumChannels());
    const int lastChannel = loopChannels - 1;

    const float* loop[2] = { nullptr, nullptr };
    const float* fold[2] = { nullptr, nullptr };
    const float* layer[2] = { nullptr, nullptr };

    // A pass handed over at the last overdub press is heard as part of the loop until it has
    // been added in (the rest of that buffer is silent).
    const bool foldHeard = track.hasPendingFold() && track.foldAddLimit >= length
                           && track.foldAudio.getNumSamples() >= length && ! track.foldAudio.hasBeenCleared();

    for (int c = 0; c < loopChannels; ++c)
    {
        loop[c] = track.loopAudio.getReadPointer (c);

        if (foldHeard && c < track.foldAudio.getNumChannels())
            fold[c] = track.foldAudio.getReadPointer (c);

        if (layerHeard && c < track.layerAudio.getNumChannels())
            layer[c] = track.layerAudio.getReadPointer (c);
    }

    // Overdub: the input is written into the layer one round trip behind the play position,
    // where the performer heard the loop when they played it.
    const bool overdubbing = state == Overdub && track.layerAudio.getNumSamples() >= length
                             && track.layerAudio.getNumChannels() >= loopChannels;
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
            layerWrite[c] = track.layerAudio.getWritePointer (c);
            overdubInput[c] = in.channel[c];

            if (padUsable)
                overdubPad[c] = padDelayedBuffer.getReadPointer (std::min (c, padDelayedBuffer.getNumChannels() - 1));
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

    float peak = 0.0f;

    // Compiled twice, so that the usual case (nothing handed over) pays nothing for the fold.
    auto render = [&] (auto withFold)
    {
        for (int k = fromSample; k < numSamples; ++k)
        {
            for (int o = 0; o < numOutputs; ++o)
            {
                const int c = std::min (o, lastChannel);
                float v = loop[c][position];

                if constexpr (decltype (withFold)::value)
                    if (fold[c] != nullptr)
                        v += fold[c][position];

                if (layer[c] != nullptr)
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

    if (foldHeard)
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
