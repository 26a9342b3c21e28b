#pragma once

#include "base/TamboJuce.h"

// The loop menu's texts as plain functions, checked without a window or a library.
namespace loopMenuRules
{
// The name a share gives the loop (its folder and zip): a named loop's folder name, else the
// local time as "20240131-235959".
juce::String shareBaseName (bool namedLoop, const juce::String& loopFolderName, juce::Time now);

// What the chosen zip is called while its copy is imported: its own name, so that a loop
// packed without a folder is named after it ("Jam.zip" gives "Jam").
juce::String importCopyName (const juce::File& chosen);

// The warning that tells the user an import failed.
juce::MessageBoxOptions importFailedMessage (const juce::String& error);
} // namespace loopMenuRules
