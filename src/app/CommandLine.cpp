#include "app/CommandLine.h"

namespace tambo::commandLine
{
juce::StringArray tokenise (const juce::String& commandLine)
{
    juce::StringArray tokens;
    tokens.addTokens (commandLine, " \n\r\t", "\"");
    tokens.removeEmptyStrings();
    return tokens;
}

bool isScreenshotMode (const juce::StringArray& tokens)
{
    return tokens.contains ("--screenshot", false);
}
} // namespace tambo::commandLine
