#pragma once

#include "app/TamboJuce.h"

// The program's command line as tokens.
namespace tambo::commandLine
{
// Split at blanks, new lines, carriage returns and tabs; double quotes group a token and
// stay in it, so a quoted option is not the option.
juce::StringArray tokenise (const juce::String& commandLine);

// A token is exactly "--screenshot" (case-sensitive).
bool isScreenshotMode (const juce::StringArray& tokens);
} // namespace tambo::commandLine
