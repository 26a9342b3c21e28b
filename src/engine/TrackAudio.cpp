#include "engine/TrackAudio.h"

#include "engine/ChunkMemory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <limits>
#include <new>
#include <type_traits>

namespace
{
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
}

//==============================================================================
namespace
{
    thread_local std::size_t chunkBytesMadeHere = 0;
}

std::size_t TrackAudio::Chunk::bytesMadeOnThisThread() noexcept
{
    return chunkBytesMadeHere;
}

TrackAudio::Chunk::Chunk (int channels)
    : numChannels (juce::jlimit (1, 2, channels))
{
    const size_t arrayBytes = (size_t) chunkFrames * sizeof (float);
    bytes = bytesFor (numChannels);
    memory = static_cast<char*> (ChunkMemory::shared().take (bytes));

    if (memory == nullptr)
        throw std::bad_alloc();

    // The arrays' places in the page rise through the chunk (so that the gap of one page holds
    // them all), from a first place that differs from one chunk to the next.
    static std::atomic<std::uint32_t> madeSoFar { 0 };
    const int numArrays = 2 * numChannels;
    const size_t places = colourGap / colourStep, spread = places / (size_t) numArrays;
    const size_t first = ((madeSoFar++ * 2654435761u) >> 16) % spread;
    float* arrays[4] = {};

    for (int k = 0; k < numArrays; ++k)
        arrays[k] = reinterpret_cast<float*> (memory + (size_t) k * arrayBytes + (first + (size_t) k * spread) * colourStep);

    for (int c = 0; c < numChannels; ++c)
    {
        loop[c] = arrays[c];
        layer[c] = arrays[numChannels + c];
    }

    pass = reinterpret_cast<juce::uint8*> (memory) + (size_t) numArrays * arrayBytes + colourGap;
    clear();
    chunkBytesMadeHere += bytes;
}

TrackAudio::Chunk::~Chunk()
{
    ChunkMemory::shared().give (memory, bytes);
}

void TrackAudio::Chunk::clear() noexcept
{
    // Through a pointer the compiler cannot see through: a memset of zeros right after the
    // allocation would otherwise be turned into calloc, which leaves fresh pages untouched for
    // the block to fault in.
    static void* (*const volatile writeZeros) (void*, int, size_t) = std::memset;
    writeZeros (memory, 0, bytes);
}

//==============================================================================
TrackAudio::Storage::~Storage()
{
    auto* chunk = releaseAll();

    while (chunk != nullptr)
        delete std::exchange (chunk, chunk->next);
}

TrackAudio::Storage::Storage (Storage&& other) noexcept
{
    *this = std::move (other);
}

TrackAudio::Storage& TrackAudio::Storage::operator= (Storage&& other) noexcept
{
    std::swap (table, other.table);
    std::swap (numChunks, other.numChunks);
    std::swap (capacity, other.capacity);
    std::swap (numChannels, other.numChannels);
    return *this;
}

TrackAudio::Storage TrackAudio::Storage::makeEmpty (int numChannels)
{
    Storage storage;
    storage.table = std::make_unique<Chunk*[]> ((size_t) maxChunks); // (all null: every page written)
    storage.numChannels = juce::jlimit (1, 2, numChannels);
    return storage;
}

TrackAudio::Storage TrackAudio::Storage::makeSilent (int numChannels, int capacity)
{
    auto storage = makeEmpty (numChannels);
    capacity = juce::jlimit (0, maxTableSamples, capacity);

    while (storage.capacity < capacity)
        storage.append (new Chunk (storage.numChannels), capacity);

    return storage;
}

bool TrackAudio::Storage::append (Chunk* chunk, int maxCapacity) noexcept
{
    if (table == nullptr || numChunks >= maxChunks || chunk == nullptr)
        return false;

    chunk->next = nullptr;
    table[numChunks++] = chunk;
    capacity = std::max (capacity, std::min (numChunks * chunkFrames, std::min (maxCapacity, maxTableSamples)));
    return true;
}

TrackAudio::Chunk* TrackAudio::Storage::removeFrom (int keep) noexcept
{
    Chunk* first = nullptr;

    while (numChunks > std::max (0, keep))
    {
        auto* chunk = std::exchange (table[--numChunks], nullptr);
        chunk->next = first;
        first = chunk;
    }

    capacity = std::min (capacity, numChunks * chunkFrames);
    return first;
}

TrackAudio::Chunk* TrackAudio::Storage::releaseAll() noexcept
{
    auto* chunks = table != nullptr ? removeFrom (0) : nullptr;
    capacity = 0;
    return chunks;
}

void TrackAudio::Storage::copyIntoLoop (const juce::AudioBuffer<float>& source, int numSamples)
{
    numSamples = std::min ({ numSamples, capacity, source.getNumSamples() });

    for (int c = 0; c < numChannels && source.getNumChannels() > 0; ++c)
    {
        const auto* from = source.getReadPointer (std::min (c, source.getNumChannels() - 1));

        for (int x = 0; x < numSamples; x += chunkFrames)
            juce::FloatVectorOperations::copy (table[x >> chunkBits]->loop[c], from + x, std::min (chunkFrames, numSamples - x));
    }
}

void TrackAudio::Storage::copyIntoLayer (const juce::AudioBuffer<float>& source, int numSamples)
{
    numSamples = std::min ({ numSamples, capacity, source.getNumSamples() });

    for (int c = 0; c < numChannels && source.getNumChannels() > 0; ++c)
    {
        const auto* from = source.getReadPointer (std::min (c, source.getNumChannels() - 1));

        for (int x = 0; x < numSamples; x += chunkFrames)
            juce::FloatVectorOperations::copy (table[x >> chunkBits]->layer[c], from + x, std::min (chunkFrames, numSamples - x));
    }
}

void TrackAudio::Storage::copyIntoLoop (const Storage& source, int numSamples)
{
    numSamples = std::min ({ numSamples, capacity, source.capacity });

    for (int c = 0; c < numChannels && source.numChannels > 0; ++c)
        for (int x = 0; x < numSamples; x += chunkFrames)
            juce::FloatVectorOperations::copy (table[x >> chunkBits]->loop[c],
                                               source.table[x >> chunkBits]->loop[std::min (c, source.numChannels - 1)],
                                               std::min (chunkFrames, numSamples - x));
}

void TrackAudio::swapStorage (Storage& storage) noexcept
{
    // (A conversion begins only when nothing waits to be retired, and retires nothing until it
    // ends: the slot is free for its target.)
    if (isConverting())
    {
        jassert (! hasRetired());
        std::swap (retired, converted);
        convertFront = convertReached = convertLength = 0;
        convertPassBegin = convertPassEnd = 0;
    }

    std::swap (store, storage);
    publishShape();

    staleBegin = staleEnd = 0;
    passBegin = passEnd = 0;
    currentPass = 0;
    endPassSweep();
}

bool TrackAudio::appendChunk (Chunk* chunk, int maxCapacity) noexcept
{
    if (chunk == nullptr || ! store.hasTable() || chunk->numChannels != getNumChannels()
        || getCapacity() >= std::min (maxCapacity, maxTableSamples))
        return false;

    // (Its layer is silent: whatever pass number its samples carry, they add nothing.)
    if (! store.append (chunk, maxCapacity))
        return false;

    publishShape();
    return true;
}

TrackAudio::Chunk* TrackAudio::releaseChunksFrom (int keep) noexcept
{
    auto* released = store.removeFrom (keep);
    const int capacity = getCapacity();

    staleEnd = std::min (staleEnd, capacity);
    staleBegin = std::min (staleBegin, staleEnd);

    if (staleEnd <= staleBegin)
        staleBegin = staleEnd = 0;

    writtenFront = std::min (writtenFront, capacity);
    convertLength = std::min (convertLength, capacity);
    passEnd = std::min (passEnd, capacity);
    passBegin = std::min (passBegin, passEnd);
    sweepEnd = std::min (sweepEnd, capacity);

    if (sweepEnd <= sweepBegin)
        endPassSweep();

    publishShape();
    return released;
}

std::size_t TrackAudio::getBytes() const noexcept
{
    auto bytesOf = [] (const Storage& storage)
    {
        if (! storage.hasTable())
            return std::size_t (0);

        return (size_t) storage.getNumChunks() * Chunk::bytesFor (storage.getNumChannels()) + sizeof (Chunk*) * (size_t) maxChunks;
    };

    return bytesOf (store) + bytesOf (converted) + bytesOf (retired);
}

void TrackAudio::publishShape() noexcept
{
    capacitySamples = getCapacity();
    channelCount = getNumChannels();
    conversionChannelCount = getConversionChannels();
}

void TrackAudio::zeroLoop (int begin, int end) noexcept
{
    forEachRun (std::max (0, begin), std::min (end, getCapacity()), [] (Chunk& chunk, int offset, int, int n)
    {
        for (int c = 0; c < chunk.numChannels; ++c)
            juce::FloatVectorOperations::clear (chunk.loop[c] + offset, n);
    });
}

void TrackAudio::zeroLayer (int begin, int end) noexcept
{
    forEachRun (std::max (0, begin), std::min (end, getCapacity()), [] (Chunk& chunk, int offset, int, int n)
    {
        for (int c = 0; c < chunk.numChannels; ++c)
            juce::FloatVectorOperations::clear (chunk.layer[c] + offset, n);
    });
}

//==============================================================================
void TrackAudio::setLoaded (int length, int layerSamples) noexcept
{
    writtenFront = length;
    passEnd = layerSamples;
}

void TrackAudio::discardTake (int extent) noexcept
{
    // A take thrown away while it was being copied to another channel count: the track takes
    // the new count now, what the copy wrote so far to be zeroed like the rest.
    if (isConverting())
    {
        const int reached = convertReached;
        finishConversion();
        writtenFront = reached;
    }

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
        zeroLoop (staleBegin, end);
        zeroLayer (staleBegin, end);

        staleBegin = end;

        if (staleEnd <= staleBegin)
            staleBegin = staleEnd = 0;
    }

    writtenFront = std::max (writtenFront, length);
}

void TrackAudio::commitPass (bool undone, int loopLength) noexcept
{
    const int layerCapacity = getCapacity();
    const int begin = juce::jlimit (0, layerCapacity, passBegin);
    const int end = juce::jlimit (begin, layerCapacity, passEnd);

    if (end > begin)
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

        // What the copy to another channel count holds of the pass is the current pass's no
        // longer: it is copied again, folded in.
        convertFront = std::min (convertFront, begin);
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
        zeroLoop (staleBegin, std::min (begin, top));
        zeroLayer (staleBegin, top);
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
        const float* in = input[c] != nullptr ? input[c] + sourceOffset : nullptr;
        const float* p = pad[c] != nullptr ? pad[c] + sourceOffset : nullptr;

        forEachRun (begin, begin + count, [c, in, p, begin] (Chunk& chunk, int offset, int first, int n)
        {
            auto* dest = chunk.loop[c] + offset;
            const int from = first - begin;

            for (int i = 0; i < n; ++i)
                dest[i] = (in != nullptr ? in[from + i] : 0.0f) + (p != nullptr ? p[from + i] : 0.0f);
        });
    }

    markLoopWritten (begin, begin + count);
}

float TrackAudio::play (PlayBlock& block, bool& overdubbed) noexcept
{
    overdubbed = false;
    const int length = block.length;

    // (A loop never outgrows what holds it; a table that does not reach it plays nothing.)
    if (length < 1 || getCapacity() < length || getNumChannels() < 1)
        return 0.0f;

    const bool undone = block.undone;
    const auto hearing = getLayerHearing (undone);

    const int loopChannels = std::min (2, getNumChannels());
    const int lastChannel = loopChannels - 1;
    const bool layerHeard = hearing != LayerHearing::none;

    // Overdub: the input is written into the layer one round trip behind the play position,
    // where the performer heard the loop when they played it.
    const bool overdubbing = block.overdub;

    const int writeOffset = block.writeOffset;
    const int fromSample = block.fromSample, numSamples = block.numSamples;
    const int numOutputs = block.numOutputs;
    float* const* outputs = block.outputs;
    const float g = block.gain;
    int position = block.position;

    if (position < 0 || position >= length)
        position = ((position % length) + length) % length;

    // The first layer sample this block overdubs.
    const int writeFirst = position + writeOffset >= length ? position + writeOffset - length : position + writeOffset;

    if (overdubbing && numSamples > fromSample)
    {
        // The samples this block writes: one run, or the whole loop when it wraps.
        const int count = numSamples - fromSample;

        if (writeFirst + count <= length)
            markLayerWritten (writeFirst, writeFirst + count);
        else
            markLayerWritten (0, length);
    }

    const auto current = currentPass;
    float peak = 0.0f;

    // One overdub write: the input of block sample k into layer sample `index` of the chunk,
    // where the performer heard the loop.
    auto writeLayer = [&] (Chunk& chunk, int index, int k)
    {
        auto& pass = chunk.pass[index];

        // A committed pass still there goes into the loop (or away) first.
        if (pass != current)
        {
            const bool add = ! isDroppedPass (pass);

            for (int c = 0; c < loopChannels; ++c)
            {
                if (add)
                    chunk.loop[c][index] += chunk.layer[c][index];

                chunk.layer[c][index] = 0.0f;
            }

            pass = current;
        }

        for (int c = 0; c < loopChannels; ++c)
        {
            const float input = (block.input[c] != nullptr ? block.input[c][k] : 0.0f)
                                + (block.pad[c] != nullptr ? block.pad[c][k] : 0.0f);
            chunk.layer[c][index] = juce::jlimit (-1.0f, 1.0f, input + overdubFeedback * chunk.layer[c][index]);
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
            const int offset = read & chunkMask;
            int n = std::min ({ numSamples - k, length - read, runSamples, chunkFrames - offset });
            const auto& chunk = chunkOf (read);

            // Most of a playing loop's layer is silent: reading it there would only double the
            // memory the block pulls in.
            const bool withLayer = layerHeard && layerMayHoldSound (read, n);

            for (int c = 0; c < usedChannels; ++c)
            {
                if (withLayer)
                {
                    juce::FloatVectorOperations::add (mixed[c], chunk.loop[c] + offset, chunk.layer[c] + offset, n);
                    juce::FloatVectorOperations::multiply (mixed[c], g, n);
                    const auto range = juce::FloatVectorOperations::findMinAndMax (mixed[c], n);
                    peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
                }
                else
                {
                    // The loop goes to the outputs scaled on the way, with no copy: scaling is
                    // monotonic, so the scaled extremes are the extremes scaled, to the bit.
                    const auto range = juce::FloatVectorOperations::findMinAndMax (chunk.loop[c] + offset, n);
                    peak = std::max ({ peak, std::abs (range.getStart() * g), std::abs (range.getEnd() * g) });
                }
            }

            for (int o = 0; o < numOutputs; ++o)
            {
                if (outputs == nullptr || outputs[o] == nullptr)
                    continue;

                const int c = std::min (o, lastChannel);

                if (withLayer)
                    juce::FloatVectorOperations::add (outputs[o] + k, mixed[c], n);
                else
                    juce::FloatVectorOperations::addWithMultiply (outputs[o] + k, chunk.loop[c] + offset, g, n);
            }

            k += n;
            read += n;

            if (read >= length)
                read = 0;
        }

        if (overdubbing)
        {
            for (int k = fromSample, x = (position + writeOffset) % length; k < numSamples;)
            {
                const int offset = x & chunkMask;
                const int n = std::min ({ numSamples - k, length - x, chunkFrames - offset });
                auto& chunk = chunkOf (x);

                for (int i = 0; i < n; ++i)
                    writeLayer (chunk, offset + i, k + i);

                k += n;
                x += n;

                if (x >= length)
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
                const auto& chunk = chunkOf (position);
                const int index = position & chunkMask;
                bool heard = layerHeard;

                if constexpr (decltype (byPass)::value)
                    heard = isLayerSampleHeard (chunk.pass[index], undone);

                for (int o = 0; o < numOutputs; ++o)
                {
                    const int c = std::min (o, lastChannel);
                    float v = chunk.loop[c][index];

                    if (heard)
                        v += chunk.layer[c][index];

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

                    writeLayer (chunkOf (x), x & chunkMask, k);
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

    if (overdubbed && isConverting())
        followOverdub (writeFirst, numSamples - fromSample, length);

    return peak;
}

//==============================================================================
bool TrackAudio::layerMayHoldSound (int begin, int& count) const noexcept
{
    // Only the current pass and the committed passes not yet added write the layer; a sweep
    // zeroes what it adds, a new take zeroes what it writes over, and new chunks come silent.
    const bool pending = hasPendingPasses();
    const int ranges[2][2] = { { passBegin, passEnd }, { pending ? sweepBegin : 0, pending ? sweepEnd : 0 } };
    int insideUntil = begin, nextStart = begin + count;

    for (const auto& r : ranges)
    {
        if (r[1] <= r[0])
            continue;

        if (r[0] <= begin && begin < r[1])
            insideUntil = std::max (insideUntil, r[1]);
        else if (r[0] > begin)
            nextStart = std::min (nextStart, r[0]);
    }

    if (insideUntil > begin)
    {
        count = std::min (count, insideUntil - begin);
        return true;
    }

    count = std::min (count, nextStart - begin);
    return false;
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
    const int end = std::min (begin + std::min (budget, sweepEnd - begin), getCapacity());

    if (end <= begin) // (the range lies beyond the buffers: nothing there to add)
    {
        endPassSweep();
        return 0;
    }

    const int addLimit = std::min (end, loopLength);
    const auto current = currentPass;

    // Runs of one pass at a time: a committed one goes into the loop (or away, when it was
    // undone); the current one stays.
    forEachRun (begin, end, [&] (Chunk& chunk, int offset, int first, int n)
    {
        const auto* passes = chunk.pass;

        for (int i = offset; i < offset + n;)
        {
            const auto pass = passes[i];
            const int runEnd = findRunEnd (passes, i, offset + n);

            if (pass != current || includeCurrent)
            {
                const int added = std::min (runEnd, addLimit - first + offset) - i;

                for (int c = 0; c < chunk.numChannels; ++c)
                {
                    if (added > 0 && ! isDroppedPass (pass))
                        juce::FloatVectorOperations::add (chunk.loop[c] + i, chunk.layer[c] + i, added);

                    juce::FloatVectorOperations::clear (chunk.layer[c] + i, runEnd - i);
                }
            }

            i = runEnd;
        }
    });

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

    zeroLoop (begin, end);
    zeroLayer (begin, end);

    staleEnd = begin;

    if (staleEnd <= staleBegin)
        staleBegin = staleEnd = 0;

    return end - begin;
}

int TrackAudio::doDeferredWork (int budget, int loopLength) noexcept
{
    if (budget <= 0)
        return 0;

    // (The old storage's own work is left undone: the copy reads it as done, and it goes with
    // the old storage.)
    if (isConverting())
        return convertSlice (budget, loopLength);

    if (hasPendingPasses())
        return sweepPassesSlice (budget, loopLength);

    return zeroStaleSlice (budget);
}

void TrackAudio::settle (int loopLength) noexcept
{
    // (A copy whose target lacks chunks yet goes as far as they reach, and on when they come.)
    while (isConverting() && convertSlice (std::numeric_limits<int>::max(), loopLength) > 0)
    {
    }

    while (hasPendingPasses())
        sweepPassesSlice (std::numeric_limits<int>::max(), loopLength);

    while (hasStaleSamples())
        zeroStaleSlice (std::numeric_limits<int>::max());

    for (int i = 0; i < store.numChunks; ++i)
        std::memset (store.table[i]->pass, currentPass, (size_t) chunkFrames);

    passBegin = 0;
    passEnd = getCapacity();
}

//==============================================================================
void TrackAudio::beginConversion (Storage& target, int length) noexcept
{
    std::swap (converted, target);
    convertLength = juce::jlimit (0, getCapacity(), length);
    convertFront = convertReached = 0;
    convertPassBegin = convertPassEnd = 0;
    publishShape();
}

void TrackAudio::cancelConversion (Storage& target) noexcept
{
    std::swap (converted, target);
    convertFront = convertReached = convertLength = 0;
    convertPassBegin = convertPassEnd = 0;
    publishShape();
}

int TrackAudio::getConversionChunksWanted() const noexcept
{
    if (! isConverting())
        return 0;

    return std::max (0, (convertLength + chunkFrames - 1) / chunkFrames - converted.numChunks);
}

bool TrackAudio::appendConversionChunk (Chunk* chunk, int maxCapacity) noexcept
{
    if (chunk == nullptr || getConversionChunksWanted() <= 0 || chunk->numChannels != converted.numChannels)
        return false;

    return converted.append (chunk, maxCapacity);
}

void TrackAudio::cutConversion (int length) noexcept
{
    convertLength = juce::jlimit (0, convertLength, length);
    convertFront = std::min (convertFront, convertLength);
}

void TrackAudio::takeRetired (Storage& out) noexcept
{
    jassert (! out.hasTable());
    std::swap (out, retired);
}

void TrackAudio::convertRange (int begin, int end, int loopLength) noexcept
{
    begin = std::max (0, begin);
    end = std::min ({ end, convertLength, getCapacity(), converted.capacity });

    if (end <= begin)
        return;

    const bool pending = hasPendingPasses();
    const bool stale = hasStaleSamples();
    const int lastSource = getNumChannels() - 1;
    const int numTargetChannels = converted.numChannels;

    // (Chunks of both tables begin at the same samples.) Runs of one kind at a time: stale
    // (silence), a committed pass waiting to be folded in (added into the loop unless it was
    // undone, gone from the layer), or anything else as it is (the layer holding the current
    // pass), exactly as settle would leave them.
    forEachRun (begin, end, [&] (Chunk& chunk, int offset, int first, int n)
    {
        auto& into = *converted.table[first >> chunkBits];

        for (int i = offset; i < offset + n;)
        {
            const int x = first + (i - offset);
            int stop = offset + n;

            if (stale && x >= staleBegin && x < staleEnd)
            {
                stop = std::min (stop, i + (staleEnd - x));

                for (int c = 0; c < numTargetChannels; ++c)
                {
                    juce::FloatVectorOperations::clear (into.loop[c] + i, stop - i);
                    juce::FloatVectorOperations::clear (into.layer[c] + i, stop - i);
                }

                i = stop;
                continue;
            }

            if (stale && x < staleBegin)
                stop = std::min (stop, i + (staleBegin - x));

            bool inSweep = false;

            if (pending && x >= sweepBegin && x < sweepEnd)
            {
                inSweep = true;
                stop = findRunEnd (chunk.pass, i, std::min (stop, i + (sweepEnd - x)));
            }
            else if (pending && x < sweepBegin)
            {
                stop = std::min (stop, i + (sweepBegin - x));
            }

            const auto pass = chunk.pass[i];
            const bool committed = inSweep && pass != currentPass;
            const int count = stop - i;
            const int added = committed && ! isDroppedPass (pass) ? juce::jlimit (0, count, loopLength - x) : 0;

            for (int c = 0; c < numTargetChannels; ++c)
            {
                const int from = std::min (c, lastSource);
                juce::FloatVectorOperations::copy (into.loop[c] + i, chunk.loop[from] + i, count);

                if (committed)
                {
                    if (added > 0)
                        juce::FloatVectorOperations::add (into.loop[c] + i, chunk.layer[from] + i, added);

                    juce::FloatVectorOperations::clear (into.layer[c] + i, count);
                }
                else
                {
                    juce::FloatVectorOperations::copy (into.layer[c] + i, chunk.layer[from] + i, count);
                }
            }

            if (! committed)
            {
                convertPassBegin = convertPassEnd > convertPassBegin ? std::min (convertPassBegin, x) : x;
                convertPassEnd = std::max (convertPassEnd, x + count);
            }

            i = stop;
        }
    });
}

int TrackAudio::convertSlice (int budget, int loopLength) noexcept
{
    // (Up to where the target's chunks end: the worker puts more there as the copy nears it.)
    const int n = juce::jlimit (0, std::max (0, std::min (convertLength, converted.capacity) - convertFront), budget);
    convertRange (convertFront, convertFront + n, loopLength);
    convertFront += n;
    convertReached = std::max (convertReached, convertFront);

    if (convertFront >= convertLength)
        finishConversion();

    return n;
}

void TrackAudio::finishConversion() noexcept
{
    std::swap (store, converted);
    std::swap (retired, converted);
    publishShape();

    // The layer holds the current pass where the copy found it; the target's pass numbers are
    // all 0, and so is the current pass now.
    staleBegin = staleEnd = 0;
    currentPass = 0;
    endPassSweep();
    passEnd = std::min (convertPassEnd, getCapacity());
    passBegin = std::min (convertPassBegin, passEnd);

    convertFront = convertReached = convertLength = 0;
    convertPassBegin = convertPassEnd = 0;
}

void TrackAudio::followOverdub (int first, int count, int length) noexcept
{
    if (count >= length)
    {
        convertRange (0, std::min (length, convertFront), length);
        return;
    }

    const int end = first + count;
    convertRange (first, std::min (std::min (end, length), convertFront), length);

    if (end > length)
        convertRange (0, std::min (end - length, convertFront), length);
}

//==============================================================================
TrackAudio::LayerHearing TrackAudio::getLayerHearing (bool undone) const noexcept
{
    if (getCapacity() <= 0)
        return LayerHearing::none;

    if (! hasPendingPasses())
        return undone ? LayerHearing::none : LayerHearing::all;

    return undone || anyDroppedPass ? LayerHearing::byPass : LayerHearing::all;
}

void TrackAudio::readHeard (int start, int count, int numChannels, bool undone, juce::AudioBuffer<float>& dest) const noexcept
{
    readHeard (start, count, numChannels, undone, dest, start);
}

void TrackAudio::readHeard (int start, int count, int numChannels, bool undone, juce::AudioBuffer<float>& dest, int destStart) const noexcept
{
    count = std::min ({ count, getCapacity() - start, dest.getNumSamples() - destStart });
    const int channels = std::min ({ numChannels, getNumChannels(), dest.getNumChannels() });

    if (start < 0 || destStart < 0 || count <= 0)
        return;

    // The loop, and the layer as it is heard: the current pass unless undone, and the
    // committed passes not yet added into the loop (unless they were undone).
    const auto hearing = getLayerHearing (undone);

    forEachRun (start, start + count, [&] (const Chunk& chunk, int offset, int first, int n)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* out = dest.getWritePointer (c, destStart + (first - start));
            juce::FloatVectorOperations::copy (out, chunk.loop[c] + offset, n);

            if (hearing == LayerHearing::all)
            {
                juce::FloatVectorOperations::add (out, chunk.layer[c] + offset, n);
            }
            else if (hearing == LayerHearing::byPass)
            {
                for (int i = 0; i < n; ++i)
                    if (isLayerSampleHeard (chunk.pass[offset + i], undone))
                        out[i] += chunk.layer[c][offset + i];
            }
        }
    });

    // What earlier takes left and is not zeroed yet is silence.
    if (hasStaleSamples())
    {
        const int begin = std::max (start, staleBegin);
        const int end = std::min (start + count, staleEnd);

        for (int c = 0; c < channels && end > begin; ++c)
            dest.clear (c, destStart + (begin - start), end - begin);
    }
}

void TrackAudio::copyLoopInto (Storage& storage, int from, int to) const noexcept
{
    to = std::min ({ to, getCapacity(), storage.getCapacity() });
    const int channels = std::min (getNumChannels(), storage.getNumChannels());

    // (Chunks of both tables begin at the same samples.)
    forEachRun (std::max (0, from), to, [&] (const Chunk& chunk, int offset, int first, int n)
    {
        auto& into = *storage.table[first >> chunkBits];

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (into.loop[c] + offset, chunk.loop[c] + offset, n);
    });
}

namespace
{
    float magnitudeOf (const float* samples, int n) noexcept
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
        return std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
    }
}

float TrackAudio::getLoopMagnitude (int channel, int start, int numSamples) const noexcept
{
    float peak = 0.0f;
    forEachRun (std::max (0, start), std::min (start + numSamples, getCapacity()), [&] (const Chunk& chunk, int offset, int, int n)
    { peak = std::max (peak, magnitudeOf (chunk.loop[channel] + offset, n)); });
    return peak;
}

float TrackAudio::getLayerMagnitude (int channel, int start, int numSamples) const noexcept
{
    float peak = 0.0f;
    forEachRun (std::max (0, start), std::min (start + numSamples, getCapacity()), [&] (const Chunk& chunk, int offset, int, int n)
    { peak = std::max (peak, magnitudeOf (chunk.layer[channel] + offset, n)); });
    return peak;
}
