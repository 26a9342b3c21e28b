/*
 * Turns what the user typed into a one-line JSON payload and posts it from a shared pool thread,
 * reporting each outcome as a text handed to the message thread. send settles a blank payload and
 * a missing origin at once, and otherwise queues a job holding the JSON, the callback, its own
 * copy of the registry pointer and the feedback address. That job runs postFeedbackJson, which
 * maps the HTTP outcome to one of the feedbackTexts; if an exception escapes, the job posts an
 * out-of-memory or unreachable text instead. The destructor cancels the registry before waiting,
 * so requests blocked in a connect or read return before the wait begins.
 */
#include "online/FeedbackService.h"

#include "base/FailureNotes.h"

namespace tambo
{
namespace feedbackTexts
{
// The status is written in decimal, so 503 gives "Could not send your feedback (server returned
// 503). Please try again later."
juce::String serverReturned (int status)
{
    return "Could not send your feedback (server returned " + juce::String (status) + "). Please try again later.";
}
}

juce::String buildFeedbackJson (const juce::String& message,
                                const juce::String& platform,
                                const juce::String& email,
                                bool consent)
{
    // A message of only blanks trims to empty and gives the empty text, which send then reports as
    // nothing to send.
    auto text = message.trim();

    if (text.isEmpty())
        return {};

    auto* context = new juce::DynamicObject();
    // Wrapping the object in a var hands it to the var's reference count, so the raw pointer stays
    // usable only while contextVar (and later rootVar) holds it.
    juce::var contextVar (context);
    context->setProperty ("appVersion", makeJsonSafe (getAppVersionText()));
    context->setProperty ("platform", makeJsonSafe (platform));

    auto* root = new juce::DynamicObject();
    juce::var rootVar (root);
    root->setProperty ("message", makeJsonSafe (text));
    root->setProperty ("context", contextVar);
    // Consent is always written as a JSON boolean, with or without an e-mail.
    root->setProperty ("consent", consent);

    auto trimmedEmail = email.trim();

    // An e-mail typed without consent is dropped, and with consent a blank one adds no "email" key
    // at all.
    if (consent && trimmedEmail.isNotEmpty())
        root->setProperty ("email", makeJsonSafe (trimmedEmail));

    // The second argument asks for the whole object on one line.
    return juce::JSON::toString (rootVar, true);
}

namespace
{
    // Goes through callAsync even when called on the message thread, so a callback never runs
    // inside send itself; an empty callback is skipped.
    void postOutcome (FeedbackService::Callback callback, bool ok, juce::String text)
    {
        juce::MessageManager::callAsync ([callback = std::move (callback), ok, text = std::move (text)]
                                         {
                                             if (callback)
                                                 callback (ok, text);
                                         });
    }
}

// The origin is read only here, so a changed setting takes effect only in a new service.
FeedbackService::FeedbackService (juce::PropertiesFile& settings)
    : requestRegistry (makeActiveRequestRegistry()),
      serviceOrigin (getServiceOrigin (settings))
{
}

// Cancelling first makes pool threads blocked in a connect or read return, so the 4000 ms wait
// covers only the remaining work of this service's own jobs.
FeedbackService::~FeedbackService()
{
    requestRegistry->cancelAll();
    jobs.finishAll (4000);
}

void FeedbackService::send (const juce::String& json, Callback callback)
{
    if (json.trim().isEmpty())
    {
        postOutcome (std::move (callback), false, feedbackTexts::nothingToSend);
        return;
    }

    if (serviceOrigin.isEmpty())
    {
        postOutcome (std::move (callback), false, feedbackTexts::unreachable);
        return;
    }

    jobs.add ([json, callback = std::move (callback), registry = requestRegistry, url = makeApiBaseUrl (serviceOrigin) + "/feedback"]
                 {
                     // The page waits for an outcome, whatever the send met.
                     const auto failure = runCatching ([&] { postFeedbackJson (json, registry, url, callback); });

                     // A normal return from postFeedbackJson has already posted its outcome, so
                     // only a caught failure posts here and the callback still runs once.
                     if (failure == Failure::outOfMemory)
                         postOutcome (callback, false, feedbackTexts::outOfMemory);
                     else if (failure != Failure::none)
                         postOutcome (callback, false, feedbackTexts::unreachable);
                 });
}

void FeedbackService::postFeedbackJson (juce::String json,
                                        std::shared_ptr<ActiveRequestRegistry> registry,
                                        juce::String feedbackUrl,
                                        Callback callback)
{
    // The body is the JSON's UTF-8 bytes without a terminator; performHttpRequest adds the JSON
    // content type for a POST.
    auto url = juce::URL (feedbackUrl).withPOSTData (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
    // status keeps 0 unless the server answered; a false return maps to the unreachable text, 200
    // to 299 to the sent text, and any other answer, such as 404, to "server returned 404".
    int status = 0;
    juce::String body;

    // Delivery shows in the status; the answer's body is not needed (a long one must not turn a
    // delivered message into a failure).
    if (! performHttpRequest (registry, url, true, status, body, false))
        postOutcome (std::move (callback), false, feedbackTexts::unreachable);
    else if (status >= 200 && status <= 299)
        postOutcome (std::move (callback), true, feedbackTexts::sent);
    else
        postOutcome (std::move (callback), false, feedbackTexts::serverReturned (status));
}
}
