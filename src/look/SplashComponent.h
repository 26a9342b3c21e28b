#pragma once

#include "base/TamboJuce.h"

// The window's first content while the audio device starts: the logo, a turning spinner and
// "Starting audio engine...". 760 x 560. Message thread only.
class SplashComponent : public juce::Component, private juce::Timer
{
public:
    SplashComponent();
    ~SplashComponent() override;

    void paint (juce::Graphics&) override;

    float getPhase() const noexcept { return phase; }
    void setPhase (float newPhase) noexcept { phase = newPhase; }
    // One 33 ms step of the spinner: 0.08 radians, kept within 0..2 pi.
    static float nextPhase (float phase);
    bool hasLogo() const { return logo.isValid(); }

private:
    void timerCallback() override;

    juce::Image logo;
    float phase = 0.0f;
};
