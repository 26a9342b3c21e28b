#pragma once

#include "base/TamboJuce.h"

#include <vector>

// One track of the screenshot demo: what its tile shows.
struct DemoTrack
{
    int state = 0;           // a track state (Empty 0 .. Stopped 5)
    float position = 0.0f;   // 0..1: the play position, or while recording the recorded part
    float outputPeak = 0.0f; // linear
    float inputPeak = 0.0f;  // linear
    float volume = 1.0f;     // the track gain
    bool muted = false;
    int beats = 0;              // the loop's beat count
    double lengthSeconds = 0.0; // the loop length
    juce::String midiInName;    // empty: none
    int midiInChannel = 0;      // 0: any
    juce::String midiOutName;   // empty: none
    int midiOutChannel = 0;     // 0: as recorded
};

// One layout of the screenshot mode: the picture's size and scale and how the main view is set
// up for it. Fields that are 0 keep what the main view had.
struct ScreenshotPreset
{
    juce::String name{"shot"}; // also the PNG's file name without extension
    juce::String demoLoopName; // empty: keep the title
    int width = 1920, height = 1080;
    float scale = 1.0f;
    int trackCount = 4;
    int tracksPerRow = 0;
    int rowHeight = 0;
    bool padsVisible = true;
    int padSide = 0; // 0 Bottom, 1 Right, 2 Top, 3 Left
    float padFraction = 0.4f;
    bool immersive = false;
    float shaderTime = 2.3f;
    std::vector<DemoTrack> tracks; // empty: the built-in demo tracks
};

// The eight built-in presets, in the order they are listed and rendered.
const std::vector<ScreenshotPreset>& getScreenshotPresets();

// n demo tracks: record i is row (i mod 8) of the built-in table. n below 1 gives none.
std::vector<DemoTrack> getDemoTracks (int n);

// The MIDI devices the demo tiles offer (the names serve as identifiers too). Made-up names.
const juce::StringArray& getDemoMidiInputs();
const juce::StringArray& getDemoMidiOutputs();

// The linear peaks of the demo's eight inputs.
const std::vector<float>& getDemoInputLevels();
