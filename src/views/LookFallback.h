/*
 * Header-only helpers for the views: track-state lookup tables, meter and surface colour maths,
 * and small button and shadow classes that draw with plain framework primitives. A state outside 0
 * to 5 gets the name "Unknown" and the Empty grey. The icon resource functions all return empty
 * data, and IconButton draws an inset rectangle outline in its icon colour, dimmed to half alpha
 * while disabled.
 */
#pragma once

// TEMPORARY stand-ins for the look area's classes (colours, buttons, drop-shadow kit, track
// state names) so that the views build before that work is merged. Delete this file and
// include the real headers once it is.

#include "app/TamboJuce.h"

namespace trackStates { enum Value { Empty = 0, Armed = 1, Recording = 2, Overdub = 3, Playing = 4, Stopped = 5 }; }

inline juce::String trackStateName (int s)
{
    static const char* names[] = { "Empty", "Armed", "Recording", "Overdub", "Playing", "Stopped" };
    return s >= 0 && s < 6 ? names[s] : "Unknown";
}

inline juce::Colour trackStateColour (int s)
{
    static const juce::uint32 c[] = { 0xff566070, 0xffb28cff, 0xffff7b9b, 0xffffb36b, 0xff8de6b1, 0xff9fb7ff };
    return juce::Colour (s >= 0 && s < 6 ? c[s] : 0xff566070);
}

inline float gainToMeterLevel (float gain)
{
    if (gain <= 0.00001f)
        return 0.0f;
    // Maps -60 dB to 0 dB linearly onto 0 to 1: a gain of 0.1 (-20 dB) gives (-20 + 60) / 60,
    // about 0.67. Gains above 1 read as 1, and anything at or below 0.00001 reads as 0.
    return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (juce::jmin (gain, 1.0f)) + 60.0f) / 60.0f);
}

inline juce::DropShadow panelDropShadow() { return { juce::Colour (0x52000000), 10, { 0, 2 } }; }

class TamboLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum { panelBackgroundColourId = 0x2010001 };
    TamboLookAndFeel()
    {
        setColour (panelBackgroundColourId, juce::Colour (0xff161b27));
        setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1e2430));
        setColour (juce::TextButton::textColourOffId, juce::Colour (0xffd7d8e2));
        setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1e2430));
        setColour (juce::ComboBox::textColourId, juce::Colour (0xffc9ced8));
    }
    juce::Colour surfaceColour (float level) const
    {
        auto base = findColour (panelBackgroundColourId);
        // Level 0 is the base brightened and level 1 the base darkened, with the level clamped, so
        // fillSurface's gradient runs light at the top to dark at the bottom.
        return base.brighter (0.08f).interpolatedWith (base.darker (0.1f), juce::jlimit (0.0f, 1.0f, level));
    }
    void fillSurface (juce::Graphics& g, juce::Rectangle<float> area) const
    {
        // An empty or inverted area draws nothing.
        if (area.getWidth() <= 0 || area.getHeight() <= 0)
            return;
        g.setGradientFill (juce::ColourGradient (surfaceColour (0), area.getTopLeft(), surfaceColour (1), area.getBottomLeft(), false));
        g.fillRoundedRectangle (area, 18.0f);
    }
};

class IconButton : public juce::TextButton
{
public:
    juce::Colour iconColour { 0xffd7d8e2 };
    float iconScale = 0.62f;
    bool flatStyle = false, fitDrawnBounds = false, showChevron = false;
    int badgeCount = 0;
    void setIcon (const void*, int, juce::Colour c) { iconColour = c; repaint(); }
    void setFlatStyle() { flatStyle = true; repaint(); }
    void refreshIcon() {}
    void paintButton (juce::Graphics& g, bool, bool) override
    {
        g.setColour (iconColour.withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
        g.drawRect (getLocalBounds().reduced (14), 2);
    }
};

class HoldButton : public IconButton, private juce::Timer
{
public:
    std::function<void()> onHold;
    int holdMs = 500;
    // Each press restarts the hold clock and polls about 30 times a second; onHold fires at most
    // once per press, once holdMs have passed with the mouse still down.
    void mouseDown (const juce::MouseEvent& e) override { IconButton::mouseDown (e); start = juce::Time::getMillisecondCounterHiRes(); fired = false; startTimer (33); }
    void mouseUp (const juce::MouseEvent& e) override { IconButton::mouseUp (e); stopTimer(); }
private:
    void timerCallback() override
    {
        if (! fired && juce::Time::getMillisecondCounterHiRes() - start >= holdMs)
        {
            fired = true;
            stopTimer();
            if (onHold) onHold();
        }
    }
    double start = 0;
    bool fired = false;
};

inline void flashButton (juce::Button& b)
{
    // Shows the button pressed for 120 ms. The SafePointer lets the delayed call skip a button
    // deleted in the meantime, and a button the mouse still holds down is left down.
    b.setState (juce::Button::buttonDown);
    juce::Component::SafePointer<juce::Button> safe (&b);
    juce::Timer::callAfterDelay (120, [safe] { if (safe != nullptr && ! safe->isMouseButtonDown()) safe->setState (juce::Button::buttonNormal); });
}

// Stand-in for the drop-shadow kit's cached shadow.
class CachedDropShadow
{
public:
    CachedDropShadow (juce::Colour c, int r, juce::Point<int> o, int s) : colour (c), radius (r), offset (o), spread (s) {}
    void setColour (juce::Colour c) { colour = c; }
    // Draws the path's shadow with the stored colour, radius and offset.
    void render (juce::Graphics& g, const juce::Path& p) { juce::DropShadow (colour, radius, offset).drawForPath (g, p); }
private:
    juce::Colour colour;
    int radius;
    juce::Point<int> offset;
    int spread;
};

// Stand-in for the embedded icon resources.
struct EmbeddedResource { const void* data = nullptr; int size = 0; };
namespace tamboIcons
{
    inline EmbeddedResource speaker() { return {}; }
    inline EmbeddedResource speakerMuted() { return {}; }
    inline EmbeddedResource stop() { return {}; }
    inline EmbeddedResource undo() { return {}; }
    inline EmbeddedResource trash() { return {}; }
    inline EmbeddedResource swapVertical() { return {}; }
    inline EmbeddedResource swapHorizontal() { return {}; }
    inline EmbeddedResource midiIn() { return {}; }
    inline EmbeddedResource midiOut() { return {}; }
}
