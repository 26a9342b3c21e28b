// Renders the views into images, checks the pixels that are exact, and writes the pictures as
// PNG files when TAMBO_VIEW_PICTURES names a folder (for looking at them; never committed).
#include "views/InputActivity.h"
#include "views/PadGridComponent.h"
#include "views/CardArt.h"
#include "views/TamboPanel.h"
#include "views/TrackControlComponent.h"
#include "views/TrackTileRules.h"
#include "views/TracksGrid.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using viewtest::AccentPanel;
using viewtest::DefaultLook;
using viewtest::onBackground;
using viewtest::writePicture;

TrackViewState stateFor (int index, int state)
{
    TrackViewState s;
    s.index = index;
    s.state = state;
    s.beatsPerBar = 4;

    switch (state)
    {
        case 1: s.countdownText = "Starts in 3 beats"; break;
        case 2: s.progress = 0.2f; s.seconds = 6.3f; s.inputLevel = 0.5f; s.outputLevel = 0.05f; break;
        case 3: s.progress = 0.6f; s.seconds = 4.8f; s.inputLevel = 0.1f; s.outputLevel = 0.9f; s.beats = 8; s.layerHasAudio = true; break;
        case 4: s.progress = 0.35f; s.seconds = 2.8f; s.outputLevel = 0.3f; s.gain = 1.41f; s.beats = 6; s.layerHasAudio = true; break;
        case 5: s.pending = true; s.muted = true; s.beats = 4; break;
        default: break;
    }

    return s;
}

std::unique_ptr<TrackControlComponent> makeTile (const TrackViewState& s)
{
    auto tile = std::make_unique<TrackControlComponent> (s.index, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    tile->setSize (300, 394);
    tile->setRingWindowEnabled (true);
    tile->setMidiInputChoices ({ "Keys" }, { "keys" });
    tile->setMidiOutputChoices ({ "Synth" }, { "synth" });
    tile->update (s);
    return tile;
}
}

TEST (ViewPictures, CardBackdrop)
{
    DefaultLook look;
    AccentPanel neutral, tinted, tiny, windowed;
    tinted.accent = juce::Colour (0xffff7b9b);
    windowed.accent = juce::Colour (0xff8de6b1).withAlpha (0.055f);
    windowed.cutout = { 60, 60, 100, 100 };

    for (auto* p : { &neutral, &tinted, &windowed })
        p->setSize (240, 200);

    const auto neutralShot = neutral.createComponentSnapshot (neutral.getLocalBounds(), true, 1.0f);
    const auto tintedShot = tinted.createComponentSnapshot (tinted.getLocalBounds(), true, 1.0f);
    const auto windowShot = windowed.createComponentSnapshot (windowed.getLocalBounds(), true, 2.0f);

    // A transparent accent: no top line, just the surface gradient near the card's top.
    const auto surfaceAtLine = look.lf.surfaceColour (3.0f / 166.0f);
    const auto neutralLine = neutralShot.getPixelAt (120, 9);
    EXPECT_NEAR (neutralLine.getRed(), surfaceAtLine.getRed(), 2);
    EXPECT_NEAR (neutralLine.getGreen(), surfaceAtLine.getGreen(), 2);
    EXPECT_NEAR (neutralLine.getBlue(), surfaceAtLine.getBlue(), 2);
    EXPECT_EQ (neutralShot.getPixelAt (120, 9), neutralShot.getPixelAt (119, 9)); // no line, no fade along it

    // A visible accent draws its line there, strongest in the middle.
    EXPECT_GT (tintedShot.getPixelAt (120, 9).getRed(), tintedShot.getPixelAt (120, 20).getRed());
    EXPECT_GT (tintedShot.getPixelAt (120, 9).getRed(), tintedShot.getPixelAt (30, 9).getRed());

    // The cut-out stays fully transparent, shadows and surface included, to its very edge: the
    // cached card is kept at the display's scale, so nothing is resampled at scale 2.
    ASSERT_EQ (windowed.getBackdropScale(), 2.0f);
    ASSERT_EQ (windowed.getBackdrop().getWidth(), 480);
    EXPECT_EQ (windowed.getBackdrop().getPixelAt (120, 120).getAlpha(), 0);
    EXPECT_EQ (windowed.getBackdrop().getPixelAt (319, 319).getAlpha(), 0);
    EXPECT_EQ (windowShot.getPixelAt (120, 120).getAlpha(), 0);
    EXPECT_EQ (windowShot.getPixelAt (319, 319).getAlpha(), 0);
    EXPECT_EQ (windowShot.getPixelAt (119, 200).getAlpha(), 255);
    EXPECT_EQ (windowShot.getPixelAt (320, 200).getAlpha(), 255);

    // The card is made once per size, scale, accent and cut-out: a repaint or an invalidation
    // without a change reuses it, another scale makes another.
    const auto* first = windowed.getArt();
    const auto builds = cardArt::getArtBuildCount();
    windowed.createComponentSnapshot (windowed.getLocalBounds(), true, 2.0f);
    windowed.invalidateBackdrop();
    windowed.createComponentSnapshot (windowed.getLocalBounds(), true, 2.0f);
    EXPECT_EQ (windowed.getArt(), first);
    EXPECT_EQ (cardArt::getArtBuildCount(), builds);
    windowed.createComponentSnapshot (windowed.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (windowed.getBackdrop().getWidth(), 240);

    // A new accent colour re-tints the shadows; a small card of a new size blurs its own.
    const auto blurs = windowed.getShadowBlurCount();
    windowed.accent = juce::Colour (0xffff7b9b).withAlpha (0.055f);
    windowed.createComponentSnapshot (windowed.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (windowed.getShadowBlurCount(), blurs);
    EXPECT_NE (windowed.getArt(), first);
    windowed.setSize (150, 200);
    windowed.createComponentSnapshot (windowed.getLocalBounds(), true, 1.0f);
    EXPECT_GT (windowed.getShadowBlurCount(), blurs);

    // No backdrop without a size; an empty card draws nothing but its shadow-free margins.
    tiny.setSize (0, 0);
    juce::Image canvas (juce::Image::ARGB, 4, 4, true);
    {
        juce::Graphics g (canvas);
        tiny.paintEntireComponent (g, true);
    }
    EXPECT_FALSE (tiny.getBackdrop().isValid());
    tiny.setSize (12, 100);
    tiny.createComponentSnapshot (tiny.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (tiny.getBackdrop().getPixelAt (6, 50).getAlpha(), 0);

    writePicture (onBackground (neutralShot), "card_neutral");
    writePicture (onBackground (tintedShot), "card_accent");
    writePicture (onBackground (windowShot), "card_cutout_x2");
}

TEST (ViewPictures, TileInEachState)
{
    DefaultLook look;

    for (auto scale : { 1.0f, 2.0f })
    {
        const auto s = juce::roundToInt (scale);
        juce::Image sheet (juce::Image::ARGB, 300 * 3 * s, 394 * 2 * s, true);
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff0c0e13));

        for (int state = 0; state <= 5; ++state)
        {
            auto tile = makeTile (stateFor (state, state));
            const auto shot = tile->createComponentSnapshot (tile->getLocalBounds(), true, scale);

            // A round window inside the ring on every state but Empty; the corners of the ring's
            // square keep the card.
            const auto ring = tile->getRingBounds();
            const auto geometry = trackTile::ringGeometryFor (ring);
            const auto insideAt = juce::Point<float> (geometry.circle.getX() + geometry.strokeWidth + 2.0f, geometry.circle.getCentreY());
            const auto inside = shot.getPixelAt (juce::roundToInt (insideAt.x * scale), juce::roundToInt (insideAt.y * scale)).getAlpha();
            const auto corner = shot.getPixelAt ((ring.getX() + 2) * s, (ring.getY() + 2) * s).getAlpha();
            EXPECT_EQ (inside == 0, state != 0) << "state " << state << " scale " << scale;
            EXPECT_EQ (corner, 255) << "state " << state << " scale " << scale;

            g.drawImageAt (shot, (state % 3) * 300 * s, (state / 3) * 394 * s);

            if (state == 3)
            {
                // Whole meter segments: each segment is lit or unlit over its full height.
                const auto meter = tile->getInputMeterBounds();
                const auto n = trackTile::meterSegmentCount (meter.getHeight());
                const auto top = trackTile::meterStackTop (meter.getHeight());
                const auto lit = trackTile::meterLitSegments (0.1f, meter.getHeight());
                ASSERT_GT (lit, 0);
                ASSERT_LT (lit, n);
                const auto segTop = meter.getY() + (n - lit) * 9 + top;
                const auto x = (meter.getX() + 4) * s;
                EXPECT_GT (shot.getPixelAt (x, (segTop + 1) * s).getAlpha(), 200);
                EXPECT_GT (shot.getPixelAt (x, (segTop + 4) * s).getAlpha(), 200);
                const auto unlitTop = segTop - 9;
                EXPECT_LT (juce::jmax (shot.getPixelAt (x, (unlitTop + 1) * s).getBrightness(),
                                       shot.getPixelAt (x, (unlitTop + 4) * s).getBrightness()),
                           shot.getPixelAt (x, (segTop + 2) * s).getBrightness());
            }
        }

        writePicture (sheet, "tiles_each_state_x" + juce::String (s));
    }
}

TEST (ViewPictures, GridOfSixTilesWithTheAddCard)
{
    DefaultLook look;
    juce::Viewport viewport;
    TracksGrid grid;
    AddTrackPanel add;
    std::vector<std::unique_ptr<TrackControlComponent>> tiles;
    juce::Array<juce::Component*> pointers;

    for (int i = 0; i < 6; ++i)
    {
        tiles.push_back (makeTile (stateFor (i, (i + 2) % 6)));
        grid.addAndMakeVisible (*tiles.back());
        pointers.add (tiles.back().get());
    }

    grid.addAndMakeVisible (add);
    viewport.setViewedComponent (&grid, false);
    viewport.setSize (1000, 2000);
    const auto l = layOutTracksGrid (viewport, grid, pointers, add, false, 4, 300);
    EXPECT_EQ (l.rows, 2);
    EXPECT_EQ (add.getPosition(), juce::Point<int> (2 * (l.tileWidth + 8), 311));

    for (auto scale : { 1.0f, 2.0f })
    {
        const auto shot = grid.createComponentSnapshot (grid.getLocalBounds(), true, scale);
        // The add card's dashed outline is drawn on its left edge somewhere, its inside is faint.
        const auto s = juce::roundToInt (scale);
        const auto inside = shot.getPixelAt ((add.getX() + 40) * s, (add.getY() + 200) * s);
        EXPECT_EQ (inside.getAlpha(), 0x09);
        writePicture (onBackground (shot), "grid_six_tiles_x" + juce::String (s));
    }
}

TEST (ViewPictures, PadGridWithTwoLitPads)
{
    DefaultLook look;
    PadGridComponent pads;
    pads.setLayoutIcons();
    pads.showKitControls();
    pads.setKitName ("Studio Kit");
    pads.setPadLabels ({ "Kick", "Snare", "Closed Hat", "Open Hat", "Clap", "Rim", "Low Tom", "Mid Tom",
                         "High Tom", "Crash", "Ride", "Cowbell", "Shaker", "Tambourine", "Claves", "Sub" });
    pads.setSize (460, 380);
    pads.setPadLevel (5, 1.0f, false);
    pads.setPadLevel (10, 0.5f, true);

    for (auto scale : { 1.0f, 2.0f })
    {
        const auto s = juce::roundToInt (scale);
        const auto shot = pads.createComponentSnapshot (pads.getLocalBounds(), true, scale);

        // The glow shows beside a lit pad and not beside an unlit one.
        const auto lit = pads.getPad (5)->getBounds();
        const auto unlit = pads.getPad (4)->getBounds();
        const auto nearLit = shot.getPixelAt ((lit.getRight() + 3) * s, lit.getCentreY() * s);
        const auto nearUnlit = shot.getPixelAt ((unlit.getX() - 3) * s, unlit.getCentreY() * s);
        EXPECT_GT (nearLit.getRed() - nearLit.getBlue(), nearUnlit.getRed() - nearUnlit.getBlue() + 20);

        // A fully lit pad's top is the glow colour made brighter, its bottom darker.
        const auto top = shot.getPixelAt (lit.getCentreX() * s, (lit.getY() + 1) * s);
        EXPECT_NEAR (top.getRed(), juce::Colour (PadGridComponent::padGlowColour).brighter (0.06f).getRed(), 6);

        writePicture (onBackground (shot), "pads_two_lit_x" + juce::String (s));
    }
}

TEST (ViewPictures, InputStripAndMenuItems)
{
    DefaultLook look;
    InputActivityStrip strip;
    const float peaks[] = { 0.0f, 0.01f, 0.3f, 1.0f, 0.001f, 0.5f };
    strip.setLevels (peaks, 6);
    strip.setSize (60, strip.getHeightForWidth (60));
    EXPECT_EQ (strip.getHeight(), 2 * 14);

    InputLevelMenuItem ticked ("Input 3 + 4", [] { return true; }, &strip, 2, 2);
    InputLevelMenuItem plain ("Input 1", nullptr, &strip, 0, 1);
    juce::Component menu;
    menu.setSize (220, 72);
    int w = 0, h = 0;
    ticked.getIdealSize (w, h);
    EXPECT_EQ (h, 36);
    menu.addAndMakeVisible (ticked);
    menu.addAndMakeVisible (plain);
    ticked.setBounds (0, 0, 220, 36);
    plain.setBounds (0, 36, 220, 36);

    const auto stripShot = strip.createComponentSnapshot (strip.getLocalBounds(), true, 2.0f);
    const auto menuShot = menu.createComponentSnapshot (menu.getLocalBounds(), true, 2.0f);

    // Three columns: dot 3 (column 0, row 1) is clipping red at its centre, dot 2 (column 2,
    // row 0) hot green.
    EXPECT_EQ (stripShot.getPixelAt (8 * 2, (14 + 7) * 2), juce::Colour (0xffe5484d));
    EXPECT_EQ (stripShot.getPixelAt ((2 * 17 + 8) * 2, 7 * 2), juce::Colour (0xff5ad19a));
    // The stereo entry shows the louder input of its pair: red, at the right of the row.
    EXPECT_EQ (menuShot.getPixelAt ((220 - 15) * 2, 18 * 2), juce::Colour (0xffe5484d));

    juce::Image sheet (juce::Image::ARGB, 600, 160, true);
    {
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff232a39));
        g.drawImageAt (stripShot, 10, 10);
        g.drawImageAt (menuShot, 150, 10);
    }
    writePicture (sheet, "input_levels_x2");
}

TEST (ViewPictures, NewTileHighlight)
{
    DefaultLook look;
    auto tile = makeTile (stateFor (0, 0));
    const auto before = tile->createComponentSnapshot (tile->getLocalBounds(), true, 1.0f);
    tile->startFlash();
    EXPECT_FLOAT_EQ (tile->getFlashLevel(), 1.0f);
    const auto lit = tile->createComponentSnapshot (tile->getLocalBounds(), true, 1.0f);

    // The inset outline at the card's left edge and the tint over the card turn blue.
    const auto edge = lit.getPixelAt (7, 200);
    EXPECT_GT (edge.getBlue(), before.getPixelAt (7, 200).getBlue() + 80);
    EXPECT_GT (edge.getBlue(), edge.getRed() + 60);
    EXPECT_GT (lit.getPixelAt (150, 20).getBlue(), before.getPixelAt (150, 20).getBlue());
    writePicture (onBackground (lit), "tile_new_highlight");
}

//==============================================================================
// The tracks area as the main view gives it to the grid: the window less its margins, the
// header, the transport row and a one-line input strip (wide form below 780 px is narrow).
namespace
{
juce::Rectangle<int> tracksAreaFor (int windowWidth, int windowHeight, bool padsRight = false)
{
    const auto narrow = windowWidth < 780;
    const auto margin = narrow ? 8 : 12;
    const auto gap = narrow ? 6 : 8;
    const auto header = narrow ? 40 : 44;
    const auto transport = narrow ? 52 : 56;
    const auto strip = 14;
    auto width = windowWidth - 2 * margin;

    // Pads on the right at their first share: 0.4 of the width, then a 12 px splitter.
    if (padsRight)
        width -= juce::roundToInt ((float) width * 0.4f) + 12;

    return { margin, margin + header + gap, width,
             windowHeight - 2 * margin - header - gap - transport - (strip + gap) - gap };
}

struct GridScene
{
    juce::Viewport viewport;
    TracksGrid grid;
    AddTrackPanel add;
    std::vector<std::unique_ptr<TrackControlComponent>> tiles;
    juce::Array<juce::Component*> pointers;
    TracksGridLayout layout;

    GridScene (int windowWidth, int windowHeight, int perRow, int rowHeight, int numTiles, bool padsRight = false)
    {
        const juce::StringArray midiNames { "Keystation 49", "Synth Module" };
        const juce::StringArray midiIds { "keys", "synth" };

        for (int i = 0; i < numTiles; ++i)
        {
            const int states[] = { 4, 2, 3, 5, 1, 0 };
            auto s = stateFor (i, states[i % 6]);
            if (i % 6 == 0)
                s.beats = 16;
            auto tile = makeTile (s);
            tile->setMidiInputChoices (midiNames, midiIds);
            tile->setMidiOutputChoices (midiNames, midiIds);
            tile->selectMidiInput (i % 2 == 0 ? "keys" : "", i % 2 == 0 ? 1 : 0);
            tile->selectMidiOutput (i % 3 == 0 ? "synth" : "", i % 3 == 0 ? 10 : 0);
            tile->getSourceSelector().addItem ("Input 1 + 2", 1);
            tile->getSourceSelector().setSelectedId (1, juce::dontSendNotification);
            grid.addAndMakeVisible (*tile);
            pointers.add (tile.get());
            tiles.push_back (std::move (tile));
        }

        grid.addAndMakeVisible (add);
        viewport.setViewedComponent (&grid, false);
        viewport.setBounds (tracksAreaFor (windowWidth, windowHeight, padsRight).withZeroOrigin());
        layout = layOutTracksGrid (viewport, grid, pointers, add, windowWidth < 780, perRow, rowHeight);
    }

    // Every visible control of every tile inside its tile, none on another; a ring to tap.
    void expectTilesWhole() const
    {
        for (const auto& tile : tiles)
        {
            std::vector<juce::Rectangle<int>> controls;
            for (auto* child : tile->getChildren())
                if (child->isVisible() && child != &tile->getRingInteractor())
                    controls.push_back (child->getBounds());

            EXPECT_GE (tile->getRingBounds().getWidth(), 44);
            for (size_t i = 0; i < controls.size(); ++i)
            {
                EXPECT_TRUE (tile->getLocalBounds().contains (controls[i]));
                for (size_t j = i + 1; j < controls.size(); ++j)
                    EXPECT_FALSE (controls[i].intersects (controls[j]));
            }
        }
    }

    juce::Image shot (float scale)
    {
        const auto area = viewport.getLocalBounds().getIntersection (grid.getLocalBounds());
        return onBackground (grid.createComponentSnapshot (area, true, scale));
    }
};
} // namespace

TEST (ViewPictures, GridsAtTheSizesTheSettingsAllow)
{
    DefaultLook look;
    struct Scene { const char* name; int w, h, perRow, rowHeight, tiles; bool padsRight; };
    const Scene scenes[] = {
        { "grid_default_980x760", 980, 760, 4, 400, 6, false },
        { "grid_min_row_height_980x760", 980, 760, 4, 230, 7, false },
        { "grid_12_per_row_980x760", 980, 760, 12, 400, 11, false },
        { "grid_12_per_row_min_height_980x760", 980, 760, 12, 230, 11, false },
        { "grid_narrow_420x800", 420, 800, 4, 400, 2, false },
        { "grid_narrow_min_height_420x800", 420, 800, 4, 230, 3, false },
        { "grid_1_per_row_1920x1080", 1920, 1080, 1, 600, 1, false },
        { "grid_default_1280x800", 1280, 800, 4, 400, 6, false },
        { "grid_8_per_row_1280x800", 1280, 800, 8, 400, 9, false },
        { "grid_default_800x600", 800, 600, 4, 400, 6, false },
        { "grid_pads_right_800x600", 800, 600, 4, 400, 6, true },
        { "grid_pads_right_min_height_800x600", 800, 600, 4, 230, 6, true },
        { "grid_pads_right_1280x800", 1280, 800, 4, 400, 6, true },
        { "grid_pads_right_1920x1080", 1920, 1080, 4, 400, 6, true },
        { "grid_pads_right_2_per_row_1920x1080", 1920, 1080, 2, 600, 3, true },
    };

    for (const auto& s : scenes)
    {
        SCOPED_TRACE (s.name);
        GridScene scene (s.w, s.h, s.perRow, s.rowHeight, s.tiles, s.padsRight);
        scene.expectTilesWhole();
        writePicture (scene.shot (1.0f), s.name);
    }
}

TEST (ViewPictures, SmallPadGrids)
{
    DefaultLook look;
    const juce::StringArray labels { "Kick", "Snare", "Closed Hat", "Open Hat", "Clap", "Rim", "Low Tom", "Mid Tom",
                                     "High Tom", "Crash", "Ride", "Cowbell", "Shaker", "Tambourine", "Claves", "Sub Bass" };
    // The narrow window's pads below and beside the tracks, the default window's at their
    // smallest share beside and below, and a small grid.
    const juce::Point<int> sizes[] = { { 404, 262 }, { 300, 200 }, { 162, 600 }, { 143, 598 }, { 944, 90 } };
    juce::Image sheet (juce::Image::ARGB, 1100, 720, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff0c0e13));
    int x = 10, y = 10;

    for (auto size : sizes)
    {
        PadGridComponent pads;
        pads.setLayoutIcons();
        pads.showKitControls();
        pads.setKitName ("Soulful Vintage");
        pads.setPadLabels (labels);
        pads.setSize (size.x, size.y);
        pads.setPadLevel (2, 1.0f, false);
        pads.setPadLevel (13, 0.45f, false);
        pads.setPadLevel (6, 0.0f, true);

        // The header's controls apart; the kit's name shown where the grid is wide enough, on a
        // row of its own if need be.
        const juce::Component* header[] = { &pads.getStackButton(), &pads.getSideBySideButton(), &pads.getPreviousKitButton(),
                                            &pads.getNextKitButton(), &pads.getKitLabel() };
        for (size_t i = 0; i < std::size (header); ++i)
            for (size_t j = i + 1; j < std::size (header); ++j)
                EXPECT_FALSE (header[i]->getBounds().intersects (header[j]->getBounds())) << size.x << ": " << i << ", " << j;
        if (size.x >= 160)
            EXPECT_GT (pads.getKitLabel().getWidth(), 60) << size.x;

        if (x + size.x > sheet.getWidth())
        {
            x = 10;
            y += 610;
        }
        g.drawImageAt (pads.createComponentSnapshot (pads.getLocalBounds(), true, 1.0f), x, y);
        x += size.x + 10;
    }

    writePicture (sheet, "pads_small");
}
