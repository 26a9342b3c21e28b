#include "online/HttpRequest.h"

#include "base/AppSettings.h"
#include "base/FailureNotes.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tambo
{
// Setting the flag under the lock that performHttpRequest takes before adding a stream means each
// request either sees the flag and never connects, or is already in the set and is cancelled here.
void ActiveRequestRegistry::cancelAll()
{
    const juce::ScopedLock sl (lock);
    shuttingDown = true;

    // A job removes its stream under this lock before destroying it, so none of these can go
    // away while it is being cancelled.
    for (auto* stream : activeStreams)
        stream->cancel();
}

std::shared_ptr<ActiveRequestRegistry> makeActiveRequestRegistry()
{
    return std::make_shared<ActiveRequestRegistry>();
}

namespace
{
    bool isLoopbackHost (const juce::String& host)
    {
        if (host.equalsIgnoreCase ("localhost") || host == "[::1]")
            return true;

        juce::StringArray parts;
        parts.addTokens (host, ".", {});

        if (parts.size() != 4 || parts[0] != "127")
            return false;

        for (auto& part : parts)
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
                return false;

        return true;
    }

    // authority is everything after the scheme (host and port as typed); host is the part before
    // the port, with brackets kept for IPv6.
    struct SplitOrigin
    {
        bool valid = false;
        bool secure = false;
        juce::String authority, host;
    };

    // Splits "scheme://authority" where the authority is a host with an optional port and
    // nothing else (no user part, no path, no query).
    SplitOrigin splitOrigin (const juce::String& origin)
    {
        SplitOrigin result;
        juce::String rest;

        // The scheme matches in any case; only whether it was secure is kept, not its spelling.
        if (origin.startsWithIgnoreCase ("https://"))
        {
            result.secure = true;
            rest = origin.substring (8);
        }
        else if (origin.startsWithIgnoreCase ("http://"))
        {
            rest = origin.substring (7);
        }
        else
        {
            return result;
        }

        // These characters would bring in a path, query, fragment, user part, percent-escape or
        // blank, none of which an origin may hold.
        if (rest.isEmpty() || rest.containsAnyOf ("/?#@\\ \t\r\n%"))
            return result;

        for (auto c : rest)
            if (c < 32 || c == 127)
                return result;

        juce::String host = rest, port;

        // "[::1]:8080" gives host "[::1]" and port "8080"; after the closing bracket only nothing
        // or a colon with a port may follow.
        if (rest.startsWithChar ('['))
        {
            auto close = rest.indexOfChar (']');

            if (close < 0)
                return result;

            host = rest.substring (0, close + 1);
            auto after = rest.substring (close + 1);

            if (after.isNotEmpty())
            {
                if (! after.startsWithChar (':'))
                    return result;

                port = after.substring (1);
                if (port.isEmpty())
                    return result;
            }
        }
        else if (rest.containsChar (':'))
        {
            // The split is at the first colon, so "a:b:c" leaves port "b:c", which the digit check
            // below refuses.
            host = rest.upToFirstOccurrenceOf (":", false, false);
            port = rest.fromFirstOccurrenceOf (":", false, false);
            if (port.isEmpty())
                return result;
        }

        if (host.isEmpty() || host == "[]")
            return result;

        // A port must be all digits, at most five of them (checked before its value is read), and
        // 1 to 65535, so "0" and "65536" are refused.
        if (port.isNotEmpty()
            && (! port.containsOnly ("0123456789") || port.length() > 5 || port.getIntValue() < 1 || port.getIntValue() > 65535))
            return result;

        result.valid = true;
        result.authority = rest;
        result.host = host;
        return result;
    }
}

juce::String normaliseServiceOrigin (const juce::String& text)
{
    auto origin = text.trim();

    // Every trailing slash goes before splitting, since splitOrigin refuses any "/".
    while (origin.endsWithChar ('/'))
        origin = origin.dropLastCharacters (1);

    auto split = splitOrigin (origin);

    if (! split.valid || (! split.secure && ! isLoopbackHost (split.host)))
        return {};

    return juce::String (split.secure ? "https://" : "http://") + split.authority;
}

juce::String getServiceOrigin (const juce::PropertySet& settings)
{
    juce::String text;

    // A set but blank variable falls back to the settings, as does an unset one.
    if (auto* fromEnvironment = std::getenv (serviceOriginEnvironmentVariable))
        text = juce::String::fromUTF8 (fromEnvironment);

    if (text.trim().isEmpty())
        text = settings.getValue (settingsKeys::serviceOrigin);

    // The settings value passes the same check, so an unusable one yields empty and leaves the
    // services inert.
    return normaliseServiceOrigin (text);
}

bool isPermittedServiceAddress (const juce::String& address)
{
    auto authorityEnd = address.indexOfAnyOf ("/?#", address.indexOf ("://") + 3);
    auto origin = authorityEnd < 0 ? address : address.substring (0, authorityEnd);
    auto split = splitOrigin (origin);

    // The exact scheme prefix matters here: normalisation would accept "HTTPS://".
    return split.valid
        && (address.startsWith ("https://") || (address.startsWith ("http://") && isLoopbackHost (split.host)));
}

juce::String makeApiBaseUrl (const juce::String& origin)
{
    return origin + "/v1";
}

juce::String getAppVersionText()
{
    return JUCE_APPLICATION_VERSION_STRING;
}

juce::String makeJsonSafe (const juce::String& text)
{
    return text.removeCharacters (juce::String::charToString ((juce::juce_wchar) 7));
}

namespace
{
    // Cancels the request's stream when the request's time is up. The stream being watched is
    // set and cleared under the registry's lock, in the same step that adds it to or removes it
    // from the running streams, so it is never cancelled after it is gone.
    class RequestDeadline
    {
    public:
        // The watchdog starts here, so the deadline runs from construction and covers every
        // redirect and the body read.
        RequestDeadline (ActiveRequestRegistry& r, int deadlineMs) : registry (r)
        {
            watchdog = std::thread ([this, deadlineMs]
            {
                // Nothing may leave a thread of its own: the program would end.
                runNotingFailure ("an online request lost its time limit", [this, deadlineMs]
                {
                    std::unique_lock<std::mutex> lock (mutex);

                    // With the predicate, false means the time ran out while done was still false;
                    // the mutex is released first so this thread never holds it and the registry's
                    // lock together.
                    if (! finished.wait_for (lock, std::chrono::milliseconds (deadlineMs), [this] { return done; }))
                    {
                        lock.unlock();
                        expire();
                    }
                });
            });
        }

        // Setting done under the mutex and notifying wakes the watchdog early; join ensures expire
        // cannot run once this object and the stream it watched are gone.
        ~RequestDeadline()
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }

            finished.notify_all();
            watchdog.join();
        }

        // Called with the registry's lock held.
        void watch (juce::WebInputStream* stream) noexcept { watched = stream; }
        bool hasExpired() const noexcept { return expired; }

    private:
        // Between two streams watched is null and nothing is cancelled, but expired stops the next
        // attempt before it connects.
        void expire()
        {
            const juce::ScopedLock sl (registry.lock);
            expired = true;

            if (watched != nullptr)
                watched->cancel();
        }

        ActiveRequestRegistry& registry;
        juce::WebInputStream* watched = nullptr; // guarded by registry.lock
        bool expired = false;                    // guarded by registry.lock
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread watchdog;
    };

    // Other 3xx answers, such as 304, are not followed and count as the answer.
    bool isRedirectStatus (int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // The address a Location header points at, resolved against the address that answered.
    juce::String resolveLocation (const juce::String& current, const juce::String& location)
    {
        auto target = location.trim();
        const auto schemeEnd = current.indexOf ("://");
        const auto authorityEnd = current.indexOfAnyOf ("/?#", schemeEnd + 3);
        const auto origin = authorityEnd < 0 ? current : current.substring (0, authorityEnd);

        // Any scheme makes the address absolute (and an unknown one is then refused).
        const auto colon = target.indexOfChar (':');

        // The colon must follow a letter and only scheme characters, so "mailto:x" is returned as
        // absolute, while "/a:b" is treated as a path.
        if (colon > 0 && target.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-")
            && juce::CharacterFunctions::isLetter (target[0]))
            return target;

        if (target.startsWith ("//"))
            return current.substring (0, schemeEnd + 1) + target;

        if (target.startsWithChar ('/'))
            return origin + target;

        auto path = authorityEnd < 0 ? juce::String ("/") : current.substring (authorityEnd).upToFirstOccurrenceOf ("?", false, false)
                                                                                       .upToFirstOccurrenceOf ("#", false, false);
        return origin + path.upToLastOccurrenceOf ("/", true, false) + target;
    }

    // A redirect is followed only to an address the first request could have had, and never
    // from a secure address to a plain one.
    bool mayRedirect (const juce::String& from, const juce::String& to)
    {
        return isPermittedServiceAddress (to) && ! (from.startsWith ("https://") && ! to.startsWith ("https://"));
    }
}

bool performHttpRequest (const std::shared_ptr<ActiveRequestRegistry>& registry,
                         const juce::URL& url,
                         bool usePost,
                         int& statusCode,
                         juce::String& body,
                         bool readBody,
                         int deadlineMs)
{
    if (registry == nullptr || ! isPermittedServiceAddress (url.toString (false)))
        return false;

    {
        // Refused before a deadline thread or stream exists, leaving the outputs untouched.
        const juce::ScopedLock sl (registry->lock);

        if (registry->shuttingDown)
            return false;
    }

    RequestDeadline deadline (*registry, deadlineMs);
    auto address = url;
    bool answered = false;
    int status = 0;
    juce::MemoryOutputStream received;

    // Each attempt has its own stream, destroyed at the end of its pass only after the locked
    // block below has removed it from the registry.
    for (int redirects = 0;; ++redirects)
    {
        juce::WebInputStream stream (address, usePost);

        // Redirects are followed here, one at a time, so that each is checked; a redirected POST
        // could land its body elsewhere and is never followed.
        stream.withNumRedirectsToFollow (0);
        // This limits each connection attempt; the deadline limits the whole request.
        stream.withConnectionTimeout (httpTimeoutMs);

        if (usePost)
            stream.withExtraHeaders ("Content-Type: application/json");

        {
            const juce::ScopedLock sl (registry->lock);

            if (registry->shuttingDown || deadline.hasExpired())
            {
                // Refused before anything was sent: the outputs stay as they were.
                if (redirects == 0)
                    return false;

                // After a followed redirect answered was reset to false, so stopping here yields
                // status 0 and an empty body.
                break;
            }

            // Adding and watching in one locked step means cancelAll and expire each either see
            // this stream or have set their flag before it.
            registry->activeStreams.insert (&stream);
            deadline.watch (&stream);
        }

        answered = stream.connect (nullptr) && ! stream.isError();
        status = answered ? stream.getStatusCode() : 0;
        bool followed = false;

        // After five followed redirects a sixth redirect status is taken as the answer and its
        // body is read.
        if (answered && ! usePost && isRedirectStatus (status) && redirects < maxHttpRedirects)
        {
            const auto from = address.toString (true);
            const auto to = resolveLocation (from, stream.getResponseHeaders().getValue ("Location", {}));

            if (mayRedirect (from, to))
            {
                address = juce::URL (to);
                followed = true;
            }
        }

        // Only the final response's body is read; a followed redirect's body goes with its stream.
        if (answered && readBody && ! followed)
        {
            char buffer[8192];

            while (! stream.isExhausted())
            {
                auto numRead = stream.read (buffer, (int) sizeof (buffer));

                if (numRead <= 0)
                    break;

                // The body may reach the limit exactly: 127 full buffers (1,040,384 bytes) plus
                // one more full one make 1,048,576 and pass, while any further byte fails.
                if ((int) received.getDataSize() + numRead > maxResponseBodyBytes)
                {
                    answered = false;
                    break;
                }

                received.write (buffer, (size_t) numRead);
            }

            // An error during the read fails the request even after bytes arrived.
            answered = answered && ! stream.isError();
        }

        {
            const juce::ScopedLock sl (registry->lock);
            registry->activeStreams.erase (&stream);
            deadline.watch (nullptr);
            // A deadline that passed during the transfer fails the request even if the read
            // completed.
            answered = answered && ! deadline.hasExpired();
        }

        // Only a followed redirect whose response was still good leads to another attempt.
        if (! followed || ! answered)
            break;

        // Reset so that a refused next attempt ends as a failure rather than reporting the
        // redirect.
        answered = false;
    }

    // The outputs are written only here, so every refusal before the first stream leaves them as
    // the caller set them.
    if (answered)
    {
        statusCode = status;
        body = received.toString();
    }
    else
    {
        statusCode = 0;
        body = {};
    }

    return answered;
}
}
