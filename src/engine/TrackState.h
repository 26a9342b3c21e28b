#pragma once

#include "base/TamboJuce.h"

// The states of a loop track. The engine keeps them in its tracks' atomics; the views name them
// through this header without depending on the engine.
namespace trackStates
{
    enum TrackState : int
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
// Any thread.
juce::String trackStateName (int state);
