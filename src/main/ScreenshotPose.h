#pragma once

#include "main/ScreenshotPresets.h"

class MainComponent;

// The screenshot mode's demo state: the main view (built in its screenshot form, no timer, no
// audio, on settings that are never saved) posed for a preset. Nothing here writes a settings
// key: the preset's values go into the parts' widgets and state only. Message thread.
void applyScreenshotPreset (MainComponent& main, const ScreenshotPreset& preset);
