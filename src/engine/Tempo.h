#pragma once

#include <cstdint>

// Beat and bar arithmetic shared by the engine's tempo tagging and the status texts. Pure
// functions: any thread.

// Rounds to the nearest integer with halves away from zero; a value outside the 32-bit range
// (or not a number) gives 0.
int roundBeats (double value);

// The beats in a loop of that length: 0 when the length is below 1 or samplesPerBeat is not
// above 0; otherwise at least 1.
int beatsForLength (int lengthSamples, double samplesPerBeat);

// What the "Starts in " status text counts down to the next bar.
struct BarCountdown
{
    enum Unit
    {
        bars = 0,
        beats = 1,
        seconds = 2
    };

    int count = 0;
    int unit = seconds;
};

// In beats while the bar is at most one bar of beats away, else in bars (rounded up), without
// beats in seconds (rounded up); (0, seconds) when already there or nothing is known.
BarCountdown countdownToNextBar (int samplesToNextBar, double samplesPerBeat, int beatsPerBar, double sampleRate);
