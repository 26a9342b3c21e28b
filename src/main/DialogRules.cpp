/*
 * Small pure functions for dialog texts and numbers: the news menu label, the seen-announcement
 * list and its text form, and converting a stored latency to samples.
 */
#include "main/DialogRules.h"

#include <cmath>
#include <limits>

namespace dialogRules
{
juce::String newsMenuText (int unseen)
{
    // Zero or a negative count gives the plain "News...".
    return unseen > 0 ? "News (" + juce::String (unseen) + " new)..." : juce::String ("News...");
}

juce::StringArray parseSeenIds (const juce::String& stored)
{
    auto ids = juce::StringArray::fromLines (stored);
    // Passing `false` removes only fully empty lines; a line holding just spaces stays as an id.
    ids.removeEmptyStrings (false);
    return ids;
}

juce::String seenIdsText (const std::vector<tambo::Announcement>& list)
{
    juce::StringArray ids;

    for (const auto& item : list)
        ids.add (item.id);

    // Joined one per line, the same form `parseSeenIds` reads back.
    return ids.joinIntoString ("\n");
}

int latencySamplesFromMs (double milliseconds, double sampleRate)
{
    // `! (x > 0.0)` also rejects NaN, which a plain `<= 0.0` test would let through.
    if (! (sampleRate > 0.0))
        return 0;

    // For example, 10 ms at 48000 Hz gives 480 samples.
    const auto samples = milliseconds * sampleRate / 1000.0;

    // The settings file is outside input: a value beyond any device's round trip is no latency.
    if (! std::isfinite (samples) || samples >= (double) std::numeric_limits<int>::max())
        return 0;

    // `lround` rounds halves away from zero; a negative result becomes 0.
    const auto rounded = std::lround (samples);
    return rounded > 0 ? (int) rounded : 0;
}

juce::String measuredLatencyText (double milliseconds, int samples)
{
    return "Measured latency: " + juce::String (milliseconds, 1) + " ms (" + juce::String (samples) + " samples)";
}

namespace consent
{
    juce::String message()
    {
        return "Send anonymous usage stats: which features get used, plus your platform and app version. "
               "No account, no audio, nothing that identifies you, and it works offline either way.\n\n"
               "It stays off unless you say yes, and you can change your mind any time in Settings.";
    }
} // namespace consent
} // namespace dialogRules
