#pragma once

#include "base/TamboJuce.h"

#include <vector>

// The open-source components that the program includes or links, with their licences, for the
// About page. The list follows the program's link line: when the program links a new library,
// it is added here and its licence text to resources/licences (tools/make_licence_texts.sh).
namespace openSourceCredits
{
struct Component
{
    juce::String name; // as shown in the credits line and the licences text
    juce::String licenceName;
    juce::StringArray notices;      // the copyright notice lines its licence asks to keep
    juce::String licenceFile;       // file name of its licence text in resources/licences
    juce::StringArray libraryFiles; // shared-library file names it is linked as (none: built in)
};

// In the order they are shown. Any thread.
const std::vector<Component>& getComponents();

// The standard text of a licence by its file name in resources/licences; empty when there
// is no such file. Any thread.
juce::String getLicenceText (const juce::String& licenceFile);

// "Includes open-source components (JUCE, FLAC, ...)." Any thread.
juce::String getCreditsLine();

// The whole text of the "Open-source licences" view: a line of introduction, then for each
// component a rule of "=", its name, a rule of "-", its licence's name, its notices and its
// licence text, and a closing rule of "=" with no line break after it. Any thread.
juce::String getCreditsText();

// True when a shared-library file name (e.g. "libFLAC.so.12") is one that the list credits.
bool creditsLibraryFile (const juce::String& fileName);
} // namespace openSourceCredits
