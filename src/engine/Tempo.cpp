/*
 * Turns sample counts into whole beats, and into the countdown to the next bar shown in beats,
 * bars or seconds.
 */
#include "engine/Tempo.h"

#include <cmath>
#include <limits>

int roundBeats (double value)
{
    if (! std::isfinite (value))
        return 0;
    const double rounded = std::round (value); // halves away from zero
    // Casting a double outside int's range is undefined behaviour, so such values give 0 before
    // the cast.
    if (rounded < (double) std::numeric_limits<int32_t>::min() || rounded > (double) std::numeric_limits<int32_t>::max())
        return 0;
    return (int) rounded;
}

int beatsForLength (int lengthSamples, double samplesPerBeat)
{
    if (lengthSamples < 1 || ! (samplesPerBeat > 0.0))
        return 0;
    const int beats = roundBeats ((double) lengthSamples / samplesPerBeat);
    return beats < 1 ? 1 : beats;
}

BarCountdown countdownToNextBar (int samplesToNextBar, double samplesPerBeat, int beatsPerBar, double sampleRate)
{
    if (samplesToNextBar <= 0)
        return { 0, BarCountdown::seconds };

    if (samplesPerBeat > 0.0 && beatsPerBar > 0)
    {
        // A partial beat counts as a whole one, so the countdown never shows 0 before the bar
        // arrives.
        const int beats = (int) std::ceil ((double) samplesToNextBar / samplesPerBeat);
        if (beats <= beatsPerBar)
            return { beats, BarCountdown::beats };
        // Ceiling division: 9 beats at 4 per bar gives (4 + 9 - 1) / 4 = 3 bars.
        return { (beatsPerBar + beats - 1) / beatsPerBar, BarCountdown::bars };
    }

    if (sampleRate > 0.0)
        return { (int) std::ceil ((double) samplesToNextBar / sampleRate), BarCountdown::seconds };

    return { 0, BarCountdown::seconds };
}
