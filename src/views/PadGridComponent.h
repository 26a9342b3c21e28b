#pragma once

#include "base/TamboJuce.h"
#include "look/CachedDropShadow.h"
#include "look/IconButton.h"
#include "look/LookResources.h"
#include "look/TamboLookAndFeel.h"

#include <cmath>
#include <optional>
#include <vector>

// The pads' numbers as plain functions.
namespace padRules
{
    // Mouse clicks (no pressure) play 0.9; a touch plays 0.2 + 0.8 x pressure within 0.15..1.
    float velocityForPressure (float pressure);
    // A hit lights its pad at the velocity, at least 0.4.
    float flashLevelForVelocity (float velocity);
    // One 33 ms decay step: 0.13 less, never below 0.
    float decayStep (float level);

    // The pad's vertical gradient: its unlit colours (the surface under it, a shade deeper),
    // brighter while hovered, going over to the amber glow as it lights up.
    struct PadColours
    {
        juce::Colour top, bottom;
    };
    PadColours padColours (juce::Colour unlitTop, juce::Colour unlitBottom, float level, bool hovered);

    // How a caption is inked on a background running from one colour to another: the
    // preferred colour where it has a contrast of at least 4.5 : 1 against both, else white or
    // black, whichever reads better. Half-lit pads sit between the two, where neither reaches
    // 4.5 : 1 everywhere; the caption then gets a thin outline in the other one.
    struct CaptionInk
    {
        juce::Colour ink;
        std::optional<juce::Colour> outline;
    };
    CaptionInk captionInk (juce::Colour preferred, juce::Colour backgroundFrom, juce::Colour backgroundTo);
    // How every pad of a grid writes its caption: one font height for all of them, each caption
    // on one line or, split at a space, on two. The height is 16 % of the pad's height within
    // 11..18, never below readable capitals, and is made smaller (down to that floor) until every
    // caption fits. Where a caption does not fit at the floor, the letters are narrowed (down to
    // 70 %) rather than made lower; only where even that fails is it cut with an ellipsis. Narrow
    // pads keep 4 px at each side of their caption instead of 8, low ones less than 6 above and
    // below it.
    struct Captions
    {
        float fontHeight = 11.0f;
        float horizontalScale = 1.0f;
        std::vector<juce::StringArray> lines; // per caption: one or two lines
        bool whole = true;                    // false: some caption is cut
    };
    Captions captionsFor (const juce::StringArray& captions, int padWidth, int padHeight);
    // The floor of captionsFor: readable capitals.
    float captionFloor();
    // The least pads the main view lays out where it has a choice: one line of caption at the
    // floor (with 2 px above and below it), and the kits' longest words narrowed.
    constexpr int leastPadHeight = 22, leastPadWidth = 44;
    // Where a pad of this size writes its caption.
    juce::Rectangle<float> captionArea (float padWidth, float padHeight);
    // The line height captions are stacked with.
    inline float captionLineHeight (float fontHeight) { return std::ceil (fontHeight * 1.2f); }

    // The header of kit controls: the two layout buttons, then "<", the kit's name and ">". The
    // name is kept whole on one line: a smaller font, narrower buttons, or the name and its
    // buttons on a second row (when allowed) before it is ever cut.
    struct KitHeader
    {
        juce::Rectangle<int> stack, sideBySide, previous, next, name;
        float fontHeight = 15.0f;
        int height = 0;       // from the header's top to its last row's bottom
        bool nameWhole = true;
    };
    KitHeader kitHeaderFor (juce::Rectangle<int> firstRow, const juce::String& kitName, bool secondRowAllowed);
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
        // The caption's lines and the grid's caption size and narrowing (set by the grid on every
        // layout).
        void setCaptionLines (const juce::StringArray& lines, float fontHeight, float horizontalScale = 1.0f);
        const juce::StringArray& getCaptionLines() const noexcept { return captionLines; }
        float getCaptionFontHeight() const noexcept { return captionFontHeight; }
        float getCaptionScale() const noexcept { return captionScale; }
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
        juce::StringArray captionLines;
        float captionFontHeight = 11.0f;
        float captionScale = 1.0f;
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
    // Whether the layout has room for the pads above or below the tracks: without it the stack
    // button is disabled and its tooltip says why.
    void setStackingPossible (bool possible);
    // Likewise for the side-by-side button, where the window is too narrow for pads beside the
    // tracks.
    void setSideBySidePossible (bool possible);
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
    void layOutCaptions();

    const int rows = 4;
    const int columns = 4;
    juce::OwnedArray<Pad> pads;
    CachedDropShadow glowShadow { juce::Colours::transparentBlack, 22, { 0, 0 }, 2 };
    bool kitControlsShown = false;
    juce::TextButton previousKitButton { "<" };
    juce::TextButton nextKitButton { ">" };
    // The kit's name on one line, in the font the header chose.
    struct KitLabel : juce::Label
    {
        float fontHeight = 15.0f;
        void paint (juce::Graphics&) override;
    };
    KitLabel kitLabel;
    IconButton stackButton;
    IconButton sideBySideButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadGridComponent)
};
