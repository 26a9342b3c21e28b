/*
 * Splits a command line into tokens and looks up option values among them; callers tokenise once
 * and pass the resulting array to the lookups.
 */
#include "app/CommandLine.h"

namespace tambo::commandLine
{
namespace
{
    // A value typed in quotes ("My Shots") means the text inside them, as a shell would take it.
    juce::String withoutQuotes (const juce::String& token)
    {
        return token.removeCharacters ("\"");
    }
} // namespace

juce::StringArray tokeniseCommandLine (const juce::String& commandLine)
{
    juce::StringArray tokens;
    tokens.addTokens (commandLine, " \n\r\t", "\"");
    // Consecutive separators leave empty tokens, and dropping them keeps each option's value in
    // the very next slot.
    tokens.removeEmptyStrings();
    return tokens;
}

juce::String getOptionValue (const juce::StringArray& tokens, const juce::String& option, const juce::String& defaultValue)
{
    const auto at = tokens.indexOf (option);

    if (at < 0 || at + 1 >= tokens.size())
        return defaultValue;

    // E.g. tokens --name and "My Shots" (quoted) give My Shots.
    return withoutQuotes (tokens[at + 1]);
}

juce::StringArray getOptionValues (const juce::StringArray& tokens, const juce::String& option)
{
    juce::StringArray values;

    // Stopping at size - 1 skips a final option with no value, e.g. -a x -a gives just x.
    for (int i = 0; i + 1 < tokens.size(); ++i)
        if (tokens[i] == option)
            values.add (withoutQuotes (tokens[i + 1]));

    return values;
}

bool isScreenshotMode (const juce::StringArray& tokens)
{
    return tokens.contains ("--screenshot");
}
} // namespace tambo::commandLine
