#include "online/HttpRequest.h"

#include "app/AppSettings.h"

#include <cstdlib>

namespace tambo
{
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

        if (rest.isEmpty() || rest.containsAnyOf ("/?#@\\ \t\r\n%"))
            return result;

        for (auto c : rest)
            if (c < 32 || c == 127)
                return result;

        juce::String host = rest, port;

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
            host = rest.upToFirstOccurrenceOf (":", false, false);
            port = rest.fromFirstOccurrenceOf (":", false, false);
            if (port.isEmpty())
                return result;
        }

        if (host.isEmpty() || host == "[]")
            return result;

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

    while (origin.endsWithChar ('/'))
        origin = origin.dropLastCharacters (1);

    auto split = splitOrigin (origin);

    if (! split.valid || (! split.secure && ! isLoopbackHost (split.host)))
        return {};

    return juce::String (split.secure ? "https://" : "http://") + split.authority;
}

juce::String getServiceOrigin()
{
    juce::String text;

    if (auto* fromEnvironment = std::getenv (serviceOriginEnvironmentVariable))
        text = juce::String::fromUTF8 (fromEnvironment);

    if (text.trim().isEmpty())
        if (auto* settings = getAppSettings())
            text = settings->getValue (settingsKeys::serviceOrigin);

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

bool performHttpRequest (const std::shared_ptr<ActiveRequestRegistry>& registry,
                         const juce::URL& url,
                         bool usePost,
                         int& statusCode,
                         juce::String& body)
{
    if (registry == nullptr || ! isPermittedServiceAddress (url.toString (false)))
        return false;

    juce::WebInputStream stream (url, usePost);

    if (usePost)
        stream.withExtraHeaders ("Content-Type: application/json")
              .withNumRedirectsToFollow (0); // a redirected POST could land its body elsewhere

    stream.withConnectionTimeout (httpTimeoutMs);

    {
        const juce::ScopedLock sl (registry->lock);

        if (registry->shuttingDown)
            return false;

        registry->activeStreams.insert (&stream);
    }

    const bool connected = stream.connect (nullptr);
    bool readWhole = connected && ! stream.isError();
    int status = 0;
    juce::MemoryOutputStream received;

    if (readWhole)
    {
        status = stream.getStatusCode();
        char buffer[8192];

        while (! stream.isExhausted())
        {
            auto numRead = stream.read (buffer, (int) sizeof (buffer));

            if (numRead <= 0)
                break;

            if ((int) received.getDataSize() + numRead > maxResponseBodyBytes)
            {
                readWhole = false;
                break;
            }

            received.write (buffer, (size_t) numRead);
        }

        readWhole = readWhole && ! stream.isError();
    }

    {
        const juce::ScopedLock sl (registry->lock);
        registry->activeStreams.erase (&stream);
    }

    if (readWhole)
    {
        statusCode = status;
        body = received.toString();
    }
    else
    {
        statusCode = 0;
        body = {};
    }

    return readWhole;
}
}
