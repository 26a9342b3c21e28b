/*
 * Maps each track state to the colour its tile is drawn in.
 */
#include "views/TrackStateStyle.h"

juce::Colour trackStateColour (int state)
{
    switch (state)
    {
        case trackStates::Armed:     return juce::Colour (0xffb28cffu);
        case trackStates::Recording: return juce::Colour (0xffff7b9bu);
        case trackStates::Overdub:   return juce::Colour (0xffffb36bu);
        case trackStates::Playing:   return juce::Colour (0xff8de6b1u);
        case trackStates::Stopped:   return juce::Colour (0xff9fb7ffu);
        // Empty and any unknown state share this grey, the same value a tile's stateColour starts
        // with before its first update.
        default:                     return juce::Colour (0xff566070u);
    }
}
