#pragma once

#include "base/TamboJuce.h"

// Copies of whole files for the zip commands and the loop saves. Caller's thread.

// Writes everything left in the stream into the file (created, or emptied first) and checks
// that every byte reached it; false when the file could not be opened or written.
bool writeStreamToFile (juce::InputStream& in, const juce::File& file);

// Replaces target by a copy of source, or creates it. The bytes are written beside the target
// under a hidden temporary name that is renamed over it only when complete, so on failure the
// target is as it was and no temporary file stays. Only a regular file is copied.
bool copyFileOver (const juce::File& source, const juce::File& target);
