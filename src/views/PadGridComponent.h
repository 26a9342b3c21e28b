#pragma once

#include "app/TamboJuce.h"
#include "look/CachedDropShadow.h"
#include "look/IconButton.h"
#include "look/LookResources.h"
#include "look/TamboLookAndFeel.h"

// The pads' numbers as plain functions.
namespace padRules
{
    // Mouse clicks (no pressure) play 0.9; a touch plays 0.2 + 0.8 x pressure within 0.15..1.
    float velocityForPressure (float pressure);
    // A hit lights its pad at the velocity, at least 0.4.
    float flashLevelForVelocity (float velocity);
    // One 33 ms decay step: 0.13 less, never below 0.
    float decayStep (float level);
}

// "A1" .. "D4": the row's letter and the 1-based column.
juce::String padLabelFor (int row, int column);

// The on-screen drum: a card of 4 x 4 pads, an optional kit selector ("<", the kit's name,
// ">") and two buttons that move the pads within the main view. A hit reports the pad and a
// velocity; a lit pad glows amber behind itself and fades out. Holds no model. Message thread
// only.
class PadGridComponent : public juce::Component
{
public:
    class Pad : public juce::Component,
                private juce::Timer
    {
    public:
        Pad (int index, const juce::String& caption, std::function<void (int, float)> onHit);

        std::function<void (int, float)> onHit;

        void setLabel (const juce::String&);
        void setLevel (float level, bool hovered);
        // Lights the pad at max(velocity, 0.4) and starts the fade.
        void flash (float velocity);

        int getIndex() const noexcept { return index; }
        const juce::String& getCaption() const noexcept { return caption; }
        float getLevel() const noexcept { return level; }
        bool isHovered() const noexcept { return hovered; }
        bool isFading() const { return isTimerRunning(); }

        void paint (juce::Graphics&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        // One step of the fade (the timer calls it every 33 ms).
        void timerCallback() override;

    private:
        void repaintWithGlow();

        int index = 0;
        juce::String caption;
        float level = 0.0f;
        bool hovered = false;
        bool pressed = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Pad)
    };

    PadGridComponent();
    ~PadGridComponent() override;

    std::function<void (int pad, float velocity)> onPadHit;
    std::function<void (int step)> onKitStep; // -1 from "<", +1 from ">"
    std::function<void()> onStackPads;
    std::function<void()> onPlacePadsSideBySide;

    void createPads();
    void setLayoutIcons();
    // Shows the kit selector and the layout buttons (once; they never hide again).
    void showKitControls();
    void setKitName (const juce::String&);
    void setPadLabels (const juce::StringArray&);
    // Lights a pad as a hit would, without reporting it; out-of-range indices are ignored.
    void flashPad (int pad, float level);
    // Poses a pad (level clamped to 0..1), for screenshots.
    void setPadLevel (int pad, float level, bool hovered);

    int getNumPads() const noexcept { return pads.size(); }
    Pad* getPad (int i) const noexcept { return pads[i]; }
    juce::Label& getKitLabel() noexcept { return kitLabel; }
    juce::TextButton& getPreviousKitButton() noexcept { return previousKitButton; }
    juce::TextButton& getNextKitButton() noexcept { return nextKitButton; }
    IconButton& getStackButton() noexcept { return stackButton; }
    IconButton& getSideBySideButton() noexcept { return sideBySideButton; }

    static constexpr juce::uint32 padGlowColour = 0xffe3a55f;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    const int rows = 4;
    const int columns = 4;
    juce::OwnedArray<Pad> pads;
    CachedDropShadow glowShadow { juce::Colours::transparentBlack, 22, { 0, 0 }, 2 };
    bool kitControlsShown = false;
    juce::TextButton previousKitButton { "<" };
    juce::TextButton nextKitButton { ">" };
    juce::Label kitLabel;
    IconButton stackButton;
    IconButton sideBySideButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadGridComponent)
};
