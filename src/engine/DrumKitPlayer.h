#pragma once

#include "app/TamboJuce.h"

// The pad sampler. Until the kits are in, it holds no sounds and renders silence.
class DrumKitPlayer
{
public:
    // Message thread (from LoopEngine::prepare): the device rate; nothing when rate <= 0.
    void prepare (double newSampleRate);

    // Audio thread, inside the block: renders this block's pad notes into the first numSamples
    // samples of the buffer (cleared first).
    void render (juce::AudioBuffer<float>& buffer, int numSamples);

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 0.0;
};
