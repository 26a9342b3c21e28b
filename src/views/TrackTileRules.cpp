/*
 * Turns what a track tile shows into text and numbers without painting: the time, state word,
 * hint, gain and tag lines, the card's accent alpha, the gain a drag asks for, and the meter's
 * segment counts. timeTextFor picks the countdown over formatTime, and timeLineShortFormOf maps
 * hintTextFor's exact texts to one-word forms, so the two functions must change together. The
 * three meter functions share a 9 px pitch and a 6-segment minimum, so meterStackTop and
 * meterLitSegments always agree with meterSegmentCount for the same strip height.
 */
#include "views/TrackTileRules.h"

#include "views/TrackViewState.h"
#include "look/TamboLookAndFeel.h"
#include "views/TrackStateStyle.h"

#include <cmath>

namespace trackTile
{
juce::String formatTime (float seconds, float progress)
{
    // The negated test also returns empty for NaN, since any comparison with NaN is false;
    // progress alone is enough to show "0:00".
    if (! (seconds > 0.0f || progress > 0.0f))
        return {};

    // Whole seconds, halves up; a huge or broken value must not overflow the int.
    const auto rounded = juce::jlimit (0.0, 1.0e9, std::floor ((double) seconds + 0.5));
    // Example: 65.4 s rounds to 65, giving "1:05"; 59.5 s rounds to 60, giving "1:00".
    const auto n = (int) rounded;
    // Minutes are not padded; seconds always take two digits.
    return juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2);
}

juce::String timeTextFor (const TrackViewState& s)
{
    if (s.countdownText.isNotEmpty())
        return s.countdownText;

    return formatTime (s.seconds, s.progress);
}

juce::String badgeTextFor (int state, bool pending)
{
    // The pending checks come before the state name, so a queued transition shows its own word
    // instead of the state's.
    if (pending && state == trackStates::Recording)
        return "FINISHING";

    if (pending && state == trackStates::Stopped)
        return "QUEUED";

    return trackStateName (state).toUpperCase();
}

juce::String hintTextFor (int state, bool pending)
{
    // Every state other than Stopped and Armed falls through to "Tap to Record".
    if (state == trackStates::Stopped)
        return pending ? "Tap to cancel" : "Tap to Play";

    // Armed without a countdown: nothing plays, so the recording starts with the first sound
    // (or MIDI note) that reaches the track.
    if (state == trackStates::Armed)
        return "Waiting for sound";

    return "Tap to Record";
}

juce::String timeLineShortFormOf (const juce::String& line)
{
    // These texts must match hintTextFor's exactly; a hint changed only there keeps its long form
    // here. Example: "Starts in 2 beats" becomes "2 beats".
    if (line.startsWith ("Starts in "))
        return line.fromFirstOccurrenceOf ("Starts in ", false, false);

    if (line == "Tap to Record")
        return "Record";
    if (line == "Tap to Play")
        return "Play";
    if (line == "Tap to cancel")
        return "Cancel";
    if (line == "Waiting for sound")
        return "Waiting";

    return line;
}

juce::String armedTooltipFor (bool countingDown)
{
    return countingDown ? "Armed: recording starts at the next bar of the loops that play"
                        : "Armed: recording starts at the first sound or MIDI note on this track's input";
}

juce::String gainTextFor (float gain, bool muted)
{
    if (muted)
        return "MUTED";

    // Out-of-range gains read as 0 or 2.
    gain = juce::jlimit (0.0f, 2.0f, gain);

    // Example: 0.96 and 1.04 show no gain line.
    if (std::abs (gain - 1.0f) <= 0.05f)
        return {};

    // Zero is caught here, so log10 below never sees it.
    if (gain <= 0.0099f)
        return "OFF";

    // Example: 2.0 gives 6.02, so "+6 dB"; 0.5 gives "-6 dB"; 1.06 gives 0.51, which rounds to "+1
    // dB". A result of 0 gets no sign.
    const auto db = juce::jlimit (-40L, 10L, std::lround (20.0 * std::log10 ((double) gain)));
    return (db >= 1 ? "+" : "") + juce::String (db) + " dB";
}

juce::String tagTextFor (int beats, int beatsPerBar)
{
    // Also guards the division below against a zero bar length.
    if (beats < 1 || beatsPerBar < 1)
        return "bars / beats";

    // Example: 8 beats in 4 is "2", 6 in 4 is "1.5", 7 in 3 is "2.3"; the 0.001 tolerance absorbs
    // floating error.
    const auto bars = (double) beats / (double) beatsPerBar;
    const auto whole = std::round (bars);
    const auto barText = std::abs (bars - whole) <= 0.001 ? juce::String ((juce::int64) whole)
                                                          : juce::String (bars, 1);

    juce::String text ("[");
    text << juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x97\x8f"), beatsPerBar)
         << "] " << juce::String (juce::CharPointer_UTF8 ("\xc3\x97")) << " " << barText;
    return text;
}

float accentAlphaFor (int state)
{
    switch (state)
    {
        case trackStates::Empty:   return 0.012f;
        case trackStates::Stopped: return 0.03f;
        default:                             return 0.055f;
    }
}

float gainAfterDrag (float startGain, int dy, int ringHeight)
{
    // Example: a 150 px ring gives 0.01 per pixel, so dragging up 50 px (dy = -50) raises the gain
    // by 0.5.
    const auto perPixel = ringHeight > 0 ? 1.5f / (float) ringHeight : 0.005f;
    return juce::jlimit (0.0f, 2.0f, startGain - (float) dy * perPixel);
}

int meterSegmentCount (int stripHeight)
{
    // A 90 px strip gets 10 segments; strips under 54 px still get 6.
    return juce::jmax (6, stripHeight / 9);
}

int meterStackTop (int stripHeight)
{
    // The stack is 9n - 4 high because the last segment has no gap after it. Example: 100 px gives
    // 11 segments, a 95 px stack and a top of 2.
    return (stripHeight - (9 * meterSegmentCount (stripHeight) - 4)) / 2;
}

int meterLitSegments (float level, int stripHeight)
{
    // Rounded, so a level past half a segment lights it.
    return (int) std::lround (gainToMeterLevel (level) * (float) meterSegmentCount (stripHeight));
}
}
