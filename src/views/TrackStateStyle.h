#pragma once

#include "base/TamboJuce.h"
#include "engine/TrackState.h"

// The colour (ARGB) of a track state (trackStates, with its names); an unknown state takes the
// Empty colour.
juce::Colour trackStateColour (int state);
