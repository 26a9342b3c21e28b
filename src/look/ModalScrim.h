#pragma once

#include "base/TamboJuce.h"

// Dims the whole main view while a dialog is open and takes the clicks meant for what is behind.
class ModalScrim : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black.withAlpha (0.55f)); }
};
