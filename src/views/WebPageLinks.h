#pragma once

#include "base/TamboJuce.h"

// The product's web pages live on the configured service origin; no host is built in. Without
// an https origin there is no page to open, and the buttons that would open one are disabled.
namespace webPages
{
inline constexpr const char* websitePath = "/";
inline constexpr const char* eulaPath = "/eula.html";
inline constexpr const char* privacyPath = "/privacy.html";
inline constexpr const char* changelogPath = "/changelog";

// The page's address at the origin (normalised, see tambo::normaliseServiceOrigin), or empty
// when the origin is empty, invalid or not https (a loopback http origin serves tests of the
// services, never pages for the browser). Any thread.
juce::String pageAddress (const juce::String& origin, const juce::String& path);
} // namespace webPages
