#pragma once

#include "base/TamboJuce.h"

#include <vector>

// The rules of the per-track settings as plain functions: the source selector's items and the
// input selectors they stand for, names of inputs, and the texts logged for MIDI routes.
namespace trackRules
{
// Item ids of a tile's source selector. A stereo pair has the id 2..99 (minus its selector),
// a single input 100 + its index (0-based); id 1 would be -1, which no item offers.
inline constexpr int noInputItemId = 100000;
inline constexpr int firstSingleInputItemId = 100;

int sourceItemIdForSelector (int selector);
// 0 (nothing selected) reads as -1.
int selectorForSourceItemId (int itemId);

struct SourceChoice
{
    int itemId = 0;
    juce::String text;
    int firstInput = 0; // 0-based; the first of a pair
    int numInputs = 0;  // 2 for a pair, 1 for a single input, 0 for "No audio input"
};

// What a source selector offers for the device's active input names, in order: the pairs
// (1/2, 3/4, ... while both inputs exist), every input that has a name, then "No audio input"
// (after a separator).
std::vector<SourceChoice> sourceChoices (const juce::StringArray& inputNames);

// The selector of a track that has none stored: the one input of a mono device, else each
// channel from the input of the same number.
int defaultSourceSelector (int numInputs);

// A stored or current selector made to fit a device with numInputs inputs: one the device
// cannot feed becomes its first input, its first pair, or (without inputs) -1; "each channel from
// its own input" is shown and kept as the first pair.
int fitSourceSelector (int selector, int numInputs);

// "No audio input", "Stereo 2/3", the input's name or "Input 6".
juce::String inputSourceName (int selector, const juce::StringArray& inputNames);

// "(none)", "<device> ch any" or "<device> ch 5": a track's MIDI input or output as logged.
juce::String midiRouteText (const juce::String& deviceId, int channel);
} // namespace trackRules
