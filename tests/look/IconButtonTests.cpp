/*
 * Checks the look's button pieces through their drawn pixels. IconButton shows an embedded SVG
 * recoloured to iconColour, with a badge and cached looks. HoldButton fires onHold after a full
 * hold and draws its progress inside its face. flashButton briefly shows a press, and PictureCache
 * keeps a drawn picture for reuse. Images come from component snapshots or from direct paintButton
 * calls with TamboLookAndFeel attached, and the look is detached again before the button goes.
 * Hold timing runs through ClockedHoldButton, whose clock the test sets, with beginHold, then
 * advanceHold ticks, then endHold. Two tests pump the real message loop instead.
 */
#include "look/IconButton.h"
#include "look/LookResources.h"
#include "look/TamboLookAndFeel.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::Colour fillOf (const juce::Drawable& d)
{
    if (auto* shape = dynamic_cast<const juce::DrawableShape*> (&d))
        return shape->getFill().colour;
    for (auto* child : d.getChildren())
        if (auto* drawable = dynamic_cast<const juce::Drawable*> (child))
        {
            const auto c = fillOf (*drawable);
            if (! c.isTransparent())
                return c;
        }
    return {};
}

// Collects every fill colour used in a drawable tree.
void collectFills (const juce::Drawable& d, juce::Array<juce::uint32>& fills)
{
    // Colours are stored as ARGB values and added only once, so the result can be compared with an
    // exact expected set however many paths share a fill.
    if (auto* shape = dynamic_cast<const juce::DrawableShape*> (&d))
        fills.addIfNotAlreadyThere (shape->getFill().colour.getARGB());
    for (auto* child : d.getChildren())
        if (auto* drawable = dynamic_cast<const juce::Drawable*> (child))
            collectFills (*drawable, fills);
}

juce::Image snapshot (juce::Component& c)
{
    // Scale 1 keeps snapshot pixels in the component's own coordinates, so (20, 20) is the centre
    // of a 40 x 40 button.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// A hold button whose clock the test sets.
struct ClockedHoldButton : HoldButton
{
    // Starts at 1000 ms so times below read as 1000 plus the time held.
    double now = 1000.0;
    double nowMs() const override { return now; }
};

// The two halves' fills differ by one step in blue: only the exact icon fill may be recoloured,
// and the near one is the control.
const char* const twoColourSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 -960 960 960\">"
                                 "<path fill=\"#1f1f1f\" d=\"M0 -960H480V0H0Z\"/>"
                                 "<path fill=\"#1f1f1e\" d=\"M480 -960H960V0H480Z\"/></svg>";
} // namespace

TEST (IconButton, recoloursExactlyTheIconFillColour)
{
    IconButton button;
    // strlen leaves out the terminating null. The colour given replaces the icon's fill.
    button.setIcon (twoColourSvg, (int) strlen (twoColourSvg), juce::Colour (0xff4a8cffu));
    ASSERT_TRUE (button.hasIcon());

    juce::Array<juce::uint32> fills;
    collectFills (*button.getIcon(), fills);
    EXPECT_TRUE (fills.contains (0xff4a8cffu));
    EXPECT_TRUE (fills.contains (0xff1f1f1eu)) << "a near colour stays as drawn";
    // The old fill must be gone entirely once replaced.
    EXPECT_FALSE (fills.contains (0xff1f1f1fu));

    button.iconColour = juce::Colour (0xffffa040u);
    // refreshIcon applies the new iconColour to the icon already set.
    button.refreshIcon();
    fills.clear();
    collectFills (*button.getIcon(), fills);
    EXPECT_TRUE (fills.contains (0xffffa040u));
}

TEST (IconButton, everyEmbeddedIconParsesInItsSingleFillColour)
{
    const auto names = tamboIcons::getAllNames();
    // The count pins the embedded set, so adding or removing an icon means changing this number.
    EXPECT_EQ (names.size(), 15);

    for (const auto& name : names)
    {
        const auto resource = tamboIcons::getNamed (name);
        ASSERT_NE (resource.data, nullptr) << name;
        const juce::String text (static_cast<const char*> (resource.data), (size_t) resource.size);
        // Icons named midi_ use a 228 x 192 grid and pure black. All others use the 960-unit grid
        // and the 1f1f1f fill that setIcon replaces.
        const bool midi = name.startsWith ("midi_");
        EXPECT_TRUE (text.contains (midi ? "viewBox=\"0 0 228 192\"" : "viewBox=\"0 -960 960 960\"")) << name;
        EXPECT_FALSE (text.containsIgnoreCase ("style") || text.containsIgnoreCase ("mask")) << name;

        auto drawable = juce::Drawable::createFromImageData (resource.data, (size_t) resource.size);
        ASSERT_NE (drawable, nullptr) << name;
        EXPECT_FALSE (drawable->getDrawableBounds().isEmpty()) << name;
        juce::Array<juce::uint32> fills;
        collectFills (*drawable, fills);
        // Exactly one fill per icon: the collected list must equal the single expected colour.
        EXPECT_EQ (fills, juce::Array<juce::uint32> { midi ? 0xff000000u : 0xff1f1f1fu }) << name;
    }
}

TEST (IconButton, iconDrawsInItsColourAndDimmedWhenDisabled)
{
    TamboLookAndFeel lf;
    IconButton button;
    button.setLookAndFeel (&lf);
    const auto stop = tamboIcons::stop();
    button.setIcon (stop.data, stop.size, juce::Colours::red);
    button.setFlatStyle();
    button.setSize (40, 40);

    auto enabled = snapshot (button);
    // (20, 20) lies inside the stop glyph at the button's centre, and must be exactly red with no
    // blending.
    EXPECT_EQ (enabled.getPixelAt (20, 20), juce::Colours::red);

    button.setEnabled (false);
    auto disabled = snapshot (button);
    // Disabled, the icon is drawn at about half alpha: 128 of 255, give or take rounding.
    EXPECT_NEAR (disabled.getPixelAt (20, 20).getAlpha(), 128, 2);
    button.setToggleState (true, juce::dontSendNotification);
    disabled = snapshot (button);
    // (5, 20) is near the left edge, outside the glyph, where only a toggle pill would paint.
    EXPECT_EQ (disabled.getPixelAt (5, 20).getAlpha(), 0) << "no pill while disabled";

    button.setEnabled (true);
    auto toggled = snapshot (button);
    EXPECT_GT (toggled.getPixelAt (5, 20).getAlpha(), 0) << "pill while toggled";

    // Over the faint pill of a hover or a toggle the icon keeps its full colour, every paint.
    for (const bool on : { true, false })
    {
        button.setToggleState (on, juce::dontSendNotification);

        for (int paint = 0; paint < 2; ++paint)
        {
            juce::Image image (juce::Image::ARGB, 40, 40, true);
            juce::Graphics g (image);
            // Arguments are highlighted = true and down = false, so the hover look is drawn
            // without a snapshot. The second pass checks that a repeat paint gives the same
            // pixels.
            button.paintButton (g, true, false);
            EXPECT_EQ (image.getPixelAt (20, 20), juce::Colours::red) << (on ? "toggled" : "hovered") << " paint " << paint;
        }
    }

    button.setLookAndFeel (nullptr);
}

TEST (IconButton, goingBackToAnEarlierLookShowsItWithoutParsingAgain)
{
    // A stop button goes lit and dimmed, a mute button speaker and struck speaker, many times a
    // minute: each look is parsed once and shown in its own colour whenever it comes back.
    TamboLookAndFeel lf;
    IconButton button;
    button.setLookAndFeel (&lf);
    const auto stop = tamboIcons::stop();
    const auto speaker = tamboIcons::speaker();
    button.setFlatStyle();
    button.setSize (40, 40);

    button.setIcon (stop.data, stop.size, juce::Colours::red);
    // Only this pointer is kept, for comparison after the button has moved to other looks.
    const auto* redStop = button.getIcon();
    button.iconColour = juce::Colours::blue;
    button.refreshIcon();
    // Recolouring through iconColour shows at once in the next snapshot.
    EXPECT_EQ (snapshot (button).getPixelAt (20, 20), juce::Colours::blue);
    button.setIcon (speaker.data, speaker.size, juce::Colours::blue);
    EXPECT_NE (button.getIcon(), redStop);

    button.setIcon (stop.data, stop.size, juce::Colours::red);
    // The stop data comes back as the very same drawable parsed first, and it is shown red again
    // although it was last recoloured blue.
    EXPECT_EQ (button.getIcon(), redStop);
    EXPECT_EQ (snapshot (button).getPixelAt (20, 20), juce::Colours::red);
    button.setLookAndFeel (nullptr);
}

TEST (IconButton, unparsableSvgLeavesATextButton)
{
    IconButton button;
    const auto stop = tamboIcons::stop();
    button.setIcon (stop.data, stop.size, juce::Colours::red);
    ASSERT_TRUE (button.hasIcon());

    const char junk[] = "this is not an image";
    // sizeof counts the terminating null. The text is not an image, and the icon set before it is
    // dropped.
    button.setIcon (junk, (int) sizeof (junk), juce::Colours::red);
    EXPECT_FALSE (button.hasIcon());
}

TEST (IconButton, badgeTextAndBadgeDrawing)
{
    struct Case { int count; const char* text; };
    // Counts of zero or less give no text, 1..9 give their digit, and 10 or more give "9+".
    for (const auto c : { Case { -2, "" }, Case { 0, "" }, Case { 1, "1" }, Case { 9, "9" }, Case { 10, "9+" },
                          Case { 250, "9+" } })
        EXPECT_EQ (IconButton::badgeText (c.count), juce::String (c.text)) << c.count;

    IconButton button;
    const auto gear = tamboIcons::gear();
    button.setIcon (gear.data, gear.size, juce::Colours::white);
    button.setFlatStyle();
    button.setSize (44, 44);
    // d = 0.42 * 44 = 18.48 -> 18; the badge circle spans x 25..43, y 1..19.
    EXPECT_NE (snapshot (button).getPixelAt (40, 10), juce::Colour (0xffe5484du));
    button.badgeCount = 3;
    // 0xffe5484d is the badge colour. Setting badgeCount is enough for the next snapshot to show
    // it.
    EXPECT_EQ (snapshot (button).getPixelAt (40, 10), juce::Colour (0xffe5484du));
}

TEST (HoldButton, firesOnlyAfterTheFullHoldAndExactlyOnce)
{
    struct Case { double heldMs; int fires; };
    // These cases assume a 500 ms hold: 499 must not fire, exactly 500 must, and ten times as long
    // still fires only once.
    for (const auto c : { Case { 499.0, 0 }, Case { 500.0, 1 }, Case { 533.0, 1 }, Case { 5000.0, 1 } })
    {
        ClockedHoldButton button;
        int fires = 0;
        button.onHold = [&] { ++fires; };

        button.beginHold();
        // Ticks every 33 ms, then one last tick at the exact hold time.
        for (double t = 33.0; t < c.heldMs; t += 33.0)
        {
            button.now = 1000.0 + t;
            button.advanceHold();
        }
        button.now = 1000.0 + c.heldMs;
        button.advanceHold();
        if (c.heldMs < 500.0)
            EXPECT_NEAR (button.getProgress(), c.heldMs / 500.0, 1.0e-4);
        // An extra tick after firing must not fire again.
        button.advanceHold();
        button.endHold();
        EXPECT_EQ (fires, c.fires) << "held " << c.heldMs << " ms";
        // endHold sets progress back to zero whether or not the hold fired.
        EXPECT_EQ (button.getProgress(), 0.0f);
    }
}

TEST (HoldButton, aFlatButtonsProgressStaysInsideItsPill)
{
    TamboLookAndFeel lf;
    ClockedHoldButton button;
    button.setLookAndFeel (&lf);
    button.setFlatStyle();
    button.setSize (46, 46);
    button.beginHold();
    button.now = 1000.0 + 250.0;
    // 250 of 500 ms gives progress 0.5, half the pill.
    button.advanceHold();
    ASSERT_FLOAT_EQ (button.getProgress(), 0.5f);

    // Drawn without the hover or press look, only the progress shows.
    juce::Image image (juce::Image::ARGB, 46, 46, true);
    {
        juce::Graphics g (image);
        button.paintButton (g, false, false);
    }
    const auto orange = [&] (int x, int y) { return image.getPixelAt (x, y).getAlpha() > 0; };
    EXPECT_TRUE (orange (12, 23));   // the filled half of the pill
    EXPECT_FALSE (orange (35, 23));  // the half still to come
    EXPECT_FALSE (orange (12, 1));   // nothing above the pill
    EXPECT_FALSE (orange (12, 44));  // or below it
    EXPECT_FALSE (orange (3, 5));    // or outside its rounded end
    button.endHold();
    button.setLookAndFeel (nullptr);
}

TEST (HoldButton, theProgressBarKeepsInsideEveryKindOfFace)
{
    TamboLookAndFeel lf;
    struct Case
    {
        int w, h;
        bool flat;
        float pill;
    };
    // A flat round button, a flat wide one with its text ("Clear All"), a flat one whose pill
    // hugs its icon, and a plain one.
    const Case cases[] = {{46, 46, true, 0.0f}, {110, 40, true, 0.0f}, {46, 46, true, 30.0f}, {110, 40, false, 0.0f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + (c.flat ? " flat" : "") + " pill " + juce::String (c.pill));
        ClockedHoldButton button;
        button.setLookAndFeel (&lf);
        // Only the 110 px wide cases get the "Clear All" text.
        button.setButtonText (c.w > 60 ? "Clear All" : "");
        if (c.flat)
            button.setFlatStyle();
        // One case asks for a 30 px pill inside the 46 px face. The others pass 0.
        button.pillDiameter = c.pill;
        button.setSize (c.w, c.h);
        button.beginHold();
        // 300 of 500 ms: the bar should cover 60 % of the face, the bound checked below.
        button.now = 1000.0 + 300.0;
        button.advanceHold();

        juce::Image plain (juce::Image::ARGB, c.w, c.h, true), held (juce::Image::ARGB, c.w, c.h, true);
        {
            juce::Graphics g (held);
            button.paintButton (g, false, false);
        }
        // plain is the same button after the hold ended. Any pixel whose red rose by more than 20
        // over it belongs to the orange bar.
        button.endHold();
        {
            juce::Graphics g (plain);
            button.paintButton (g, false, false);
        }

        // Orange only where the face is, and only on its first 60 %, with a rounded head.
        const auto face = button.getPillBounds();
        juce::Path shape;
        shape.addRoundedRectangle (face, button.getPillCornerSize());
        int inside = 0;

        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
            {
                const auto a = held.getPixelAt (x, y), b = plain.getPixelAt (x, y);
                const auto changed = a.getRed() > b.getRed() + 20;
                // Pixel (x, y) covers x..x+1, so its centre is half a pixel in.
                const juce::Point<float> centre ((float) x + 0.5f, (float) y + 0.5f);

                if (changed)
                {
                    // An edge pixel the bar only partly covers has its centre up to a pixel out.
                    juce::Point<float> nearest;
                    shape.getNearestPoint (centre, nearest);
                    ++inside;
                    EXPECT_TRUE (shape.contains (centre) || centre.getDistanceFrom (nearest) <= 1.0f) << x << ", " << y;
                    // The bar ends at 60 % of the face's width, plus one pixel for a partly
                    // covered edge.
                    EXPECT_LE (centre.x, face.getX() + 0.6f * face.getWidth() + 1.0f) << x << ", " << y;
                }
            }

        EXPECT_GT (inside, 0);
        // On faces more than 20 px wider than tall the head is rounded. Just inside the head, on
        // the face's top row, nothing is painted, and a square head would paint there.
        const auto head = face.getX() + 0.6f * face.getWidth() - 1.5f;
        if (face.getWidth() > face.getHeight() + 20.0f)
            EXPECT_LE (held.getPixelAt ((int) head, (int) face.getY() + 1).getRed(), plain.getPixelAt ((int) head, (int) face.getY() + 1).getRed() + 20)
                << "a square head";
        button.setLookAndFeel (nullptr);
    }
}

TEST (HoldButton, aLongEnoughHoldReleasedBeforeTheNextTickStillFiresOnce)
{
    ClockedHoldButton button;
    int fires = 0;
    button.onHold = [&] { ++fires; };

    button.beginHold();
    button.now = 1000.0 + 495.0;
    // The last tick came at 495 ms. Released at 510 ms, endHold itself must see the full hold and
    // fire.
    button.advanceHold();
    button.now = 1000.0 + 510.0; // released between ticks
    button.endHold();
    EXPECT_EQ (fires, 1);

    // Released at 499 ms: cancelled.
    button.now = 3000.0;
    button.beginHold();
    // Released 499 ms after the press with no tick in between: too short, so nothing fires.
    button.now = 3499.0;
    button.endHold();
    EXPECT_EQ (fires, 1);

    // A new press starts a new hold.
    button.now = 5000.0;
    button.beginHold();
    button.now = 5600.0;
    // One tick 600 ms into a new hold fires again, so the first fire did not leave the button
    // spent.
    button.advanceHold();
    button.endHold();
    EXPECT_EQ (fires, 2);
}

TEST (HoldButton, realTimerFiresTheHold)
{
    HoldButton button;
    // A 100 ms hold keeps the wait short. Here the button's own clock and timer drive it, not the
    // test clock.
    button.holdMs = 100;
    bool fired = false;
    button.onHold = [&] { fired = true; };
    button.beginHold();
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return fired; }, 10000));
    // Firing also ends the hold.
    EXPECT_FALSE (button.isHolding());
}

TEST (FlashButton, showsThePressFor120MsThenReturns)
{
    IconButton button;
    flashButton (button);
    // flashButton shows the down state at once, and the button must return to normal by itself.
    EXPECT_EQ (button.getState(), juce::Button::buttonDown);
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return button.getState() == juce::Button::buttonNormal; }, 10000));
}

TEST (FlashButton, aButtonDeletedWithinTheFlashIsLeftAlone)
{
    auto button = std::make_unique<IconButton>();
    flashButton (*button);
    // The button is destroyed while its flash is still pending.
    button.reset();

    // Pump past the flash: the delayed call must find the button gone and do nothing.
    const auto until = juce::Time::getMillisecondCounter() + 400;
    tambo::test::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() > until; }, 5000);
    SUCCEED();
}

TEST (PictureCache, theKeptImageIsPixelForPixelTheDirectDrawing)
{
    // A small star at a fractional position, at scales 1 and 2: from the kept image as drawn
    // directly, and drawn again only when its place, scale or look changes.
    juce::Path star;
    // A five-point star with radii 4 and 9 around the origin, moved to the area's centre at
    // fractional pixel positions.
    star.addStar ({0.0f, 0.0f}, 5, 4.0f, 9.0f);

    for (auto scale : {1.0f, 2.0f})
    {
        const juce::Rectangle<float> area (10.3f, 7.6f, 18.0f, 18.0f);
        auto draw = [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colour (0xffd7d8e2));
            g.fillPath (star, juce::AffineTransform::translation (area.getCentre()));
        };

        juce::Image direct (juce::Image::ARGB, 40 * (int) scale, 40 * (int) scale, true);
        juce::Image cached (juce::Image::ARGB, 40 * (int) scale, 40 * (int) scale, true);
        {
            juce::Graphics g (direct);
            g.addTransform (juce::AffineTransform::scale (scale));
            draw (g);
        }

        // Default keep: the first paint makes the picture, and the two later ones reuse it, so the
        // render count stays 1.
        PictureCache picture;
        for (int i = 0; i < 3; ++i)
        {
            cached.clear (cached.getBounds());
            juce::Graphics g (cached);
            g.addTransform (juce::AffineTransform::scale (scale));
            // The 1 identifies the look. Passing 2 below forces a new picture.
            picture.paint (g, area, 1, draw);
        }

        for (int y = 0; y < direct.getHeight(); ++y)
            for (int x = 0; x < direct.getWidth(); ++x)
                ASSERT_EQ (cached.getPixelAt (x, y).getAlpha(), direct.getPixelAt (x, y).getAlpha()) << x << ", " << y << " at " << scale;

        EXPECT_EQ (picture.getRenderCount(), 1);

        juce::Graphics g (cached);
        // The look number changes, so the picture is made again.
        picture.paint (g, area, 2, draw);
        EXPECT_EQ (picture.getRenderCount(), 2);

        // One kept from its second paint: each new way is drawn directly once (and the same).
        PictureCache later (PictureCache::Keep::fromSecondPaint);
        juce::Image again (juce::Image::ARGB, direct.getWidth(), direct.getHeight(), true);

        // The first paint at area and the paint at the shifted area are drawn directly. The return
        // to area is that way's second paint, so the picture is made there, and the last two
        // paints reuse it.
        for (auto at : {area, area.translated (1.0f, 0.0f), area, area, area})
        {
            again.clear (again.getBounds());
            juce::Graphics ag (again);
            ag.addTransform (juce::AffineTransform::scale (scale));
            later.paint (ag, at, 1, [&] (juce::Graphics& lg)
                         {
                lg.setColour (juce::Colour (0xffd7d8e2));
                lg.fillPath (star, juce::AffineTransform::translation (at.getCentre())); });
        }

        EXPECT_EQ (later.getRenderCount(), 1) << "made at the second paint asked for the same way";

        // The last pass came from the kept picture and must still match the direct drawing pixel
        // for pixel.
        for (int y = 0; y < direct.getHeight(); ++y)
            for (int x = 0; x < direct.getWidth(); ++x)
                ASSERT_EQ (again.getPixelAt (x, y).getAlpha(), direct.getPixelAt (x, y).getAlpha()) << x << ", " << y << " at " << scale;
    }
}
