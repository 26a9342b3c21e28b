#include "views/TrackStateStyle.h"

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

juce::Colour trackStateColour (int state)
{
    switch (state)
    {
        case trackStates::Armed:     return juce::Colour (0xffb28cffu);
        case trackStates::Recording: return juce::Colour (0xffff7b9bu);
        case trackStates::Overdub:   return juce::Colour (0xffffb36bu);
        case trackStates::Playing:   return juce::Colour (0xff8de6b1u);
        case trackStates::Stopped:   return juce::Colour (0xff9fb7ffu);
        default:                     return juce::Colour (0xff566070u);
    }
}
