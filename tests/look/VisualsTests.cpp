/*
 * Checks the look components and their static helpers without an OpenGL context, and each test
 * stands alone. Some tests call pure helpers such as gripColour, nextPhase, placeBeside and the
 * logo loaders and compare numbers. Others size a component and read pixels from a software
 * snapshot, so the coordinates they sample are component coordinates. FpsOverlay is driven by
 * explicit millisecond timestamps passed to countFrameAt, so its frame windows do not depend on
 * real time.
 */
#include "look/FpsOverlay.h"
#include "look/LogoComponent.h"
#include "look/LookResources.h"
#include "look/ModalScrim.h"
#include "look/SplashComponent.h"
#include "look/SplitterBar.h"

#include <gtest/gtest.h>

namespace
{
juce::Image snapshot (juce::Component& c)
{
    // Scale 1.0 makes each image pixel one component unit, and true includes child components in
    // the image.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace

TEST (ModalScrim, dimsWithBlackAtAlpha055)
{
    ModalScrim scrim;
    scrim.setSize (30, 20);
    const auto image = snapshot (scrim);
    for (const auto p : { juce::Point<int> (0, 0), juce::Point<int> (15, 10), juce::Point<int> (29, 19) })
    {
        const auto pixel = image.getPixelAt (p.x, p.y);
        // The expected alpha is roundToInt (140.25) = 140 at two corners and the centre, with red
        // at zero for black.
        EXPECT_EQ (pixel.getAlpha(), (juce::uint8) juce::roundToInt (0.55f * 255.0f));
        EXPECT_EQ (pixel.getRed(), 0);
    }
}

TEST (SplitterBar, gripColoursAndPlacement)
{
    const auto plain = SplitterBar::gripColour (false);
    EXPECT_EQ (plain.withAlpha (1.0f), juce::Colour (0xff32405cu));
    EXPECT_NEAR (plain.getFloatAlpha(), 0.55f, 0.01f);

    const auto hovered = SplitterBar::gripColour (true);
    // Hovered is 60% of the way from the plain colour towards the lighter blue, and its alpha
    // rises from about 0.55 to about 0.95.
    EXPECT_EQ (hovered.withAlpha (1.0f), juce::Colour (0xff32405cu).interpolatedWith (juce::Colour (0xff6f7bd0u), 0.6f));
    EXPECT_NEAR (hovered.getFloatAlpha(), 0.95f, 0.01f);
    EXPECT_GT (hovered.getBlue(), plain.getBlue());

    SplitterBar bar;
    bar.setSize (100, 9);
    auto image = snapshot (bar);
    // A 36 x 3 grip centred: x 32..68, y 3..6, over a transparent bar.
    EXPECT_NEAR (image.getPixelAt (50, 4).getAlpha(), plain.getAlpha(), 1);
    EXPECT_NEAR (image.getPixelAt (50, 4).getRed(), plain.getRed(), 1);
    // x 10 lies left of the grip, which starts at x 32, and y 0 lies above it, so both pixels are
    // fully transparent.
    EXPECT_EQ (image.getPixelAt (10, 4).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 0).getAlpha(), 0);

    // Setting vertical swaps the axes, so the grip is sampled at (4, 50) in a 9 x 100 bar.
    bar.vertical = true;
    bar.setSize (9, 100);
    image = snapshot (bar);
    EXPECT_NEAR (image.getPixelAt (4, 50).getAlpha(), plain.getAlpha(), 1);
    EXPECT_EQ (image.getPixelAt (4, 10).getAlpha(), 0);
}

TEST (SplitterBar, dragReportsInParentCoordinatesOnlyWithAParent)
{
    SplitterBar bar;
    bar.setBounds (0, 0, 100, 8);
    juce::Array<juce::Point<int>> reports;
    bar.onDrag = [&] (juce::Point<int> p) { reports.add (p); };

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // This drag is at (10, 4) local to the bar, which is both the event component and the
    // originator, and it is reused below.
    const juce::MouseEvent drag (source, { 10.0f, 4.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &bar, &bar, now,
                                 { 10.0f, 4.0f }, now, 1, true);
    bar.mouseDrag (drag);
    EXPECT_TRUE (reports.isEmpty());

    juce::Component parent;
    parent.setSize (300, 300);
    parent.addAndMakeVisible (bar);
    bar.setTopLeftPosition (20, 150);
    bar.mouseDrag (drag);
    ASSERT_EQ (reports.size(), 1);
    // With the bar at (20, 150) inside the parent, the local point (10, 4) is reported as (30,
    // 154).
    EXPECT_EQ (reports[0], juce::Point<int> (30, 154));
}

TEST (SplashComponent, sizeLogoAndSpinnerPhase)
{
    SplashComponent splash;
    EXPECT_EQ (splash.getWidth(), 760);
    EXPECT_EQ (splash.getHeight(), 560);
    EXPECT_TRUE (splash.hasLogo());

    // nextPhase (1.0) = 1.08 shows a step of 0.08. From 6.25 that gives 6.33, past 2π ≈ 6.2832, so
    // it wraps to about 0.0468.
    EXPECT_NEAR (SplashComponent::nextPhase (6.25f), 0.0468f, 1.0e-3f);
    EXPECT_NEAR (SplashComponent::nextPhase (1.0f), 1.08f, 1.0e-5f);
    float phase = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        phase = SplashComponent::nextPhase (phase);
        ASSERT_GE (phase, 0.0f);
        ASSERT_LE (phase, juce::MathConstants<float>::twoPi);
    }

    const auto image = snapshot (splash);
    // The splash fills its corner opaquely.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 255);
}

TEST (LogoComponent, variantsAndEmbeddedSizes)
{
    const auto wide = tamboLogos::loadWide();
    const auto square = tamboLogos::loadSquare();
    EXPECT_EQ (wide.getBounds(), juce::Rectangle<int> (675, 112));
    EXPECT_EQ (square.getBounds(), juce::Rectangle<int> (319, 319));

    LogoComponent logo;
    struct Case { int variant; int expectedWidth; };
    // Only variant 1 selects the 319-pixel square logo. Variants 0, 2 and -1 give the wide one,
    // and getVariant returns the value as set.
    for (const auto c : { Case { 0, 675 }, Case { 1, 319 }, Case { 2, 675 }, Case { -1, 675 } })
    {
        logo.setVariant (c.variant);
        EXPECT_EQ (logo.getVariant(), c.variant);
        EXPECT_EQ (logo.getCurrentImage().getWidth(), c.expectedWidth) << c.variant;
    }
}

TEST (FpsOverlay, countsTheFramesOfTheLastWindowOfAtLeastOneSecond)
{
    FpsOverlay overlay;
    overlay.setSize (90, 24);
    EXPECT_EQ (overlay.getText(), juce::String ("0 fps"));
    EXPECT_TRUE (overlay.getCachedImage().isValid());

    const double start = 5000.0;
    // The 45 frames span 0 to 999 ms, which is under a second, so no window has closed yet.
    for (int i = 0; i < 45; ++i)
        overlay.countFrameAt (start + i * 999.0 / 44.0);
    EXPECT_EQ (overlay.getShownFps(), 0);
    // The frame at +1000 ms closes a window of at least a second, counting 45 + 1 = 46 frames.
    overlay.countFrameAt (start + 1000.0);
    EXPECT_EQ (overlay.getShownFps(), 46);
    EXPECT_EQ (overlay.getText(), juce::String ("46 fps"));

    // The next window starts at the frame that closed the last one.
    for (int i = 1; i <= 30; ++i)
        overlay.countFrameAt (start + 1000.0 + i * 34.0);
    EXPECT_EQ (overlay.getShownFps(), 30);
}

TEST (FpsOverlay, zeroSizeKeepsNoImageAndPaintsThePlainFill)
{
    FpsOverlay overlay;
    // At zero width no image is cached, even when updateImage is asked for one.
    overlay.setSize (0, 24);
    EXPECT_FALSE (overlay.getCachedImage().isValid());
    overlay.updateImage();
    EXPECT_FALSE (overlay.getCachedImage().isValid());

    EXPECT_TRUE (overlay.isOpaque());
    bool clicks = true, childClicks = true;
    overlay.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
}

TEST (FpsOverlay, goesBesideTheLogoAndNeverOnIt)
{
    const juce::Rectangle<int> logo (12, 12, 280, 44);
    struct Row
    {
        juce::Rectangle<int> freeRow;
        juce::Rectangle<int> expected;
    };
    // The overlay goes 12 px right of the logo (292 + 12 = 304) and is centred in the 44 px row
    // ((44 − 24) / 2 = 10). If it is too short it is pulled back to end at 292 + 85 − 78 = 299;
    // with no room it goes 4 px under the logo.
    const Row rows[] = {
        {{292, 12, 500, 44}, {304, 22, 78, 24}},  // room beside the logo
        {{292, 12, 90, 44}, {304, 22, 78, 24}},   // just enough
        {{292, 12, 85, 44}, {299, 22, 78, 24}},   // at the free part's end
        {{292, 12, 40, 44}, {12, 60, 78, 24}},    // no room: under the logo
    };

    for (const auto& r : rows)
    {
        const auto placed = FpsOverlay::placeBeside (logo, r.freeRow);
        EXPECT_EQ (placed, r.expected) << r.freeRow.toString();
        EXPECT_FALSE (placed.intersects (logo));
    }
}
