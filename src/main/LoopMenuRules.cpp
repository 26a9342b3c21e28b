#include "main/LoopMenuRules.h"

namespace loopMenuRules
{
juce::String shareBaseName (bool namedLoop, const juce::String& loopFolderName, juce::Time now)
{
    if (namedLoop && loopFolderName.isNotEmpty())
        return loopFolderName;

    return now.formatted ("%Y%m%d-%H%M%S");
}

juce::String importCopyName (const juce::File& chosen)
{
    // A name made only of the extension imports as "imported_project", as the library names
    // a loop whose zip gives it no name.
    const auto name = chosen.getFileName();
    return name.isNotEmpty() ? name : juce::String (".zip");
}

juce::MessageBoxOptions importFailedMessage (const juce::String& error)
{
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::WarningIcon)
        .withTitle ("Import failed")
        .withMessage ("Couldn't import that zip: " + error + ".")
        .withButton ("OK");
}
} // namespace loopMenuRules
