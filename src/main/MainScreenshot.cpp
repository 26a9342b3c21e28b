#include "main/MainComponent.h"

void MainComponent::applyScreenshotPreset (const ScreenshotPreset&) {}

void MainComponent::setPadLevel (int, float, bool) {}
