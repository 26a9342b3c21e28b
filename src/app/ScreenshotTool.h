#pragma once

#include "app/TamboJuce.h"

// The command-line screenshot mode: renders the main view's presets into PNG files and
// returns the process exit code.
int runScreenshotTool (const juce::String& commandLine);
