/*
 * Tests performHttpRequest, which sends one GET or POST through an ActiveRequestRegistry, against
 * a LoopbackHttpServer that records every request it receives. The file also tests the origin
 * rules in normaliseServiceOrigin and getServiceOrigin. Each request runs on a worker thread that
 * the test joins. The server's recorded requests and connection count then show what actually went
 * over the wire. A refused request differs from a failed one by whether the status and body
 * outputs were written: a refusal leaves them untouched, while a failure to connect or read writes
 * status 0 and an empty body.
 */
#include "OnlineTestSupport.h"

#include <thread>

using namespace tambo;
using namespace tambo::test;

namespace
{
    struct RequestResult
    {
        // Starting values that no real request produces. Status -7 and body "untouched" let a test
        // see whether performHttpRequest wrote its outputs at all, as opposed to writing 0 and an
        // empty body on failure.
        bool ok = false;
        int status = -7;
        juce::String body = "untouched";
    };

    // Runs the request on a thread of its own, as a pool job would.
    RequestResult request (const std::shared_ptr<ActiveRequestRegistry>& registry, const juce::URL& url, bool post)
    {
        RequestResult r;
        // The lambda captures r by reference. Joining before the return keeps r alive for as long
        // as the worker writes into it.
        std::thread worker ([&] { r.ok = performHttpRequest (registry, url, post, r.status, r.body); });
        worker.join();
        return r;
    }

    juce::URL withJson (const juce::String& address, const juce::String& json)
    {
        // getNumBytesAsUTF8 counts the bytes without the trailing zero, so the POST data is
        // exactly the string's UTF-8 bytes. The server can then be checked byte for byte.
        return juce::URL (address).withPOSTData (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
    }
}

using HttpRequestTest = OnlineTest;

TEST_F (HttpRequestTest, GetReturnsAnyStatusWithItsBodyAndSendsNoContentType)
{
    LoopbackHttpServer server;
    ASSERT_TRUE (server.isListening());
    server.setResponse (404, "{\"missing\":true}");

    auto r = request (makeActiveRequestRegistry(), juce::URL (server.getOrigin() + "/announcements.json"), false);

    // A 404 still completes the request: ok is true, and the status and body come back as the
    // server sent them, so callers judge the status themselves.
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.status, 404);
    EXPECT_EQ (r.body, "{\"missing\":true}");

    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, "/announcements.json");
    // A GET sends no Content-Type header and an empty body.
    EXPECT_TRUE (requests[0].getHeader ("Content-Type").isEmpty());
    EXPECT_EQ (requests[0].body.getSize(), 0u);
}

TEST_F (HttpRequestTest, PostSendsJsonContentTypeAndTheExactBytesAndFollowsNoRedirect)
{
    LoopbackHttpServer server;
    server.setResponse (302, "", "Location: /elsewhere\r\n");
    // The message holds UTF-8 bytes outside ASCII and a JSON backslash escape. Comparing the
    // received bytes with the sent ones then shows nothing was re-encoded on the way.
    const auto json = juce::String (juce::CharPointer_UTF8 ("{\"message\":\"caf\xc3\xa9 \\n \xe2\x99\xab\"}"));

    auto r = request (makeActiveRequestRegistry(), withJson (server.getOrigin() + "/v1/feedback", json), true);

    // The 302 is returned as the result with ok true. That single recorded request shows the POST
    // was not re-sent to the Location.
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.status, 302);
    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u) << "the redirect must not be followed";
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].path, "/v1/feedback");
    EXPECT_EQ (requests[0].getHeader ("Content-Type"), "application/json");
    EXPECT_EQ (requests[0].body, juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
}

TEST_F (HttpRequestTest, RefusedRequestsLeaveTheOutputsUntouchedAndMakeNoConnection)
{
    LoopbackHttpServer server;
    auto closedRegistry = makeActiveRequestRegistry();
    // Once cancelAll has run, this registry refuses any further request.
    closedRegistry->cancelAll();
    const auto port = juce::String (server.getPort());

    struct Case { const char* name; std::shared_ptr<ActiveRequestRegistry> registry; juce::String address; };
    const Case cases[] = {
        { "no registry", nullptr, server.getOrigin() + "/v1/events" },
        { "after cancelAll", closedRegistry, server.getOrigin() + "/v1/events" },
        { "plain http to a host that is not loopback", makeActiveRequestRegistry(), "http://192.0.2.1:" + port + "/v1/events" },
        { "no web scheme", makeActiveRequestRegistry(), "ftp://127.0.0.1:" + port + "/v1/events" },
    };

    // Each case is tried as both GET and POST, which makes eight attempts in all.
    for (auto& c : cases)
    {
        for (bool post : { false, true })
        {
            auto r = request (c.registry, withJson (c.address, "{}"), post);
            EXPECT_FALSE (r.ok) << c.name;
            // -7 and "untouched" are the RequestResult defaults, so equality means the function
            // returned without writing either output.
            EXPECT_EQ (r.status, -7) << c.name;
            EXPECT_EQ (r.body, "untouched") << c.name;
        }
    }

    // The no-registry, cancelled and ftp cases all aim at this server's port, so zero connections
    // shows that none of them reached it.
    EXPECT_EQ (server.getNumConnections(), 0);
}

TEST_F (HttpRequestTest, FailuresToConnectOrReadReturnFalseWithNoStatus)
{
    // Nothing listens at this origin, so the connection is refused. Unlike a refusal, this writes
    // status 0 and an empty body.
    ClosedLoopbackPort closed;
    auto refused = request (makeActiveRequestRegistry(), juce::URL (closed.getOrigin() + "/announcements.json"), false);
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.status, 0);
    EXPECT_TRUE (refused.body.isEmpty());

    // A body beyond the limit is not read to its end, so the request fails.
    LoopbackHttpServer server;
    // One byte over maxResponseBodyBytes. The true argument zero-fills the block before fillWith
    // sets every byte to 'x'.
    juce::MemoryBlock huge ((size_t) maxResponseBodyBytes + 1, true);
    huge.fillWith ('x');
    server.setResponseBody (200, huge);
    auto tooLarge = request (makeActiveRequestRegistry(), juce::URL (server.getOrigin() + "/announcements.json"), false);
    EXPECT_FALSE (tooLarge.ok);
    EXPECT_TRUE (tooLarge.body.isEmpty());

    // Exactly at the limit is fine.
    huge.setSize ((size_t) maxResponseBodyBytes);
    // setSize shrinks the same block to exactly the limit and keeps its 'x' bytes.
    server.setResponseBody (200, huge);
    auto atLimit = request (makeActiveRequestRegistry(), juce::URL (server.getOrigin() + "/announcements.json"), false);
    // The status and the request count are streamed into the failure message, to tell a read
    // failure from a request that never arrived.
    EXPECT_TRUE (atLimit.ok) << atLimit.status << " " << server.getRequests().size();
    EXPECT_EQ (atLimit.body.length(), maxResponseBodyBytes);
}

TEST_F (HttpRequestTest, CancelAllAbortsARequestThatWaitsForTheServer)
{
    LoopbackHttpServer server;
    // The stalled server takes the request but does not answer, so the worker blocks inside
    // performHttpRequest until something aborts it.
    server.setStall (true);
    auto registry = makeActiveRequestRegistry();

    RequestResult r;
    // Atomic because the main thread polls it while the worker sets it.
    std::atomic<bool> done { false };
    std::thread worker ([&]
    {
        r.ok = performHttpRequest (registry, withJson (server.getOrigin() + "/v1/feedback", "{}"), true, r.status, r.body);
        done = true;
    });

    // Cancelling only after the server holds the request checks that cancelAll aborts a request
    // already in flight, not just one yet to start.
    ASSERT_TRUE (server.waitForRequests (1));
    const auto start = juce::Time::getMillisecondCounter();
    registry->cancelAll();

    // Far below the 15 s time-out, generous for a loaded machine.
    while (! done && juce::Time::getMillisecondCounter() - start < 10000)
        juce::Thread::sleep (10);

    // If the wait ran out, join below still blocks until the worker ends. This check, not the
    // join, is what reports a request that ignored the cancel.
    EXPECT_TRUE (done.load());
    worker.join();
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.status, 0);

    {
        // activeStreams is read under the registry's own lock. An empty set shows the aborted
        // request removed its stream on the way out.
        const juce::ScopedLock sl (registry->lock);
        EXPECT_TRUE (registry->activeStreams.empty());
    }
}

// The origin is trimmed, its scheme lower-cased and a trailing slash dropped. Any path, user part,
// query, port outside the valid range, non-web scheme or missing host gives an empty string.
// "127.0.0.1.example.org" shows that loopback is matched on the whole host, not on a prefix.
TEST (ServiceOrigin, OnlyBareHttpsOriginsOrLoopbackHttpAreUsed)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        { "https://updates.example.org", "https://updates.example.org" },
        { "  HTTPS://updates.example.org:8443/ ", "https://updates.example.org:8443" },
        { "http://127.0.0.1:5000", "http://127.0.0.1:5000" },
        { "http://localhost:5000/", "http://localhost:5000" },
        { "http://[::1]:5000", "http://[::1]:5000" },
        { "http://updates.example.org", "" },      // plain http only on loopback
        { "http://127.0.0.1.example.org", "" },
        { "https://updates.example.org/v2", "" },  // an origin has no path
        { "https://user@updates.example.org", "" },
        { "https://updates.example.org?x=1", "" },
        { "https://updates.example.org:0", "" },
        { "https://updates.example.org:99999", "" },
        { "https://", "" },
        { "ftp://updates.example.org", "" },
        { "updates.example.org", "" },
        { "", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (normaliseServiceOrigin (c.text), juce::String (c.expected)) << c.text;
}

TEST_F (HttpRequestTest, TheEnvironmentVariableOverridesTheSetting)
{
    // SetUp gives a fresh settings file and clears the variable, so no origin is known yet.
    EXPECT_TRUE (getServiceOrigin (*settings).isEmpty());

    useOrigin ("https://settings.example.org");
    EXPECT_EQ (getServiceOrigin (*settings), "https://settings.example.org");

    setenv (serviceOriginEnvironmentVariable, "http://127.0.0.1:4321", 1);
    // With both set, the environment variable wins.
    EXPECT_EQ (getServiceOrigin (*settings), "http://127.0.0.1:4321");

    // An override that is not allowed leaves the services inert rather than falling back.
    setenv (serviceOriginEnvironmentVariable, "http://settings.example.org", 1);
    EXPECT_TRUE (getServiceOrigin (*settings).isEmpty());
}

TEST_F (HttpRequestTest, AGetFollowsOnlyRedirectsThatKeepTheAddressRules)
{
    // first answers each case with a redirect. second answers 200, which shows whether the
    // redirect was followed.
    LoopbackHttpServer first, second;
    second.setResponse (200, "{\"from\":\"second\"}");

    struct Case { const char* name; juce::String location; int status; const char* body; int firstRequests; int secondRequests; };
    // When a redirect is refused, its 302 comes back with ok true and an empty body. The relative
    // "/again" points back at first, so first sees the original request plus maxHttpRedirects
    // follow-ups, and the last 302 is returned.
    const Case cases[] = {
        { "to plain http on a host that is not loopback", "http://example.invalid:" + juce::String (second.getPort()) + "/feed",
          302, "", 1, 0 },
        { "to a scheme that is not the web's", "ftp://127.0.0.1:" + juce::String (second.getPort()) + "/feed", 302, "", 1, 0 },
        { "to another loopback server", second.getOrigin() + "/announcements.json", 200, "{\"from\":\"second\"}", 1, 1 },
        { "round and round: at most five", "/again", 302, "", 1 + maxHttpRedirects, 0 },
    };

    for (auto& c : cases)
    {
        // The servers live across all cases, so request counts are taken as differences from these
        // values.
        const auto firstBefore = first.getRequests().size(), secondBefore = second.getRequests().size();
        // Each case replaces the previous redirect before its request is made.
        first.setResponse (302, "", "Location: " + c.location + "\r\n");

        auto r = request (makeActiveRequestRegistry(), juce::URL (first.getOrigin() + "/announcements.json"), false);

        EXPECT_TRUE (r.ok) << c.name;
        EXPECT_EQ (r.status, c.status) << c.name;
        EXPECT_EQ (r.body, c.body) << c.name;
        EXPECT_EQ ((int) (first.getRequests().size() - firstBefore), c.firstRequests) << c.name;
        EXPECT_EQ ((int) (second.getRequests().size() - secondBefore), c.secondRequests) << c.name;
    }
}

TEST_F (HttpRequestTest, ARequestEndsAtItsDeadlineHoweverSlowlyTheServerAnswers)
{
    // A body of 512 KB at 2 KB/s would take four minutes to read.
    LoopbackHttpServer server;
    juce::MemoryBlock body ((size_t) 512 * 1024, true);
    body.fillWith ('x');
    server.setResponseBody (200, body);
    server.setDrip (200, 100);

    auto registry = makeActiveRequestRegistry();
    RequestResult r;
    // The two extra arguments keep the body read on and pass a deadline of 1000, which ends the
    // transfer long before the dripped body could finish.
    std::thread worker ([&] { r.ok = performHttpRequest (registry, juce::URL (server.getOrigin() + "/announcements.json"), false,
                                                         r.status, r.body, true, 1000); });
    worker.join();

    // Without a deadline the whole body would arrive in the end and the request succeed.
    EXPECT_FALSE (r.ok);
    // Being cut off by the deadline reports status 0, as a connection failure does, not the 200
    // the server answers with.
    EXPECT_EQ (r.status, 0);
    EXPECT_TRUE (r.body.isEmpty());

    // The deadline path also takes its stream out of the registry.
    const juce::ScopedLock sl (registry->lock);
    EXPECT_TRUE (registry->activeStreams.empty());
}

TEST_F (HttpRequestTest, WithoutTheBodyTheStatusAloneTellsTheAnswer)
{
    // A 2 MB answer is over the body limit, but a caller that needs no body still gets the status.
    LoopbackHttpServer server;
    juce::MemoryBlock huge ((size_t) 2 * 1024 * 1024, true);
    huge.fillWith ('x');
    server.setResponseBody (200, huge);

    RequestResult r;
    // False as the sixth argument skips reading the body, so the size limit does not come into
    // play.
    std::thread worker ([&] { r.ok = performHttpRequest (makeActiveRequestRegistry(), withJson (server.getOrigin() + "/v1/feedback", "{}"),
                                                         true, r.status, r.body, false); });
    worker.join();

    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.status, 200);
    // The body output stays empty rather than holding part of the answer.
    EXPECT_TRUE (r.body.isEmpty());
}
