#pragma once

#include "base/TamboJuce.h"

//==============================================================================
// Input selectors: which device inputs feed a track's channels.
//   noInputSelector (-1000000): no input; -1: track channel c takes input c;
//   k >= 0: input k feeds every channel; s <= -2: the pair starting at input -2 - s.
namespace inputSelectors
{
    constexpr int noInput = -1000000;
    constexpr int sameNumber = -1;
}

// The device input (0-based) that feeds one track channel: -1 for the no-input selector,
// 0 when the device has no inputs, otherwise clamped to 0 .. numInputs - 1. Any thread.
int resolveInputChannel (int selector, int trackChannel, int numInputs) noexcept;

// Whether the selector names inputs that the device really has. Any thread.
bool isInputSelectorValid (int selector, int numInputs) noexcept;

// selector <= -2 and not the no-input value. Any thread.
bool isStereoPairSelector (int selector) noexcept;

// -2 - selector: the first input of a pair selector (and the selector of a pair's first input).
// Any thread.
int stereoPairFirstInput (int selector) noexcept;

// The input block that feeds each of a track's (first two) channels this block; null where
// the selector gives no input or the device has none. Any thread.
struct TrackInputs
{
    const float* channel[2] = { nullptr, nullptr };
};

TrackInputs resolveTrackInputs (int selector, int numTrackChannels, const float* const* inputs, int numInputs) noexcept;
