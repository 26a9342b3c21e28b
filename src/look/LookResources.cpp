/*
 * Maps each icon and logo accessor to a pointer and byte count in the generated TamboLookData
 * table. A macro stamps out the fixed icon accessors. getAllNames and getNamed reach the same
 * table by file name instead. The logo loaders decode their PNG bytes through juce::ImageCache, so
 * loading the same logo again can be served from the cache instead of decoded anew.
 */
#include "look/LookResources.h"

#include "TamboLookData.h"

namespace
{
EmbeddedResource make (const char* data, int size)
{
    return { data, size };
}
} // namespace

// Token pasting turns a symbol such as speaker_svg into speaker_svgSize, so every icon needs both
// generated symbols under exactly these spellings.
#define TAMBO_ICON(function, symbol)                                      \
    EmbeddedResource tamboIcons::function()                               \
    {                                                                     \
        return make (TamboLookData::symbol, TamboLookData::symbol##Size); \
    }

TAMBO_ICON (speaker, speaker_svg)
TAMBO_ICON (speakerMuted, speaker_muted_svg)
TAMBO_ICON (stop, stop_svg)
TAMBO_ICON (undo, undo_svg)
TAMBO_ICON (trash, trash_svg)
TAMBO_ICON (gear, gear_svg)
TAMBO_ICON (pads, pads_svg)
TAMBO_ICON (fullscreenEnter, fullscreen_enter_svg)
TAMBO_ICON (fullscreenExit, fullscreen_exit_svg)
TAMBO_ICON (gridLayout, grid_layout_svg)
TAMBO_ICON (playCircle, play_circle_svg)
TAMBO_ICON (swapVertical, swap_vertical_svg)
TAMBO_ICON (swapHorizontal, swap_horizontal_svg)
TAMBO_ICON (midiIn, midi_in_svg)
TAMBO_ICON (midiOut, midi_out_svg)

#undef TAMBO_ICON

juce::StringArray tamboIcons::getAllNames()
{
    juce::StringArray names;
    for (int i = 0; i < TamboLookData::namedResourceListSize; ++i)
    {
        const juce::String original (TamboLookData::originalFilenames[i]);
        // The check ignores case, so a name ending in ".SVG" counts too. The two PNG logos in the
        // same table are left out.
        if (original.endsWithIgnoreCase (".svg"))
            names.add (original);
    }
    return names;
}

EmbeddedResource tamboIcons::getNamed (const juce::String& fileName)
{
    int size = 0;
    // The table's symbols use underscores where the file names have dots, so "midi_in.svg" is
    // looked up as "midi_in_svg".
    const auto* data = TamboLookData::getNamedResource (fileName.replaceCharacter ('.', '_').toRawUTF8(), size);
    return { data, size };
}

EmbeddedResource tamboLogos::wide()
{
    return make (TamboLookData::logo_wide_png, TamboLookData::logo_wide_pngSize);
}

EmbeddedResource tamboLogos::square()
{
    return make (TamboLookData::logo_square_png, TamboLookData::logo_square_pngSize);
}

juce::Image tamboLogos::loadWide()
{
    const auto r = wide();
    return juce::ImageCache::getFromMemory (r.data, r.size);
}

juce::Image tamboLogos::loadSquare()
{
    const auto r = square();
    return juce::ImageCache::getFromMemory (r.data, r.size);
}
