/*
 * Checks that trackStateName and trackStateColour give each state from 0 to 5 its own name and
 * ARGB colour, and that both 6 and -1 fall back to Unknown with the same colour as state 0.
 */
#include "views/TrackStateStyle.h"

#include <gtest/gtest.h>

TEST (TrackStateStyle, namesAndColoursOfEveryState)
{
    struct Case { int state; const char* name; juce::uint32 colour; };
    const Case cases[] = { { 0, "Empty", 0xff566070 },   { 1, "Armed", 0xffb28cff },   { 2, "Recording", 0xffff7b9b },
                           { 3, "Overdub", 0xffffb36b }, { 4, "Playing", 0xff8de6b1 }, { 5, "Stopped", 0xff9fb7ff },
                           { 6, "Unknown", 0xff566070 }, { -1, "Unknown", 0xff566070 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (trackStateName (c.state), juce::String (c.name));
        // Streaming the state names the failing case in the message.
        EXPECT_EQ (trackStateColour (c.state).getARGB(), c.colour) << c.state;
    }
}
