#pragma once

#include "base/TamboJuce.h"

#include <memory>
#include <set>

namespace tambo
{
    // The requests of one online service that are running now, so that the service can abort all
    // of them at once when the program shuts down. Every pool job of the service holds a shared
    // pointer to it, so it lives until the service and its last job are gone.
    struct ActiveRequestRegistry
    {
        juce::CriticalSection lock;                     // guards the two members below
        std::set<juce::WebInputStream*> activeStreams;  // the streams of the requests now running
        bool shuttingDown = false;                      // once true, no new request starts

        // Message thread, at shut-down: refuses every later request and aborts those in flight
        // (a pool thread blocked in a connect or a read returns with an error).
        void cancelAll();
    };

    std::shared_ptr<ActiveRequestRegistry> makeActiveRequestRegistry();

    // How long a connection may take, and how long a transfer may stall, before it fails.
    inline constexpr int httpTimeoutMs = 15000;

    // How long a whole request may take, redirects and body included: a server that answers a
    // trickle at a time is cut off here.
    inline constexpr int httpRequestDeadlineMs = 30000;

    // Largest response body that is read; a longer one fails a request that reads the body.
    inline constexpr int maxResponseBodyBytes = 1024 * 1024;

    // The most redirects a GET follows.
    inline constexpr int maxHttpRedirects = 5;

    // Pool threads only. Makes one request: a GET, or a POST of the body the caller put into url
    // with juce::URL::withPOSTData, sent as "Content-Type: application/json". Only "https://"
    // addresses are allowed, and "http://" ones on a loopback host. A POST follows no redirect;
    // a GET follows up to maxHttpRedirects, each only to an address allowed by the same rule and
    // never from "https://" down to "http://" (a redirect it does not follow is the answer).
    // The whole request ends at deadlineMs, when it is cancelled.
    // Returns true when the server answered and, with readBody, the whole response body was read
    // without an error; statusCode and body then hold the HTTP status and the body (empty when
    // not read). Otherwise false, with statusCode 0 and an empty body when the connection or the
    // read failed or the deadline passed, and both left untouched when the request was refused
    // (no registry, registry shut down, address not allowed). The caller decides what counts as
    // success (normally 200 to 299).
    bool performHttpRequest (const std::shared_ptr<ActiveRequestRegistry>& registry,
                             const juce::URL& url,
                             bool usePost,
                             int& statusCode,
                             juce::String& body,
                             bool readBody = true,
                             int deadlineMs = httpRequestDeadlineMs);

    //==============================================================================
    // Where the web services live. No host is built into the program: the origin (scheme, host
    // and optional port, e.g. "https://updates.example.org") comes from the settings key
    // "serviceOrigin", overridden by the environment variable TAMBOURWHIRL_SERVICE_ORIGIN.
    // Without a usable origin every service stays inert.

    inline constexpr const char* serviceOriginEnvironmentVariable = "TAMBOURWHIRL_SERVICE_ORIGIN";

    // The origin in its normal form ("https://host[:port]", lower-case scheme, no trailing "/"),
    // or the empty text when the text is not a bare https origin or an http origin on a
    // loopback host ("localhost", 127.x.x.x, "[::1]"). Any thread.
    juce::String normaliseServiceOrigin (const juce::String& text);

    // The configured origin in its normal form, or empty (inert): the environment variable when
    // it is set and not blank, else the settings' "serviceOrigin". Message thread.
    juce::String getServiceOrigin (const juce::PropertySet& settings);

    // True for "https://" addresses and for "http://" addresses on a loopback host. Any thread.
    bool isPermittedServiceAddress (const juce::String& address);

    // The origin + "/v1": the base of the event and feedback addresses.
    juce::String makeApiBaseUrl (const juce::String& origin);

    // The version text sent with usage events and feedback and compared by the news filter.
    juce::String getAppVersionText();

    // User text made safe for the JSON writer: the framework writes the bell character as "\a",
    // which strict JSON parsers reject, so it is dropped; every other control character is
    // written as a valid escape by the writer itself. Any thread.
    juce::String makeJsonSafe (const juce::String& text);
}
