/*
 * Holds the built-in screenshot data as function-local statics, built on first use and returned by
 * reference: the layout presets, the demo track table, and the MIDI device names and input levels
 * the tiles and meters show. applyScreenshotPreset reads a preset, takes getDemoTracks when the
 * preset lists no tracks of its own, and gives the two name lists to each tile as both display
 * names and identifiers. The demo table names only devices from those lists, so each tile's
 * selection matches one of its choices.
 */
#include "main/ScreenshotPresets.h"

#include "engine/TrackState.h"

namespace
{
// The demo's devices are invented: a picture of the program shows no real product's name.
const char* const keys = "Lark Keys";
// Each name appears both in the input or output list and in the demo table, so a demo track's
// selection is one of its tile's choices.
const char* const pads = "Pocket Pads";
const char* const grid = "Grid 64";
const char* const steps = "Step Bank";
const char* const poly = "Cloud Poly";
const char* const sampler = "Sampler Box";
const char* const drums = "Drum Unit 8";
const char* const bass = "Acid Bass";

// Only ten fields are set. padsVisible, immersive, shaderTime and tracks keep their struct
// defaults, so every built-in preset shows its pads and falls back to the built-in demo tracks.
ScreenshotPreset makePreset (const char* name, const char* loopName, int width, int height, float scale, int tracks,
                             int perRow, int rowHeight, int padSide, float padFraction)
{
    ScreenshotPreset p;
    p.name = name;
    p.demoLoopName = loopName;
    p.width = width;
    p.height = height;
    p.scale = scale;
    p.trackCount = tracks;
    p.tracksPerRow = perRow;
    p.rowHeight = rowHeight;
    p.padSide = padSide;
    p.padFraction = padFraction;
    return p;
}
} // namespace

const std::vector<ScreenshotPreset>& getScreenshotPresets()
{
    // Fields in order: name, loop title, width, height, scale, track count, tiles per row, row
    // height, pad side, pad fraction. For example, desktop-4k is 3840x2160 at scale 1.6 with 8
    // tracks, 4 per row, the main view's row height (0), and pads on the right (side 1) taking 0.3
    // of the view.
    static const std::vector<ScreenshotPreset> presets{
        makePreset ("desktop-4k", "Sunset Jam", 3840, 2160, 1.6f, 8, 4, 0, 1, 0.3f),
        makePreset ("desktop-1080", "Sunset Jam", 1920, 1080, 1.0f, 4, 4, 0, 1, 0.34f),
        makePreset ("tablet10-landscape", "Rooftop Set", 2560, 1600, 1.45f, 6, 3, 0, 1, 0.34f),
        makePreset ("tablet7-landscape", "Rooftop Set", 1920, 1200, 1.25f, 4, 3, 0, 1, 0.36f),
        makePreset ("tablet-portrait", "Rooftop Set", 1600, 2560, 1.45f, 6, 2, 0, 0, 0.34f),
        // Two tiles and the add-track card on the one row a phone held sideways has room for.
        makePreset ("phone-landscape", "Busk Loop", 2340, 1080, 2.2f, 2, 3, 0, 1, 0.3f),
        makePreset ("phone-portrait-pads-bottom", "Busk Loop", 1080, 1920, 2.6f, 3, 1, 360, 0, 0.34f),
        makePreset ("phone-portrait-pads-top", "Busk Loop", 1080, 1920, 2.6f, 4, 1, 0, 2, 0.38f),
    };
    return presets;
}

std::vector<DemoTrack> getDemoTracks (int n)
{
    using namespace trackStates;
    // Fields in order: state, position, output peak, input peak, volume, muted, beats, seconds,
    // MIDI in and channel, MIDI out and channel. The recording row has no length or beats and
    // shows half the capacity recorded with a 0.72 input peak. Rows with empty device names show
    // no route.
    static const std::vector<DemoTrack> table{
        {Playing, 0.42f, 0.62f, 0.0f, 1.0f, false, 16, 4.0, keys, 1, poly, 1},
        {Overdub, 0.68f, 0.55f, 0.0f, 1.0f, false, 16, 4.0, pads, 1, sampler, 2},
        {Recording, 0.5f, 0.0f, 0.72f, 1.0f, false, 0, 0.0, grid, 10, drums, 10},
        {Playing, 0.2f, 0.48f, 0.0f, 0.82f, false, 8, 2.0, {}, 0, bass, 1},
        {Stopped, 0.0f, 0.0f, 0.0f, 1.0f, false, 16, 4.0, steps, 2, {}, 0},
        {Playing, 0.85f, 0.5f, 0.0f, 0.7f, true, 8, 2.0, {}, 0, {}, 0},
        {Playing, 0.33f, 0.58f, 0.0f, 0.92f, false, 32, 8.0, keys, 3, poly, 3},
        {Stopped, 0.0f, 0.0f, 0.0f, 1.0f, false, 16, 4.0, pads, 4, sampler, 4},
    };

    std::vector<DemoTrack> tracks;

    // For n of 0 or less the loop does not run and the result is empty. With n = 10, records 8 and
    // 9 repeat rows 0 and 1.
    for (int i = 0; i < n; ++i)
        tracks.push_back (table[(size_t) i % table.size()]);

    return tracks;
}

const juce::StringArray& getDemoMidiInputs()
{
    static const juce::StringArray inputs{keys, pads, grid, steps};
    return inputs;
}

const juce::StringArray& getDemoMidiOutputs()
{
    static const juce::StringArray outputs{poly, sampler, drums, bass};
    return outputs;
}

const std::vector<float>& getDemoInputLevels()
{
    // Eight linear peaks, one per demo input in index order. Some are 0 so idle inputs show next
    // to active ones.
    static const std::vector<float> levels{0.5f, 0.45f, 0.06f, 0.0f, 0.3f, 0.3f, 0.0f, 0.02f};
    return levels;
}
