#pragma once

#include "base/TamboJuce.h"

// A small opaque box that shows the frames counted in the last window of at least one second.
// The owner calls countFrame once per frame it counts. Message thread only.
class FpsOverlay : public juce::Component
{
public:
    FpsOverlay();

    void countFrame();
    // countFrame with the time given (milliseconds of the high-resolution counter).
    void countFrameAt (double nowMs);
    void updateImage();

    int getShownFps() const noexcept { return shownFps; }
    const juce::Image& getCachedImage() const noexcept { return cachedImage; }
    juce::String getText() const { return juce::String (shownFps) + " fps"; }

    void resized() override;
    void paint (juce::Graphics&) override;

    static constexpr int preferredWidth = 78, preferredHeight = 24;

    // Where the box goes in a header row so that it covers nothing: right of the logo, centred
    // on it, 12 px from it, when that fits in the free part of the row (between the logo and the
    // first header button); else at the free part's right end; else under the logo.
    static juce::Rectangle<int> placeBeside (juce::Rectangle<int> logo, juce::Rectangle<int> freeRow);

private:
    juce::Image cachedImage;
    int frameCount = 0;
    int shownFps = 0;
    double windowStartMs = 0.0;
};
