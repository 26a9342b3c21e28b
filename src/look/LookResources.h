#pragma once

#include "base/TamboJuce.h"

// The embedded artwork: SVG icons in the fill colour that IconButton replaces (the MIDI selector
// icons in black) and the two logo images.
struct EmbeddedResource
{
    const void* data = nullptr;
    int size = 0;
};

namespace tamboIcons
{
    EmbeddedResource speaker();          // speaker with sound waves (track mute, not muted)
    EmbeddedResource speakerMuted();     // struck-through speaker (track muted)
    EmbeddedResource stop();             // filled square (track stop, Stop All)
    EmbeddedResource undo();             // curved back arrow (undo / redo overdub)
    EmbeddedResource trash();            // trash can (clear track, Clear All)
    EmbeddedResource gear();             // settings
    EmbeddedResource pads();             // four rounded squares (show / hide pads)
    EmbeddedResource fullscreenEnter();  // corners pointing outwards
    EmbeddedResource fullscreenExit();   // corners pointing inwards
    EmbeddedResource gridLayout();       // grid density pop-up
    EmbeddedResource playCircle();       // triangle in a circle (Play All)
    EmbeddedResource swapVertical();     // up and down arrows (stack pads)
    EmbeddedResource swapHorizontal();   // left and right arrows (pads side by side)
    EmbeddedResource midiIn();           // MIDI socket with an arrow in, view box 0 0 228 192, black
    EmbeddedResource midiOut();          // MIDI socket with an arrow out, view box 0 0 228 192, black

    // Every icon by its file name, for checks over the whole set.
    juce::StringArray getAllNames();
    EmbeddedResource getNamed (const juce::String& fileName);
} // namespace tamboIcons

namespace tamboLogos
{
    EmbeddedResource wide();   // 675 x 112 PNG: mark and "Tambourwhirl"
    EmbeddedResource square(); // 319 x 319 PNG: the mark alone
    juce::Image loadWide();    // through the image cache
    juce::Image loadSquare();
} // namespace tamboLogos
