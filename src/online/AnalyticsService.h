#pragma once

#include "online/HttpRequest.h"
#include "online/OnlineJobs.h"

namespace tambo
{
    // One usage event.
    struct AnalyticsEvent
    {
        juce::String installId;
        juce::String platform;
        juce::String appVersion;
        juce::String event;
        bool hasValue = false;
        double value = 0.0;
    };

    // The one-line JSON text of an event ("installId", "platform", "appVersion", "event" and,
    // only with hasValue, "value", in that order), or empty when the trimmed event name is empty.
    // Any thread.
    juce::String buildAnalyticsEventJson (const AnalyticsEvent& event);

    // The first 120 characters (code points) of a text. Any thread.
    juce::String truncateField (const juce::String& text);

    // A new random install id: a version-4 UUID in its 36-character dashed lower-case form.
    juce::String newInstallId();

    // Anonymous usage events, sent only after the user agreed. The choice and the install id
    // live in the settings file; events are posted in the background and their answers ignored.
    // Inert (nothing queued) when no service origin is configured.
    class AnalyticsService
    {
    public:
        // Message thread. Reads the consent keys, the install id and the service origin once from
        // the settings, which it keeps writing the user's choice and the install id to; they
        // must outlive the service.
        explicit AnalyticsService (juce::PropertiesFile& settings);

        // Message thread. Cancels the posts in flight and waits up to 4 s for running jobs.
        ~AnalyticsService();

        // Message thread: records the user's answer (prompt or Settings toggle) and stores it.
        // Turning the service on makes the install id; turning it off keeps it.
        void setEnabled (bool enable);

        // Message thread: the install id, made and stored when there is none yet.
        juce::String ensureInstallId();

        // Message thread: builds and queues one event when enabled (and an origin is set).
        void trackEvent (const juce::String& name);

        // Message thread: queues one post of the JSON text unless it is blank.
        void enqueuePost (const juce::String& json);

        // Pool thread (see OnlineJobs): posts the JSON text to the events address; the answer
        // is ignored.
        static void postEventJson (juce::String json,
                                   std::shared_ptr<ActiveRequestRegistry> registry,
                                   juce::String eventsUrl);

        // Message thread.
        bool isEnabled() const noexcept { return enabled; }
        bool isConsentChosen() const noexcept { return consentChosen; }

        AnalyticsService (const AnalyticsService&) = delete;
        AnalyticsService& operator= (const AnalyticsService&) = delete;

    private:
        juce::PropertiesFile& settings;
        OnlineJobs jobs; // the pool is shared, and made only when there is work
        std::shared_ptr<ActiveRequestRegistry> requestRegistry;
        bool enabled = false;
        bool consentChosen = false;
        juce::String installId;
        juce::String serviceOrigin; // empty: inert
    };
}
