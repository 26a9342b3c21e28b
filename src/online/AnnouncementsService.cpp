/*
 * Fetches the announcements feed in the background, filters it for this platform and app version,
 * and hands the result to a callback on the message thread. The constructor reads the service
 * origin once, and fetch does nothing while it is empty. fetch queues a job that runs fetchNow on
 * the pool. fetchNow downloads the feed and runs parseAnnouncements, which relies on
 * versionNumber, matchesPlatform and isWithinVersionRange to keep or drop each item. countUnseen
 * compares the result with the ids already marked as seen.
 */
#include "online/AnnouncementsService.h"

#include "base/InputGuards.h"
#include "base/Platform.h"

#include <climits>

namespace tambo
{
namespace
{
    constexpr int maxFeedJsonDepth = 32;
}

// Only the part after the last '.' counts, read as a signed integer that stops at the first
// non-digit. For example, "1.4.27" gives 27, "3" gives 3, "2.0beta" gives 0 and an empty text
// gives 0.
int versionNumber (const juce::String& text)
{
    auto lastPoint = text.lastIndexOfChar ('.');
    auto part = lastPoint < 0 ? text : text.substring (lastPoint + 1);
    auto p = part.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    long long value = 0;

    // Saturates instead of overflowing: a huge bound must still compare as huge.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin ((long long) INT_MAX + 1, value * 10 + (*p - '0'));

    if (negative)
        return (int) juce::jmax ((long long) INT_MIN, -value);

    return (int) juce::jmin ((long long) INT_MAX, value);
}

bool matchesPlatform (const juce::var& item, const juce::String& platform)
{
    auto* platforms = item.getProperty ("platforms", {}).getArray();

    // A missing, empty or non-array "platforms" value leaves the item open to every platform.
    // Names are compared without regard to case.
    if (platforms == nullptr || platforms->isEmpty())
        return true;

    for (auto& name : *platforms)
        if (name.toString().equalsIgnoreCase (platform))
            return true;

    return false;
}

bool isWithinVersionRange (const juce::var& item, int appVersionNumber)
{
    auto minText = item.getProperty ("minVersion", {}).toString();
    auto maxText = item.getProperty ("maxVersion", {}).toString();

    // Both bounds are inclusive, and a missing or blank bound is not checked. With min "1.2.20"
    // and max "1.2.30", app number 27 is kept and 31 is dropped.
    if (minText.isNotEmpty() && appVersionNumber < versionNumber (minText))
        return false;

    if (maxText.isNotEmpty() && versionNumber (maxText) < appVersionNumber)
        return false;

    return true;
}

std::vector<Announcement> parseAnnouncements (const juce::String& feedText,
                                              const juce::String& platform,
                                              const juce::String& appVersion)
{
    std::vector<Announcement> list;
    juce::var root;

    // The feed nests three deep; the framework's parser recurses once per level, so a hostile
    // feed of deep nesting would overflow the stack before any rule below could drop it.
    if (guards::parseJson (feedText, maxFeedJsonDepth, root).failed() || ! root.isObject())
        return list;

    auto* items = root.getProperty ("announcements", {}).getArray();

    if (items == nullptr)
        return list;

    const auto app = versionNumber (appVersion);

    for (auto& item : *items)
    {
        // An object or array where text belongs would show as the framework's description of it
        // ("Object 0x...", "[Array]"): such an item is dropped.
        bool allText = true;

        // For an item that is not an object, every property reads as void and passes this check.
        // The text lambda then gives an empty id, so such an item is dropped below.
        for (auto* name : { "id", "title", "message", "url", "minVersion", "maxVersion" })
        {
            const auto& value = item.getProperty (name, {});
            allText = allText && ! (value.isObject() || value.isArray() || value.isMethod() || value.isBinaryData());
        }

        if (! allText)
            continue;

        auto text = [&item] (const char* name)
        {
            return item.isObject() ? item.getProperty (name, {}).toString().trim() : juce::String();
        };

        Announcement a { text ("id"), text ("title"), text ("message"), text ("url") };

        // The fields are trimmed first, so an id, title or message made only of blanks counts as
        // missing. The url may be empty.
        if (a.id.isEmpty() || a.title.isEmpty() || a.message.isEmpty())
            continue;

        // The seen ids are kept one per line, so such an id could never be marked as seen.
        if (a.id.containsAnyOf ("\r\n"))
            continue;

        // A link that is not https is cleared, but the announcement itself is kept.
        if (! a.url.startsWith ("https://"))
            a.url = {};

        // The platform and version filters run last, on items that already have valid text.
        if (! matchesPlatform (item, platform) || ! isWithinVersionRange (item, app))
            continue;

        list.push_back (std::move (a));
    }

    return list;
}

// Ids are compared case-sensitively. Each entry is counted separately, so an unseen id that
// appears twice in the list counts twice.
int countUnseen (const std::vector<Announcement>& list, const juce::StringArray& seenIds)
{
    int count = 0;

    for (auto& item : list)
        if (! seenIds.contains (item.id, false))
            ++count;

    return count;
}

AnnouncementsService::AnnouncementsService (juce::PropertiesFile& settings)
    : requestRegistry (makeActiveRequestRegistry()),
      serviceOrigin (getServiceOrigin (settings))
{
}

AnnouncementsService::~AnnouncementsService()
{
    // Cancelling the registry's requests before waiting lets a job that is blocked on the download
    // end before the 4000 ms limit.
    requestRegistry->cancelAll();
    jobs.finishAll (4000);
}

void AnnouncementsService::fetch (Callback callback)
{
    if (serviceOrigin.isEmpty())
        return;

    // The job copies the registry pointer and the address, so it does not use this object once it
    // has been queued.
    jobs.add ([callback = std::move (callback), registry = requestRegistry, url = serviceOrigin + "/announcements.json"]
                 {
                     fetchNow (url, registry, callback);
                 });
}

void AnnouncementsService::fetchNow (juce::String feedUrl,
                                     std::shared_ptr<ActiveRequestRegistry> registry,
                                     Callback callback)
{
    int status = 0;
    juce::String body;

    // A failed request or a status outside 200 to 299 ends the job without calling the callback,
    // so the caller hears nothing. A valid feed in which no item matches still calls it with an
    // empty list.
    if (! performHttpRequest (registry, juce::URL (feedUrl), false, status, body) || status < 200 || status > 299)
        return;

    auto list = parseAnnouncements (body, platform::getPlatformText(), getAppVersionText());

    // Parsing happens on the pool thread, and only the finished list crosses to the message
    // thread. An empty callback is skipped there.
    juce::MessageManager::callAsync ([callback = std::move (callback), list = std::move (list)]
                                     {
                                         if (callback)
                                             callback (list);
                                     });
}
}
