/*
 * Gives each icon button its recoloured SVG icon, its flat pill or look-and-feel background, an
 * optional chevron and count badge, and adds a hold-to-confirm variant plus a helper that briefly
 * shows any button pressed. setIcon stores the document and colour and calls refreshIcon, which
 * picks or builds a matching face and points current and icon at it. paintButton draws the face,
 * then either the look and feel's text (no icon), the icon beside the text, or the icon alone with
 * chevron and badge. HoldButton times a press from mouseDown, draws a bar over the face while the
 * timer advances it, and fires onHold once per press.
 */
#include "look/IconButton.h"

#include "look/TamboLookAndFeel.h"

namespace
{
// One stroke shared by every button's chevron, built once rather than on each paint.
const juce::PathStrokeType chevronStroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Starts with empty text, so a button given only an icon draws the icon alone.
IconButton::IconButton() : juce::TextButton (juce::String()) {}

void IconButton::setIcon (const void* data, int size, juce::Colour colour)
{
    svgData = data;
    svgSize = size;
    iconColour = colour;
    refreshIcon();
    repaint();
}

void IconButton::setFlatStyle()
{
    flatStyle = true;
    repaint();
}

void IconButton::refreshIcon()
{
    // With no document stored, the current face and icon stay as they were, possibly none.
    if (svgData == nullptr || svgSize <= 0)
        return;

    // The colour is kept as its ARGB integer so that faces can be compared by value.
    const auto colour = iconColour.getARGB();
    current = &faces.find ([&] (const Face& f) { return f.svgData == svgData && f.colour == colour; },
                           [&]
                           {
                               Face face;
                               face.svgData = svgData;
                               face.colour = colour;
                               // A document that fails to parse still makes a face, but with no
                               // icon; paintButton then falls back to the look and feel's text
                               // drawing.
                               face.icon = juce::Drawable::createFromImageData (svgData, (size_t) svgSize);

                               if (face.icon != nullptr)
                                   face.icon->replaceColour (juce::Colour (iconDocumentFill), iconColour);

                               return face;
                           });
    // The icon pointer is owned by the face; it is read on every paint, so it must be renewed
    // whenever current changes.
    icon = current->icon.get();
}

juce::Rectangle<float> IconButton::getPillBounds() const
{
    const auto bounds = getLocalBounds().toFloat();

    if (! flatStyle)
        return bounds;

    // For a 40 × 30 button with pillDiameter 20, d = min(20, 34, 24) = 20, a 20 px circle centred
    // on the button; with pillDiameter 30 it shrinks to 24 so a 3 px margin remains.
    if (pillDiameter > 0.0f)
    {
        const auto d = juce::jmin (pillDiameter, bounds.getWidth() - 6.0f, bounds.getHeight() - 6.0f);
        return juce::Rectangle<float> (juce::jmax (d, 0.0f), juce::jmax (d, 0.0f)).withCentre (bounds.getCentre());
    }

    return bounds.reduced (3.0f);
}

float IconButton::getPillCornerSize() const
{
    // Half the shorter side rounds the flat pill into a full capsule or circle; the other style
    // keeps a fixed 6 px corner.
    return flatStyle ? juce::jmin (getPillBounds().getWidth(), getPillBounds().getHeight()) / 2.0f : 6.0f;
}

juce::String IconButton::badgeText (int count)
{
    if (count <= 0)
        return {};

    // For example, 3 gives "3" and 12 gives "9+", so the badge text never grows past two
    // characters.
    return count >= 10 ? juce::String ("9+") : juce::String (count);
}

bool IconButton::isDimmed() const
{
    const auto* parent = getParentComponent();
    // Only the direct parent is checked; a disabled grandparent does not dim the button.
    return ! isEnabled() || (parent != nullptr && ! parent->isEnabled());
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& lf = getLookAndFeel();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const bool toggled = getToggleState();

    if (flatStyle)
    {
        // A dimmed flat button shows no pill even when toggled; an idle, untoggled one shows
        // nothing behind its icon.
        if (! isDimmed() && (highlighted || down || toggled))
        {
            const auto colour = toggled ? tamboColours::accentBlue.withAlpha (down ? 0.34f : highlighted ? 0.28f : 0.22f)
                                        : juce::Colours::white.withAlpha (down ? 0.1f : 0.05f);
            g.setColour (colour);
            g.fillRoundedRectangle (getPillBounds(), getPillCornerSize());
        }
    }
    else
    {
        const auto background = findColour (toggled ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
        lf.drawButtonBackground (g, *this, background, highlighted, down);
    }

    // Without an icon the button paints like a plain text button, and the chevron and badge are
    // not drawn.
    if (icon == nullptr)
    {
        lf.drawButtonText (g, *this, highlighted, down);
        return;
    }

    const auto w8 = juce::jmax (w - 8.0f, 0.0f);
    const auto h8 = juce::jmax (h - 8.0f, 0.0f);
    const auto text = getButtonText();

    if (text.isNotEmpty())
    {
        const auto font = lf.getTextButtonFont (*this, getHeight());
        const auto tw = font.getStringWidthFloat (text);
        const auto m = 0.65f * h8;
        // The icon, a 6 px gap and the text are centred as one group: for w 100, h 30 and text 40
        // px wide, h8 = 22, m = 14.3 and ix = 4 + 46 − 60.3 / 2 ≈ 19.9.
        const auto ix = 4.0f + w8 / 2.0f - (m + 6.0f + tw) / 2.0f;
        const auto iy = 4.0f + h8 / 2.0f - m / 2.0f;
        drawIcon (g, { ix, iy, m, m });

        auto textColour = findColour (toggled ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
        if (isDimmed())
            textColour = textColour.withMultipliedAlpha (0.5f);
        g.setColour (textColour);
        g.setFont (font);
        g.drawText (text, juce::Rectangle<float> (ix + m + 6.0f, 4.0f, tw + 1.0f, h8), juce::Justification::centredLeft,
                    false);
        return;
    }

    // The chevron takes 28% of the inner width, capped at 12 px: for a 40 × 30 button, w8 = 32, c
    // = 8.96, and the 13.64 px icon is centred in the remaining 23.04 px.
    const auto c = juce::jmin (w8, juce::jmin (0.28f * w8, 12.0f));
    const auto s = h8 * iconScale;
    const auto iconWidth = showChevron ? w8 - c : w8;
    drawIcon (g, { 4.0f + iconWidth / 2.0f - s / 2.0f, 4.0f + h8 / 2.0f - s / 2.0f, s, s });

    if (showChevron)
        drawChevron (g, { 4.0f + w8 - c, 4.0f, c, h8 });

    if (badgeCount > 0)
        drawBadge (g);
}

void IconButton::drawIcon (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (icon == nullptr || area.isEmpty())
        return;

    juce::Rectangle<float> source;
    auto* composite = dynamic_cast<juce::DrawableComposite*> (icon);
    // Fitting the composite's content area keeps the document's own margins, so icons of one set
    // line up; fitDrawnBounds instead fits the drawn shapes tightly.
    if (composite != nullptr && ! fitDrawnBounds)
        source = composite->getContentArea().toFloat();
    else
        source = icon->getDrawableBounds();

    if (source.isEmpty())
        return;

    const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (source, area);
    const auto opacity = isDimmed() ? 0.5f : 1.0f;
    // Colour, dimming (bit 0) and fit mode (bit 1) are packed into one value, so two looks that
    // differ in any of them give the picture different values.
    const auto look = ((juce::uint64) iconColour.getARGB() << 8) | (opacity < 1.0f ? 1u : 0u) | (fitDrawnBounds ? 2u : 0u);
    // The kept picture is copied at the context's opacity: that of the faint hover or toggle
    // pill just filled would all but hide the icon.
    g.setOpacity (1.0f);
    current->picture.paint (g, area, look, [&] (juce::Graphics& ig)
                       { icon->draw (ig, opacity, transform); });
}

void IconButton::drawChevron (juce::Graphics& g, juce::Rectangle<float> area) const
{
    // The V is half of at most 9 px wide and vertically centred: for a 8.96 px area, k = 4.48 and
    // the point sits k / 2 below the middle.
    const auto k = juce::jmin (area.getWidth(), 9.0f) / 2.0f;
    const auto cx = area.getX() + area.getWidth() / 2.0f;
    const auto t = area.getY() + area.getHeight() / 2.0f - k / 2.0f;

    juce::Path p;
    p.startNewSubPath (cx - k, t);
    p.lineTo (cx, t + k);
    p.lineTo (cx + k, t);

    g.setColour (iconColour.withMultipliedAlpha (isDimmed() ? 0.45f : 0.9f));
    g.strokePath (p, chevronStroke);
}

void IconButton::drawBadge (juce::Graphics& g) const
{
    const auto h = (float) getHeight();
    // The badge diameter follows the height within 12 to 18 px: 30 px gives 12.6, 50 px gives 18;
    // it sits 1 px in from the top-right corner.
    const auto d = juce::jlimit (12.0f, 18.0f, 0.42f * h);
    const juce::Rectangle<float> circle ((float) getWidth() - d - 1.0f, 1.0f, d, d);

    g.setColour (tamboColours::badgeRed);
    g.fillEllipse (circle);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (0.7f * d, juce::Font::bold));
    g.drawText (badgeText (badgeCount), circle, juce::Justification::centred, false);
}

//==============================================================================
HoldButton::HoldButton() = default;

HoldButton::~HoldButton()
{
    stopTimer();
}

double HoldButton::nowMs() const
{
    return juce::Time::getMillisecondCounterHiRes();
}

void HoldButton::mouseDown (const juce::MouseEvent& e)
{
    IconButton::mouseDown (e);
    beginHold();
}

void HoldButton::mouseUp (const juce::MouseEvent& e)
{
    // The base mouseUp may run the click callback, which can delete this button; the safe pointer
    // keeps endHold from touching a deleted object.
    juce::Component::SafePointer<HoldButton> safeThis (this);
    IconButton::mouseUp (e);

    if (safeThis != nullptr)
        endHold();
}

void HoldButton::beginHold()
{
    // The hold is timed from the press and the timer ticks about 30 times a second to advance the
    // bar.
    pressTimeMs = nowMs();
    progress = 0.0f;
    fired = false;
    startTimer (33);
}

void HoldButton::endHold()
{
    // Read before stopping the timer, since stopping it makes isTimerRunning false; a hold already
    // fired or never begun then does not fire on release.
    const bool wasHolding = isTimerRunning();
    stopTimer();
    progress = 0.0f;
    repaint();

    // A timer tick can come late on a busy machine: a press held long enough still counts when
    // it is released before the tick that would have fired it.
    if (wasHolding && ! fired && nowMs() - pressTimeMs >= (double) holdMs)
        fireHold();
}

void HoldButton::timerCallback()
{
    advanceHold();
}

void HoldButton::advanceHold()
{
    if (fired)
        return;

    // Progress is elapsed time over holdMs: 250 ms into a 500 ms hold gives 0.5; the floor of 1 ms
    // avoids dividing by zero when holdMs is 0.
    progress = (float) juce::jlimit (0.0, 1.0, (nowMs() - pressTimeMs) / (double) juce::jmax (holdMs, 1));

    if (progress >= 1.0f && ! fired)
    {
        fireHold();
        return;
    }

    repaint();
}

void HoldButton::fireHold()
{
    // Set before onHold runs, so a timer tick or release during or after the callback cannot fire
    // it a second time for the same press.
    fired = true;
    stopTimer();
    progress = 0.0f;
    repaint();

    if (onHold)
        onHold();
}

void HoldButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    IconButton::paintButton (g, highlighted, down);

    // At 0 and at 1 there is no bar, so an idle or just-fired button paints as a plain icon
    // button.
    if (progress <= 0.0f || progress >= 1.0f)
        return;

    // The bar grows from the face's left end with a rounded head, and never leaves the face:
    // the fully rounded pill of a flat button, the rounded rectangle of another.
    const auto face = getPillBounds();

    if (face.isEmpty())
        return;

    const auto corner = getPillCornerSize();
    juce::Path shape;
    shape.addRoundedRectangle (face, corner);

    // The clip to the face shape is undone when save goes out of scope, so later drawing is not
    // clipped.
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (shape);
    g.setColour (juce::Colour (0xffff4500u).withAlpha ((juce::uint8) 0x73));
    // The bar's corner is capped at half the face height so that a short bar on a non-flat face
    // stays rounded without exceeding its height.
    g.fillRoundedRectangle (face.withWidth (face.getWidth() * progress), juce::jmin (corner, face.getHeight() / 2.0f));
}

//==============================================================================
void flashButton (juce::Button& button)
{
    // The pressed state is set directly, so no click or callback is triggered.
    button.setState (juce::Button::buttonDown);

    juce::Component::SafePointer<juce::Button> safeButton (&button);
    juce::Timer::callAfterDelay (120, [safeButton]
    {
        if (auto* b = safeButton.getComponent())
            if (! b->isMouseButtonDown())
                b->setState (juce::Button::buttonNormal);
    });
}
