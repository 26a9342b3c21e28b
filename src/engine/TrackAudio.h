#pragma once

#include "base/TamboJuce.h"

#include <array>
#include <atomic>
#include <cstdint>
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
//
// Threads: every call that touches samples or the deferred work runs on the audio thread inside
// the block, or on another thread holding the engine lock; the published shape may be read by
// any thread. Nothing here allocates except Storage::makeSilent and the copies into buffers that
// the caller made.
class TrackAudio
{
public:
    // Each overdub pass keeps this much of the passes below it at the same place.
    static constexpr float overdubFeedback = 0.95f;

    // Buffers made (every page of them written) away from the audio thread, to be swapped in.
    struct Storage
    {
        juce::AudioBuffer<float> loop, layer;
        std::vector<juce::uint8> layerPass;

        // Any thread but the audio thread: silent buffers of that shape. The zeros are written
        // now: left to the system's lazily zeroed pages, the block would take a page fault for
        // each page it first touches.
        static Storage makeSilent (int numChannels, int capacity);

        // The first numSamples of the source into the loop / the layer, source channel
        // min (c, last) feeding channel c. Any thread but the audio thread.
        void copyIntoLoop (const juce::AudioBuffer<float>& source, int numSamples);
        void copyIntoLayer (const juce::AudioBuffer<float>& source, int numSamples);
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
    int getCapacity() const noexcept { return loop.getNumSamples(); }
    int getNumChannels() const noexcept { return loop.getNumChannels(); }
    // As last swapped in, for readers that do not hold the engine lock. Any thread.
    int getPublishedCapacity() const noexcept { return capacitySamples.load(); }
    int getPublishedChannels() const noexcept { return channelCount.load(); }

    // Engine lock held: puts the storage in (the old one comes back in `storage`, to be freed
    // after the lock) and forgets what was still to be done to the old one. The new layer is
    // one silent pass, numbered 0 like every sample of it. writtenFront is kept: a growing take
    // goes on in the new storage.
    void swapStorage (Storage& storage) noexcept;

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
    bool hasDeferredWork() const noexcept { return hasPendingPasses() || hasStaleSamples(); }
    // One slice of at most `budget` samples (adding passes first, then zeroing); returns the
    // samples it used, 0 when nothing was left.
    int doDeferredWork (int budget, int loopLength) noexcept;
    // Does all of it now, so that the buffers hold plainly what is heard; whoever settles may
    // write the layer directly next: all of it is the current pass.
    void settle (int loopLength) noexcept;

    //==========================================================================
    // Reading. Engine lock held.
    LayerHearing getLayerHearing (bool undone) const noexcept;
    // Samples start .. start + count - 1 as heard (loop plus layer unless undone, what is not
    // zeroed yet as silence) into the same samples of dest's first `numChannels` channels.
    void readHeard (int start, int count, int numChannels, bool undone, juce::AudioBuffer<float>& dest) const noexcept;
    // Settled buffers: the first numSamples of the loop / the layer into dest (sized here). Not
    // the audio thread.
    void copyLoop (juce::AudioBuffer<float>& dest, int numSamples) const;
    void copyLayer (juce::AudioBuffer<float>& dest, int numSamples) const;
    // Loop samples from .. to - 1 into the same samples of the storage (a take growing).
    void copyLoopInto (Storage& storage, int from, int to) const noexcept;

    // Single samples, for tests and benchmarks. Engine lock held.
    float getLoopSample (int channel, int index) const noexcept { return loop.getSample (channel, index); }
    float getLayerSample (int channel, int index) const noexcept { return layer.getSample (channel, index); }
    float getLoopMagnitude (int channel, int start, int numSamples) const noexcept { return loop.getMagnitude (channel, start, numSamples); }
    float getLayerMagnitude (int channel, int start, int numSamples) const noexcept { return layer.getMagnitude (channel, start, numSamples); }
    // Settled buffers only (as after settle).
    void setLayerSample (int channel, int index, float value) noexcept { layer.setSample (channel, index, value); }

private:
    bool isDroppedPass (juce::uint8 pass) const noexcept { return (droppedPasses[pass >> 6] >> (pass & 63)) & 1u; }
    bool isLayerSampleHeard (juce::uint8 pass, bool undone) const noexcept
    {
        return pass == currentPass ? ! undone : ! isDroppedPass (pass);
    }

    int sweepPassesSlice (int budget, int loopLength, bool includeCurrent = false) noexcept;
    int zeroStaleSlice (int budget) noexcept;
    void markLoopWritten (int begin, int end) noexcept;
    void markLayerWritten (int begin, int end) noexcept;
    // No committed pass is left in the layer: pass numbers are free again.
    void endPassSweep() noexcept;
    void publishShape() noexcept;

    juce::AudioBuffer<float> loop;  // 1 or 2 channels; its length is the capacity
    // The current overdub pass, same shape. It may also still hold samples of passes that an
    // overdub press committed and that are not added into the loop yet.
    juce::AudioBuffer<float> layer;
    // For every layer sample, the pass that wrote it (as long as the capacity).
    std::vector<juce::uint8> layerPass;

    int staleBegin = 0, staleEnd = 0;
    int writtenFront = 0;
    int sweepBegin = 0, sweepEnd = 0;
    int passBegin = 0, passEnd = 0;
    juce::uint8 currentPass = 0, oldestPendingPass = 0;
    std::array<std::uint64_t, 4> droppedPasses {}; // committed while undone: never added
    bool anyDroppedPass = false;

    std::atomic<int> capacitySamples { 0 };
    std::atomic<int> channelCount { 0 };
};
