/*
 * Turns linear peak levels into four activity classes and draws them as dots, both in a grid strip
 * and beside pop-up menu entries. InputActivityStrip keeps one class per channel and repaints and
 * broadcasts only when a class or the channel count changes. Each InputLevelMenuItem listens to
 * the strip while it sits in an open menu, takes the highest class over its range of channels and
 * repaints only when that highest class moves. Listening starts when the item gets a parent and
 * stops when it loses it or is destroyed.
 */
#include "views/InputActivity.h"

#include <cmath>

int activityClassForGain (float peak)
{
    // The negated test also sends NaN to silent, because every comparison with NaN is false.
    if (! (peak > 0.0f))
        return 0;

    // Worked values: a peak of 0.5 is about -6 dB, class 2; 0.01 is -40 dB, class 1; 0.001 is -60
    // dB, class 0; 1.0 is 0 dB, class 3. The -100 dB floor only bounds tiny peaks.
    const auto db = juce::jmax (20.0f * std::log10 (peak), -100.0f);

    if (db >= -0.1f)
        return 3;
    if (db >= -20.0f)
        return 2;
    if (db >= -50.0f)
        return 1;
    return 0;
}

void drawActivityDot (juce::Graphics& g, juce::Rectangle<float> r, int levelClass)
{
    switch (levelClass)
    {
        case 1:
            g.setColour (juce::Colour (0xff5ad19a).withAlpha ((juce::uint8) 0x66));
            g.fillEllipse (r);
            break;
        case 2:
            g.setColour (juce::Colour (0xff5ad19a));
            g.fillEllipse (r);
            break;
        case 3:
            g.setColour (juce::Colour (0xffe5484d));
            g.fillEllipse (r);
            break;
        default:
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x38));
            // A silent channel gets an outline, inset half a pixel so that the 1 px stroke stays
            // inside the 9 px area.
            g.drawEllipse (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f, 1.0f);
            break;
    }
}

//==============================================================================
InputActivityStrip::InputActivityStrip()
{
    setInterceptsMouseClicks (false, false);
}

bool InputActivityStrip::setLevels (const float* peaks, int count)
{
    // A negative count means no channels; a null peaks pointer makes every channel read as silent.
    count = juce::jmax (count, 0);
    const auto countChanged = count != classes.size();
    auto anyChanged = countChanged;

    classes.resize (count);

    for (int i = 0; i < count; ++i)
    {
        const auto c = activityClassForGain (peaks != nullptr ? peaks[i] : 0.0f);

        if (classes.getReference (i) != c)
        {
            classes.getReference (i) = c;
            anyChanged = true;
        }
    }

    // The repaint and the broadcast happen only on a real change, so steady levels cost nothing
    // per update; the return value speaks only of the count.
    if (anyChanged)
    {
        repaint();
        sendChangeMessage();
    }

    return countChanged;
}

int InputActivityStrip::getHeightForWidth (int width) const
{
    if (classes.isEmpty())
        return 0;

    // Example: 10 channels in a 60 px width give 3 columns (60 / 17), so 4 rows and a height of
    // 56.
    const auto columns = juce::jmax (1, width / 17);
    return (classes.size() + columns - 1) / columns * 14;
}

void InputActivityStrip::paint (juce::Graphics& g)
{
    const auto columns = juce::jmax (1, getWidth() / 17);

    for (int i = 0; i < classes.size(); ++i)
    {
        // Centres each 9 px dot in its 17 x 14 cell: the centre sits 8 px in and 7 px down, less
        // half the dot.
        const auto x = (float) (i % columns) * 17.0f + 8.0f - 4.5f;
        const auto y = (float) (i / columns) * 14.0f + 7.0f - 4.5f;
        drawActivityDot (g, { x, y, 9.0f, 9.0f }, classes.getUnchecked (i));
    }
}

//==============================================================================
InputLevelMenuItem::InputLevelMenuItem (const juce::String& t, std::function<bool()> ticked,
                                        InputActivityStrip* s, int first, int count)
    : juce::PopupMenu::CustomComponent (true),
      text (t), isTicked (std::move (ticked)), strip (s), firstChannel (first), numChannels (count)
{
}

InputLevelMenuItem::~InputLevelMenuItem()
{
    stopListening();
}

int InputLevelMenuItem::currentLevel() const
{
    if (strip == nullptr || numChannels <= 0)
        return 0;

    int level = 0;

    // getLevelClass answers 0 for a channel the strip lacks, so a range that runs past the strip's
    // end does not raise the level.
    for (int i = firstChannel; i < firstChannel + numChannels; ++i)
        level = juce::jmax (level, strip->getLevelClass (i));

    return level;
}

void InputLevelMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    getLookAndFeel().getIdealPopupMenuItemSize (text, false, 0, idealWidth, idealHeight);
    // Room at the right for the dot, which paint places 19.5 px in from the right edge.
    idealWidth += 24;
}

void InputLevelMenuItem::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds();
    const auto ticked = isTicked != nullptr && isTicked();

    getLookAndFeel().drawPopupMenuItem (g, area, false, true, isItemHighlighted(), ticked, false,
                                        text, {}, nullptr, nullptr);

    drawActivityDot (g, { (float) area.getWidth() - 19.5f, ((float) area.getHeight() - 9.0f) / 2.0f, 9.0f, 9.0f },
                     shownLevel);
}

void InputLevelMenuItem::parentHierarchyChanged()
{
    if (getParentComponent() != nullptr)
    {
        // Read on entering the menu, so the first paint is current before any change message
        // arrives.
        shownLevel = currentLevel();

        if (strip != nullptr && ! listening)
        {
            strip->addChangeListener (this);
            listening = true;
        }
    }
    else
    {
        stopListening();
    }
}

void InputLevelMenuItem::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto level = currentLevel();

    if (level != shownLevel)
    {
        shownLevel = level;
        repaint();
    }
}

void InputLevelMenuItem::stopListening()
{
    if (strip != nullptr && listening)
        strip->removeChangeListener (this);

    listening = false;
}
