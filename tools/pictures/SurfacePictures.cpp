// Pictures of the surfaces the main window shows over its tracks and in its dialogs, at the main
// window's sizes 1280 x 800 and 800 x 600: the tiles' round ring windows over the shader
// background, the pop-ups as cards, the palette's widgets, the banners and the header with the
// frame-rate box. (The prompts are pictured over the main view, by MainPictures.) Runs only when TAMBO_VIEW_PICTURES names an
// output folder.
#include "look/FpsOverlay.h"
#include "support/GlTestDisplay.h"
#include "look/LogoComponent.h"
#include "look/ShaderBackground.h"
#include "look/TamboLookAndFeel.h"
#include "PictureFiles.h"
#include "support/TestEnvironment.h"
#include "main/ControlRules.h"
#include "main/MainRules.h"
#include "views/LoopMenuViews.h"
#include "views/TrackControlComponent.h"
#include "views/TracksGrid.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
juce::File pictureFolder()
{
    return pictures::folderNamedBy ("TAMBO_VIEW_PICTURES");
}

void writePng (const juce::Image& image, const juce::String& name)
{
    pictures::writePng (pictureFolder(), image, name + ".png");
}

struct SurfacePictures : pictures::LookFixture
{
    SurfacePictures() : LookFixture ("TAMBO_VIEW_PICTURES") {}
};

const juce::Point<int> windowSizes[] = {{1280, 800}, {800, 600}};

TrackViewState stateFor (int index, int state)
{
    TrackViewState s;
    s.index = index;
    s.state = state;
    s.beatsPerBar = 4;
    s.beats = state >= 3 ? 8 : 0;
    s.progress = state >= 2 ? 0.2f + 0.15f * (float) index : 0.0f;
    s.seconds = state >= 2 ? 3.0f + (float) index : 0.0f;
    s.outputLevel = state >= 3 ? 0.3f : 0.0f;
    s.inputLevel = state == 2 ? 0.4f : 0.0f;
    s.layerHasAudio = state >= 3;
    return s;
}

// The shader background's frame for rings, read back into an image (black when there is no
// OpenGL display to draw it on).
// The rings' glows are cut to ringClip, as the program cuts them to the tracks' view.
juce::Image shaderFrame (int w, int h, const std::vector<RingGlow>& rings, juce::Rectangle<int> ringClip)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), juce::Colour (0xff0c0e13));

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! tambo::test::prepareBareXDisplay())
        return image;

    juce::Component window;
    window.setSize (w, h);
    window.addToDesktop (0);
    window.setVisible (true);
    ShaderBackground background (ShaderBackground::OnSoftwareRenderer::keepDrawing); // the picture is of the shader
    background.attachTo (window);

    // A display that draws OpenGL in software gets the flat background, as the program does.
    if (! tambo::test::runMessageLoopUntil ([&] { return background.areProgramsReady() || background.isOffForSoftwareRenderer(); }, 30000)
        || ! background.areProgramsReady())
        return image;

    pictures::readShaderFrame (background, w, h, rings, ringClip, image);
    background.getContext().detach();
    return image;
}
} // namespace

// The tracks area of each window size with six tiles in every state, over the shader frame
// with a glow behind each ring: only a circle of the glow shows through each ring.
TEST_F (SurfacePictures, RingWindowsOverTheBackground)
{
    for (auto size : windowSizes)
    {
        const auto narrow = size.x < 780;
        const juce::Rectangle<int> area (12, 64, size.x - 24, size.y - 64 - 110);
        TracksGrid grid;
        AddTrackPanel add;
        juce::Viewport viewport;
        std::vector<std::unique_ptr<TrackControlComponent>> tiles;
        juce::Array<juce::Component*> pointers;

        for (int i = 0; i < 6; ++i)
        {
            const int states[] = {4, 2, 3, 5, 1, 0};
            auto tile = std::make_unique<TrackControlComponent> (i, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            tile->setRingWindowEnabled (true);
            tile->setMidiInputChoices ({"Keystation 49"}, {"keys"});
            tile->setMidiOutputChoices ({"Synth Module"}, {"synth"});
            tile->getSourceSelector().addItem ("Input 1 + 2", 1);
            tile->getSourceSelector().setSelectedId (1, juce::dontSendNotification);
            tile->update (stateFor (i, states[i]));
            grid.addAndMakeVisible (*tile);
            pointers.add (tile.get());
            tiles.push_back (std::move (tile));
        }

        grid.addAndMakeVisible (add);
        viewport.setViewedComponent (&grid, false);
        viewport.setBounds (area);
        layOutTracksGrid (viewport, grid, pointers, add, narrow, 4, 400);

        std::vector<RingGlow> rings;
        for (auto& tile : tiles)
        {
            const auto ring = tile->getRingBounds();
            const auto centre = area.getPosition() + tile->getPosition() + ring.getCentre();
            rings.push_back ({(float) centre.x, (float) centre.y, (float) ring.getWidth() * 0.5f, trackStateColour (tile->getShownState()).getARGB()});
        }

        auto picture = shaderFrame (size.x, size.y, rings, area);
        {
            juce::Graphics g (picture);
            g.setOrigin (area.getPosition());
            g.reduceClipRegion (area.withZeroOrigin());
            grid.paintEntireComponent (g, true);
        }
        writePng (picture, "ring_windows_" + juce::String (size.x) + "x" + juce::String (size.y));
    }
}

// The grid and bars pop-ups: as the look draws them inside a window, and as the program opens
// one from a target near a small window's edge.
TEST_F (SurfacePictures, PopupsAsCards)
{
    juce::Image sheet (juce::Image::ARGB, 760, 420, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff10141c));

    GridDensityPopupContent grid (400, 230, 600, 10, 4, 1, 12, true, {}, {});
    BarsPopupContent bars (2.0, 4, {});
    juce::Component window;
    window.setSize (360, 400);

    {
        juce::CallOutBox gridBox (grid, {250, 10, 36, 36}, &window);
        juce::CallOutBox barsBox (bars, {40, 230, 90, 30}, &window);
        gridBox.setVisible (true);
        barsBox.setVisible (true);
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (10, 10);
        g.setColour (juce::Colour (0xff1e2430));
        g.fillRoundedRectangle (0.0f, 0.0f, 360.0f, 400.0f, 12.0f);
        window.paintEntireComponent (g, true);
    }

    // As the program opens them: laid inside a window of 360 x 400 from a target near its right
    // edge, and kept there.
    {
        juce::Component smallWindow;
        smallWindow.setSize (360, 400);
        juce::Component target;
        smallWindow.addAndMakeVisible (target);
        target.setBounds (300, 330, 50, 30);
        auto& box = launchPopupCard (std::make_unique<BarsPopupContent> (2.0, 4, std::function<void (double, int)>()), target);
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (390, 10);
        g.setColour (juce::Colour (0xff1e2430));
        g.fillRoundedRectangle (0.0f, 0.0f, 360.0f, 400.0f, 12.0f);
        smallWindow.paintEntireComponent (g, true);
        box.exitModalState (0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    writePng (sheet, "popups_as_cards");
}

// The palette's widgets: scroll bar, slider, stepper, toggle, text field, the file browser.
TEST_F (SurfacePictures, PaletteWidgets)
{
    juce::Image sheet (juce::Image::ARGB, 800, 600, true);
    juce::Graphics g (sheet);
    g.fillAll (tamboColours::windowBackground);

    juce::Component page;
    page.setSize (800, 600);
    juce::Slider linear (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    linear.setRange (230, 600, 10);
    linear.setValue (400);
    juce::Slider stepper (juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
    stepper.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 60, 26);
    stepper.setRange (1, 12, 1);
    stepper.setValue (4);
    juce::ToggleButton toggle ("Sync record (start on first sound)");
    toggle.setToggleState (true, juce::dontSendNotification);
    juce::TextEditor field;
    field.setText ("Sunday jam");
    juce::ScrollBar bar (true);
    bar.setRangeLimits (0, 100);
    bar.setCurrentRange (20, 30);
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                        juce::File::getSpecialLocation (juce::File::tempDirectory), nullptr, nullptr);

    for (auto* c : std::initializer_list<juce::Component*>{&linear, &stepper, &toggle, &field, &bar, &browser})
        page.addAndMakeVisible (c);

    linear.setBounds (20, 20, 360, 34);
    stepper.setBounds (20, 70, TamboLookAndFeel::stepperWidthFor (stepper), 34);
    toggle.setBounds (20, 120, 360, 34);
    field.setBounds (20, 170, 360, 34);
    bar.setBounds (400, 20, 10, 180);
    browser.setBounds (20, 230, 760, 350);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    page.paintEntireComponent (g, true);
    writePng (sheet, "palette_widgets");
}

// The four banners across an 800 px main view, and the header with the frame-rate box beside
// the logo at both window sizes.
TEST_F (SurfacePictures, BannersAndHeader)
{
    // The banners' colours and texts as the program makes them.
    const auto audio = tamboColours::audioWarningBanner();
    const controlRules::BannerLook banners[] = {
        controlRules::learnWaitingBanner(),
        controlRules::learnListeningBanner ("track.4.muteToggle"),
        controlRules::learnBoundBanner ("track.4.muteToggle", "key " + controlRules::keyTriggerText (KeyTrigger{'M', 0})),
        {audio.fill, audio.text, mainRules::audioWarningText (mainRules::audioSetupProblems (true, false, true))},
    };

    juce::Image sheet (juce::Image::ARGB, 1280, 4 * 40 + 2 * 70, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff10141c));

    for (int i = 0; i < (int) std::size (banners); ++i)
    {
        const juce::Rectangle<float> r (12.0f, 4.0f + 40.0f * (float) i, 776.0f, 34.0f);
        // Drawn as the banner button is: a text button in the banner's colours.
        juce::TextButton banner (banners[i].text);
        banner.setColour (juce::TextButton::buttonColourId, banners[i].colour);
        banner.setColour (juce::TextButton::textColourOffId, banners[i].ink);
        banner.setBounds (r.toNearestInt());
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (banner.getPosition());
        banner.paintEntireComponent (g, false);
    }

    int y = 4 * 40 + 6;
    for (auto size : windowSizes)
    {
        LogoComponent logo;
        FpsOverlay fps;
        const auto narrow = size.x < 780;
        const juce::Rectangle<int> logoBounds (12, 12, narrow ? 200 : 280, 44);
        const juce::Rectangle<int> freeRow (logoBounds.getRight(), 12, size.x - 12 - 4 * 52 - logoBounds.getRight(), 44);
        logo.setBounds (logoBounds);
        fps.setBounds (FpsOverlay::placeBeside (logoBounds, freeRow));
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (0, y);
        g.reduceClipRegion (0, 0, size.x, 66);
        g.fillAll (juce::Colour (0xff161b27));
        g.setOrigin (logo.getPosition());
        logo.paintEntireComponent (g, false);
        g.setOrigin (fps.getPosition() - logo.getPosition());
        fps.paintEntireComponent (g, false);
        y += 70;
    }

    writePng (sheet, "banners_and_header");
}
