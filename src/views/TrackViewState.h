#pragma once

#include "base/TamboJuce.h"

// What a track tile shows, rebuilt by the main controller on every status tick. A plain record:
// the tile never reads the engine, so everything it draws arrives through here.
struct TrackViewState
{
    int index = 0;              // 0-based; the tile shows index + 1
    int state = 0;              // the engine's track state (Empty 0 .. Stopped 5)
    juce::String statusText;    // the controller's status line; not drawn by the tile
    float progress = 0.0f;      // fraction of the ring's progress arc, 0..1
    float seconds = 0.0f;       // time shown in the ring
    juce::String countdownText; // shown in place of the time when not empty
    float outputLevel = 0.0f;   // linear peak, left meter
    float inputLevel = 0.0f;    // linear peak, right meter
    bool pending = false;       // a queued transition ("FINISHING" / "QUEUED")
    float gain = 1.0f;          // linear, clamped by the tile to 0..2
    bool muted = false;
    int beats = 0;              // loop beat count, 0 = not tagged
    int beatsPerBar = 0;
    bool layerHasAudio = false; // an overdub layer that undo could remove
    bool layerUndone = false;   // the last layer is undone: the button offers redo
};
