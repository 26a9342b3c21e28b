#pragma once

#include "base/TamboJuce.h"

struct TrackViewState;

// The tile's texts and numbers as plain functions, so that the rules can be checked without
// painting anything.
namespace trackTile
{
    // "m:ss" of the time rounded to whole seconds (65 s reads 1:05); empty while neither time
    // nor progress has started.
    juce::String formatTime (float seconds, float progress);

    // The ring's time line: the countdown when there is one, else formatTime.
    juce::String timeTextFor (const TrackViewState&);

    // The state's name in upper case; a pending Recording reads "FINISHING", a pending Stopped
    // "QUEUED".
    juce::String badgeTextFor (int state, bool pending);

    // Shown in the ring when there is no time: what a tap will do, or, on an armed track,
    // what it waits for (its countdown to the bar comes as the time text instead).
    juce::String hintTextFor (int state, bool pending);

    // The ring's time line in few letters, for small rings: the countdown without "Starts in"
    // ("2 beats"), a hint's key word ("Record", "Play", "Cancel", "Waiting"); a time as it is.
    juce::String timeLineShortFormOf (const juce::String& line);

    // The armed track's explanation for a pointer that rests on its ring.
    juce::String armedTooltipFor (bool countingDown);

    // "MUTED", "OFF", "+3 dB", "-6 dB", or empty when the gain is within 0.05 of unity.
    juce::String gainTextFor (float gain, bool muted);

    // "bars / beats" when untagged, else "[●●●●] × 2" (one dot per beat of the bar, then the
    // bar count, whole or with one decimal).
    juce::String tagTextFor (int beats, int beatsPerBar);

    // Alpha of the card's accent for a state: faint on Empty, a little more on Stopped.
    float accentAlphaFor (int state);

    // The gain asked for by a vertical drag of dy pixels (down positive) that started at
    // startGain: 1.5 per ring height up, or 0.005 per pixel on a ring without height; 0..2.
    float gainAfterDrag (float startGain, int dy, int ringHeight);

    // Meter segments: 5 px high on a 9 px pitch, at least 6, the stack centred in the strip.
    int meterSegmentCount (int stripHeight);
    int meterStackTop (int stripHeight);
    // How many segments a level lights: its position on the -60..0 dB scale times the
    // segment count, rounded.
    int meterLitSegments (float level, int stripHeight);
}
