// Pictures of the surfaces the main window shows over its tracks and in its dialogs, at the main
// window's sizes 1280 x 800 and 800 x 600: the tiles' round ring windows over the shader
// background, the prompt cards over the scrim, the pop-ups as cards, the palette's widgets, the
// banners and the header with the frame-rate box. Runs only when TAMBO_VIEW_PICTURES names an
// output folder.
#include "look/FpsOverlay.h"
#include "support/GlTestDisplay.h"
#include "look/LogoComponent.h"
#include "look/ModalScrim.h"
#include "look/ShaderBackground.h"
#include "look/TamboLookAndFeel.h"
#include "PictureFiles.h"
#include "support/TestEnvironment.h"
#include "views/LoopMenuViews.h"
#include "views/PromptCard.h"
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

// The prompts over the scrim: a question with three answers, the name prompt, a notice.
TEST_F (SurfacePictures, PromptCards)
{
    const PromptCard::Content prompts[] = {
        {PromptCard::Icon::question, "Unsaved changes", "Save changes to this loop first?",
         {{"Save", 1, juce::KeyPress ('s', 0, 0)}, {"Don't save", 2, juce::KeyPress ('d', 0, 0)}, {"Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey)}},
         false, {}},
        {PromptCard::Icon::question, "Save as", "A name for this loop in the library:",
         {{"Save", 1, juce::KeyPress (juce::KeyPress::returnKey)}, {"Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey)}},
         true, "Loop 2024-05-01 10-00"},
        {PromptCard::Icon::warning, "Clear all tracks?", "Every track and its loop will be emptied. This cannot be undone.",
         {{"Clear All", 1, juce::KeyPress (juce::KeyPress::returnKey)}, {"Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey)}},
         false, {}},
        {PromptCard::Icon::info, "Restore autosave?",
         "Tambourwhirl has a more recent autosave of \"Sunday jam\" than its last save (it may not have been saved before closing). Restore the autosaved version?",
         {{"Restore", 1, juce::KeyPress (juce::KeyPress::returnKey)}, {"Discard", 2, juce::KeyPress ('d', 0, 0)}},
         false, {}},
    };

    for (auto size : windowSizes)
    {
        juce::Image sheet (juce::Image::ARGB, size.x * 2, size.y * 2, true);
        juce::Graphics g (sheet);

        for (int i = 0; i < (int) std::size (prompts); ++i)
        {
            juce::Component window;
            window.setSize (size.x, size.y);
            ModalScrim scrim;
            window.addAndMakeVisible (scrim);
            scrim.setBounds (window.getLocalBounds());
            PromptCard card (prompts[i]);
            const auto width = juce::jmin (PromptCard::preferredWidth, size.x - 40);
            card.setSize (width, card.getIdealHeight (width));
            window.addAndMakeVisible (card);
            card.setCentrePosition (window.getLocalBounds().getCentre());
            if (prompts[i].hasNameField)
                card.takeFocus();

            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin ((i % 2) * size.x, (i / 2) * size.y);
            g.reduceClipRegion (0, 0, size.x, size.y);
            g.fillAll (juce::Colour (0xff10141c));
            g.setColour (juce::Colour (0xff1e2430));
            for (int x = 20; x < size.x; x += 250)
                g.fillRoundedRectangle ((float) x, 80.0f, 230.0f, 360.0f, 18.0f);
            window.paintEntireComponent (g, true);
        }

        writePng (sheet, "prompts_" + juce::String (size.x) + "x" + juce::String (size.y));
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
    const std::pair<tamboColours::Banner, const char*> banners[] = {
        {tamboColours::learnWaitingBanner(), "Learn mode: tap a control, then press a key or send MIDI. Tap here to finish."},
        {tamboColours::learnListeningBanner(), "Listening for Track 4 \xc2\xb7 Mute: press a key or send MIDI. Tap here to cancel."},
        {tamboColours::learnBoundBanner(), "Bound Track 4 \xc2\xb7 Mute to key M. Tap another control, or tap here to finish."},
        {tamboColours::audioWarningBanner(), "The audio device stopped. Choose another in Settings."},
    };

    juce::Image sheet (juce::Image::ARGB, 1280, 4 * 40 + 2 * 70, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff10141c));

    for (int i = 0; i < (int) std::size (banners); ++i)
    {
        const juce::Rectangle<float> r (12.0f, 4.0f + 40.0f * (float) i, 776.0f, 34.0f);
        g.setColour (banners[i].first.fill);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (banners[i].first.text);
        g.setFont (juce::Font (15.0f));
        g.drawText (juce::String (juce::CharPointer_UTF8 (banners[i].second)), r.reduced (12.0f, 0.0f), juce::Justification::centredLeft, true);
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
