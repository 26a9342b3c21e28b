/*
 * Runs a scripted HTTP/1.1 responder on a loopback port the system picks, on its own thread. run
 * accepts connections one at a time and hands each to serve. serve reads the header block, parses
 * it, reads the body up to Content-Length, then records the request and copies the scripted answer
 * under lock. It then waits while stalled and writes the answer in one go or in drip pieces. The
 * test thread reads the recorded requests under the same lock, while stall and drip settings are
 * atomics that serve reads without it. ClosedLoopbackPort binds a loopback port without listening
 * on it.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tambo::test
{
// Scans the keys without regard to case and returns the first match, or an empty string when none
// matches.
juce::String RecordedRequest::getHeader (const juce::String& name) const
{
    for (auto& key : headers.getAllKeys())
        if (key.equalsIgnoreCase (name))
            return headers[key];

    return {};
}

LoopbackHttpServer::LoopbackHttpServer() : juce::Thread ("Loopback HTTP")
{
    // A client that hangs up early must not take the test process down with it.
    std::signal (SIGPIPE, SIG_IGN);

    // Port 0 lets the system choose. If creating the listener fails, port stays 0, the thread
    // never starts and isListening is false.
    if (listener.createListener (0, "127.0.0.1"))
        port = listener.getBoundPort();

    // Until a test scripts otherwise, every request gets 200 with body "{}".
    setResponse (200, "{}");

    if (port > 0)
        startThread();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // serve checks threadShouldExit in its read, write, stall and drip loops, so even a stalled
    // connection ends within the stop timeout.
    signalThreadShouldExit();
    stopThread (10000);
    // The listener is closed only after the thread has stopped, so run never waits on a closed
    // socket.
    listener.close();
}

void LoopbackHttpServer::setResponse (int status, const juce::String& body, const juce::String& extraHeaderLines)
{
    const juce::ScopedLock sl (lock);
    responseStatus = status;
    // The body holds the UTF-8 bytes with no terminator, so Content-Length counts bytes rather
    // than characters.
    responseBody = juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8());
    responseHeaders = extraHeaderLines;
}

void LoopbackHttpServer::setResponseBody (int status, const juce::MemoryBlock& body)
{
    const juce::ScopedLock sl (lock);
    responseStatus = status;
    responseBody = body;
    responseHeaders = {};
}

void LoopbackHttpServer::setStall (bool shouldStall)
{
    // These settings take effect the next time serve checks them, even partway through a
    // connection.
    stall = shouldStall;
}

void LoopbackHttpServer::setDrip (int bytesPerPiece, int pauseMs)
{
    dripPauseMs = pauseMs;
    dripBytes = bytesPerPiece;
}

std::vector<RecordedRequest> LoopbackHttpServer::getRequests() const
{
    const juce::ScopedLock sl (lock);
    return requests;
}

bool LoopbackHttpServer::waitForRequests (int n, int timeoutMs) const
{
    // Polls every 5 ms, with one last check after the deadline so a request arriving at the very
    // end still counts.
    auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        {
            const juce::ScopedLock sl (lock);
            if ((int) requests.size() >= n)
                return true;
        }

        juce::Thread::sleep (5);
    }

    const juce::ScopedLock sl (lock);
    return (int) requests.size() >= n;
}

void LoopbackHttpServer::run()
{
    while (! threadShouldExit())
    {
        // The 50 ms wait lets the loop notice an exit request while no client connects.
        if (listener.waitUntilReady (true, 50) <= 0)
            continue;

        std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

        if (client == nullptr)
            continue;

        // A connection is counted before anything is read, so one that sends nothing raises
        // getNumConnections but adds no request.
        ++connections;
        serve (*client);
    }
}

namespace
{
    // Reads whatever arrives within the wait; false when the peer closed or the wait ran out.
    bool readSome (juce::StreamingSocket& client, juce::MemoryBlock& into, juce::uint32 deadline, juce::Thread& thread)
    {
        // One successful read of up to 4096 bytes returns true; callers loop until they have what
        // they need.
        while (! thread.threadShouldExit() && juce::Time::getMillisecondCounter() < deadline)
        {
            auto ready = client.waitUntilReady (true, 50);

            if (ready < 0)
                return false;

            if (ready == 0)
                continue;

            char buffer[4096];
            auto n = client.read (buffer, (int) sizeof (buffer), false);

            if (n <= 0)
                return false;

            into.append (buffer, (size_t) n);
            return true;
        }

        return false;
    }

    // The socket is non-blocking after the reads, so a large answer goes out in pieces.
    void writeAll (juce::StreamingSocket& client, const void* data, size_t size, juce::Thread& thread)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        // Writes at most 64 KiB per call and, on EAGAIN, waits until writable. It gives up without
        // error on any other failure, at the 20 s deadline or on exit.
        for (size_t sent = 0; sent < size && ! thread.threadShouldExit() && juce::Time::getMillisecondCounter() < deadline;)
        {
            auto n = client.write (juce::addBytesToPointer (data, sent), (int) juce::jmin ((size_t) 65536, size - sent));

            if (n > 0)
                sent += (size_t) n;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                return;
            else if (client.waitUntilReady (false, 50) < 0)
                return;
        }
    }

    void writeText (juce::StreamingSocket& client, const juce::String& text, juce::Thread& thread)
    {
        writeAll (client, text.toRawUTF8(), text.getNumBytesAsUTF8(), thread);
    }

    juce::String reasonFor (int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 302: return "Found";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            // Any status not listed goes out with the reason phrase "Status".
            default:  return "Status";
        }
    }
}

void LoopbackHttpServer::serve (juce::StreamingSocket& client)
{
    // One 20 s deadline covers reading the whole request, header and body.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    juce::MemoryBlock received;
    int headerEnd = -1;

    while (headerEnd < 0)
    {
        if (! readSome (client, received, deadline, *this))
            return;

        auto text = juce::String::fromUTF8 ((const char*) received.getData(), (int) received.getSize());
        auto index = text.indexOf ("\r\n\r\n");

        // The string index counts characters, so the text up to the blank line is re-encoded to
        // get a byte offset. A header holding "é" puts the offset one byte past the index.
        if (index >= 0)
            headerEnd = (int) juce::String (text.substring (0, index + 4)).getNumBytesAsUTF8();
    }

    auto head = juce::String::fromUTF8 ((const char*) received.getData(), headerEnd);
    auto lines = juce::StringArray::fromLines (head.trimEnd());

    RecordedRequest request;
    // "POST /upload HTTP/1.1" gives the method POST and the path /upload.
    auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
    request.method = requestLine[0];
    request.path = requestLine[1];

    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].containsChar (':'))
            request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                                 lines[i].fromFirstOccurrenceOf (":", false, false).trim());

    // A missing or negative Content-Length means no body is read.
    const auto contentLength = (size_t) juce::jmax (0, request.getHeader ("Content-Length").getIntValue());

    // Clients that wait for the interim reply before sending the body would otherwise stall until
    // their own timeout.
    if (request.getHeader ("Expect").equalsIgnoreCase ("100-continue"))
        writeText (client, "HTTP/1.1 100 Continue\r\n\r\n", *this);

    // If the peer closes or the deadline passes, the body keeps what arrived. Bytes beyond
    // Content-Length are dropped.
    while (received.getSize() - (size_t) headerEnd < contentLength)
        if (! readSome (client, received, deadline, *this))
            break;

    request.body = juce::MemoryBlock (juce::addBytesToPointer (received.getData(), headerEnd),
                                      juce::jmin (contentLength, received.getSize() - (size_t) headerEnd));

    int status;
    juce::MemoryBlock body;
    juce::String extraHeaders;

    {
        // The request is recorded before any stall, so waitForRequests returns while the answer is
        // still held back.
        const juce::ScopedLock sl (lock);
        requests.push_back (request);
        status = responseStatus;
        body = responseBody;
        extraHeaders = responseHeaders;
    }

    // A stalled server keeps the connection open and silent.
    while (stall && ! threadShouldExit())
        wait (20);

    // A server told to stop during the stall closes without answering and without counting it as
    // answered.
    if (threadShouldExit())
        return;

    // Connection: close tells the client the answer ends with the connection. The extra header
    // lines must carry their own CRLF endings.
    juce::String response;
    response << "HTTP/1.1 " << status << " " << reasonFor (status) << "\r\n"
             << "Content-Type: application/json\r\n"
             << "Content-Length: " << (int) body.getSize() << "\r\n"
             << "Connection: close\r\n"
             << extraHeaders
             << "\r\n";
    writeText (client, response, *this);

    // The piece size is read once per answer, the pause once per piece. A 10-byte body in 4-byte
    // pieces goes out as 4, 4 and 2 bytes, with a pause after each, the last included.
    if (const auto piece = (size_t) dripBytes.load(); piece > 0)
    {
        for (size_t sent = 0; sent < body.getSize() && ! threadShouldExit(); sent += piece)
        {
            if (! client.isConnected())
                break;

            writeAll (client, juce::addBytesToPointer (body.getData(), sent), juce::jmin (piece, body.getSize() - sent), *this);
            wait (dripPauseMs.load());
        }
    }
    else
    {
        writeAll (client, body.getData(), body.getSize(), *this);
    }

    // Counts only answers that got through the write path without an exit request.
    ++answered;
}

ClosedLoopbackPort::ClosedLoopbackPort()
{
    // Bound to port 0 on loopback but never put into listening, so connections to it are refused
    // while nothing else can take it. If any step fails, port stays 0.
    fd = ::socket (AF_INET, SOCK_STREAM, 0);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;

    if (fd >= 0 && ::bind (fd, (sockaddr*) &address, sizeof (address)) == 0)
    {
        socklen_t length = sizeof (address);

        if (::getsockname (fd, (sockaddr*) &address, &length) == 0)
            port = ntohs (address.sin_port);
    }
}

ClosedLoopbackPort::~ClosedLoopbackPort()
{
    // Closing the socket releases the port.
    if (fd >= 0)
        ::close (fd);
}
}
