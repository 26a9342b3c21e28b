#pragma once

#include "base/TamboJuce.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One track's audio: the loop, the overdub layer above it and the fold of finished overdub passes
// into the loop. The engine's track owns one; its state machine (states, lengths, positions,
// undo) stays with the engine, which hands in what the audio needs to know of it.
//
// Long buffer work is deferred: throwing a take away or committing an overdub pass only notes
// what is to be done, the block does it a bounded slice at a time (doDeferredWork), and reads
// treat what is not done yet as if it were:
//  - staleBegin .. staleEnd: samples of earlier takes in both buffers, heard as silence, zeroed
//    from the top down; a recording moves staleBegin up as it writes.
//  - writtenFront: loop samples written by the current take (recording writes from 0).
//  - Overdub passes are numbered (mod 256); layerPass says which pass wrote each layer sample. A
//    press commits the current pass and starts the next one without touching a sample:
//    committed passes (oldestPendingPass .. currentPass - 1) stay in the layer, are heard as part
//    of the loop, and are added into it (or, when they were undone, dropped) a slice at a time
//    over sweepBegin .. sweepEnd, or sample by sample just before the overdub writes there
//    again. A layer sample thus holds one pass only, and each loop sample receives its passes in
//    the order they were made.
//  - passBegin .. passEnd: where the current pass may have written.
//  - A take kept on a device of another channel count is copied, as settled, into new storage
//    a slice at a time (convertFront), and swapped in when the copy is done.
//
// The samples live in chunks of a fixed length (loop, layer and pass numbers of the same stretch
// of time together), found through a table of pointers made once for the longest loop at the
// highest rate: a take grows by a chunk put at the end of the table, and nothing is ever copied
// or moved to make room. Every run over samples is split at the chunk edges.
//
// Threads: every call that touches samples or the deferred work runs on the audio thread inside
// the block, or on another thread holding the engine lock; the published shape may be read by
// any thread. Nothing here allocates except Chunk's and Storage's makers and the copies into
// buffers that the caller made.
class TrackAudio
{
public:
    // Each overdub pass keeps this much of the passes below it at the same place.
    static constexpr float overdubFeedback = 0.95f;

    // Frames per chunk, and the most chunks a track's table holds: the longest loop (600 s) at
    // the highest rate a loop is kept at.
    static constexpr int chunkBits = 15;
    static constexpr int chunkFrames = 1 << chunkBits;
    static constexpr int chunkMask = chunkFrames - 1;
    static constexpr double maxTableRate = 384000.0;
    static constexpr int maxChunks = (int) ((600.0 * maxTableRate + chunkFrames - 1) / chunkFrames);
    static constexpr int maxTableSamples = maxChunks * chunkFrames;

    // One stretch of chunkFrames frames: loop and layer samples per channel and the pass number
    // of each layer sample, in one slot of ChunkMemory (kept mapped when the chunk goes, for the
    // next one). Made silent (every page written), cleared and deleted away from the audio
    // thread.
    struct Chunk
    {
        // Throws std::bad_alloc when there is no memory for it.
        explicit Chunk (int numChannels);
        ~Chunk();

        // The bytes a chunk of that many channels holds: its arrays, a page by which they are
        // moved (see colourGap) and the pass numbers.
        static constexpr size_t bytesFor (int numChannels) noexcept
        {
            return (size_t) (2 * std::clamp (numChannels, 1, 2)) * sizeof (float) * (size_t) chunkFrames + colourGap
                   + (size_t) chunkFrames;
        }

        // Silence again, every pass number 0. Any thread but the audio thread.
        void clear() noexcept;
        // The bytes of the chunks made so far on the calling thread: which thread pays for
        // making (and zeroing) track storage. Any thread.
        static std::size_t bytesMadeOnThisThread() noexcept;
        size_t getBytes() const noexcept { return bytes; }

        // The arrays of a chunk begin at different places in a page, and so do those of chunks
        // made one after another: loops that play in phase enter new pages in different
        // blocks, a few at a time, rather than all in one (each new page costs its first
        // reader a walk through the page tables, which on a virtual machine that has been idle
        // is slow). Steps of 64 samples over the whole page.
        static constexpr size_t colourGap = 4096;
        static constexpr size_t colourStep = 256;

        Chunk* next = nullptr; // while it waits in a list of chunks
        const int numChannels;
        float* loop[2] = { nullptr, nullptr };
        float* layer[2] = { nullptr, nullptr };
        juce::uint8* pass = nullptr;

    private:
        size_t bytes = 0;
        char* memory = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Chunk)
    };

    // A table of chunks and the samples they hold, made away from the audio thread to be
    // swapped in. Owns its chunks.
    class Storage
    {
    public:
        Storage() = default;
        ~Storage();
        Storage (Storage&&) noexcept;
        Storage& operator= (Storage&&) noexcept;

        // Any thread but the audio thread: silent storage of that shape, the whole table made.
        // The zeros are written now: left to the system's lazily zeroed pages, the block would
        // take a page fault for each page it first touches.
        static Storage makeSilent (int numChannels, int capacity);
        // Any thread but the audio thread: an empty table for chunks of that many channels.
        static Storage makeEmpty (int numChannels);

        int getCapacity() const noexcept { return capacity; }
        int getNumChannels() const noexcept { return numChannels; }
        int getNumChunks() const noexcept { return numChunks; }
        bool hasTable() const noexcept { return table != nullptr; }

        // The first numSamples of the source into the loop / the layer, source channel
        // min (c, last) feeding channel c. Any thread but the audio thread.
        void copyIntoLoop (const juce::AudioBuffer<float>& source, int numSamples);
        void copyIntoLayer (const juce::AudioBuffer<float>& source, int numSamples);
        // The same from another storage's loop (of any channel count).
        void copyIntoLoop (const Storage& source, int numSamples);

        // Puts a chunk (of this many channels, silent) at the end: the capacity grows by it, up
        // to `maxCapacity`. Never allocates. False (nothing done) when the table is full.
        bool append (Chunk* chunk, int maxCapacity) noexcept;
        // Takes the chunks beyond the first `keep` off the end, linked through `next` (null when
        // there are none); the capacity shrinks to what is kept. Never frees.
        Chunk* removeFrom (int keep) noexcept;
        // Takes every chunk off (as removeFrom (0)) and forgets the table's shape.
        Chunk* releaseAll() noexcept;

    private:
        friend class TrackAudio;

        std::unique_ptr<Chunk*[]> table;
        int numChunks = 0, capacity = 0, numChannels = 0;

        JUCE_DECLARE_NON_COPYABLE (Storage)
    };

    // How the layer sounds in the loop (and is saved with it): not at all, every sample of it,
    // or sample by sample by the pass that wrote it (an undone current pass or an undone
    // committed one not yet dropped).
    enum class LayerHearing { none, all, byPass };

    // What one played block needs (see play).
    struct PlayBlock
    {
        int length = 0;           // the loop length, at least 1
        int position = 0;         // play position at fromSample; left where the block ends
        int fromSample = 0, numSamples = 0;
        float gain = 1.0f;
        bool undone = false;      // the current pass is undone
        float* const* outputs = nullptr;
        int numOutputs = 0;

        // Overdub: the input and the delayed pad sound per track channel (null = silence), and
        // how far behind the play position the layer is written (one round trip).
        bool overdub = false;
        const float* input[2] = { nullptr, nullptr };
        const float* pad[2] = { nullptr, nullptr };
        int writeOffset = 0;
    };

    //==========================================================================
    // Shape. Engine lock held (or the audio thread).
    int getCapacity() const noexcept { return store.capacity; }
    int getNumChannels() const noexcept { return store.numChannels; }
    int getNumChunks() const noexcept { return store.numChunks; }
    bool hasStorage() const noexcept { return store.hasTable(); }
    // Tells one storage from another while it is in (what a conversion swaps in is another).
    const void* getStorageIdentity() const noexcept { return store.table.get(); }
    // The memory the storage holds (its chunks and its table), with a conversion's target and
    // what waits to be retired.
    std::size_t getBytes() const noexcept;
    // As last swapped in, for readers that do not hold the engine lock. Any thread.
    int getPublishedCapacity() const noexcept { return capacitySamples.load(); }
    int getPublishedChannels() const noexcept { return channelCount.load(); }

    // Engine lock held: puts the storage in (the old one comes back in `storage`, to be freed
    // after the lock) and forgets what was still to be done to the old one. The new layer is
    // one silent pass, numbered 0 like every sample of it. writtenFront is kept: a growing take
    // goes on in the new storage. A conversion is called off (its target is retired). Not the
    // audio thread.
    void swapStorage (Storage& storage) noexcept;

    // Engine lock held (a pointer store: the chunk is made and cleared before). Puts a silent
    // chunk of this track's channel count at the end, the capacity growing by it up to
    // maxCapacity. False (nothing done) when it does not fit: the caller keeps the chunk.
    bool appendChunk (Chunk* chunk, int maxCapacity) noexcept;
    // Engine lock held: takes the chunks beyond the first `keep` off (linked through `next`, to
    // be cleared and reused or freed after the lock); what was still to be done beyond the new
    // capacity is forgotten with them. Never frees.
    Chunk* releaseChunksFrom (int keep) noexcept;

    //==========================================================================
    // A take's life. Engine lock held (or the audio thread).

    // The storage just swapped in holds a closed loop of `length` samples and, as the current
    // pass, `layerSamples` of layer.
    void setLoaded (int length, int layerSamples) noexcept;
    // Throws the take away: everything it may have written (at least `extent` samples) is heard
    // and read as silence from now on and zeroed later.
    void discardTake (int extent) noexcept;
    // The recording closes at `length`: what earlier takes left below it plays as silence.
    void closeTake (int length) noexcept;
    // Commits the current pass where it lies, whatever its length: it is added into the loop
    // (or, undone, dropped) by the sweep a slice per block, or sample by sample just before the
    // next pass writes there. The next pass takes the next number. What goes into the loop
    // stops at loopLength.
    void commitPass (bool undone, int loopLength) noexcept;

    // Recording: loop samples begin .. begin + count - 1 take input + pad sample
    // sourceOffset + i of each channel (null = silence). Audio thread.
    void writeRecording (int begin, int count, const float* const* input, const float* const* pad,
                         int sourceOffset) noexcept;

    // Plays the block into the outputs (adding), loop plus the layer as heard, times the gain;
    // while overdubbing, writes the input into the layer one round trip behind. Returns the
    // largest magnitude sent; block.position is left where the block ends. Sets `overdubbed`
    // when the layer was written. Audio thread.
    float play (PlayBlock& block, bool& overdubbed) noexcept;

    //==========================================================================
    // Deferred work. Engine lock held (or the audio thread).
    bool hasPendingPasses() const noexcept { return sweepEnd > sweepBegin; }
    bool hasStaleSamples() const noexcept { return staleEnd > staleBegin; }
    bool hasDeferredWork() const noexcept { return hasPendingPasses() || hasStaleSamples() || isConverting(); }
    // One slice of at most `budget` samples (a conversion's copy first, else adding passes,
    // then zeroing); returns the samples it used, 0 when nothing was left.
    int doDeferredWork (int budget, int loopLength) noexcept;
    // Does all of it now, so that the buffers hold plainly what is heard; whoever settles may
    // write the layer directly next: all of it is the current pass.
    void settle (int loopLength) noexcept;

    //==========================================================================
    // Another channel count: a device change that keeps the loop. Engine lock held.

    // `target` (of the new channel count, made away from the audio thread: a table that may hold
    // no chunk yet, silent chunks put at its end with appendConversionChunk as the copy needs
    // them) is to hold the first `length` samples of the take as they are heard: committed passes added into the loop (undone ones dropped), the current pass in
    // the layer, what is stale silent; source channel min (c, last) feeds channel c. The copy is
    // deferred work: the block does a slice at a time (doDeferredWork), and when it is done the
    // target is swapped in and the old storage waits for takeRetired. The copy waits where the
    // target's chunks end. Meanwhile everything is
    // read from and written into the old storage, and the copy follows the take: what a pass
    // overdubs where the copy has been is copied again, a commit copies again from where its
    // pass begins, and a discarded take swaps the target in at once (then silent). A conversion
    // already running gives its target back in `target`. Nothing is allocated or freed.
    void beginConversion (Storage& target, int length) noexcept;
    // Calls the conversion off; its target comes back in `target`.
    void cancelConversion (Storage& target) noexcept;
    bool isConverting() const noexcept { return converted.hasTable(); }
    // The channel count the track is being converted to (0 when it is not).
    int getConversionChannels() const noexcept { return isConverting() ? converted.getNumChannels() : 0; }
    // As last begun, ended or called off, for readers that do not hold the engine lock. Any thread.
    int getPublishedConversionChannels() const noexcept { return conversionChannelCount.load(); }
    // The chunks the conversion's target still lacks to hold the copy (0 when none is running).
    int getConversionChunksWanted() const noexcept;
    // Puts a silent chunk of the target's channel count at the end of the target (a pointer
    // store). False (nothing done) when the target wants none or the chunk does not fit: the
    // caller keeps the chunk.
    bool appendConversionChunk (Chunk* chunk, int maxCapacity) noexcept;
    // The loop is cut to `length` (a shorter maximum): the copy stops there.
    void cutConversion (int length) noexcept;
    // The storage a conversion left behind (the old one when the copy was done or the take
    // discarded, its target when swapStorage called it off), to be freed away from the audio
    // thread; empty when none. At most one waits: a conversion leaves at most one, and begins
    // only when none waits.
    void takeRetired (Storage& out) noexcept;
    bool hasRetired() const noexcept { return retired.hasTable(); }

    //==========================================================================
    // What the block reaches next. Engine lock held; not the audio thread.

    // Calls f (address, bytes) for every stretch of memory the block will reach next: playing
    // `count` samples from `position` (the loop and the layer of the first `playChannels`
    // channels, wrapping at `length`; nothing when `count` is 0), and the next `work` samples of
    // the deferred work (forEachStretchOfWork). One stretch per array of a chunk: the memory
    // stays mapped however the chunks move on afterwards.
    template <typename Function>
    void forEachStretchAhead (int position, int length, int count, int work, Function&& f, int playChannels = 2) const noexcept
    {
        if (count > 0 && length > 0)
        {
            const int first = juce::jlimit (0, length - 1, position);
            const int end = first + std::min (count, length);
            forEachStretchOf (store, first, std::min (end, length), playChannels, false, f);

            if (end > length)
                forEachStretchOf (store, 0, end - length, playChannels, false, f);
        }

        forEachStretchOfWork (0, work, f);
    }

    // Where the deferred work stands (a copy to another channel count and a fold of committed
    // passes go up from there, the zeroing of a discarded take down), what it is, and how much
    // of it is left; -1 and 0 when there is none.
    int getWorkFront() const noexcept
    {
        return isConverting() ? convertFront : hasPendingPasses() ? sweepBegin : hasStaleSamples() ? staleEnd : -1;
    }
    int getWorkKind() const noexcept { return isConverting() ? 1 : hasPendingPasses() ? 2 : hasStaleSamples() ? 3 : 0; }

    // Calls f (address, bytes) for every stretch of memory the deferred work reaches over the
    // `count` samples that lie `from` samples beyond where it stands: the old storage's arrays
    // it reads (for a copy to fewer channels, only those it copies) and the target's it writes,
    // the pass numbers of a fold, the arrays the zeroing writes.
    template <typename Function>
    void forEachStretchOfWork (int from, int count, Function&& f) const noexcept
    {
        if (count <= 0 || from < 0)
            return;

        if (isConverting())
        {
            const int begin = convertFront + from, end = std::min (begin + count, convertLength);
            forEachStretchOf (store, begin, end, converted.numChannels, true, f);
            forEachStretchOf (converted, begin, end, converted.numChannels, false, f);
        }
        else if (hasPendingPasses())
        {
            const int begin = sweepBegin + from;
            forEachStretchOf (store, begin, std::min (sweepEnd, begin + count), 2, true, f);
        }
        else if (hasStaleSamples())
        {
            const int end = staleEnd - from;
            forEachStretchOf (store, std::max (staleBegin, end - count), end, 2, false, f);
        }
    }

    //==========================================================================
    // Reading. Engine lock held.
    LayerHearing getLayerHearing (bool undone) const noexcept;
    // Samples start .. start + count - 1 as heard (loop plus layer unless undone, what is not
    // zeroed yet as silence) into the same samples of dest's first `numChannels` channels.
    void readHeard (int start, int count, int numChannels, bool undone, juce::AudioBuffer<float>& dest) const noexcept;
    // The same into dest from destStart on (a slice of a longer copy).
    void readHeard (int start, int count, int numChannels, bool undone, juce::AudioBuffer<float>& dest, int destStart) const noexcept;
    // Loop samples from .. to - 1 into the same samples of the storage (a take growing).
    void copyLoopInto (Storage& storage, int from, int to) const noexcept;

    // Single samples, for tests and benchmarks. Engine lock held.
    float getLoopSample (int channel, int index) const noexcept { return chunkOf (index).loop[channel][index & chunkMask]; }
    float getLayerSample (int channel, int index) const noexcept { return chunkOf (index).layer[channel][index & chunkMask]; }
    float getLoopMagnitude (int channel, int start, int numSamples) const noexcept;
    float getLayerMagnitude (int channel, int start, int numSamples) const noexcept;
    // Settled buffers only (as after settle).
    void setLayerSample (int channel, int index, float value) noexcept { chunkOf (index).layer[channel][index & chunkMask] = value; }

private:
    bool isDroppedPass (juce::uint8 pass) const noexcept { return (droppedPasses[pass >> 6] >> (pass & 63)) & 1u; }
    bool isLayerSampleHeard (juce::uint8 pass, bool undone) const noexcept
    {
        return pass == currentPass ? ! undone : ! isDroppedPass (pass);
    }

    // Whether the layer may hold anything but silence at `begin`; `count` is cut to where that
    // answer changes.
    bool layerMayHoldSound (int begin, int& count) const noexcept;

    Chunk& chunkOf (int index) const noexcept { return *store.table[index >> chunkBits]; }

    // Calls f (address, bytes) for each array of the first `channels` channels (and with
    // `withPasses` the pass numbers) of `from` over begin .. end - 1, chunk by chunk.
    template <typename Function>
    static void forEachStretchOf (const Storage& from, int begin, int end, int channels, bool withPasses, Function& f) noexcept
    {
        begin = std::max (0, begin);
        end = std::min (end, from.capacity);

        while (begin < end)
        {
            const auto& chunk = *from.table[begin >> chunkBits];
            const int offset = begin & chunkMask;
            const int n = std::min (end - begin, chunkFrames - offset);

            for (int c = 0; c < std::min (channels, chunk.numChannels); ++c)
            {
                f (static_cast<const void*> (chunk.loop[c] + offset), (size_t) n * sizeof (float));
                f (static_cast<const void*> (chunk.layer[c] + offset), (size_t) n * sizeof (float));
            }

            if (withPasses)
                f (static_cast<const void*> (chunk.pass + offset), (size_t) n);

            begin += n;
        }
    }
    // Calls f (chunk, offset in it, first sample, count) for each run of begin .. end - 1 that
    // lies in one chunk.
    template <typename Function>
    void forEachRun (int begin, int end, Function&& f) const noexcept
    {
        while (begin < end)
        {
            const int offset = begin & chunkMask;
            const int n = std::min (end - begin, chunkFrames - offset);
            f (chunkOf (begin), offset, begin, n);
            begin += n;
        }
    }
    // Silence over begin .. end - 1 (clipped to the capacity) of the loop / the layer.
    void zeroLoop (int begin, int end) noexcept;
    void zeroLayer (int begin, int end) noexcept;

    // Samples begin .. end - 1 of the take, as settle would leave them, into the conversion's
    // target; the layer's current pass there widens the target's pass range.
    void convertRange (int begin, int end, int loopLength) noexcept;
    int convertSlice (int budget, int loopLength) noexcept;
    // The target becomes the storage, holding the current pass over its pass range; the old
    // storage is retired.
    void finishConversion() noexcept;
    // After an overdub wrote from layer sample `first`, `count` samples (wrapping at the loop
    // length): what the copy has passed already is copied again.
    void followOverdub (int first, int count, int length) noexcept;

    int sweepPassesSlice (int budget, int loopLength, bool includeCurrent = false) noexcept;
    int zeroStaleSlice (int budget) noexcept;
    void markLoopWritten (int begin, int end) noexcept;
    void markLayerWritten (int begin, int end) noexcept;
    // No committed pass is left in the layer: pass numbers are free again.
    void endPassSweep() noexcept;
    void publishShape() noexcept;

    // 1 or 2 channels of loop and layer, and for every layer sample the pass that wrote it; the
    // capacity is what its chunks hold. The layer holds the current overdub pass; it may also
    // still hold samples of passes that an overdub press committed and that are not added into
    // the loop yet.
    Storage store;

    int staleBegin = 0, staleEnd = 0;
    int writtenFront = 0;
    int sweepBegin = 0, sweepEnd = 0;
    int passBegin = 0, passEnd = 0;
    juce::uint8 currentPass = 0, oldestPendingPass = 0;
    std::array<std::uint64_t, 4> droppedPasses {}; // committed while undone: never added
    bool anyDroppedPass = false;

    // A conversion to another channel count: its target, how far the copy has come (and the
    // furthest it ever came, for a take discarded meanwhile), where it stops, and where the
    // target's layer holds the current pass. `retired`: what a conversion left behind.
    Storage converted, retired;
    int convertFront = 0, convertReached = 0, convertLength = 0;
    int convertPassBegin = 0, convertPassEnd = 0;

    std::atomic<int> capacitySamples { 0 };
    std::atomic<int> channelCount { 0 };
    std::atomic<int> conversionChannelCount { 0 };
};
