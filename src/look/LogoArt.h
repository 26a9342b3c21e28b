#pragma once

#include "base/TamboJuce.h"

// Draws the program's logo artwork: the mark (a jingle ring with a whirl inside) and the wide logo
// (the mark followed by "Tambourwhirl"), glowing on a transparent background. The embedded logo
// PNGs are made from these by tools/logo_generator; the program itself loads the PNGs.
namespace tamboLogoArt
{
    void drawMark (juce::Graphics&, juce::Rectangle<float> area);
    juce::Image renderSquare (int size);
    juce::Image renderWide (int width, int height);
} // namespace tamboLogoArt
