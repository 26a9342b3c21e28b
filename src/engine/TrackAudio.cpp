#include "engine/TrackAudio.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace
{
    void zeroRange (juce::AudioBuffer<float>& buffer, int begin, int end) noexcept
    {
        begin = std::max (0, begin);
        end = std::min (end, buffer.getNumSamples());

        if (end <= begin || buffer.hasBeenCleared())
            return;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c, begin), end - begin);
    }

    void makeSilentBuffer (juce::AudioBuffer<float>& buffer, int numChannels, int capacity)
    {
        buffer.setSize (numChannels, capacity);

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c), capacity);
    }

    void copyChannelsInto (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& source, int numSamples)
    {
        numSamples = std::min ({ numSamples, dest.getNumSamples(), source.getNumSamples() });

        if (source.getNumChannels() <= 0 || numSamples <= 0)
            return;

        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, 0, source, std::min (c, source.getNumChannels() - 1), 0, numSamples);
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
TrackAudio::Storage TrackAudio::Storage::makeSilent (int numChannels, int capacity)
{
    Storage storage;
    makeSilentBuffer (storage.loop, numChannels, capacity);
    makeSilentBuffer (storage.layer, numChannels, capacity);
    storage.layerPass.assign ((size_t) std::max (0, capacity), 0);
    return storage;
}

void TrackAudio::Storage::copyIntoLoop (const juce::AudioBuffer<float>& source, int numSamples)
{
    copyChannelsInto (loop, source, numSamples);
}

void TrackAudio::Storage::copyIntoLayer (const juce::AudioBuffer<float>& source, int numSamples)
{
    copyChannelsInto (layer, source, numSamples);
}

void TrackAudio::swapStorage (Storage& storage) noexcept
{
    std::swap (loop, storage.loop);
    std::swap (layer, storage.layer);
    layerPass.swap (storage.layerPass);
    publishShape();

    staleBegin = staleEnd = 0;
    passBegin = passEnd = 0;
    currentPass = 0;
    endPassSweep();
}

void TrackAudio::publishShape() noexcept
{
    capacitySamples = getCapacity();
    channelCount = getNumChannels();
}

//==============================================================================
void TrackAudio::setLoaded (int length, int layerSamples) noexcept
{
    writtenFront = length;
    passEnd = layerSamples;
}

void TrackAudio::discardTake (int extent) noexcept
{
    // Nothing is zeroed here: everything the take may have written (its recorded part, the
    // passes still in the layer, and what a trimmed close left beyond the loop) becomes stale,
    // is heard and read as silence, and the block zeroes it a slice at a time.
    extent = std::min (getCapacity(), std::max ({ extent, writtenFront, passEnd, sweepEnd }));

    staleEnd = std::max (hasStaleSamples() ? staleEnd : 0, extent);
    staleBegin = 0;
    writtenFront = 0;
    passBegin = passEnd = 0;
    endPassSweep();
}

void TrackAudio::closeTake (int length) noexcept
{
    // A loop longer than what was written (a one-sample loop of nothing) plays silence there.
    if (hasStaleSamples() && length > staleBegin)
    {
        const int end = std::min (length, staleEnd);

        for (auto* buffer : { &loop, &layer })
            zeroRange (*buffer, staleBegin, end);

        staleBegin = end;

        if (staleEnd <= staleBegin)
            staleBegin = staleEnd = 0;
    }

    writtenFront = std::max (writtenFront, length);
}

void TrackAudio::commitPass (bool undone, int loopLength) noexcept
{
    const int layerCapacity = std::min (layer.getNumSamples(), (int) layerPass.size());
    const int begin = juce::jlimit (0, layerCapacity, passBegin);
    const int end = juce::jlimit (begin, layerCapacity, passEnd);

    if (end > begin && ! layer.hasBeenCleared())
    {
        const auto pass = currentPass;
        const auto next = (juce::uint8) (pass + 1);

        if (undone)
        {
            droppedPasses[(size_t) (pass >> 6)] |= std::uint64_t { 1 } << (pass & 63);
            anyDroppedPass = true;
        }

        if (hasPendingPasses())
        {
            sweepBegin = std::min (sweepBegin, begin);
            sweepEnd = std::max (sweepEnd, end);
        }
        else
        {
            sweepBegin = begin;
            sweepEnd = end;
        }

        // Every number is taken (255 passes committed while the sweep never caught up): all of
        // them go into the loop now, so that no number means two passes.
        if (next == oldestPendingPass)
            while (hasPendingPasses())
                sweepPassesSlice (std::numeric_limits<int>::max(), loopLength, true);

        currentPass = next;

        if (! hasPendingPasses())
            endPassSweep();
    }

    passBegin = passEnd = 0;
}

//==============================================================================
void TrackAudio::markLoopWritten (int begin, int end) noexcept
{
    writtenFront = std::max (writtenFront, end);

    // A take writes upwards from 0 over what earlier takes left: the layer must be silent
    // there too, and the loop in any gap.
    if (hasStaleSamples() && end > staleBegin)
    {
        const int top = std::min (end, staleEnd);
        zeroRange (loop, staleBegin, std::min (begin, top));
        zeroRange (layer, staleBegin, top);
        staleBegin = top;

        if (staleEnd <= staleBegin)
            staleBegin = staleEnd = 0;
    }
}

void TrackAudio::markLayerWritten (int begin, int end) noexcept
{
    if (passEnd <= passBegin)
    {
        passBegin = begin;
        passEnd = end;
    }
    else
    {
        passBegin = std::min (passBegin, begin);
        passEnd = std::max (passEnd, end);
    }
}

void TrackAudio::writeRecording (int begin, int count, const float* const* input, const float* const* pad,
                                 int sourceOffset) noexcept
{
    count = std::min (count, getCapacity() - begin);

    if (begin < 0 || count <= 0)
        return;

    for (int c = 0; c < std::min (2, getNumChannels()); ++c)
    {
        auto* dest = loop.getWritePointer (c, begin);
        const float* in = input[c] != nullptr ? input[c] + sourceOffset : nullptr;
        const float* p = pad[c] != nullptr ? pad[c] + sourceOffset : nullptr;

        for (int i = 0; i < count; ++i)
            dest[i] = (in != nullptr ? in[i] : 0.0f) + (p != nullptr ? p[i] : 0.0f);
    }

    markLoopWritten (begin, begin + count);
}

float TrackAudio::play (PlayBlock& block, bool& overdubbed) noexcept
{
    overdubbed = false;
    const int length = block.length;

    if (length < 1)
        return 0.0f;

    const bool undone = block.undone;
    const bool layerFits = layer.getNumSamples() >= length && (int) layerPass.size() >= length;
    const auto hearing = layerFits ? getLayerHearing (undone) : LayerHearing::none;

    const int loopChannels = std::min (2, getNumChannels());
    const int lastChannel = loopChannels - 1;

    const float* loopRead[2] = { nullptr, nullptr };
    const float* layerRead[2] = { nullptr, nullptr };

    for (int c = 0; c < loopChannels; ++c)
    {
        loopRead[c] = loop.getReadPointer (c);

        if (hearing != LayerHearing::none && c < layer.getNumChannels())
            layerRead[c] = layer.getReadPointer (c);
    }

    // Overdub: the input is written into the layer one round trip behind the play position,
    // where the performer heard the loop when they played it.
    const bool overdubbing = block.overdub && layerFits && layer.getNumChannels() >= loopChannels;
    float* loopWrite[2] = { nullptr, nullptr };
    float* layerWrite[2] = { nullptr, nullptr };

    if (overdubbing)
    {
        for (int c = 0; c < loopChannels; ++c)
        {
            loopWrite[c] = loop.getWritePointer (c);
            layerWrite[c] = layer.getWritePointer (c);
        }

        // (Write pointers may have marked the buffers as no longer clear: read them again.)
        for (int c = 0; c < loopChannels; ++c)
        {
            loopRead[c] = loopWrite[c];

            if (layerRead[c] != nullptr)
                layerRead[c] = layerWrite[c];
        }
    }

    const int writeOffset = block.writeOffset;
    const int fromSample = block.fromSample, numSamples = block.numSamples;
    const int numOutputs = block.numOutputs;
    float* const* outputs = block.outputs;
    const float g = block.gain;
    int position = block.position;

    if (position < 0 || position >= length)
        position = ((position % length) + length) % length;

    if (overdubbing && numSamples > fromSample)
    {
        // The samples this block writes: one run, or the whole loop when it wraps.
        const int first = position + writeOffset >= length ? position + writeOffset - length : position + writeOffset;
        const int count = numSamples - fromSample;

        if (first + count <= length)
            markLayerWritten (first, first + count);
        else
            markLayerWritten (0, length);
    }

    auto* passes = layerPass.data();
    const auto current = currentPass;
    float peak = 0.0f;

    // One overdub write: the input into the layer sample x, where the performer heard the loop.
    auto writeLayer = [&] (int x, int k)
    {
        // A committed pass still there goes into the loop (or away) first.
        if (passes[x] != current)
        {
            const bool add = ! isDroppedPass (passes[x]);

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
            const float input = (block.input[c] != nullptr ? block.input[c][k] : 0.0f)
                                + (block.pad[c] != nullptr ? block.pad[c][k] : 0.0f);
            layerWrite[c][x] = juce::jlimit (-1.0f, 1.0f, input + overdubFeedback * layerWrite[c][x]);
        }
    };

    // The usual case, done in runs with vector operations: the layer heard whole or not at all,
    // and no overdub write lands where this block reads later (the writes trail the reads by a
    // round trip: they reach a sample read in this block only when that is less than a block).
    const int count = numSamples - fromSample;
    const bool inRuns = hearing != LayerHearing::byPass
                        && (! overdubbing || (length >= count && (writeOffset == 0 || writeOffset >= count)));

    if (inRuns)
    {
        constexpr int runSamples = 256;
        float mixed[2][runSamples];
        const int usedChannels = std::min (numOutputs, loopChannels); // those an output plays
        int read = position;

        for (int k = fromSample; k < numSamples;)
        {
            const int n = std::min ({ numSamples - k, length - read, runSamples });

            for (int c = 0; c < usedChannels; ++c)
            {
                if (layerRead[c] != nullptr)
                {
                    juce::FloatVectorOperations::add (mixed[c], loopRead[c] + read, layerRead[c] + read, n);
                    juce::FloatVectorOperations::multiply (mixed[c], g, n);
                }
                else
                {
                    juce::FloatVectorOperations::copyWithMultiply (mixed[c], loopRead[c] + read, g, n);
                }

                const auto range = juce::FloatVectorOperations::findMinAndMax (mixed[c], n);
                peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
            }

            for (int o = 0; o < numOutputs; ++o)
                if (outputs != nullptr && outputs[o] != nullptr)
                    juce::FloatVectorOperations::add (outputs[o] + k, mixed[std::min (o, lastChannel)], n);

            k += n;
            read += n;

            if (read >= length)
                read = 0;
        }

        if (overdubbing)
        {
            for (int k = fromSample, x = (position + writeOffset) % length; k < numSamples; ++k)
            {
                writeLayer (x, k);

                if (++x >= length)
                    x = 0;
            }
        }

        position = read;
    }
    else
    {
        // Sample by sample. Compiled twice, so that a layer heard whole or not at all pays
        // nothing for telling passes apart.
        auto render = [&] (auto byPass)
        {
            for (int k = fromSample; k < numSamples; ++k)
            {
                bool layerHeard = true;

                if constexpr (decltype (byPass)::value)
                    layerHeard = isLayerSampleHeard (passes[position], undone);

                for (int o = 0; o < numOutputs; ++o)
                {
                    const int c = std::min (o, lastChannel);
                    float v = loopRead[c][position];

                    if (layerRead[c] != nullptr && layerHeard)
                        v += layerRead[c][position];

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

                    writeLayer (x, k);
                }

                if (++position >= length)
                    position = 0;
            }
        };

        if (hearing == LayerHearing::byPass)
            render (std::true_type {});
        else
            render (std::false_type {});
    }

    block.position = position;
    overdubbed = overdubbing && numSamples > fromSample;
    return peak;
}

//==============================================================================
void TrackAudio::endPassSweep() noexcept
{
    sweepBegin = sweepEnd = 0;
    oldestPendingPass = currentPass;
    droppedPasses = {};
    anyDroppedPass = false;
}

int TrackAudio::sweepPassesSlice (int budget, int loopLength, bool includeCurrent) noexcept
{
    if (! hasPendingPasses())
    {
        endPassSweep();
        return 0;
    }

    const int begin = sweepBegin;
    const int end = std::min ({ begin + std::min (budget, sweepEnd - begin), getCapacity(), (int) layerPass.size() });

    if (end <= begin) // (the range lies beyond the buffers: nothing there to add)
    {
        endPassSweep();
        return 0;
    }

    const int addLimit = std::min (end, loopLength);
    const auto* passes = layerPass.data();
    const auto current = currentPass;

    // Runs of one pass at a time: a committed one goes into the loop (or away, when it was
    // undone); the current one stays.
    for (int x = begin; x < end;)
    {
        const auto pass = passes[x];
        const int runEnd = findRunEnd (passes, x, end);

        if (pass != current || includeCurrent)
        {
            if (! isDroppedPass (pass))
                addRange (loop, layer, x, std::min (runEnd, addLimit));

            zeroRange (layer, x, runEnd);
        }

        x = runEnd;
    }

    sweepBegin = end;

    if (sweepBegin >= sweepEnd)
        endPassSweep();

    return end - begin;
}

int TrackAudio::zeroStaleSlice (int budget) noexcept
{
    if (! hasStaleSamples())
    {
        staleBegin = staleEnd = 0;
        return 0;
    }

    // From the top down, away from a recording that writes upwards from staleBegin.
    const int end = staleEnd;
    const int begin = end - std::min (budget, end - staleBegin);

    for (auto* buffer : { &loop, &layer })
        zeroRange (*buffer, begin, end);

    staleEnd = begin;

    if (staleEnd <= staleBegin)
        staleBegin = staleEnd = 0;

    return end - begin;
}

int TrackAudio::doDeferredWork (int budget, int loopLength) noexcept
{
    if (budget <= 0)
        return 0;

    if (hasPendingPasses())
        return sweepPassesSlice (budget, loopLength);

    return zeroStaleSlice (budget);
}

void TrackAudio::settle (int loopLength) noexcept
{
    while (hasPendingPasses())
        sweepPassesSlice (std::numeric_limits<int>::max(), loopLength);

    while (hasStaleSamples())
        zeroStaleSlice (std::numeric_limits<int>::max());

    std::fill (layerPass.begin(), layerPass.end(), currentPass);
    passBegin = 0;
    passEnd = getCapacity();
}

//==============================================================================
TrackAudio::LayerHearing TrackAudio::getLayerHearing (bool undone) const noexcept
{
    if (layer.hasBeenCleared())
        return LayerHearing::none;

    if (! hasPendingPasses())
        return undone ? LayerHearing::none : LayerHearing::all;

    return undone || anyDroppedPass ? LayerHearing::byPass : LayerHearing::all;
}

void TrackAudio::readHeard (int start, int count, int numChannels, bool undone, juce::AudioBuffer<float>& dest) const noexcept
{
    count = std::min ({ count, getCapacity() - start, dest.getNumSamples() - start });
    const int channels = std::min ({ numChannels, getNumChannels(), dest.getNumChannels() });

    if (start < 0 || count <= 0)
        return;

    for (int c = 0; c < channels; ++c)
    {
        if (loop.hasBeenCleared())
            dest.clear (c, start, count);
        else
            dest.copyFrom (c, start, loop, c, start, count);
    }

    // The layer as it is heard: the current pass unless undone, and the committed passes not
    // yet added into the loop (unless they were undone).
    const int layerCount = std::min (count, layer.getNumSamples() - start);
    const int layerChannels = std::min (layer.getNumChannels(), channels);
    const auto hearing = getLayerHearing (undone);

    if (hearing == LayerHearing::all)
    {
        for (int c = 0; c < layerChannels && layerCount > 0; ++c)
            dest.addFrom (c, start, layer, c, start, layerCount);
    }
    else if (hearing == LayerHearing::byPass)
    {
        for (int c = 0; c < layerChannels; ++c)
        {
            const auto* layerSamples = layer.getReadPointer (c);
            auto* out = dest.getWritePointer (c);

            for (int x = start; x < start + layerCount; ++x)
                if (isLayerSampleHeard (layerPass[(size_t) x], undone))
                    out[x] += layerSamples[x];
        }
    }

    // What earlier takes left and is not zeroed yet is silence.
    if (hasStaleSamples())
    {
        const int begin = std::max (start, staleBegin);
        const int end = std::min (start + count, staleEnd);

        for (int c = 0; c < channels && end > begin; ++c)
            dest.clear (c, begin, end - begin);
    }
}

void TrackAudio::copyLoop (juce::AudioBuffer<float>& dest, int numSamples) const
{
    numSamples = std::min (numSamples, getCapacity());
    dest.setSize (getNumChannels(), std::max (0, numSamples));

    for (int c = 0; c < getNumChannels() && numSamples > 0; ++c)
        dest.copyFrom (c, 0, loop, c, 0, numSamples);
}

void TrackAudio::copyLayer (juce::AudioBuffer<float>& dest, int numSamples) const
{
    numSamples = std::min (numSamples, layer.getNumSamples());
    dest.setSize (layer.getNumChannels(), std::max (0, numSamples));

    for (int c = 0; c < layer.getNumChannels() && numSamples > 0; ++c)
        dest.copyFrom (c, 0, layer, c, 0, numSamples);
}

void TrackAudio::copyLoopInto (Storage& storage, int from, int to) const noexcept
{
    to = std::min ({ to, getCapacity(), storage.loop.getNumSamples() });

    for (int c = 0; c < std::min (getNumChannels(), storage.loop.getNumChannels()) && to > from; ++c)
        storage.loop.copyFrom (c, from, loop, c, from, to - from);
}
