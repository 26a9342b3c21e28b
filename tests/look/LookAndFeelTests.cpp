#include "look/TamboLookAndFeel.h"
#include "support/PixelDifference.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
juce::Image blankImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}
} // namespace

TEST (LookAndFeel, gainToMeterLevelMapsMinusSixtyToZeroDecibels)
{
    struct Case { float gain; float level; };
    const Case cases[] = { { 0.0f, 0.0f }, { -1.0f, 0.0f }, { 0.00001f, 0.0f }, { 0.001f, 0.0f },
                           { 0.0316228f, 0.5f }, { 1.0f, 1.0f }, { 4.0f, 1.0f }, { 0.1f, 2.0f / 3.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (gainToMeterLevel (c.gain), c.level, 1.0e-4f) << "gain " << c.gain;
}

TEST (LookAndFeel, surfaceColourRunsFromBrighterToDarkerBaseAndClampsTheLevel)
{
    TamboLookAndFeel lf;
    // base ff161b27; lightest: each channel 255 - (255 - c) / 1.08; darkest: c / 1.1
    const auto expectChannels = [] (juce::Colour c, std::array<float, 3> rgb)
    {
        EXPECT_NEAR (c.getRed(), rgb[0], 1.5f);
        EXPECT_NEAR (c.getGreen(), rgb[1], 1.5f);
        EXPECT_NEAR (c.getBlue(), rgb[2], 1.5f);
        EXPECT_EQ (c.getAlpha(), 255);
    };
    const auto lighter = [] (float c) { return 255.0f - (255.0f - c) / 1.08f; };
    const std::array<float, 3> light { lighter (0x16), lighter (0x1b), lighter (0x27) };
    const std::array<float, 3> dark { 0x16 / 1.1f, 0x1b / 1.1f, 0x27 / 1.1f };

    expectChannels (lf.surfaceColour (0.0f), light);
    expectChannels (lf.surfaceColour (-3.0f), light);
    expectChannels (lf.surfaceColour (1.0f), dark);
    expectChannels (lf.surfaceColour (7.0f), dark);
    expectChannels (lf.surfaceColour (0.5f), { (light[0] + dark[0]) / 2, (light[1] + dark[1]) / 2, (light[2] + dark[2]) / 2 });
}

TEST (LookAndFeel, colourTableHoldsThePaletteForEveryWidget)
{
    TamboLookAndFeel lf;
    juce::LookAndFeel_V4 plain;
    EXPECT_EQ (lf.findColour (TamboLookAndFeel::panelBackgroundColourId), juce::Colour (0xff161b27u));
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xfa232a39u));
    EXPECT_EQ (lf.findColour (juce::ComboBox::arrowColourId), juce::Colour (0xff8d96a7u));

    // The framework's widgets (scroll bars, sliders, file browsers, alerts) in the accent and the
    // card colours, nowhere its teal or grey-teal.
    const auto teal = plain.findColour (juce::Slider::thumbColourId);
    const auto greyTeal = plain.findColour (juce::ResizableWindow::backgroundColourId);
    for (auto id : {(int) juce::Slider::thumbColourId, (int) juce::ScrollBar::thumbColourId, (int) juce::Slider::trackColourId,
                    (int) juce::TextEditor::focusedOutlineColourId, (int) juce::ResizableWindow::backgroundColourId,
                    (int) juce::AlertWindow::backgroundColourId, (int) juce::FileBrowserComponent::currentPathBoxBackgroundColourId,
                    (int) juce::DirectoryContentsDisplayComponent::highlightColourId, (int) juce::ListBox::backgroundColourId})
    {
        const auto c = lf.findColour (id);
        EXPECT_NE (c.withAlpha (1.0f), teal) << juce::String::toHexString (id);
        EXPECT_NE (c.withAlpha (1.0f), greyTeal) << juce::String::toHexString (id);
    }

    EXPECT_EQ (lf.findColour (juce::Slider::thumbColourId), tamboColours::accentBlue);
    EXPECT_EQ (lf.findColour (juce::ScrollBar::thumbColourId).withAlpha (1.0f), tamboColours::accentBlue);
    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId), tamboColours::windowBackground);
}

TEST (LookAndFeel, bannersAndResultsReadAtFourAndAHalfToOne)
{
    for (const auto& banner : {tamboColours::learnWaitingBanner(), tamboColours::learnListeningBanner(),
                               tamboColours::learnBoundBanner(), tamboColours::audioWarningBanner()})
        EXPECT_GE (tamboColours::contrastRatio (banner.fill, banner.text), 4.5f) << banner.fill.toString();

    // Learn's listening banner is not the warning's amber, so that the two stacked tell apart.
    EXPECT_GT (std::abs (tamboColours::learnListeningBanner().fill.getHue() - tamboColours::audioWarningBanner().fill.getHue()), 0.2f);

    for (auto c : {tamboColours::succeeded, tamboColours::failed})
        EXPECT_GE (tamboColours::contrastRatio (c, tamboColours::windowBackground), 4.5f);
    EXPECT_GE (tamboColours::contrastRatio (juce::Colours::white, tamboColours::defaultButton), 4.5f);

    EXPECT_NEAR (tamboColours::contrastRatio (juce::Colours::white, juce::Colours::black), 21.0f, 0.01f);
    EXPECT_NEAR (tamboColours::contrastRatio (juce::Colour (0xff777777), juce::Colours::white), 4.48f, 0.01f);
}

TEST (LookAndFeel, menuAndTabSizes)
{
    TamboLookAndFeel lf;
    int w = 0, h = 0;
    lf.getIdealPopupMenuItemSize ({}, true, 20, w, h);
    EXPECT_EQ (w, 50);
    EXPECT_EQ (h, 11);

    const juce::String text ("Export loop...");
    const int expectedWidth = (int) std::ceil (juce::Font (15.0f).getStringWidthFloat (text)) + 80;
    struct Case { int standard; int height; };
    for (const auto c : { Case { 20, 36 }, Case { 36, 36 }, Case { 44, 44 } })
    {
        lf.getIdealPopupMenuItemSize (text, false, c.standard, w, h);
        EXPECT_EQ (h, c.height);
        EXPECT_EQ (w, expectedWidth);
    }

    EXPECT_EQ (lf.getPopupMenuBorderSize(), 5);
    EXPECT_EQ (lf.getTabButtonOverlap (30), 0);
    EXPECT_FLOAT_EQ (TamboLookAndFeel::tabFontHeightForDepth (2.0f), 1.0f);
    EXPECT_FLOAT_EQ (TamboLookAndFeel::tabFontHeightForDepth (20.0f), 10.0f);
    EXPECT_FLOAT_EQ (TamboLookAndFeel::tabFontHeightForDepth (40.0f), 14.5f);
}

TEST (LookAndFeel, zeroSizeButtonAndSelectorDrawNothing)
{
    TamboLookAndFeel lf;
    auto image = blankImage (20, 20);
    juce::Graphics g (image);

    juce::TextButton button;
    button.setBounds (0, 0, 0, 10);
    lf.drawButtonBackground (g, button, juce::Colours::red, false, false);

    juce::ComboBox box;
    lf.drawComboBox (g, 0, 20, false, 0, 0, 0, 0, box);

    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

TEST (LookAndFeel, buttonBackgroundIsDarkerWhenDownAndBrighterWhenHovered)
{
    TamboLookAndFeel lf;
    juce::TextButton button;
    button.setBounds (0, 0, 40, 20);
    const juce::Colour base (0xff405060u);

    struct Case { bool highlighted; bool down; juce::Colour expected; };
    const Case cases[] = { { false, false, base }, { true, false, base.brighter (0.08f) },
                           { false, true, base.darker (0.18f) }, { true, true, base.darker (0.18f) } };
    for (const auto& c : cases)
    {
        auto image = blankImage (40, 20);
        juce::Graphics g (image);
        lf.drawButtonBackground (g, button, base, c.highlighted, c.down);
        EXPECT_EQ (image.getPixelAt (20, 10), c.expected);
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 128) << "rounded corner";
    }
}

// Where windows cannot be see-through (here: the framework is built without XRender), the
// framework makes a menu's window opaque, and corners left unpainted would show whatever the
// window held before: white on a bare X server.
TEST (LookAndFeel, menuBackgroundCornersArePaintedWhereTheMenuWindowIsOpaque)
{
    TamboLookAndFeel lf;
    auto image = blankImage (120, 80);
    {
        juce::Graphics g (image);
        lf.drawPopupMenuBackground (g, 120, 80);
    }

    const auto menuColour = lf.findColour (juce::PopupMenu::backgroundColourId);

    if (juce::Desktop::canUseSemiTransparentWindows())
    {
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    }
    else
    {
        for (auto corner : {juce::Point<int> (0, 0), {119, 0}, {0, 79}, {119, 79}})
            EXPECT_EQ (image.getPixelAt (corner.x, corner.y), menuColour.withAlpha (1.0f)) << corner.toString();
    }

    const auto middle = image.getPixelAt (60, 40);
    EXPECT_NEAR (middle.getRed(), menuColour.getRed(), 1);
    EXPECT_NEAR (middle.getGreen(), menuColour.getGreen(), 1);
    EXPECT_NEAR (middle.getBlue(), menuColour.getBlue(), 1);
}

TEST (LookAndFeel, menuItemIconWinsOverTickAndInactiveTextIsFaded)
{
    TamboLookAndFeel lf;
    juce::DrawablePath icon;
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    icon.setPath (square);
    icon.setFill (juce::Colours::red);

    auto image = blankImage (200, 36);
    {
        juce::Graphics g (image);
        lf.drawPopupMenuItem (g, { 0, 0, 200, 36 }, false, true, false, true, false, {}, {}, &icon, nullptr);
    }
    // The icon square is 16 wide, starting 16 pixels in, vertically centred.
    EXPECT_EQ (image.getPixelAt (24, 18), juce::Colours::red);

    // A highlighted but inactive item draws no highlight; its text colour alpha is 0.38 of white.
    auto inactive = blankImage (200, 36);
    {
        juce::Graphics g (inactive);
        const juce::Colour white (juce::Colours::white);
        lf.drawPopupMenuItem (g, { 0, 0, 200, 36 }, false, false, true, false, false, "IIIIIIIIIIII", {}, nullptr,
                              &white);
    }
    EXPECT_EQ (inactive.getPixelAt (6, 3).getAlpha(), 0) << "no highlight";
    int maxAlpha = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 200; ++x)
            maxAlpha = juce::jmax (maxAlpha, (int) inactive.getPixelAt (x, y).getAlpha());
    EXPECT_NEAR (maxAlpha, 97, 3);
}

TEST (LookAndFeel, aKeptTextLineIsTheTextDrawnDirectly)
{
    // Selector and button texts come from kept pictures: over a face that is not one colour, at
    // an offset, twice (the second time from the kept picture), they must give the pixels of
    // drawText, also for glyphs that reach past the area (a text too wide, drawn whole) and for
    // a see-through colour. The same picture serves a second line that shows the same.
    TamboLookAndFeel lf;
    struct Case
    {
        const char* text;
        float fontHeight;
        juce::Colour colour;
        juce::Rectangle<float> area;
        juce::Justification justification;
        bool ellipses;
    };
    const Case cases[] = {{"PLAYING", 16.5f, juce::Colour (0xff5ad19au), {30.3f, 4.6f, 90.5f, 19.2f}, juce::Justification::centred, false},
                          {"Input 1 + 2", 15.0f, juce::Colour (0xffc9ced8u), {22, 1, 120, 22}, juce::Justification::centredLeft, false},
                          {"8 bars", 13.0f, juce::Colour (0xffd7d8e2u), {6, 0, 50, 24}, juce::Justification::centred, false},
                          {"Keystation 49 all channels", 15.0f, juce::Colour (0xffc9ced8u), {4, 2, 60, 20}, juce::Justification::centredLeft, false},
                          {"Keystation 49 all channels", 15.0f, juce::Colour (0xffc9ced8u), {4, 2, 60, 20}, juce::Justification::centredLeft, true},
                          {"(none)", 15.0f, juce::Colour (0x80c9ced8u), {22, 1, 100, 22}, juce::Justification::centredLeft, true},
                          {"jig", 17.5f, juce::Colour (0xffffffffu), {3, 3, 30, 12}, juce::Justification::centred, false}};

    for (const auto& c : cases)
        for (auto scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE (juce::String (c.text) + " at " + juce::String (scale) + (c.ellipses ? " with ellipses" : ""));
            auto backdrop = [&]
            {
                auto image = blankImage (180 * (int) scale, 40 * (int) scale);
                juce::Graphics g (image);
                g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1e2430u), 0.0f, 0.0f, juce::Colours::darkred, 180.0f * scale, 0.0f, false));
                g.fillAll();
                return image;
            };
            const juce::Font font (c.fontHeight);
            auto direct = backdrop(), kept = backdrop();
            {
                juce::Graphics g (direct);
                g.addTransform (juce::AffineTransform::scale (scale).translated (3.0f * scale, 5.0f * scale));
                g.setColour (c.colour);
                g.setFont (font);
                g.drawText (c.text, c.area, c.justification, c.ellipses);
            }
            for (int i = 0; i < 2; ++i)
            {
                kept = backdrop();
                juce::Graphics g (kept);
                g.addTransform (juce::AffineTransform::scale (scale).translated (3.0f * scale, 5.0f * scale));
                g.setOpacity (0.3f); // left by whatever painted before: the text is drawn at its own alpha
                lf.drawTextLine (g, c.text, font, c.colour, c.area, c.justification, c.ellipses);
            }

            // Overlapping glyph edges, blended once through a picture, may round a level
            // differently; a cut glyph or a second blend differs by far more.
            const auto worst = tambo::test::largestPixelDifference (kept, direct);
            EXPECT_LE (worst.value, 1) << "at " << worst.where.x << ", " << worst.where.y;
        }
}

TEST (LookAndFeel, selectorFaceFromItsPiecesIsTheFaceDrawnDirectly)
{
    // An opaque face is painted from pictures of its ends and chevron and a fill between them;
    // a see-through one from one picture. Either must give the pixels of drawing it directly,
    // with no row drawn twice or left out, also where the chevron reaches into the ends.
    TamboLookAndFeel lf;
    struct Case
    {
        int w, h;
        juce::Colour background;
    };
    const Case cases[] = {{205, 24, lf.findColour (juce::ComboBox::backgroundColourId)},
                          {60, 14, juce::Colour (0xff405060u)},
                          {30, 13, juce::Colour (0xff405060u)},
                          {205, 24, juce::Colour (0x80405060u)}};
    const auto arrow = lf.findColour (juce::ComboBox::arrowColourId);

    for (const auto& c : cases)
        for (auto scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + " at " + juce::String (scale) + " " + c.background.toString());
            juce::ComboBox box;
            box.setColour (juce::ComboBox::backgroundColourId, c.background);
            box.setColour (juce::ComboBox::arrowColourId, arrow);

            // Over a backdrop that is not one colour, at an offset, painted twice (the second
            // time from the kept pictures).
            auto backdrop = [&]
            {
                auto image = blankImage ((c.w + 8) * (int) scale, (c.h + 8) * (int) scale);
                juce::Graphics g (image);
                g.setGradientFill (juce::ColourGradient (juce::Colours::white, 0.0f, 0.0f, juce::Colours::darkred, 0.0f, (float) image.getHeight(), false));
                g.fillAll();
                return image;
            };
            auto direct = backdrop(), pieced = backdrop();
            {
                juce::Graphics g (direct);
                g.addTransform (juce::AffineTransform::scale (scale).translated (3.0f * scale, 5.0f * scale));
                TamboLookAndFeel::drawSelectorFace (g, c.w, c.h, c.background, arrow);
            }
            for (int i = 0; i < 2; ++i)
            {
                pieced = backdrop();
                juce::Graphics g (pieced);
                g.addTransform (juce::AffineTransform::scale (scale).translated (3.0f * scale, 5.0f * scale));
                lf.drawComboBox (g, c.w, c.h, false, 0, 0, 0, 0, box);
            }

            // The chevron's blend, once through a picture, may round a level differently; a row
            // left out or drawn twice, or a cut chevron, differs by far more.
            const auto worst = tambo::test::largestPixelDifference (pieced, direct);
            EXPECT_LE (worst.value, 2) << "at " << worst.where.x << ", " << worst.where.y;
        }
}

namespace
{
// The text buttons inside a component, by their text.
juce::TextButton* findTextButton (juce::Component& root, const juce::String& text)
{
    for (auto* c : root.getChildren())
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == text)
            return b;

        if (auto* found = findTextButton (*c, text))
            return found;
    }

    return nullptr;
}

// A button as drawn in a snapshot of its window: its fill (beside the text, inside the rounded
// corners) and its brightest pixel (its text).
struct DrawnButton
{
    juce::Colour fill, brightest;
};

DrawnButton drawnButton (const juce::Image& shot, juce::Component& window, juce::Button& button)
{
    const auto b = window.getLocalArea (&button, button.getLocalBounds());
    DrawnButton drawn{shot.getPixelAt (b.getX() + 6, b.getCentreY()), {}};

    for (int y = b.getY(); y < b.getBottom(); ++y)
        for (int x = b.getX(); x < b.getRight(); ++x)
            if (shot.getPixelAt (x, y).getBrightness() > drawn.brightest.getBrightness())
                drawn.brightest = shot.getPixelAt (x, y);

    return drawn;
}
} // namespace

// The framework's own dialogs (the file chooser where no desktop dialog is installed, its
// overwrite question, the alerts) answer with the prompts' buttons: filled, white text, the
// default (the one Return presses) in the default button's colour.
TEST (LookAndFeel, theFrameworksDialogsAnswerWithThePromptsButtons)
{
    TamboLookAndFeel lf;
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);

    {
        const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                            folder.getChildFile ("loop.zip"), nullptr, nullptr);
        juce::Component parent; // keeps the box off the desktop
        juce::FileChooserDialogBox box ("Export loop to zip...", {}, browser, false, lf.findColour (juce::AlertWindow::backgroundColourId), &parent);
        box.setSize (600, 500);

        // (An alert window needs a display to be made; its buttons are drawn by the same rule.)
        const struct
        {
            juce::Component& window;
            const char* defaultAnswer;
            const char* otherAnswer;
        } dialogs[] = {{box, "Save", "Cancel"}};

        for (const auto& d : dialogs)
        {
            SCOPED_TRACE (d.defaultAnswer);
            auto* defaultButton = findTextButton (d.window, d.defaultAnswer);
            auto* otherButton = findTextButton (d.window, d.otherAnswer);
            ASSERT_TRUE (defaultButton != nullptr && otherButton != nullptr);
            ASSERT_TRUE (defaultButton->isEnabled());
            const auto shot = d.window.createComponentSnapshot (d.window.getLocalBounds());

            const auto drawnDefault = drawnButton (shot, d.window, *defaultButton);
            const auto drawnOther = drawnButton (shot, d.window, *otherButton);
            EXPECT_EQ (drawnDefault.fill, tamboColours::defaultButton) << drawnDefault.fill.toDisplayString (true);
            EXPECT_EQ (drawnOther.fill, tamboColours::raised) << drawnOther.fill.toDisplayString (true);

            for (const auto& drawn : {drawnDefault, drawnOther})
                EXPECT_GT (drawn.brightest.getPerceivedBrightness(), 0.95f) << "white text " << drawn.brightest.toDisplayString (true);

            // As wide as a prompt's answer at the least.
            EXPECT_GE (otherButton->getWidth(), 88);
        }
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Menus and tips open inside the window of what they open from: its content, below its title bar,
// or the top-level component where there is no window of the framework's own.
TEST (LookAndFeel, menusAndTipsAreKeptInsideTheWindowTheyOpenFrom)
{
    TamboLookAndFeel lf;
    juce::DocumentWindow window ("Window", juce::Colours::black, 0, false);
    juce::Component content, button;
    content.addAndMakeVisible (button);
    window.setContentNonOwned (&content, false);
    window.setBounds (0, 0, 300, 200);
    button.setBounds (250, 10, 40, 20);

    EXPECT_EQ (&popupHostFor (button), &content);
    EXPECT_EQ (&popupHostFor (content), &content);
    EXPECT_EQ (&popupHostFor (window), &window);
    EXPECT_EQ (lf.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&button)), &content);
    juce::Component elsewhere;
    EXPECT_EQ (lf.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&button).withParentComponent (&elsewhere)),
               &elsewhere);

    // A long tip for the button at the window's right edge: to the left of the mouse and inside
    // the window, though the display reaches further right.
    const juce::Rectangle<int> display (0, 0, 1600, 1200);
    const auto area = TamboLookAndFeel::tooltipAreaFor (&button, display);
    EXPECT_EQ (area, content.getScreenBounds());
    const auto tip = lf.LookAndFeel_V4::getTooltipBounds ("Fullscreen: hide the header and transport bars", {270, 20}, area);
    EXPECT_TRUE (area.contains (tip)) << tip.toString();
    EXPECT_EQ (TamboLookAndFeel::tooltipAreaFor (nullptr, display), display);
    window.clearContentComponent();
}
