/*
 * Turns one demo track into engine data in two steps. demoTrackLoad makes the load for a closed
 * loop from rate, seconds and position. posedTrackStatus then overlays the values the engine
 * produces only while audio runs (meters and a recording's progress) on the status read back from
 * the engine. Positions are clamped to 0..1, and non-finite values count as 0.
 */
#include "main/ScreenshotRules.h"

namespace screenshotRules
{
namespace
{
    bool holdsLoop (int state)
    {
        // The states in which a track holds a closed loop that can be loaded directly.
        return state == LoopEngine::Overdub || state == LoopEngine::Playing || state == LoopEngine::Stopped;
    }

    float fraction (float position)
    {
        return std::isfinite (position) ? juce::jlimit (0.0f, 1.0f, position) : 0.0f;
    }
} // namespace

LoopEngine::TrackLoad demoTrackLoad (const DemoTrack& demo, double sampleRate, int capacity)
{
    LoopEngine::TrackLoad load;
    load.gain = demo.volume;
    load.muted = demo.muted;
    load.beatCount = demo.beats;
    load.state = demo.state;

    if (! holdsLoop (demo.state))
        return load;

    // For example, 48000 Hz and 4.0 s give 192000 samples, under a 1,440,000 capacity. Position
    // 0.42 then gives 80640, and position 1.0 is held to 191999 so the position stays inside the
    // loop.
    const auto length = (int) (sampleRate * demo.lengthSeconds);
    load.lengthSamples = length > 0 ? juce::jmin (juce::jmax (1, capacity), length) : 1;
    load.playPosition = juce::jmin (load.lengthSamples - 1, (int) ((float) load.lengthSamples * fraction (demo.position)));
    return load;
}

LoopEngine::TrackStatus posedTrackStatus (LoopEngine::TrackStatus status, const DemoTrack& demo, int capacity)
{
    status.outputPeak = 0.0f;
    status.inputPeak = 0.0f;

    if (demo.state == LoopEngine::Recording)
    {
        status.state = LoopEngine::Recording;
        status.loopLength = 0;
        status.capacity = juce::jmax (1, capacity);
        // For example, a capacity of 1,440,000 at position 0.5 shows 720000 samples recorded and
        // no loop yet.
        status.recordedSamples = (int) ((float) status.capacity * fraction (demo.position));
        status.inputPeak = demo.inputPeak;
    }
    else if (holdsLoop (demo.state))
    {
        status.outputPeak = demo.outputPeak;
    }
    else
    {
        // Empty and Armed tracks were never loaded, so the demo's state is shown with no loop and
        // the playhead at 0.
        status.state = demo.state;
        status.loopLength = 0;
        status.playPosition = 0;
    }

    return status;
}
} // namespace screenshotRules
