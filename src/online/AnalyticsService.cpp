/*
 * Sends anonymous usage events as one-line JSON from background jobs once the user has agreed. The
 * constructor reads the consent flags, the install id and the origin from the settings, and
 * setEnabled and ensureInstallId write them back. trackEvent builds an event,
 * buildAnalyticsEventJson turns it into text, enqueuePost queues a job, and postEventJson sends it
 * from the pool.
 */
#include "online/AnalyticsService.h"

#include "base/AppSettings.h"
#include "base/Platform.h"

namespace tambo
{
juce::String truncateField (const juce::String& text)
{
    return text.substring (0, 120);
}

juce::String newInstallId()
{
    return juce::Uuid().toDashedString().toLowerCase();
}

juce::String buildAnalyticsEventJson (const AnalyticsEvent& event)
{
    auto name = event.event.trim();

    // A blank name gives empty text, which enqueuePost then drops.
    if (name.isEmpty())
        return {};

    auto* object = new juce::DynamicObject();
    // root takes a reference-counted hold on the object, so it is freed together with root.
    juce::var root (object);
    object->setProperty ("installId", makeJsonSafe (truncateField (event.installId)));
    object->setProperty ("platform", makeJsonSafe (truncateField (event.platform)));
    object->setProperty ("appVersion", makeJsonSafe (truncateField (event.appVersion)));
    object->setProperty ("event", makeJsonSafe (truncateField (name)));

    if (event.hasValue)
        object->setProperty ("value", event.value);

    return juce::JSON::toString (root, true);
}

AnalyticsService::AnalyticsService (juce::PropertiesFile& settingsFile)
    : settings (settingsFile),
      requestRegistry (makeActiveRequestRegistry()),
      serviceOrigin (getServiceOrigin (settingsFile))
{
    enabled = settings.getBoolValue (settingsKeys::analyticsEnabled, settingsDefaults::analyticsEnabled);
    consentChosen = settings.getBoolValue (settingsKeys::analyticsConsentChosen, settingsDefaults::analyticsConsentChosen);
    installId = settings.getValue (settingsKeys::analyticsInstallId);
}

AnalyticsService::~AnalyticsService()
{
    // Cancelling the requests before waiting lets a job blocked on a post end before the 4000 ms
    // limit.
    requestRegistry->cancelAll();
    jobs.finishAll (4000);
}

void AnalyticsService::setEnabled (bool enable)
{
    enabled = enable;
    // Both answers mark the choice as made, so a refusal is remembered too.
    consentChosen = true;

    settings.setValue (settingsKeys::analyticsEnabled, enable);
    settings.setValue (settingsKeys::analyticsConsentChosen, true);

    if (enable)
        ensureInstallId();

    settings.saveIfNeeded();
}

juce::String AnalyticsService::ensureInstallId()
{
    if (installId.isNotEmpty())
        return installId;

    installId = newInstallId();
    settings.setValue (settingsKeys::analyticsInstallId, installId);
    settings.saveIfNeeded();

    return installId;
}

void AnalyticsService::trackEvent (const juce::String& name)
{
    // These checks come before ensureInstallId, so no install id is made while the service is off
    // or inert.
    if (! enabled || serviceOrigin.isEmpty())
        return;

    AnalyticsEvent event;
    event.installId = ensureInstallId();
    event.platform = platform::getPlatformText();
    event.appVersion = getAppVersionText();
    event.event = name;

    enqueuePost (buildAnalyticsEventJson (event));
}

void AnalyticsService::enqueuePost (const juce::String& json)
{
    if (json.trim().isEmpty() || serviceOrigin.isEmpty())
        return;

    // The job holds copies of the text, the address and the registry pointer rather than this
    // object. The shared pointer keeps the registry alive after the service has gone.
    jobs.add ([json, registry = requestRegistry, url = makeApiBaseUrl (serviceOrigin) + "/events"]
                 {
                     postEventJson (json, registry, url);
                 });
}

void AnalyticsService::postEventJson (juce::String json,
                                      std::shared_ptr<ActiveRequestRegistry> registry,
                                      juce::String eventsUrl)
{
    auto url = juce::URL (eventsUrl).withPOSTData (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
    int status = 0;
    juce::String body;
    // The status and body are thrown away, so a failed post is neither retried nor reported.
    performHttpRequest (registry, url, true, status, body, false);
}
}
