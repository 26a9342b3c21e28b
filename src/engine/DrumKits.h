#pragma once

#include "base/TamboJuce.h"

#include <cstdint>

// One pad of a built-in kit: its label, the General MIDI drum note it plays and records, and
// its embedded WAV file.
struct DrumPadDefinition
{
    const char* name;
    int64_t midiNote;
    const void* wavData;
    int64_t wavSize;
};

// A built-in kit: its name and its sixteen pads, in pad order.
struct DrumKitDefinition
{
    const char* name;
    DrumPadDefinition pads[16];
};

constexpr int numDrumKits = 5;
constexpr int numDrumPads = 16;

// The five built-in kits, indexed 0..4.
extern const DrumKitDefinition kDrumKits[numDrumKits];

// The kit at that index, clamped to 0..4. Any thread.
const DrumKitDefinition& getDrumKit (int kit);

// The kit's name, empty outside 0..4. Any thread.
juce::String getDrumKitName (int kit);
