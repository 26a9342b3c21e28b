#pragma once

#include "base/TamboJuce.h"

// The pad delay line: writes this block's pad render into a ring and reads it back `delay`
// samples later into `delayed`, so that what recordings take of the pads lines up with the
// input, which reaches the engine one round trip late. With a delay of 0 the delayed buffer
// equals the render.
//
// When `delayed` is shorter than the block or the ring is empty, `delayed` is cleared and the
// ring is left alone: recordings get no pad sound from that block. A render with no channels or
// fewer than numSamples samples writes silence into the ring. Audio thread; never allocates.
void processPadDelayLine (const juce::AudioBuffer<float>& render, juce::AudioBuffer<float>& ring, int& writePosition,
                          int delay, juce::AudioBuffer<float>& delayed, int numSamples);
