#pragma once

#include "base/TamboJuce.h"

#include <vector>

namespace tambo::test
{
    // One request as the server received it.
    struct RecordedRequest
    {
        juce::String method, path;
        juce::StringPairArray headers; // names as sent; look up with getValue (name, {}) ignoring case
        juce::MemoryBlock body;

        juce::String getHeader (const juce::String& name) const;
        juce::String getBodyText() const { return body.toString(); }
    };

    // A small HTTP/1.1 server on 127.0.0.1 at a port the system picks. It records every
    // connection and request and answers each with the scripted status, body and headers, or,
    // in stall mode, reads the request and then never answers until stall mode ends or the
    // server stops, or, in drip mode, sends the body a trickle at a time. Connections are
    // served one after another on the server's own thread.
    class LoopbackHttpServer : private juce::Thread
    {
    public:
        LoopbackHttpServer();
        ~LoopbackHttpServer() override;

        bool isListening() const { return port > 0; }
        int getPort() const { return port; }
        juce::String getOrigin() const { return "http://127.0.0.1:" + juce::String (port); }

        void setResponse (int status, const juce::String& body, const juce::String& extraHeaderLines = {});
        void setResponseBody (int status, const juce::MemoryBlock& body);
        void setStall (bool shouldStall);

        // Sends every answer's body a few bytes at a time, with a pause after each piece (a
        // server that trickles). 0 bytes: all at once.
        void setDrip (int bytesPerPiece, int pauseMs);

        std::vector<RecordedRequest> getRequests() const;
        int getNumConnections() const { return connections.load(); }
        int getNumAnswered() const { return answered.load(); }

        // Waits (without pumping the message loop) until at least n requests were received.
        bool waitForRequests (int n, int timeoutMs = 20000) const;

    private:
        void run() override;
        void serve (juce::StreamingSocket& client);

        juce::StreamingSocket listener;
        int port = 0;
        std::atomic<int> connections { 0 };
        std::atomic<int> answered { 0 };
        std::atomic<bool> stall { false };
        std::atomic<int> dripBytes { 0 }, dripPauseMs { 0 };

        mutable juce::CriticalSection lock;
        std::vector<RecordedRequest> requests;
        int responseStatus = 200;
        juce::MemoryBlock responseBody;
        juce::String responseHeaders;
    };

    // A port on 127.0.0.1 that refuses connections: bound (so nothing else gets it meanwhile)
    // but not listening.
    class ClosedLoopbackPort
    {
    public:
        ClosedLoopbackPort();
        ~ClosedLoopbackPort();

        int getPort() const { return port; }
        juce::String getOrigin() const { return "http://127.0.0.1:" + juce::String (port); }

    private:
        int fd = -1;
        int port = 0;
    };
}
