/*
 * Delays the pads' render by a fixed number of samples through a ring kept across blocks,
 * advancing writePosition by numSamples on each call.
 */
#include "engine/PadDelay.h"

void processPadDelayLine (const juce::AudioBuffer<float>& render, juce::AudioBuffer<float>& ring, int& writePosition,
                          int delay, juce::AudioBuffer<float>& delayed, int numSamples)
{
    if (numSamples <= 0)
        return;

    const int ringLength = ring.getNumSamples();
    if (delayed.getNumSamples() < numSamples || ringLength < 1 || ring.getNumChannels() < 1)
    {
        delayed.clear();
        return;
    }

    // The delay is capped at ringLength - 1, so a ring of 1024 with a delay of 5000 reads 1023
    // samples back.
    const int d = juce::jlimit (0, ringLength - 1, delay);
    const bool renderUsable = render.getNumChannels() > 0 && render.getNumSamples() >= numSamples;
    // Brings a negative or overlarge writePosition into 0..ringLength-1.
    const int start = ((writePosition % ringLength) + ringLength) % ringLength;

    for (int c = 0; c < delayed.getNumChannels(); ++c)
    {
        const int ringChannel = juce::jmin (c, ring.getNumChannels() - 1);
        auto* ringData = ring.getWritePointer (ringChannel);
        auto* out = delayed.getWritePointer (c);
        const float* in = renderUsable ? render.getReadPointer (juce::jmin (c, render.getNumChannels() - 1)) : nullptr;

        int w = start;
        for (int k = 0; k < numSamples; ++k)
        {
            // The sample is written before it is read, so a delay of 0 returns the sample just
            // written.
            ringData[w] = in != nullptr ? in[k] : 0.0f;
            int r = w - d;
            if (r < 0)
                r += ringLength;
            out[k] = ringData[r];
            if (++w == ringLength)
                w = 0;
        }
    }

    writePosition = (start + numSamples) % ringLength;
}
