#pragma once

#include "base/TamboJuce.h"
#include "online/AnnouncementsService.h"

#include <vector>

// The texts and numbers behind the Settings and Controls dialogs, the gear menu, the news
// badge, the consent prompt and the latency calibration, as plain functions. Any thread.
namespace dialogRules
{
// The gear menu's news item: "News (2 new)..." with unseen items, else "News...".
juce::String newsMenuText (int unseen);

// The ids the "seenAnnouncements" value holds (one per line; blank lines are no ids).
juce::StringArray parseSeenIds (const juce::String& stored);

// The "seenAnnouncements" value for a list: its ids in list order, one per line.
juce::String seenIdsText (const std::vector<tambo::Announcement>& list);

// The saved round trip of a device in samples: the stored milliseconds at the rate, rounded
// half away from zero. 0 (no saved latency) for a rate or a result that is not above 0, and for
// a value that is not a number or does not fit in an int.
int latencySamplesFromMs (double milliseconds, double sampleRate);

// "Measured latency: 10.0 ms (480 samples)".
juce::String measuredLatencyText (double milliseconds, int samples);

// The usage-statistics consent prompt. Its buttons answer these values; Escape and closing the
// prompt answer `consentDeclined`.
namespace consent
{
    inline constexpr const char* title = "Help improve Tambourwhirl?";
    inline constexpr const char* declineButton = "No thanks";
    inline constexpr const char* acceptButton = "Sure, send stats";
    inline constexpr int declined = 0;
    inline constexpr int accepted = 1;
    juce::String message();
} // namespace consent
} // namespace dialogRules
