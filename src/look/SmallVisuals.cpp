/*
 * Four small message-thread components that share no state. A divider grip only forwards drags to
 * its owner. A splash screen advances a spinner from a 33 ms timer. A logo switches between a wide
 * and a square image. An FPS readout counts frames over one-second windows and redraws a cached
 * image only when a window closes, so each paint just copies pixels.
 */
#include "look/FpsOverlay.h"
#include "look/LogoComponent.h"
#include "look/LookResources.h"
#include "look/SplashComponent.h"
#include "look/SplitterBar.h"

//==============================================================================
SplitterBar::SplitterBar()
{
    setRepaintsOnMouseActivity (true);
}

juce::Colour SplitterBar::gripColour (bool hovered)
{
    // Plain grip: the base colour at alpha 0.55. Hovered grip: blended 60 % toward the second
    // colour, at alpha 0.95.
    return juce::Colour (0xff32405cu)
        .interpolatedWith (juce::Colour (0xff6f7bd0u), hovered ? 0.6f : 0.0f)
        .withAlpha (hovered ? 0.95f : 0.55f);
}

void SplitterBar::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    // Hovering only counts while enabled. A disabled grip takes the plain colour at 0.4 of its
    // alpha: 0.55 × 0.4 = 0.22.
    const bool hovered = enabled && isMouseOverOrDragging();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (enabled ? gripColour (hovered) : gripColour (false).withMultipliedAlpha (0.4f));
    // The grip is a 3 × 36 pill centred in the bar. For example, a vertical bar 8 wide and 100
    // tall puts it at x 2.5, y 32.
    if (vertical)
        g.fillRoundedRectangle (w / 2.0f - 1.5f, h / 2.0f - 18.0f, 3.0f, 36.0f, 1.5f);
    else
        g.fillRoundedRectangle (w / 2.0f - 18.0f, h / 2.0f - 1.5f, 36.0f, 3.0f, 1.5f);
}

void SplitterBar::mouseDrag (const juce::MouseEvent& e)
{
    auto* parent = getParentComponent();
    // Drags are dropped when nobody listens, when the bar is not in a parent, or when it is
    // disabled.
    if (onDrag == nullptr || parent == nullptr || ! isEnabled())
        return;

    // The point is converted to the parent's coordinates, so the owner gets a position that does
    // not depend on where the bar itself sits.
    onDrag (e.getEventRelativeTo (parent).getPosition());
}

juce::MouseCursor SplitterBar::getMouseCursor()
{
    // A disabled bar forces the normal arrow, whatever cursor was set on it.
    return isEnabled() ? juce::Component::getMouseCursor() : juce::MouseCursor (juce::MouseCursor::NormalCursor);
}

//==============================================================================
SplashComponent::SplashComponent()
{
    logo = tamboLogos::loadWide();
    setSize (760, 560);
    // About 30 repaints a second, each moving the spinner one step.
    startTimer (33);
}

SplashComponent::~SplashComponent()
{
    // Stops the ticks before the component's members are destroyed.
    stopTimer();
}

float SplashComponent::nextPhase (float phase)
{
    phase += 0.08f;
    // One subtraction is enough because a step is far smaller than 2 pi. For example, 6.25 + 0.08
    // = 6.33 wraps to about 0.047.
    if (phase > juce::MathConstants<float>::twoPi)
        phase -= juce::MathConstants<float>::twoPi;
    return phase;
}

void SplashComponent::timerCallback()
{
    phase = nextPhase (phase);
    repaint();
}

void SplashComponent::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    const auto cx = W / 2.0f;
    const auto cy = H / 2.0f;
    const juce::Colour teal (0xff2fd3b8u);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff171b24u), cx, 0.0f, juce::Colour (0xff0c0e13u), cx, H, false));
    g.fillAll();

    // A radial glow centred 36 px above the middle, fading from alpha 0x40 to nothing at a radius
    // of 260.
    g.setGradientFill (juce::ColourGradient (teal.withAlpha ((juce::uint8) 0x40), cx, cy - 36.0f,
                                             teal.withAlpha ((juce::uint8) 0), cx + 260.0f, cy - 36.0f, true));
    g.fillAll();

    // Without a loaded logo the splash still shows the glow, the spinner and the text.
    if (logo.isValid())
        g.drawImage (logo, { cx - 200.0f, cy - 105.0f, 400.0f, 130.0f }, juce::RectanglePlacement::centred);

    // The spinner sits 78 px below the centre: a faint full ring, then a 1.9-radian arc starting
    // at the current phase.
    const auto spinnerY = cy + 78.0f;
    g.setColour (teal.withAlpha ((juce::uint8) 0x26));
    g.drawEllipse (cx - 17.0f, spinnerY - 17.0f, 34.0f, 34.0f, 3.0f);

    juce::Path arc;
    arc.addCentredArc (cx, spinnerY, 17.0f, 17.0f, 0.0f, phase, phase + 1.9f, true);
    g.setColour (teal);
    g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (juce::Colour (0xff8a93a3u));
    g.setFont (juce::Font (14.0f));
    g.drawText ("Starting audio engine...", juce::Rectangle<float> (cx - 160.0f, cy + 104.0f, 320.0f, 22.0f),
                juce::Justification::centred, true);
}

//==============================================================================
LogoComponent::LogoComponent()
{
    wideLogo = tamboLogos::loadWide();
    squareLogo = tamboLogos::loadSquare();
}

void LogoComponent::setVariant (int newVariant)
{
    // Setting the same variant again costs no repaint.
    if (newVariant == variant)
        return;

    variant = newVariant;
    repaint();
}

void LogoComponent::paint (juce::Graphics& g)
{
    // The image keeps its aspect, is pinned to the left edge and is centred vertically.
    const auto& image = getCurrentImage();
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(),
                     juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
}

//==============================================================================
FpsOverlay::FpsOverlay()
{
    // Paint always covers every pixel, with the image or a fill. Clicks pass through to whatever
    // lies beneath.
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

juce::Rectangle<int> FpsOverlay::placeBeside (juce::Rectangle<int> logo, juce::Rectangle<int> freeRow)
{
    const juce::Rectangle<int> box (preferredWidth, preferredHeight);
    // Three places are tried in order: 12 px right of the logo, centred on it; then the right end
    // of the free row, if it stays clear of the logo; otherwise 4 px under the logo, left-aligned
    // with it.
    const auto beside = box.withPosition (logo.getRight() + 12, logo.getCentreY() - preferredHeight / 2);

    if (freeRow.contains (beside))
        return beside;

    const auto atEnd = box.withPosition (freeRow.getRight() - preferredWidth, freeRow.getCentreY() - preferredHeight / 2);

    if (freeRow.contains (atEnd) && ! atEnd.intersects (logo))
        return atEnd;

    return box.withPosition (logo.getX(), logo.getBottom() + 4);
}

void FpsOverlay::countFrame()
{
    countFrameAt (juce::Time::getMillisecondCounterHiRes());
}

void FpsOverlay::countFrameAt (double nowMs)
{
    // A non-positive start marks the first frame, which opens the window. The frame that closes a
    // window is counted in it, and the next window starts at that frame's time with a count of
    // zero.
    ++frameCount;
    if (windowStartMs <= 0.0)
        windowStartMs = nowMs;

    if (nowMs - windowStartMs >= 1000.0)
    {
        shownFps = frameCount;
        frameCount = 0;
        windowStartMs = nowMs;
        updateImage();
        repaint();
    }
}

void FpsOverlay::updateImage()
{
    const int w = getWidth();
    const int h = getHeight();
    // With no size yet there is nothing to draw into; resized() rebuilds the image once bounds
    // exist.
    if (w <= 0 || h <= 0)
        return;

    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff05070au));
    g.setColour (juce::Colour (0xff252d3au));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f, 4.0f, 1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (getText(), juce::Rectangle<int> (8, 2, w - 16, h - 4), juce::Justification::centredLeft, true);
    cachedImage = image;
}

void FpsOverlay::resized()
{
    updateImage();
}

void FpsOverlay::paint (juce::Graphics& g)
{
    // Before the first image exists, paint fills with the same background so the opaque promise
    // holds.
    if (cachedImage.isValid())
        g.drawImageAt (cachedImage, 0, 0);
    else
        g.fillAll (juce::Colour (0xff05070au));
}
