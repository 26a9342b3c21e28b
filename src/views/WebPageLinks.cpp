/*
 * Builds a page address on the normalised service origin, giving empty unless that origin is
 * https.
 */
#include "views/WebPageLinks.h"

#include "online/HttpRequest.h"

juce::String webPages::pageAddress (const juce::String& origin, const juce::String& path)
{
    const auto normalised = tambo::normaliseServiceOrigin (origin);

    if (! normalised.startsWith ("https://"))
        return {};

    return normalised + path;
}
