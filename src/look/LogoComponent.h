#pragma once

#include "base/TamboJuce.h"

// The header logo: the wide logo (variant 0 and any value but 1) or the square mark (variant 1),
// fitted left-aligned and vertically centred. Message thread only.
class LogoComponent : public juce::Component
{
public:
    LogoComponent();

    void setVariant (int newVariant);
    int getVariant() const noexcept { return variant; }
    // The image the current variant shows.
    const juce::Image& getCurrentImage() const noexcept { return variant == 1 ? squareLogo : wideLogo; }

    void paint (juce::Graphics&) override;

private:
    int variant = 0;
    juce::Image wideLogo, squareLogo;
};
