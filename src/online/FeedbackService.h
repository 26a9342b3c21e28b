#pragma once

#include "online/HttpRequest.h"
#include "online/OnlineJobs.h"

#include <functional>

namespace tambo
{
    // The one-line feedback JSON: "message" (trimmed), "context" {"appVersion", "platform"},
    // "consent" and, only with consent and a non-blank e-mail text, "email" (trimmed), in that
    // order; the empty text when the trimmed message is empty. Any thread.
    juce::String buildFeedbackJson (const juce::String& message,
                                    const juce::String& platform,
                                    const juce::String& email,
                                    bool consent);

    // The texts every send ends with.
    namespace feedbackTexts
    {
        inline constexpr const char* nothingToSend = "There was nothing to send.";
        inline constexpr const char* sent = "Thanks - your feedback was sent.";
        inline constexpr const char* unreachable = "Could not reach the server. Check your connection and try again.";
        inline constexpr const char* outOfMemory = "Could not send your feedback: the computer ran out of memory. Please try again later.";

        // "Could not send your feedback (server returned N). Please try again later."
        juce::String serverReturned (int status);
    }

    // Sends what the user typed on the Feedback page and reports every outcome as one line.
    // Without a service origin every send reports that the server could not be reached.
    class FeedbackService
    {
    public:
        using Callback = std::function<void (bool ok, juce::String text)>;

        // Message thread. Reads the service origin once from the settings.
        explicit FeedbackService (juce::PropertiesFile& settings);

        // Message thread. Cancels the sends in flight and waits up to 4 s for running jobs; a
        // send still queued then reports nothing.
        ~FeedbackService();

        // Message thread: sends the JSON text; the callback is called exactly once on the
        // message thread with the outcome (unless the service is destroyed before the send ran).
        void send (const juce::String& json, Callback callback);

        // Pool thread (see OnlineJobs): the post itself, then the outcome posted to the message thread.
        static void postFeedbackJson (juce::String json,
                                      std::shared_ptr<ActiveRequestRegistry> registry,
                                      juce::String feedbackUrl,
                                      Callback callback);

        FeedbackService (const FeedbackService&) = delete;
        FeedbackService& operator= (const FeedbackService&) = delete;

    private:
        OnlineJobs jobs; // the pool is shared, and made only when there is work
        std::shared_ptr<ActiveRequestRegistry> requestRegistry;
        juce::String serviceOrigin; // empty: inert
    };
}
