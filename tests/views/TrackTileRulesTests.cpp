/*
 * Table-driven checks of the tile's pure rules, each calling one function with fixed inputs and
 * comparing the exact result. Text rules take a state and a pending flag, seconds, a gain or a
 * beat count and return the strings the tile shows. Number rules map a drag to a gain and a level
 * to lit meter segments. No component is built, so the results depend only on the arguments.
 */
#include "views/TrackTileRules.h"
#include "views/TrackViewState.h"
#include "views/TrackStateStyle.h"

#include <gtest/gtest.h>

namespace
{
// Built from UTF-8 bytes so the expected tag strings compare as juce::String values.
const juce::String dot (juce::CharPointer_UTF8 ("\xe2\x97\x8f"));
const juce::String times (juce::CharPointer_UTF8 ("\xc3\x97"));
}

TEST (TrackTileRules, StateNamesColoursAndAccentAlphas)
{
    struct Row { int state; const char* name; juce::uint32 colour; float accent; };
    const Row rows[] = {
        { 0, "Empty", 0xff566070, 0.012f },     { 1, "Armed", 0xffb28cff, 0.055f },
        { 2, "Recording", 0xffff7b9b, 0.055f }, { 3, "Overdub", 0xffffb36b, 0.055f },
        { 4, "Playing", 0xff8de6b1, 0.055f },   { 5, "Stopped", 0xff9fb7ff, 0.03f },
        { 7, "Unknown", 0xff566070, 0.055f },   { -1, "Unknown", 0xff566070, 0.055f },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.state);
        EXPECT_EQ (trackStateName (r.state), r.name);
        EXPECT_EQ (trackStateColour (r.state).getARGB(), r.colour);
        // Float comparison within a few ulps, since alphas are floats.
        EXPECT_FLOAT_EQ (trackTile::accentAlphaFor (r.state), r.accent);
    }
}

TEST (TrackTileRules, TimeTexts)
{
    struct Row { float seconds; float progress; const char* text; };
    // Seconds are rounded to the nearest whole: 0.4 gives 0:00 and 0.5 gives 0:01. Zero seconds at
    // zero progress is blank, but any progress shows 0:00. Negative time is blank, and minutes
    // never roll over into hours, so 3600 gives 60:00.
    const Row rows[] = {
        { 0.0f, 0.0f, "" },      { 0.0f, 0.1f, "0:00" }, { 0.4f, 0.0f, "0:00" }, { 0.5f, 0.0f, "0:01" },
        { 59.6f, 0.0f, "1:00" }, { 65.0f, 0.5f, "1:05" }, { 599.4f, 1.0f, "9:59" }, { 3600.0f, 0.0f, "60:00" },
        { -3.0f, 0.0f, "" },
    };

    for (const auto& r : rows)
        EXPECT_EQ (trackTile::formatTime (r.seconds, r.progress), r.text) << r.seconds;

    TrackViewState s;
    s.seconds = 12.0f;
    s.countdownText = "Starts in 2 beats";
    // A countdown text takes precedence over the clock; once it is cleared, 12 seconds shows as
    // 0:12.
    EXPECT_EQ (trackTile::timeTextFor (s), "Starts in 2 beats");
    s.countdownText = {};
    EXPECT_EQ (trackTile::timeTextFor (s), "0:12");
}

TEST (TrackTileRules, BadgeAndHintTexts)
{
    struct Row { int state; bool pending; const char* badge; const char* hint; };
    // The pending flag changes only some words: state 2 becomes FINISHING and state 5 becomes
    // QUEUED with a cancel hint, state 1 waits for sound, and 4 stays PLAYING. Unknown 7 falls
    // back to UNKNOWN.
    const Row rows[] = {
        { 0, false, "EMPTY", "Tap to Record" },     { 1, true, "ARMED", "Waiting for sound" },
        { 2, false, "RECORDING", "Tap to Record" }, { 2, true, "FINISHING", "Tap to Record" },
        { 4, true, "PLAYING", "Tap to Record" },    { 5, false, "STOPPED", "Tap to Play" },
        { 5, true, "QUEUED", "Tap to cancel" },     { 7, true, "UNKNOWN", "Tap to Record" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.state) + (r.pending ? " pending" : ""));
        EXPECT_EQ (trackTile::badgeTextFor (r.state, r.pending), r.badge);
        EXPECT_EQ (trackTile::hintTextFor (r.state, r.pending), r.hint);
    }

    // Small rings show the lines' key words.
    struct Short { const char* line; const char* shortForm; };
    // Drops the leading "Starts in" or "Tap to" and capitalises what is left. "Waiting for sound"
    // keeps its first word, and a clock line stays as it is.
    const Short shortForms[] = {
        { "Starts in 3 beats", "3 beats" }, { "Starts in 1 bar", "1 bar" }, { "Tap to Record", "Record" },
        { "Tap to Play", "Play" },          { "Tap to cancel", "Cancel" },   { "Waiting for sound", "Waiting" },
        { "1:05", "1:05" },
    };
    for (const auto& f : shortForms)
        EXPECT_EQ (trackTile::timeLineShortFormOf (f.line), f.shortForm);
}

TEST (TrackTileRules, GainLine)
{
    struct Row { float gain; bool muted; const char* text; };
    // Rounded dB with blank for 0 dB: 1.04 is about +0.34 dB and stays blank, 1.06 is about +0.51
    // dB and shows "+1 dB". Shown values never exceed +6 dB (5.0 is about +14 dB). Below 0.01
    // shows OFF, while 0.0101 gives -40 dB. Mute overrides any gain.
    const Row rows[] = {
        { 1.0f, false, "" },       { 1.04f, false, "" },        { 0.96f, false, "" },      { 1.06f, false, "+1 dB" },
        { 0.005f, false, "OFF" },  { 0.0099f, false, "OFF" },   { 0.0f, false, "OFF" },    { -1.0f, false, "OFF" },
        { 2.0f, false, "+6 dB" },  { 5.0f, false, "+6 dB" },    { 0.5f, false, "-6 dB" },  { 1.41f, false, "+3 dB" },
        { 0.011f, false, "-39 dB" }, { 0.0101f, false, "-40 dB" }, { 0.9f, false, "-1 dB" }, { 0.94f, false, "-1 dB" },
        { 1.0f, true, "MUTED" },   { 0.0f, true, "MUTED" },
    };

    for (const auto& r : rows)
        EXPECT_EQ (trackTile::gainTextFor (r.gain, r.muted), r.text) << r.gain << (r.muted ? " muted" : "");
}

TEST (TrackTileRules, TagTexts)
{
    // A zero beat count or zero beats per bar gives the placeholder. Otherwise the text is
    // beatsPerBar copies of dot in brackets, then times and beats / beatsPerBar to one decimal:
    // 6/4 gives 1.5, 4/3 gives 1.3, 3/4 gives 0.8, and 8/4 prints a bare 2.
    EXPECT_EQ (trackTile::tagTextFor (0, 4), "bars / beats");
    EXPECT_EQ (trackTile::tagTextFor (8, 0), "bars / beats");
    EXPECT_EQ (trackTile::tagTextFor (8, 4), "[" + juce::String::repeatedString (dot, 4) + "] " + times + " 2");
    EXPECT_EQ (trackTile::tagTextFor (6, 4), "[" + juce::String::repeatedString (dot, 4) + "] " + times + " 1.5");
    EXPECT_EQ (trackTile::tagTextFor (4, 3), "[" + juce::String::repeatedString (dot, 3) + "] " + times + " 1.3");
    EXPECT_EQ (trackTile::tagTextFor (3, 4), "[" + juce::String::repeatedString (dot, 4) + "] " + times + " 0.8");
}

TEST (TrackTileRules, DragGain)
{
    // A negative drag is upward, and one full ring height changes the gain by 1.5. So 1.0 plus 1.5
    // gives 2.5, clamped to 2.0, and 134 of 200 px down gives about -0.005, clamped to 0.
    EXPECT_FLOAT_EQ (trackTile::gainAfterDrag (1.0f, -200, 200), 2.0f);  // up the full height, clamped
    EXPECT_FLOAT_EQ (trackTile::gainAfterDrag (0.5f, -100, 200), 1.25f); // half the height: +0.75
    EXPECT_FLOAT_EQ (trackTile::gainAfterDrag (1.0f, 134, 200), 0.0f);   // two thirds down
    EXPECT_FLOAT_EQ (trackTile::gainAfterDrag (1.0f, 20, 0), 0.9f);      // no ring height: 0.005 per px
}

TEST (TrackTileRules, MeterSegments)
{
    // The stack takes 9 px per segment less 4, so 22 segments need 194 px and sit (200 - 194) / 2
    // = 3 px from the top.
    EXPECT_EQ (trackTile::meterSegmentCount (30), 6);
    EXPECT_EQ (trackTile::meterSegmentCount (200), 22);
    EXPECT_EQ (trackTile::meterStackTop (200), (200 - (9 * 22 - 4)) / 2);
    EXPECT_EQ (trackTile::meterLitSegments (0.0f, 200), 0);
    EXPECT_EQ (trackTile::meterLitSegments (1.0f, 200), 22);
    EXPECT_EQ (trackTile::meterLitSegments (4.0f, 200), 22);
    // Levels above 1 light every segment, and a level of 0.0316228 lights 11 of the 22.
    EXPECT_EQ (trackTile::meterLitSegments (0.0316228f, 200), 11); // -30 dB: half the segments
}
