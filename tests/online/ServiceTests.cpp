/*
 * Tests the three online services, AnalyticsService, FeedbackService and AnnouncementsService,
 * together with their JSON builders, the announcements parser and the OnlineJobs pool they share.
 * Each OnlineTest starts with a fresh settings file and no origin in the environment. A test
 * points the services at a LoopbackHttpServer through useOrigin and drives them. It then runs the
 * message loop until a callback arrives, or for a fixed time where nothing should happen, and
 * inspects the server's recorded requests and connections. Services are mostly built in an inner
 * scope, so their destruction and the cancelling of work that comes with it are part of each
 * check. The pool test reads /proc and expects the platform text "linux".
 */
#include "OnlineTestSupport.h"

#include "base/FailureNotes.h"
#include "base/Platform.h"
#include "online/OnlineJobs.h"
#include "online/AnalyticsService.h"
#include "online/AnnouncementsService.h"
#include "online/FeedbackService.h"

#include <atomic>
#include <optional>

using namespace tambo;
using namespace tambo::test;

namespace
{
    // Accepts only 36 characters with dashes at 8, 13, 18 and 23 and lower-case hex digits
    // everywhere else. An upper-case digit fails.
    bool looksLikeDashedUuid (const juce::String& id)
    {
        if (id.length() != 36)
            return false;

        for (int i = 0; i < 36; ++i)
        {
            const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
            if (dash ? id[i] != '-' : juce::String ("0123456789abcdef").indexOfChar (id[i]) < 0)
                return false;
        }

        return true;
    }

    // Gives the top-level member names in the order the object holds them, so tests can compare
    // both the key set and its order. A var that is not an object gives an empty list.
    juce::StringArray memberNames (const juce::var& object)
    {
        juce::StringArray names;
        if (auto* o = object.getDynamicObject())
            for (auto& p : o->getProperties())
                names.add (p.name.toString());
        return names;
    }
}

//==============================================================================
using AnalyticsTest = OnlineTest;

TEST_F (AnalyticsTest, EventsAreSentOnlyWithConsentAndCarryAStableInstallId)
{
    // none leaves the consent keys unset. declined and accepted store a choice through a separate
    // AnalyticsService first, so that the sending service has to read the choice back.
    enum class Choice { none, declined, accepted };
    struct Case { const char* name; Choice choice; int expectedPosts; };
    const Case cases[] = {
        { "no stored choice", Choice::none, 0 },
        { "chosen but disabled", Choice::declined, 0 },
        { "enabled", Choice::accepted, 1 },
    };

    for (auto& c : cases)
    {
        // A second SetUp per case gives a new settings file, so one case's stored consent or id
        // does not carry into the next.
        SetUp();
        LoopbackHttpServer server;
        useOrigin (server.getOrigin());

        if (c.choice != Choice::none)
            AnalyticsService (*settings).setEnabled (c.choice == Choice::accepted);

        // Read before trackEvent. In the accepted case the id must already exist, created by
        // setEnabled (true), because the posted body has to carry this same value.
        const auto storedId = settings->getValue (settingsKeys::analyticsInstallId);

        {
            AnalyticsService service (*settings); // reads the stored choice, as at the next start
            service.trackEvent ("app_open");

            // With consent the test waits for the POST. Without it there is nothing to wait for,
            // so 300 ms of message loop gives a wrongly queued request the chance to show up.
            if (c.expectedPosts > 0)
                ASSERT_TRUE (server.waitForRequests (c.expectedPosts)) << c.name;
            else
                pumpFor (300);
        }

        // Read after the service's scope has closed, so its destruction has already run.
        auto requests = server.getRequests();
        ASSERT_EQ ((int) requests.size(), c.expectedPosts) << c.name;
        // Connections equal to requests shows that no connection was opened and dropped without a
        // request.
        EXPECT_EQ (server.getNumConnections(), c.expectedPosts) << c.name;

        if (c.choice != Choice::accepted)
        {
            EXPECT_TRUE (storedId.isEmpty()) << c.name << ": no id without consent";
            continue;
        }

        EXPECT_EQ (requests[0].method, "POST");
        EXPECT_EQ (requests[0].path, "/v1/events");
        EXPECT_EQ (requests[0].getHeader ("Content-Type"), "application/json");

        auto body = requests[0].getBodyText();
        // Compared as exact text, so key order, the space after each colon and the quoted version
        // string are all fixed by buildAnalyticsEventJson.
        EXPECT_EQ (body, "{\"installId\": \"" + storedId + "\", \"platform\": \"" + platform::getPlatformText()
                             + "\", \"appVersion\": \"0.448\", \"event\": \"app_open\"}");
        auto json = juce::JSON::parse (body);
        EXPECT_EQ (memberNames (json), juce::StringArray ({ "installId", "platform", "appVersion", "event" }));
        EXPECT_TRUE (looksLikeDashedUuid (json["installId"].toString())) << json["installId"].toString();
        EXPECT_EQ (json["platform"].toString(), "linux");

        // The id never changes: not by a second acceptance, not by turning it off.
        AnalyticsService again (*settings);
        // On, then off: the id survives both. The defaults given to getBoolValue below are the
        // opposite of the expected values, so a missing key fails the check.
        again.setEnabled (true);
        again.setEnabled (false);
        EXPECT_EQ (again.ensureInstallId(), storedId);
        EXPECT_EQ (settings->getValue (settingsKeys::analyticsInstallId), storedId);
        EXPECT_FALSE (settings->getBoolValue (settingsKeys::analyticsEnabled, true));
        EXPECT_TRUE (settings->getBoolValue (settingsKeys::analyticsConsentChosen, false));
    }
}

TEST_F (AnalyticsTest, EventJsonTrimsAndTruncatesTheNameAndDropsBlankNames)
{
    // hasValue false keeps value out of the JSON. The name's surrounding spaces and tab are
    // trimmed.
    AnalyticsEvent event { "id", "linux", "0.448", "  app_open \t", false, 0.0 };
    EXPECT_EQ (buildAnalyticsEventJson (event),
               "{\"installId\": \"id\", \"platform\": \"linux\", \"appVersion\": \"0.448\", \"event\": \"app_open\"}");

    // Counted in characters, not bytes.
    event.event = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 130);
    // 130 copies of a character that takes more than one UTF-8 byte come back as 120 copies, so
    // the cap counts characters.
    auto json = juce::JSON::parse (buildAnalyticsEventJson (event));
    EXPECT_EQ (json["event"].toString(), juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 120));

    event.event = " \t ";
    // A name that is blank after trimming gives an empty string, which the next test shows is
    // never posted.
    EXPECT_TRUE (buildAnalyticsEventJson (event).isEmpty());

    event.event = "x";
    // hasValue adds a fifth member, value, after event.
    event.hasValue = true;
    event.value = 2.5;
    EXPECT_EQ (memberNames (juce::JSON::parse (buildAnalyticsEventJson (event))),
               juce::StringArray ({ "installId", "platform", "appVersion", "event", "value" }));
}

TEST_F (AnalyticsTest, ABlankEventWhileEnabledMakesTheIdButSendsNothing)
{
    LoopbackHttpServer server;
    useOrigin (server.getOrigin());

    {
        AnalyticsService service (*settings);
        service.setEnabled (true);
        // Consent stays stored but the id is removed, so the next service has to create an id
        // again.
        settings->removeValue (settingsKeys::analyticsInstallId);
    }

    {
        AnalyticsService service (*settings);
        // The blank name still leads to a new id being stored, although nothing is posted.
        service.trackEvent ("   ");
        pumpFor (300);
    }

    EXPECT_TRUE (looksLikeDashedUuid (settings->getValue (settingsKeys::analyticsInstallId)));
    EXPECT_EQ (server.getNumConnections(), 0);
}

//==============================================================================
using FeedbackTest = OnlineTest;

TEST_F (FeedbackTest, EveryOutcomeIsReportedOnceWithItsText)
{
    // answersAtLength replies with 2 MB, over the response body limit, yet still counts as sent.
    // closedPort has nothing listening. stallsDuringShutdown holds the request open until the
    // service is destroyed.
    enum class Server { answers, answersAtLength, closedPort, stallsDuringShutdown };
    struct Case { const char* name; Server server; int status; bool ok; juce::String text; };
    const Case cases[] = {
        { "200", Server::answers, 200, true, "Thanks - your feedback was sent." },
        { "200 with a 2 MB answer", Server::answersAtLength, 200, true, "Thanks - your feedback was sent." },
        { "404", Server::answers, 404, false, "Could not send your feedback (server returned 404). Please try again later." },
        { "503", Server::answers, 503, false, "Could not send your feedback (server returned 503). Please try again later." },
        { "no listener", Server::closedPort, 0, false, "Could not reach the server. Check your connection and try again." },
        { "stalled at shut-down", Server::stallsDuringShutdown, 0, false, "Could not reach the server. Check your connection and try again." },
    };

    // One payload for every case. Each server must receive exactly this text.
    const auto json = buildFeedbackJson ("Loops drift\nafter a while", "linux", "me@example.org", true);

    for (auto& c : cases)
    {
        LoopbackHttpServer server;
        ClosedLoopbackPort closed;
        // The body says ok false even for 200, which shows that only the status decides the
        // outcome.
        server.setResponse (c.status, "{\"ok\":false}");

        if (c.server == Server::answersAtLength)
            server.setResponse (c.status, juce::String::repeatedString ("x", 2 * 1024 * 1024));

        server.setStall (c.server == Server::stallsDuringShutdown);
        useOrigin (c.server == Server::closedPort ? closed.getOrigin() : server.getOrigin());

        int calls = 0;
        // Starts opposite to the expected outcome, so the check fails if the callback never sets
        // it.
        bool ok = ! c.ok;
        juce::String text;
        auto service = std::make_unique<FeedbackService> (*settings);

        service->send (json, [&] (bool isOk, juce::String t)
        {
            // Whatever the outcome, the callback runs on the message thread.
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            ++calls;
            ok = isOk;
            text = t;
        });

        if (c.server == Server::stallsDuringShutdown)
        {
            ASSERT_TRUE (server.waitForRequests (1)) << c.name;
            const auto start = juce::Time::getMillisecondCounter();
            // Destroying the service while the server stalls must cancel promptly. The callback
            // still arrives afterwards, carrying the connection-failure text.
            service.reset();
            // Cancelling takes about a second at most; the pool's own 4 s wait must not be needed.
            EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3500u) << c.name;
        }

        // Up to 20 s for the callback.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return calls > 0; }, 20000)) << c.name;
        service.reset();
        // The extra 100 ms after the last reset gives a duplicate callback the chance to arrive
        // before calls is checked.
        pumpFor (100);

        EXPECT_EQ (calls, 1) << c.name;
        EXPECT_EQ (ok, c.ok) << c.name;
        EXPECT_EQ (text, c.text) << c.name;

        // For the closed port there is no server to ask. In every other case, including the stall,
        // exactly one POST with the exact JSON reached the server.
        if (c.server != Server::closedPort)
        {
            auto requests = server.getRequests();
            ASSERT_EQ (requests.size(), 1u) << c.name;
            EXPECT_EQ (requests[0].method, "POST");
            EXPECT_EQ (requests[0].path, "/v1/feedback");
            EXPECT_EQ (requests[0].getHeader ("Content-Type"), "application/json");
            EXPECT_EQ (requests[0].getBodyText(), json);
        }
    }
}

TEST_F (FeedbackTest, ABlankPayloadReportsNothingToSendWithoutARequest)
{
    LoopbackHttpServer server;
    useOrigin (server.getOrigin());
    FeedbackService service (*settings);

    // A message of only whitespace builds no JSON.
    EXPECT_TRUE (buildFeedbackJson (" \n\t ", "linux", "me@example.org", true).isEmpty());

    std::optional<std::pair<bool, juce::String>> result;
    // send takes the blank payload as given and posts nothing. The callback is never run inside
    // send; it is queued for the message thread.
    service.send (" \n ", [&] (bool ok, juce::String text) { result.emplace (ok, text); });
    EXPECT_FALSE (result.has_value()) << "reported later, on the message thread";

    ASSERT_TRUE (runMessageLoopUntil ([&] { return result.has_value(); }));
    EXPECT_FALSE (result->first);
    EXPECT_EQ (result->second, "There was nothing to send.");
    EXPECT_EQ (server.getNumConnections(), 0);
}

TEST_F (FeedbackTest, JsonCarriesTheEmailOnlyWithConsentAndStaysStrictJson)
{
    struct Case { juce::String email; bool consent; const char* expectedTail; };
    // Email and message are trimmed. The email appears only with consent and when it is not blank,
    // while consent itself is always written.
    const Case cases[] = {
        { "  me@example.org ", true, ", \"consent\": true, \"email\": \"me@example.org\"}" },
        { "me@example.org", false, ", \"consent\": false}" },
        { "   ", true, ", \"consent\": true}" },
        { "", false, ", \"consent\": false}" },
    };

    for (auto& c : cases)
    {
        auto json = buildFeedbackJson ("  Hello  ", "linux", c.email, c.consent);
        // The context object carries version and platform in a fixed order and spacing.
        EXPECT_EQ (json, "{\"message\": \"Hello\", \"context\": {\"appVersion\": \"0.448\", \"platform\": \"linux\"}"
                             + juce::String (c.expectedTail));
    }

    // Control characters typed or pasted by the user must not make the text invalid JSON.
    juce::String message ("line one\nline two\ttab");
    // Control characters from the low range and 127 are appended after text that already holds a
    // newline and a tab.
    for (juce::juce_wchar c : { 1, 7, 8, 11, 12, 27, 31, 127 })
        message += juce::String::charToString (c);

    auto json = buildFeedbackJson (message, "linux", juce::String ("me") + juce::String::charToString (7) + "@example.org", true);
    // hasOnlyStrictJsonEscapes rejects any raw byte below 0x20 and any backslash not followed by a
    // JSON escape letter.
    EXPECT_TRUE (hasOnlyStrictJsonEscapes (json)) << json;
    auto parsed = juce::JSON::parse (json);
    // startsWith leaves open what becomes of the appended characters. The newline and tab must
    // survive.
    EXPECT_TRUE (parsed["message"].toString().startsWith ("line one\nline two\ttab"));
    // The control character inside the email is gone from the parsed value.
    EXPECT_EQ (parsed["email"].toString(), "me@example.org");

    AnalyticsEvent event { "id", "linux", "0.448", juce::String ("open") + juce::String::charToString (7), false, 0.0 };
    // The analytics builder keeps the same rule for a control character in an event name.
    EXPECT_TRUE (hasOnlyStrictJsonEscapes (buildAnalyticsEventJson (event)));
}

//==============================================================================
using AnnouncementsTest = OnlineTest;

namespace
{
    // Fetches once and waits for the outcome; nullopt when nothing was handed over. A list that
    // is expected is waited for as long as a loaded machine may need; where none is, the job
    // is given a while to hand one over (the service cancels its request as it goes).
    std::optional<std::vector<Announcement>> fetchFrom (LoopbackHttpServer& server, juce::PropertiesFile& settings, bool listExpected)
    {
        std::optional<std::vector<Announcement>> result;

        {
            AnnouncementsService service (settings);
            // Read before fetching, so the wait below ends on this fetch's answer, not an earlier
            // one.
            const auto before = server.getNumAnswered();
            service.fetch ([&] (std::vector<Announcement> list) { result = std::move (list); });
            EXPECT_TRUE (runMessageLoopUntil ([&] { return server.getNumAnswered() > before; }, 20000));
            // Then waits for the list: 20 s when one is expected, 1 s otherwise.
            runMessageLoopUntil ([&] { return result.has_value(); }, listExpected ? 20000 : 1000);
        }

        // After the service's destruction, 100 ms more lets a late callback still fill result, so
        // a list handed over late is counted.
        OnlineTest::pumpFor (100);
        return result;
    }
}

TEST_F (AnnouncementsTest, TheFeedIsFilteredForThisPlatformAndVersion)
{
    LoopbackHttpServer server;
    useOrigin (server.getOrigin());

    // Each entry probes one rule of the filter. The ones that survive keep feed order.
    server.setResponse (200, R"({ "announcements": [
        { "id": " plain ", "title": " Hello ", "message": " World ", "url": " https://news.example.org/a " },
        { "id": "http-link", "title": "t", "message": "m", "url": "http://news.example.org/b" },
        { "id": "caps-link", "title": "t", "message": "m", "url": "HTTPS://news.example.org/c" },
        { "id": "empty-platforms", "title": "t", "message": "m", "platforms": [] },
        { "id": "other-platform", "title": "t", "message": "m", "platforms": ["mac", "windows"] },
        { "id": "caps-platform", "title": "t", "message": "m", "platforms": ["LINUX"] },
        { "id": "platforms-not-array", "title": "t", "message": "m", "platforms": "mac" },
        { "id": "min-equal", "title": "t", "message": "m", "minVersion": "0.448" },
        { "id": "min-above", "title": "t", "message": "m", "minVersion": "0.449" },
        { "id": "max-below", "title": "t", "message": "m", "maxVersion": "0.447" },
        { "id": "max-equal-number", "title": "t", "message": "m", "maxVersion": 448 },
        { "id": "min-one-point-oh", "title": "t", "message": "m", "minVersion": "1.0" },
        { "id": "min-huge", "title": "t", "message": "m", "minVersion": "0.99999999999999999999" },
        { "id": "blank-title", "title": "   ", "message": "m" },
        { "id": "no-message", "title": "t" },
        { "id": "", "title": "t", "message": "m" },
        { "id": "line\nbreak", "title": "t", "message": "m" },
        "not an object",
        { "id": 7, "title": "t", "message": "m" },
        { "id": "dup", "title": "t", "message": "m" },
        { "id": "dup", "title": "t2", "message": "m2" },
        { "id": "object-title", "title": { "text": "t" }, "message": "m" },
        { "id": ["array-id"], "title": "t", "message": "m" },
        { "id": "array-message", "title": "t", "message": ["m"] },
        { "id": "object-url", "title": "t", "message": "m", "url": { "href": "https://x.example.org" } },
        { "id": "object-version", "title": "t", "message": "m", "minVersion": { "v": 1 } }
    ] })");

    auto list = fetchFrom (server, *settings, true);
    ASSERT_TRUE (list.has_value());

    struct Expected { const char* id; const char* url; };
    // Kept: ids, titles and messages are trimmed, and only a lower-case https link stays while
    // other links are emptied. An empty platforms array, a platform matched ignoring case, and a
    // non-array platforms value all keep their entry. Version bounds include their ends, a number
    // works like a string, a numeric id becomes text, and both duplicates stay. "1.0" reads as 0,
    // so it passes.
    const Expected expected[] = {
        { "plain", "https://news.example.org/a" },
        { "http-link", "" },
        { "caps-link", "" },
        { "empty-platforms", "" },
        { "caps-platform", "" },
        { "platforms-not-array", "" },
        { "min-equal", "" },
        { "max-equal-number", "" },
        { "min-one-point-oh", "" },
        { "7", "" },
        { "dup", "" },
        { "dup", "" },
    };

    // Dropped: other platforms, min above, max below, a minVersion too large to read, a blank or
    // missing title or message, an empty id or one with a line break, non-objects, and any field
    // that is an object or array.
    ASSERT_EQ (list->size(), std::size (expected));
    for (size_t i = 0; i < list->size(); ++i)
    {
        EXPECT_EQ ((*list)[i].id, expected[i].id) << i;
        EXPECT_EQ ((*list)[i].url, expected[i].url) << i;
    }

    EXPECT_EQ ((*list)[0].title, "Hello");
    EXPECT_EQ ((*list)[0].message, "World");
    EXPECT_EQ (server.getRequests()[0].method, "GET");
    EXPECT_EQ (server.getRequests()[0].path, "/announcements.json");
}

TEST_F (AnnouncementsTest, OnlyASuccessfulAnswerHandsAListOver)
{
    LoopbackHttpServer server;
    useOrigin (server.getOrigin());

    struct Case { int status; const char* body; bool handedOver; size_t size; };
    // 500 and 404 hand nothing over. A 200 with missing, unparsable or non-array announcements
    // hands over an empty list, and 201 counts as success too.
    const Case cases[] = {
        { 500, R"({"announcements":[{"id":"a","title":"t","message":"m"}]})", false, 0 },
        { 404, R"({"announcements":[{"id":"a","title":"t","message":"m"}]})", false, 0 },
        { 200, "{}", true, 0 },
        { 200, "not json", true, 0 },
        { 200, R"({"announcements":{"id":"a"}})", true, 0 },
        { 201, R"({"announcements":[{"id":"a","title":"t","message":"m"}]})", true, 1 },
    };

    for (auto& c : cases)
    {
        server.setResponse (c.status, c.body);
        // Cases that must not hand over wait only a second for a callback that should never come.
        auto list = fetchFrom (server, *settings, c.handedOver);
        EXPECT_EQ (list.has_value(), c.handedOver) << c.status << " " << c.body;
        if (list.has_value())
            EXPECT_EQ (list->size(), c.size) << c.status << " " << c.body;
    }
}

TEST (AnnouncementsFilter, AFeedNestedBeyondAnyFeedGivesAnEmptyList)
{
    // 100,000 nested arrays (200 KB) overflow the framework parser's stack on the fetch thread.
    const auto deep = "{\"announcements\": [{\"id\": \"a\", \"title\": \"t\", \"message\": \"m\", \"x\": "
                      + juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000) + "}]}";
    EXPECT_TRUE (parseAnnouncements (deep, "linux", "0.448").empty());

    const auto shallow = "{\"announcements\": [{\"id\": \"a\", \"title\": \"t\", \"message\": \"m\", \"x\": [[[[1]]]]}]}";
    // A shallow nesting in the unknown member x leaves its entry in place.
    EXPECT_EQ (parseAnnouncements (shallow, "linux", "0.448").size(), 1u);
}

TEST (AnnouncementsFilter, VersionNumbersAndUnseenCounts)
{
    struct Case { const char* text; int expected; };
    // Reads the integer after the last dot, or the whole text when there is none. Leading spaces
    // and a sign are allowed, anything after the digits is ignored, and the result clamps to int's
    // range. The earlier parts play no part, so "1.2.3" gives 3 and "1." gives 0.
    const Case cases[] = {
        { "0.448", 448 }, { "1.2.3", 3 }, { "500", 500 }, { "1.0", 0 }, { "0.450-beta", 450 },
        { "", 0 }, { "1.", 0 }, { "0. 12", 12 }, { "0.-5", -5 }, { "0.+7x", 7 }, { "beta", 0 },
        { "0.2147483647", 2147483647 }, { "0.99999999999999999999", 2147483647 },
        { "0.-99999999999999999999", -2147483647 - 1 },
    };

    for (auto& c : cases)
        EXPECT_EQ (versionNumber (c.text), c.expected) << c.text;

    std::vector<Announcement> list { { "a", "t", "m", "" }, { "B", "t", "m", "" } };
    EXPECT_EQ (countUnseen (list, { "a", "B" }), 0);
    // Ids are matched case-sensitively, so "B" is unseen against "b".
    EXPECT_EQ (countUnseen (list, { "a", "b" }), 1);
    EXPECT_EQ (countUnseen (list, {}), 2);
}

//==============================================================================
using NoOriginTest = OnlineTest;

TEST_F (NoOriginTest, WithoutAnOriginNoServiceConnects)
{
    LoopbackHttpServer server;
    ASSERT_TRUE (server.isListening());
    // Neither the setting nor the environment variable is set (a rejected origin counts as none).
    useOrigin ("http://not-loopback.example.org:" + juce::String (server.getPort()));

    bool fetched = false;
    std::optional<std::pair<bool, juce::String>> feedback;

    {
        AnalyticsService analytics (*settings);
        AnnouncementsService announcements (*settings);
        FeedbackService feedbackService (*settings);

        analytics.setEnabled (true);
        analytics.trackEvent ("app_open");
        announcements.fetch ([&] (std::vector<Announcement>) { fetched = true; });
        // With no origin, feedback reports the connection-failure text, while analytics and
        // announcements stay silent.
        feedbackService.send (buildFeedbackJson ("hello", "linux", {}, false),
                              [&] (bool ok, juce::String text) { feedback.emplace (ok, text); });

        ASSERT_TRUE (runMessageLoopUntil ([&] { return feedback.has_value(); }));
        pumpFor (300);
    }

    EXPECT_FALSE (feedback->first);
    EXPECT_EQ (feedback->second, "Could not reach the server. Check your connection and try again.");
    EXPECT_FALSE (fetched);
    EXPECT_EQ (server.getNumConnections(), 0);
}

//==============================================================================
using SharedPoolTest = OnlineTest;

TEST_F (SharedPoolTest, NoThreadStartsBeforeThereIsWorkAndTheServicesShareOneSmallPool)
{
    // The pool's threads are the process's threads named "Pool".
    auto poolThreads = []
    {
        int count = 0;

        // Each directory under /proc/self/task is a thread of this process, and comm holds its
        // name.
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            count += task.getChildFile ("comm").loadFileAsString().trim() == "Pool" ? 1 : 0;

        return count;
    };

    LoopbackHttpServer server;
    ASSERT_TRUE (server.isListening());
    useOrigin (server.getOrigin());
    // No pool thread exists before any service.
    ASSERT_EQ (poolThreads(), 0);

    std::optional<std::pair<bool, juce::String>> feedback;
    bool fetched = false;

    {
        AnalyticsService analytics (*settings);
        AnnouncementsService announcements (*settings);
        FeedbackService feedbackService (*settings);
        analytics.setEnabled (true);
        pumpFor (100);
        EXPECT_EQ (poolThreads(), 0) << "services without work start no thread";
        // Building services and storing consent start no thread; the first job starts the pool.
        EXPECT_FALSE (OnlineJobs::isPoolRunning());

        analytics.trackEvent ("app_open");
        ASSERT_TRUE (server.waitForRequests (1));
        EXPECT_TRUE (OnlineJobs::isPoolRunning());

        server.setResponse (200, R"({"announcements":[]})");
        announcements.fetch ([&] (std::vector<Announcement>) { fetched = true; });
        feedbackService.send (buildFeedbackJson ("hello", "linux", {}, false),
                              [&] (bool ok, juce::String text) { feedback.emplace (ok, text); });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return feedback.has_value() && fetched; }));

        EXPECT_GE (poolThreads(), 1);
        // OnlineJobs::poolThreads caps the threads for all three services together.
        EXPECT_LE (poolThreads(), OnlineJobs::poolThreads) << "one small pool for all three";
        EXPECT_TRUE (feedback->first);
    }

    // The last service took the pool with it.
    EXPECT_FALSE (OnlineJobs::isPoolRunning());
    // The pool stops as the last service goes, but its threads can take a while to exit, hence the
    // polling wait.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return poolThreads() == 0; }));
}

TEST (OnlineJobs, AJobThatRunsOutOfMemoryIsToldAndThePoolGoesOn)
{
    // Clears the notes left by earlier tests, so only this test's notes are read below.
    takeFailureNotes();
    std::atomic<bool> nextRan { false };

    {
        OnlineJobs jobs;
        // The first job throws bad_alloc. The second one running shows the pool carries on after
        // it.
        jobs.add ([] { throw std::bad_alloc(); });
        jobs.add ([&nextRan] { nextRan = true; });
        EXPECT_TRUE (runMessageLoopUntil ([&] { return nextRan.load(); }));
        // The pool must also wind down within the 4000 given to finishAll.
        EXPECT_TRUE (jobs.finishAll (4000));
    }

    bool told = false;

    // The throw has to come out as an outOfMemory note whose text mentions the online request.
    for (const auto& note : takeFailureNotes())
        told = told || (note.kind == Failure::outOfMemory && juce::String (note.what).contains ("online request"));

    EXPECT_TRUE (told);
}
