#include "views/PadGridComponent.h"

namespace padRules
{
float velocityForPressure (float p)
{
    if (p > 0.0f && p < 1.0f)
        return juce::jlimit (0.15f, 1.0f, 0.2f + 0.8f * p);

    return 0.9f;
}

float flashLevelForVelocity (float v)
{
    return juce::jmax (v, 0.4f);
}

float decayStep (float level)
{
    return juce::jmax (0.0f, level - 0.13f);
}
}

juce::String padLabelFor (int row, int column)
{
    return juce::String::charToString ((juce::juce_wchar) ('A' + row)) + juce::String (column + 1);
}

//==============================================================================
PadGridComponent::Pad::Pad (int i, const juce::String& c, std::function<void (int, float)> hit)
    : onHit (std::move (hit)), index (i), caption (c)
{
    setInterceptsMouseClicks (true, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void PadGridComponent::Pad::setLabel (const juce::String& text)
{
    if (text != caption)
    {
        caption = text;
        repaint();
    }
}

void PadGridComponent::Pad::setLevel (float newLevel, bool isHovered)
{
    level = juce::jlimit (0.0f, 1.0f, newLevel);
    hovered = isHovered;
    repaint();
}

void PadGridComponent::Pad::flash (float velocity)
{
    level = padRules::flashLevelForVelocity (velocity);
    repaintWithGlow();
    startTimer (33);
}

void PadGridComponent::Pad::timerCallback()
{
    level = padRules::decayStep (level);

    if (level <= 0.0f)
    {
        level = 0.0f;
        stopTimer();
    }

    repaintWithGlow();
}

void PadGridComponent::Pad::repaintWithGlow()
{
    if (auto* parent = getParentComponent())
        parent->repaint (getBounds().expanded (18));
    else
        repaint();
}

void PadGridComponent::Pad::mouseEnter (const juce::MouseEvent& e)
{
    if (! e.source.isTouch())
    {
        hovered = true;
        repaint();
    }
}

void PadGridComponent::Pad::mouseExit (const juce::MouseEvent& e)
{
    if (! e.source.isTouch())
    {
        hovered = false;
        repaint();
    }
}

void PadGridComponent::Pad::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    const auto velocity = padRules::velocityForPressure (e.pressure);
    flash (velocity);

    if (onHit != nullptr)
        onHit (index, velocity);
}

void PadGridComponent::Pad::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
}

void PadGridComponent::Pad::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto k = juce::jlimit (0.0f, 1.0f, level);
    const juce::Colour glow (padGlowColour);

    juce::Colour top, bottom;

    if (auto* lf = dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel()))
    {
        const auto gridHeight = (float) juce::jmax (1, getParentHeight());
        top = lf->surfaceColour ((float) getY() / gridHeight).darker (0.16f);
        bottom = lf->surfaceColour ((float) getBottom() / gridHeight).darker (0.16f);
    }
    else
    {
        top = bottom = findColour (juce::TextButton::buttonColourId).darker (0.16f);
    }

    if (hovered)
    {
        top = top.brighter (0.16f);
        bottom = bottom.brighter (0.16f);
    }

    if (k > 0.0f)
    {
        const auto t = juce::jmin (1.05f * k, 1.0f);
        top = top.interpolatedWith (glow.brighter (0.06f), t);
        bottom = bottom.interpolatedWith (glow.darker (0.1f), t);
    }

    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 12.0f);

    g.setColour (findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (0.85f));
    g.setFont (juce::Font (juce::jlimit (11.0f, 18.0f, 0.16f * h), juce::Font::plain));
    g.drawText (caption, juce::Rectangle<float> (8.0f, 6.0f, juce::jmax (w - 16.0f, 0.0f), juce::jmax (h - 12.0f, 0.0f)),
                juce::Justification::centred, false);
}

//==============================================================================
PadGridComponent::PadGridComponent()
{
    setInterceptsMouseClicks (false, true);

    previousKitButton.setTooltip ("Previous drum kit");
    nextKitButton.setTooltip ("Next drum kit");
    previousKitButton.onClick = [this] { if (onKitStep != nullptr) onKitStep (-1); };
    nextKitButton.onClick = [this] { if (onKitStep != nullptr) onKitStep (1); };

    kitLabel.setJustificationType (juce::Justification::centred);
    kitLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd7d8e2));
    kitLabel.setInterceptsMouseClicks (false, false);

    stackButton.setTooltip ("Stack pads vertically (swap top / bottom)");
    sideBySideButton.setTooltip ("Place pads side by side (swap left / right)");
    stackButton.onClick = [this] { if (onStackPads != nullptr) onStackPads(); };
    sideBySideButton.onClick = [this] { if (onPlacePadsSideBySide != nullptr) onPlacePadsSideBySide(); };

    for (auto* c : std::initializer_list<juce::Component*> { &previousKitButton, &nextKitButton, &kitLabel,
                                                             &stackButton, &sideBySideButton })
        addChildComponent (c);

    createPads();
}

PadGridComponent::~PadGridComponent() = default;

void PadGridComponent::createPads()
{
    pads.clear();

    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < columns; ++c)
        {
            auto* pad = pads.add (new Pad (c + r * columns, padLabelFor (r, c), [this] (int i, float v)
            {
                if (onPadHit != nullptr)
                    onPadHit (i, v);
            }));
            addAndMakeVisible (pad);
        }
    }
}

void PadGridComponent::setLayoutIcons()
{
    const juce::Colour grey (0xffd7d8e2);
    const auto vertical = tamboIcons::swapVertical();
    const auto horizontal = tamboIcons::swapHorizontal();
    stackButton.setIcon (vertical.data, vertical.size, grey);
    sideBySideButton.setIcon (horizontal.data, horizontal.size, grey);
}

void PadGridComponent::showKitControls()
{
    if (kitControlsShown)
        return;

    kitControlsShown = true;

    for (auto* c : std::initializer_list<juce::Component*> { &kitLabel, &previousKitButton, &nextKitButton,
                                                             &stackButton, &sideBySideButton })
        c->setVisible (true);

    resized();
}

void PadGridComponent::setKitName (const juce::String& name)
{
    kitLabel.setText (name, juce::dontSendNotification);
}

void PadGridComponent::setPadLabels (const juce::StringArray& labels)
{
    for (int i = 0; i < juce::jmin (pads.size(), labels.size()); ++i)
        if (labels[i].isNotEmpty())
            pads.getUnchecked (i)->setLabel (labels[i]);
}

void PadGridComponent::flashPad (int pad, float level)
{
    if (auto* p = pads[pad])
        p->flash (level);
}

void PadGridComponent::setPadLevel (int pad, float level, bool hovered)
{
    if (auto* p = pads[pad])
    {
        p->setLevel (level, hovered);
        repaint();
    }
}

void PadGridComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (pads.isEmpty() || w < 25 || h < 21)
        return;

    const auto iw = w - 24;
    const auto ih = h - 20;
    auto top = 10;
    auto areaHeight = ih;

    if (kitControlsShown)
    {
        const auto hh = juce::jmin (ih, 30);
        juce::Rectangle<int> header (12, 10, iw, hh);
        stackButton.setBounds (header.removeFromLeft (juce::jmin (iw, 34)));
        header.removeFromLeft (4);
        sideBySideButton.setBounds (header.removeFromLeft (34));
        header.removeFromLeft (8);
        previousKitButton.setBounds (header.removeFromLeft (40));
        nextKitButton.setBounds (header.removeFromRight (40));
        kitLabel.setBounds (header);

        const auto gap = juce::jmin (8, ih - hh);
        top = 10 + hh + gap;
        areaHeight = ih - hh - gap;

        if (areaHeight <= 0)
            return;
    }

    const auto pw = (iw - columns * 8 + 8) / columns;
    const auto ph = (areaHeight - rows * 8 + 8) / rows;

    if (pw <= 0 || ph <= 0)
        return;

    for (auto* pad : pads)
    {
        const auto r = pad->getIndex() / columns;
        const auto c = pad->getIndex() % columns;
        pad->setBounds (12 + c * (pw + 8), top + r * (ph + 8), pw, ph);
    }
}

void PadGridComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    if (auto* lf = dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel()))
    {
        lf->fillSurface (g, bounds);
    }
    else
    {
        g.setColour (juce::Colour (0xd91a1f2c));
        g.fillRoundedRectangle (bounds, 16.0f);
    }

    const juce::Colour glow (padGlowColour);

    for (auto* pad : pads)
    {
        const auto level = juce::jmin (pad->getLevel(), 1.0f);

        if (level <= 0.0f)
            continue;

        // Every pad has the same size: the shape is made at the origin and moved, so that one
        // blurred glow serves every lit pad and only a new pad size blurs again.
        juce::Path shape;
        shape.addRoundedRectangle (pad->getLocalBounds().toFloat(), 12.0f);
        glowShadow.setColour (glow.withAlpha (juce::jlimit (0.0f, 0.85f, 0.8f * level)));
        glowShadow.render (g, shape, pad->getPosition());
    }
}
