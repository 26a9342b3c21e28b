/*
 * Names a track state for display, giving "Unknown" for any value outside the enum.
 */
#include "engine/TrackState.h"

juce::String trackStateName (int state)
{
    switch (state)
    {
        case trackStates::Empty:     return "Empty";
        case trackStates::Armed:     return "Armed";
        case trackStates::Recording: return "Recording";
        case trackStates::Overdub:   return "Overdub";
        case trackStates::Playing:   return "Playing";
        case trackStates::Stopped:   return "Stopped";
        default:                     return "Unknown";
    }
}
