#pragma once

#include "main/ScreenshotPresets.h"
#include "engine/LoopEngine.h"

// How a demo track of the screenshot mode becomes engine state and what its tile shows, as
// plain functions.
namespace screenshotRules
{
// The room the posed tracks are measured against: a demo loop is at most this long, and a posed
// recording fills this much of it at its position.
constexpr double posedCapacitySeconds = 30.0;

// What the track is loaded with: a silent loop of the demo's length (rate x seconds, at most
// capacity; 1 sample when the demo has no length) in the demo's state at its position, with its
// gain, mute and beats. lengthSamples is 0 for a track that holds no closed loop (Empty, Armed,
// Recording): such a track is not loaded.
LoopEngine::TrackLoad demoTrackLoad (const DemoTrack& demo, double sampleRate, int capacity);

// What the tile shows: the engine's status with what only a running audio block produces put
// on top from the demo: the meters and, for a recording, its state and the recorded part of
// the buffer (capacity x position, no loop yet).
LoopEngine::TrackStatus posedTrackStatus (LoopEngine::TrackStatus fromEngine, const DemoTrack& demo, int capacity);
} // namespace screenshotRules
