#pragma once

#include "app/TamboJuce.h"

// The names and colours of the engine's track states, for views that must not depend on the
// engine. The values are those of LoopEngine::TrackState.
namespace trackStates
{
    enum Value
    {
        Empty = 0,
        Armed = 1,
        Recording = 2,
        Overdub = 3,
        Playing = 4,
        Stopped = 5
    };
} // namespace trackStates

// "Empty", "Armed", "Recording", "Overdub", "Playing", "Stopped"; "Unknown" for any other value.
juce::String trackStateName (int state);
// The state's colour (ARGB); an unknown state takes the Empty colour.
juce::Colour trackStateColour (int state);
