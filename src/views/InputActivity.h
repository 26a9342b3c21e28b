#pragma once

#include "base/TamboJuce.h"

// Level class of a linear peak: 0 silent (at or below -50 dB), 1 active, 2 hot (from -20 dB),
// 3 clipping (from -0.1 dB).
int activityClassForGain (float peak);

// One 9 x 9 activity dot for a level class.
void drawActivityDot (juce::Graphics&, juce::Rectangle<float> area, int levelClass);

// A grid of dots, one per input channel, on a 17 x 14 px pitch. Repaints (and tells its
// listeners, asynchronously) only when a class changes. Message thread only.
class InputActivityStrip : public juce::Component,
                           public juce::ChangeBroadcaster
{
public:
    InputActivityStrip();

    // Takes the current peaks; true exactly when the number of channels changed (the owner
    // then lays out again).
    bool setLevels (const float* peaks, int count);

    int getHeightForWidth (int width) const;
    int getNumChannels() const noexcept { return classes.size(); }
    // The class of a channel; 0 for a channel the strip does not have.
    int getLevelClass (int channel) const noexcept { return classes[channel]; }

    void paint (juce::Graphics&) override;

private:
    juce::Array<int> classes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputActivityStrip)
};

// A pop-up menu entry (of a track's input-source selector) with a dot that follows the level
// of the inputs it stands for while the menu is open.
class InputLevelMenuItem : public juce::PopupMenu::CustomComponent,
                           private juce::ChangeListener
{
public:
    InputLevelMenuItem (const juce::String& text, std::function<bool()> isTicked,
                        InputActivityStrip* strip, int firstChannel, int numChannels);
    ~InputLevelMenuItem() override;

    // The highest class among the item's channels on the strip.
    int currentLevel() const;
    int getShownLevel() const noexcept { return shownLevel; }

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;
    void parentHierarchyChanged() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void stopListening();

    juce::String text;
    std::function<bool()> isTicked;
    InputActivityStrip* strip = nullptr;
    int firstChannel = 0;
    int numChannels = 0;
    int shownLevel = 0;
    bool listening = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputLevelMenuItem)
};
