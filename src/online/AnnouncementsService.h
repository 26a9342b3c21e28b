#pragma once

#include "online/HttpRequest.h"
#include "online/OnlineJobs.h"

#include <functional>
#include <vector>

namespace tambo
{
    // One news item.
    struct Announcement
    {
        juce::String id;      // never empty, holds no line break; what "seen" is remembered by
        juce::String title;   // never empty
        juce::String message; // never empty
        juce::String url;     // begins with "https://", or empty
    };

    // The feed text turned into the items meant for this platform and version, in feed order.
    // Invalid JSON, JSON nested deeper than any feed, or a feed without an "announcements" array
    // gives an empty list; an item whose texts are objects or arrays is dropped. Any thread.
    std::vector<Announcement> parseAnnouncements (const juce::String& feedText,
                                                  const juce::String& platform,
                                                  const juce::String& appVersion);

    // The number after the last "." of a version text (the whole text when it has none), read
    // like atol (leading blanks, optional sign, digits) but saturating at the int range; no
    // digits give 0. "0.448" gives 448, "1.2.3" gives 3, "1.0" gives 0. Any thread.
    int versionNumber (const juce::String& text);

    // True when the item has no non-empty "platforms" array or one of its names equals the
    // platform, ignoring case. Any thread.
    bool matchesPlatform (const juce::var& item, const juce::String& platform);

    // True when the app's version number lies within the item's "minVersion" and "maxVersion"
    // (both inclusive, each optional). Any thread.
    bool isWithinVersionRange (const juce::var& item, int appVersionNumber);

    // The number of items whose id is not among the seen ids (case-sensitive). Message thread.
    int countUnseen (const std::vector<Announcement>& list, const juce::StringArray& seenIds);

    // Fetches the news feed "/announcements.json" at the service origin in the background and
    // hands the filtered list to the message thread. A failed fetch hands over nothing. Inert
    // when no service origin is configured.
    class AnnouncementsService
    {
    public:
        using Callback = std::function<void (std::vector<Announcement>)>;

        // Message thread. Reads the service origin once from the settings.
        explicit AnnouncementsService (juce::PropertiesFile& settings);

        // Message thread. Cancels the fetches in flight and waits up to 4 s for running jobs.
        ~AnnouncementsService();

        // Message thread: queues one fetch; on success the callback is called on the message
        // thread with the list (which may be empty).
        void fetch (Callback callback);

        // Pool thread (see OnlineJobs): the fetch itself.
        static void fetchNow (juce::String feedUrl,
                              std::shared_ptr<ActiveRequestRegistry> registry,
                              Callback callback);

        AnnouncementsService (const AnnouncementsService&) = delete;
        AnnouncementsService& operator= (const AnnouncementsService&) = delete;

    private:
        OnlineJobs jobs; // the pool is shared, and made only when there is work
        std::shared_ptr<ActiveRequestRegistry> requestRegistry;
        juce::String serviceOrigin; // empty: inert
    };
}
