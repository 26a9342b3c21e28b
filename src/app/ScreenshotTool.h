#pragma once

#include "main/ScreenshotPresets.h"
#include "base/TamboJuce.h"

#include <vector>

class MainComponent;
class OffscreenShaderRenderer;

// The command-line screenshot mode: renders the main view's presets with demo content over the
// animated background into PNG files, one per preset named after it. Message thread.
//
// Tambourwhirl --screenshot [--out-dir FOLDER] [--preset NAME]... [--list]
//
// Returns the process exit code: 0 when every selected preset was written or the presets were
// only listed; 1 when the output folder cannot be created or no preset matched; otherwise the
// number of presets that failed.
int runScreenshotTool (const juce::String& commandLine);

// What a screenshot command line asks for.
struct ScreenshotRun
{
    juce::File outputFolder;               // the token after the first "--out-dir", else
                                           // "tmp_screenshots", relative to the working folder
    std::vector<ScreenshotPreset> presets; // those named by "--preset" (all without one), in
                                           // table order
    bool listOnly = false;                 // "--list"
};
ScreenshotRun parseScreenshotCommandLine (const juce::String& commandLine, const juce::File& workingFolder);

// Renders one preset into folder / (name + ".png"), replacing an older file of that name only
// once the new one is complete. A fresh main view in its screenshot form is built for it (on
// settings of its own that are never saved, with the web services inert), posed with the demo
// state, painted at the preset's scale over the background (flat when OpenGL cannot draw it)
// and deleted again. False, logged, when the file could not be written.
bool renderScreenshotPreset (OffscreenShaderRenderer& renderer, const ScreenshotPreset& preset, const juce::File& folder);

// The area of the main view (its own coordinates) that the ring glows are cut to: the tracks
// viewport, as the live background cuts them.
juce::Rectangle<int> getScreenshotRingClip (MainComponent& main);

// "[screenshot] " + text into the program's log and the framework's logger. Any thread.
void screenshotLog (const juce::String& text);
