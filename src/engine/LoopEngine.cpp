/*
 * fitLoopLength is a pure function: it snaps a take to a quarter, half or whole bar, or to whole
 * bars, using the minimum and tolerance that quantiseLoopLength derives from the current rate. The
 * format atomics let the block and the timers read without the lock. prepare writes them and the
 * pad buffers under engineLock. The bar calls search the track list afresh each time.
 */
#include "engine/LoopEngine.h"

#include <algorithm>
#include <utility>

// The engine's life and the device format it works at, the bar that the first playing track
// sets, and the rule that fits a recorded length to it.

std::pair<int, bool> fitLoopLength (int recorded, int barLength, int minimum, int tolerance) noexcept
{
    if (barLength <= 0)
        return { recorded, false };

    const int bar = barLength;
    // For tiny bars the fractions fall back to 1 sample rather than 0. At 48 kHz with a
    // 48000-sample bar, the candidates are 12000, 24000 and 48000. A take of 26000 misses 12000 by
    // 14000 (more than the 12000 tolerance), then closes at 24000.
    const int candidates[] = { bar > 7 ? bar / 4 : 1, bar > 3 ? bar / 2 : 1, bar };
    // The shortest open target allowed: it must lie past what was recorded and reach the minimum.
    // For example, a take of 5000 with a minimum of 7200 gives a floor of 7200, so it keeps
    // recording to 12000.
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

    // For example, a take of 100000 has a remainder of 4000, within tolerance, so it closes at
    // 96000.
    if (wholeBars > 0 && remainder <= tolerance && recorded >= minimum)
        return { wholeBars, true };

    // This rounds the floor up to whole bars in 64 bits, so bar plus floor cannot overflow. A take
    // of 70000 gives a span of 118000, which rounds to 96000 with recording kept open.
    const juce::int64 span = (juce::int64) bar + floor - 1;
    return { (int) (span - span % bar), false };
}


//==============================================================================
LoopEngine::LoopEngine()
{
    startMidiSender();

    // The recording storage is ready before the first block; the worker keeps it so.
    doHousekeeping();
    workerThread.startThread();
}

LoopEngine::~LoopEngine()
{
    workerThread.signalThreadShouldExit();
    // Wakes the worker so it leaves its wait at once instead of finishing its 100 ms sleep before
    // seeing the exit flag.
    workerWakeup.wake();
    workerThread.stopThread (2000);

    // Called before the sender stops, so that the sender sends these note-offs on its way out.
    endSoundingNotesNow();
    stopMidiSender();

    // (The tracks free their own chunks.)
    freeChunks (std::exchange (readyChunks, nullptr));
    freeChunks (std::exchange (givenBackChunks, nullptr));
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

    // The delay ring holds one second, e.g. 48000 samples. When there is no usable rate, as after
    // a null device, it holds 1 sample, which forces the pad delay to 0.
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
    // Negative reports count as 0. For example, 64 in, a 256 buffer and 96 out give 416.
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
    // Anything but exactly one output, including 0 before prepare, gives stereo tracks.
    return numOutputChannels.load() == 1 ? 1 : 2;
}

double LoopEngine::getWorkingRate() const noexcept
{
    const double rate = sampleRate.load();
    return rate > 0.0 ? rate : fallbackSampleRate;
}

int LoopEngine::getMinLoopSamples() const noexcept
{
    // Yields 0 while sampleRate is 0, so with no device running there is no minimum.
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
int LoopEngine::findMasterTrack() const noexcept
{
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = *tracks[i];
        const int s = track.state.load();

        // A Stopped, Armed or Recording track, or one with no loop yet, never sets the bar. The
        // first qualifying track in list order wins.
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
    // This searches for the master separately from getBarLength, so a pair of calls may read two
    // different tracks.
    return master >= 0 ? tracks[(size_t) master]->playPosition.load() : 0;
}

