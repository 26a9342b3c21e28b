#include "engine/DrumKitPlayer.h"

void DrumKitPlayer::prepare (double newSampleRate)
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
}

void DrumKitPlayer::render (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (numSamples <= 0)
        return;

    buffer.clear (0, juce::jmin (numSamples, buffer.getNumSamples()));
}
