#pragma once

#include "base/TamboJuce.h"

// The program's command line as tokens. Options are exact, case-sensitive tokens.
namespace tambo::commandLine
{
// Split at blanks, new lines, carriage returns and tabs; double quotes group a token and
// stay in it, so a quoted option is not the option.
juce::StringArray tokeniseCommandLine (const juce::String& commandLine);

// The token after the first occurrence of the option, without its quote characters; the
// default when the option is missing or is the last token.
juce::String getOptionValue (const juce::StringArray& tokens, const juce::String& option,
                             const juce::String& defaultValue);

// The token after every occurrence of the option, in order, without quote characters.
juce::StringArray getOptionValues (const juce::StringArray& tokens, const juce::String& option);

// A token is exactly "--screenshot".
bool isScreenshotMode (const juce::StringArray& tokens);
} // namespace tambo::commandLine
