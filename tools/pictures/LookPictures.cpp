// Renders the look's components to PNG files for a person to look at. Runs only when the
// environment variable TAMBO_LOOK_PICTURES names an output folder.
#include "support/GlTestDisplay.h"
#include "look/FpsOverlay.h"
#include "look/IconButton.h"
#include "look/LogoComponent.h"
#include "look/LookResources.h"
#include "look/ShaderBackground.h"
#include "look/SplashComponent.h"
#include "look/TamboLookAndFeel.h"
#include "PictureFiles.h"
#include "support/TestEnvironment.h"
#include "views/TrackStateStyle.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// Returns the folder that TAMBO_LOOK_PICTURES names, or an empty juce::File when the variable is
// unset or empty; the fixture skips every test in that case.
juce::File pictureFolder()
{
    return pictures::folderNamedBy ("TAMBO_LOOK_PICTURES");
}

// Takes the full file name, extension included, and writes into the picture folder, deleting any
// earlier file of that name first.
void writePng (const juce::Image& image, const juce::String& name)
{
    pictures::writePng (pictureFolder(), image, name);
}

// The fixture's SetUp creates the folder and installs its TamboLookAndFeel as the default look for
// each test, and TearDown clears it again, so every component made in these tests paints in the
// program's look.
struct Pictures : pictures::LookFixture
{
    Pictures() : LookFixture ("TAMBO_LOOK_PICTURES") {}
};
} // namespace

TEST_F (Pictures, splashLogosAndOverlay)
{
    SplashComponent splash;
    splash.setPhase (1.0f);
    writePng (splash.createComponentSnapshot (splash.getLocalBounds()), "splash.png");

    // The image starts cleared to transparent, then is filled opaque; every element here is placed
    // through the origin, because paintEntireComponent draws at the context's origin and not at
    // the component's own position.
    juce::Image header (juce::Image::ARGB, 420, 140, true);
    {
        juce::Graphics g (header);
        g.fillAll (juce::Colour (0xff10141cu));
        LogoComponent logo;
        logo.setBounds (0, 0, 280, 44);
        logo.paintEntireComponent (g, false);
        logo.setVariant (1);
        logo.setBounds (0, 60, 48, 28);
        // setOrigin moves relative to the current origin, so the second logo is drawn at (0, 60)
        // and the frame-rate box after it lands at (300, 60).
        g.setOrigin (0, 60);
        logo.paintEntireComponent (g, false);
        FpsOverlay fps;
        fps.setSize (90, 24);
        g.setOrigin (300, 0);
        fps.paintEntireComponent (g, false);
    }
    writePng (header, "logos_and_fps.png");
}

TEST_F (Pictures, iconButtonStates)
{
    const auto names = tamboIcons::getAllNames();
    const int cell = 48;
    const char* const stateNames[] = { "normal", "hover", "down", "toggled", "disabled", "flat hover", "flat toggled" };
    const int columns = (int) std::size (stateNames);
    // With seven state columns of 56 px each, the width is 140 + 7 * 56 = 532; the extra 140 px
    // below the icon rows hold the text, gear and hold buttons and the tab bar.
    juce::Image image (juce::Image::ARGB, 140 + columns * (cell + 8), 20 + names.size() * (cell + 8) + 140, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff161b27u));
    g.setFont (12.0f);

    for (int c = 0; c < columns; ++c)
    {
        g.setColour (juce::Colours::grey);
        g.drawText (stateNames[c], 140 + c * (cell + 8), 2, cell + 8, 16, juce::Justification::centredLeft);
    }

    for (int row = 0; row < names.size(); ++row)
    {
        const auto y = 20 + row * (cell + 8);
        g.setColour (juce::Colours::grey);
        g.drawText (names[row], 4, y, 130, cell, juce::Justification::centredLeft);
        const auto resource = tamboIcons::getNamed (names[row]);

        for (int c = 0; c < columns; ++c)
        {
            // A fresh parent and button for every cell, so toggle state, enabled state and flat
            // style never carry over from one cell to the next.
            juce::Component parent;
            IconButton button;
            parent.addAndMakeVisible (button);
            button.setSize (cell, cell);
            button.setIcon (resource.data, resource.size, tamboColours::iconGrey);
            // Icons named "midi…" skip the button and are drawn as a 20 x 20 drawable centred in
            // the 48 px cell (offset 14); only the disabled column (4) is drawn at half opacity.
            if (names[row].startsWith ("midi"))
            {
                // The selector icons are drawn in black; the tile recolours them to its icon grey.
                auto midiIcon = juce::Drawable::createFromImageData (resource.data, (size_t) resource.size);
                midiIcon->replaceColour (juce::Colours::black, tamboColours::selectorIcon);
                midiIcon->drawWithin (g, juce::Rectangle<float> (140.0f + (float) c * (cell + 8) + 14.0f, (float) y + 14.0f, 20.0f, 20.0f),
                                      juce::RectanglePlacement::centred, c == 4 ? 0.5f : 1.0f);
                continue;
            }
            // Column index to state: 5 and 6 are flat, 3 and 6 are toggled, 4 is disabled;
            // paintButton gets "highlighted" for 1 and 5 and "down" for 2.
            button.flatStyle = c >= 5;
            button.setToggleState (c == 3 || c == 6, juce::dontSendNotification);
            button.setEnabled (c != 4);
            // Restores the origin after each cell; without it the relative setOrigin calls would
            // add up across columns.
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin (140 + c * (cell + 8), y);
            button.paintButton (g, c == 1 || c == 5, c == 2);
        }
    }

    // With text, chevron, badge, and a hold in progress.
    const auto y = 20 + names.size() * (cell + 8) + 10;
    IconButton withText;
    withText.setButtonText ("Stop All");
    const auto stop = tamboIcons::stop();
    withText.setIcon (stop.data, stop.size, juce::Colour (0xffa8c0d8u));
    withText.setFlatStyle();
    withText.setSize (110, 44);
    {
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (10, y);
        withText.paintButton (g, true, false);
    }

    IconButton gear;
    const auto gearIcon = tamboIcons::gear();
    gear.setIcon (gearIcon.data, gearIcon.size, tamboColours::iconGrey);
    gear.setFlatStyle();
    gear.showChevron = true;
    gear.badgeCount = 12;
    gear.setSize (44, 44);
    {
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (140, y);
        gear.paintButton (g, false, false);
    }

    // Overriding nowMs makes the hold run on the test's own clock: begun at 0 ms and advanced at
    // 230 ms, so the picture always shows the same point of the hold.
    struct Held : HoldButton
    {
        double now = 0.0;
        double nowMs() const override { return now; }
    } hold;
    const auto trash = tamboIcons::trash();
    hold.setIcon (trash.data, trash.size, juce::Colour (0xffa8c0d8u));
    hold.setButtonText ("Clear All");
    hold.setFlatStyle();
    hold.setSize (110, 44);
    hold.beginHold();
    hold.now = 230.0;
    hold.advanceHold();
    {
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (200, y);
        hold.paintButton (g, false, true);
    }
    hold.endHold();

    // Drawn 60 px below the buttons, with the second tab ("MIDI") current.
    juce::TabbedButtonBar tabs (juce::TabbedButtonBar::TabsAtTop);
    tabs.addTab ("Audio", {}, -1);
    tabs.addTab ("MIDI", {}, -1);
    tabs.addTab ("Controls", {}, -1);
    tabs.setCurrentTabIndex (1);
    tabs.setSize (300, 36);
    {
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (10, y + 60);
        tabs.paintEntireComponent (g, false);
    }

    writePng (image, "icon_buttons.png");
}

TEST_F (Pictures, menuItems)
{
    juce::Image image (juce::Image::ARGB, 260, 5 * 36 + 30, true);
    juce::Graphics g (image);
    // The arguments after the area are separator, active, highlighted, ticked and has-submenu, so
    // the rows are: highlighted with a shortcut, ticked, an 11 px separator, a submenu, and an
    // inactive item.
    lf.drawPopupMenuBackground (g, image.getWidth(), image.getHeight());
    int y = 5;
    lf.drawPopupMenuItem (g, { 0, y, 260, 36 }, false, true, true, false, false, "Save loop", "Ctrl+S", nullptr, nullptr);
    y += 36;
    lf.drawPopupMenuItem (g, { 0, y, 260, 36 }, false, true, false, true, false, "Sync record", {}, nullptr, nullptr);
    y += 36;
    lf.drawPopupMenuItem (g, { 0, y, 260, 11 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    y += 11;
    lf.drawPopupMenuItem (g, { 0, y, 260, 36 }, false, true, false, false, true, "Open recent", {}, nullptr, nullptr);
    y += 36;
    lf.drawPopupMenuItem (g, { 0, y, 260, 36 }, false, false, false, false, false, "Export (nothing recorded)", {}, nullptr,
                          nullptr);
    writePng (image, "menu.png");
}

TEST_F (Pictures, shaderFrame)
{
    // Without a DISPLAY, or when the bare X display can't be prepared, there is nothing to render
    // OpenGL on.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! tambo::test::prepareBareXDisplay())
        GTEST_SKIP() << "no X display";

    const int w = 640, h = 400;
    juce::Component window;
    window.setSize (w, h);
    window.addToDesktop (0);
    window.setVisible (true);
    ShaderBackground background (ShaderBackground::OnSoftwareRenderer::keepDrawing); // the picture is of the shader
    background.attachTo (window);
    // Waits up to 30 seconds for the shader programs; the frame can't be read before they are
    // ready.
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.areProgramsReady(); }, 30000));

    std::vector<RingGlow> rings;
    for (int i = 0; i < 4; ++i)
        rings.push_back ({ 110.0f + 140.0f * (float) i, 150.0f, 55.0f, trackStateColour (i + 1).getARGB() });

    juce::Image image (juce::Image::ARGB, w, h, true);
    ASSERT_TRUE (pictures::readShaderFrame (background, w, h, rings, { 20, 60, 600, 260 }, image));
    writePng (image, "shader_frame.png");

    // The live path too: rings published from this thread, frames drawn by the render thread.
    background.setRingGlows (rings, { 20, 60, 600, 260 });
    background.getContext().triggerRepaint();
    // Lets the render thread draw for about 1.5 seconds; the loop itself gives up after 5 seconds.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    tambo::test::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() > until; }, 5000);
    juce::ChildProcess grab;
    // ImageMagick's import grabs the top-left 640 x 400 of the root window into shader_live.png;
    // if the tool can't be started, no live picture is written and the test still passes.
    if (grab.start (juce::StringArray { "import", "-window", "root", "-crop", "640x400+0+0",
                                        pictureFolder().getChildFile ("shader_live.png").getFullPathName() }))
        grab.waitForProcessToFinish (20000);
    // Detached while the background and window still exist, before they go out of scope.
    background.getContext().detach();
}
