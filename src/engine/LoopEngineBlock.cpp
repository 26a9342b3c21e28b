/*
 * Runs one audio block under the engine lock: it updates the input meters, records queued MIDI and
 * applies pending commands, then renders in process. process saves the block's bar length, bar
 * position and size for writeRecordedBlock to read. It renders pads into outputs, mixes monitored
 * inputs, then steps each track's state: Armed becomes Recording at a bar boundary, a MIDI trigger
 * or a signal onset; Recording writes input; Playing and Overdub play; a Stopped track waiting for
 * the next bar starts there. padRenderBuffer feeds the outputs and onset detection, while
 * padDelayedBuffer feeds recording and overdub.
 */
#include "engine/LoopEngine.h"

#include <algorithm>
#include <cmath>

// One audio block: input meters, the requests, then the render: pads, input monitoring, arming,
// recording, closing, overdub, playback and the meters.

void LoopEngine::processBlock (const float* const* inputs, int numInputs, float* const* outputs,
                               int numOutputs, int numSamples)
{
    // The chunk worker takes this same lock in keepTrackChunks and touchPagesAhead, so track
    // tables and states cannot change while the block runs.
    const juce::ScopedLock sl (engineLock);
    updateInputMeters (inputs, numInputs, numSamples);
    recordQueuedMidi();
    // Commands are applied before process, so a state they set already takes effect in this block.
    applyPendingCommands();
    process (inputs, numInputs, outputs, numOutputs, numSamples);
}

// A new peak at or above the stored value replaces it at once; a lower one only lets the stored
// value fall by the factor meterDecay, once per block.
static float decayedPeak (float stored, float peak) noexcept
{
    return peak >= stored ? peak : stored * LoopEngine::meterDecay;
}

void LoopEngine::updateInputMeters (const float* const* inputs, int numInputs, int numSamples) noexcept
{
    // A null input array counts as no inputs, and more inputs than maxInputMeters are left
    // unmetered.
    const int n = inputs != nullptr ? juce::jlimit (0, maxInputMeters, numInputs) : 0;
    activeInputCount = n;

    for (int i = 0; i < n; ++i)
    {
        // A null channel keeps its previous meter value: it is neither reset nor decayed.
        if (inputs[i] == nullptr)
            continue;

        float peak = 0.0f;

        if (numSamples > 0)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (inputs[i], numSamples);
            // The peak is the larger magnitude of the block's extremes: a minimum of -0.8 and a
            // maximum of 0.3 give 0.8.
            peak = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
        }

        inputPeaks[(size_t) i] = decayedPeak (inputPeaks[(size_t) i].load(), peak);
    }
}

//==============================================================================
int LoopEngine::findSignalOnset (const Track& track, const float* const* inputs, int numInputs, int numSamples) const noexcept
{
    // Only the first two track channels are checked, matching the two input pointers that
    // resolveTrackInputs fills.
    const int numChannels = std::min (2, track.getNumChannels());

    if (numChannels <= 0)
        return -1;

    const auto in = resolveTrackInputs (track.inputSelector.load(), numChannels, inputs, numInputs);
    // Pad output counts as signal too, so a pad hit can start a take; the buffer is used only if
    // it covers the whole block.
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

        // Returns the first sample where any checked source reaches onsetThreshold, or -1 if the
        // block stays below it.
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
    // Output buffers are added to, never cleared here, so this mixes on top of the pads already
    // rendered.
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

            // Output o takes the track's channel o, capped at its last channel, so a mono track
            // feeds its one input to every output.
            const int input = resolveInputChannel (selector, std::min (numChannels - 1, o), numInputs);

            // Inputs at index 64 or higher are skipped because the dedup mask below has only 64
            // bits.
            if (input < 0 || input >= 64 || input >= numInputs || inputs[input] == nullptr)
                continue;

            const auto bit = (juce::uint64) 1 << input;

            // When two tracks select the same input, it is added to this output only once.
            if ((added & bit) != 0)
                continue;

            added |= bit;
            juce::FloatVectorOperations::add (outputs[o], inputs[input], numSamples);
        }
    }
}

void LoopEngine::addPadsToOutputs (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    // A buffer marked as cleared holds silence, so adding it is skipped.
    if (outputs == nullptr || padRenderBuffer.getNumChannels() <= 0 || padRenderBuffer.hasBeenCleared())
        return;

    for (int o = 0; o < numOutputs; ++o)
        if (outputs[o] != nullptr)
            juce::FloatVectorOperations::add (outputs[o],
                                              padRenderBuffer.getReadPointer (std::min (o, padRenderBuffer.getNumChannels() - 1)),
                                              numSamples);
}

void LoopEngine::writeRecordedBlock (Track& track, const float* const* inputs, int numInputs,
                                     int startSample, int numSamples)
{
    const int recorded = track.recordedSamples.load();
    const int offset = track.recordStartOffset.load();
    const int capacity = track.getCapacity();
    const int numChannels = std::min (2, track.getNumChannels());

    const auto in = resolveTrackInputs (track.inputSelector.load(), numChannels, inputs, numInputs);
    const bool padUsable = padDelayedBuffer.getNumChannels() > 0 && padDelayedBuffer.getNumSamples() >= numSamples
                           && ! padDelayedBuffer.hasBeenCleared();
    const float* pad[2] = { nullptr, nullptr };

    for (int c = 0; c < numChannels && padUsable; ++c)
        pad[c] = padDelayedBuffer.getReadPointer (std::min (c, padDelayedBuffer.getNumChannels() - 1));

    // Block samples from startSample on go to loop samples from recorded - offset on: those
    // below 0 (the offset being skipped) are counted but not written, and counting stops at
    // the capacity until the worker has appended chunks (it keeps seconds ahead; should it
    // ever fall behind, the take waits at its end rather than write where nothing is).
    const int first = recorded - offset;
    // Example: recorded 100, offset 256, startSample 0, 512 block samples and ample capacity give
    // first = -156, counted 512, skipped 156, so 356 samples land at loop position 0, taken from
    // block sample 156.
    const int counted = juce::jlimit (0, std::max (0, numSamples - startSample), capacity - first);
    const int skipped = std::min (counted, std::max (0, -first));

    if (counted > skipped)
        track.audio.writeRecording (first + skipped, counted - skipped, in.channel, pad, startSample + skipped);

    const int count = recorded + counted;
    // The count includes the skipped offset samples, so count - offset is the loop length written
    // so far.
    track.recordedSamples = count;

    // The worker keeps the take's chunks ahead of it; it is asked for more when they run short.
    if (capacity < maxLoopSamples && capacity - (count - offset) < recordingWakeSamples)
        workerWakeup.wake();

    // A loop that closes inside the block goes on at the next block. A take that started on a
    // bar goes on from its own elapsed time (count, from its first sample), so that a loop of
    // several bars lands in the right one of them; any other take follows the bar as it will
    // stand then: this block's bar position moved on by the block length.
    const int phase = track.takeStartedOnBar ? count : blockBarLength > 0 ? blockBarPosition + blockNumSamples : -1;

    // Reaching the longest loop is tested first, so it wins over a memory refusal or a target
    // length in the same block.
    if (count - offset >= maxLoopSamples)
    {
        finishRecordingAt (track, maxLoopSamples, MaxLengthReached, phase);
    }
    else if (track.roomRefused.load() && capacity > 0 && count - offset >= capacity)
    {
        // The machine has no more memory for the take: it ends as one reaching the longest
        // loop does, and its event says why even when a stop press closes it into Stopped.
        finishRecordingAt (track, capacity, MemoryLimitReached, phase);
        // This is set after finishRecordingAt so that the memory reason replaces any event that
        // call leaves.
        track.lastEvent = MemoryLimitReached;
    }
    else if (track.autoStopAtTarget.load() && track.targetLength.load() > 0
             && count - offset >= track.targetLength.load())
    {
        // A take with a target length closes at exactly that length and reports PlaybackStarted.
        finishRecordingAt (track, track.targetLength.load(), PlaybackStarted, phase);
    }
}

void LoopEngine::decayOutputPeak (Track& track) noexcept
{
    const float stored = track.outputPeak.load();
    // A meter that is already zero stays zero rather than being multiplied again.
    track.outputPeak = stored > 0.0f ? stored * meterDecay : 0.0f;
}

void LoopEngine::playTrack (Track& track, int state, int fromSample, const float* const* inputs, int numInputs,
                            float* const* outputs, int numOutputs, int numSamples)
{
    const int length = track.loopLength.load();

    // A track without a closed loop plays nothing; only its output meter decays.
    if (length < 1)
    {
        decayOutputPeak (track);
        return;
    }

    const bool muted = track.muted.load();
    // A muted track still runs through play with zero gain, so its play position keeps advancing;
    // only its MIDI is withheld.
    const float g = muted ? 0.0f : track.gain.load();

    // exchange consumes the request once, so one press toggles the layer once, and the whole block
    // uses a single undo value.
    if (track.undoToggleRequest.exchange (false))
        track.layerUndone = ! track.layerUndone.load();

    const bool undone = track.layerUndone.load();

    if (! muted)
        sendTrackMidi (track, fromSample, numSamples - fromSample, length);

    TrackAudio::PlayBlock block;
    block.length = length;
    block.position = track.playPosition.load();
    block.fromSample = fromSample;
    block.numSamples = numSamples;
    block.gain = g;
    block.undone = undone;
    block.outputs = outputs;
    block.numOutputs = numOutputs;

    // Overdub: the input is written into the layer one round trip behind the play position,
    // where the performer heard the loop when they played it.
    if (state == Overdub)
    {
        const int loopChannels = std::min (2, track.getNumChannels());
        const auto in = resolveTrackInputs (track.inputSelector.load(), loopChannels, inputs, numInputs);
        const bool padUsable = padDelayedBuffer.getNumChannels() > 0 && padDelayedBuffer.getNumSamples() >= numSamples
                               && ! padDelayedBuffer.hasBeenCleared();

        for (int c = 0; c < loopChannels; ++c)
        {
            block.input[c] = in.channel[c];

            if (padUsable)
                block.pad[c] = padDelayedBuffer.getReadPointer (std::min (c, padDelayedBuffer.getNumChannels() - 1));
        }

        block.overdub = true;
        // Example: length 1000 and latency 256 give (1000 - 256) % 1000 = 744; latency 1256 gives
        // the same 744, and latency 0 gives 0.
        block.writeOffset = (length - roundTripLatency.load() % length) % length;
    }

    bool overdubbed = false;
    const float peak = track.audio.play (block, overdubbed);
    // play advances block.position through the loop, and the new position is stored for the next
    // block.
    track.playPosition = block.position;

    if (overdubbed)
        track.layerHasAudio = true;

    track.outputPeak = decayedPeak (track.outputPeak.load(), peak);
}

void LoopEngine::process (const float* const* inputs, int numInputs, float* const* outputs,
                          int numOutputs, int numSamples)
{
    if (numSamples <= 0)
        return;

    // Saved in members because writeRecordedBlock computes the take's bar phase from them.
    blockBarLength = getBarLength();
    blockBarPosition = getBarPosition();
    blockNumSamples = numSamples;

    runDeferredBufferWork (numSamples);

    const int bar = blockBarLength;
    const int barPosition = blockBarPosition;

    // Pads are rendered only when their buffer holds the whole block; otherwise they are left out
    // of this block's output.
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

        // A track without capacity is skipped entirely, so its meters are not updated either.
        if (track.getCapacity() <= 0)
            continue;

        const int state = track.state.load();

        // Only states that take input measure it; all others decay their input meter toward zero.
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
                        // With a bar, the first roundTripLatency samples are counted but not
                        // written, so the loop's first sample is one heard at the bar line.
                        track.recordStartOffset = std::max (0, roundTripLatency.load());
                        track.takeStartedOnBar = true;
                    }
                }
                else
                {
                    // Without a bar, a pending MIDI trigger starts the take at sample 0 and clears
                    // the trigger; otherwise the first signal onset starts it.
                    start = track.midiTriggerPending.exchange (false) ? 0
                                                                      : findSignalOnset (track, inputs, numInputs, numSamples);
                    if (start >= 0)
                        track.recordStartOffset = 0;
                }

                if (start >= 0)
                {
                    // Reset before writing, so writeRecordedBlock counts from the start sample and
                    // only the rest of the block is recorded.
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
                    // Playback starts at position 0 on the next bar boundary, or at once without a
                    // bar; this track adds nothing to the samples before the start.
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
