#pragma once

#include "base/TamboJuce.h"

// Where everything of a track tile goes, and which texts it shows in which font, as plain
// functions of the tile's size: the rules can be checked as numbers over every size the
// settings allow, without painting anything.
//
// The tile keeps its first layout (header with the tag, ring between the level meters with a
// button at each corner, the selectors below) wherever that is whole and its ring holds its
// words. Where it is not, it keeps every part and gives the ring what is spare (smaller buttons
// and margins, the selectors in a column beside the ring with the buttons under them on wide
// tiles, everything in one column on narrow ones); only when no arrangement holds a part does it
// drop one, the least important first: the meters, then the MIDI selectors, then the source
// selector. Room goes to the ring and its words before the meters: a ring that holds its words
// inside beats one with the meters beside it. No control ever covers the ring (a button's pill,
// shown while it is hovered or pressed, keeps clear of the ring's stroke), nothing leaves the
// card, and wherever a ring is shown its words (state, time, gain) have capitals at least
// readableCapHeight high: inside the ring when it is large enough, else on lines of their own
// under it. A state word is always whole; the time line alone has short forms.
namespace trackTile
{
// The ring is never smaller than this: a finger's width.
constexpr int minRingSide = 48;
// The ring's words, the tag and the lines under a small ring are never smaller than this: the
// font height of readable capitals.
float wordsFloor();
// One line of words under a ring too small to hold them.
int wordsLineHeight();
// The track number in the header ("01"), bold: 13 px, or readable capitals where those are larger.
float numberFontHeight();
// A selector narrower than this cannot show its text readably (the MIDI ones need room for the
// first letters of a device name and the channel).
constexpr int minSourceSelectorWidth = 80;
constexpr int minMidiSelectorWidth = 90;
// The narrowest tile the grid makes: whole at every row height the settings allow (224 to
// 594 px), and at the default row height with every selector and a ring that holds its words.
constexpr int minTileWidth = 146;

// The ring's drawing on its square: the circle (stroke centre line), the stroke width and the
// box its three text lines share (badge, time, gain bands within it).
struct RingGeometry
{
    juce::Rectangle<float> circle; // the square the circle is inscribed in
    float strokeWidth = 0.0f;
    juce::Rectangle<float> textBox;

    float radius() const noexcept { return circle.getWidth() / 2.0f; }
    float outerRadius() const noexcept { return radius() + strokeWidth / 2.0f; }
    juce::Rectangle<float> band (float from, float to) const;
    juce::Rectangle<float> badgeBand() const { return band (0.08f, 0.48f); }
    juce::Rectangle<float> timeBand() const { return band (0.42f, 0.72f); }
    juce::Rectangle<float> gainBand() const { return band (0.74f, 0.96f); }

    // Preferred font heights of the three lines inside this ring (before fitting): in
    // proportion to the ring, never below wordsFloor.
    float badgeFontHeight() const;
    float timeFontHeight() const;
    float gainFontHeight() const;
};

// Large rings: inset 8, stroke 6 % of the circle (at least 5), text 1.8 strokes inside it.
// Small rings (under 96 px) keep more of their square for the words: inset 3, a thinner
// stroke and the text just inside it.
RingGeometry ringGeometryFor (juce::Rectangle<int> ring);

// True when every state word (whole) and every time line (in its short form where need be) fits
// inside this ring at wordsFloor.
bool ringHoldsWords (const RingGeometry&);

// A text in the font size chosen to fit a width.
struct FittedText
{
    juce::String text;
    float fontHeight = 0.0f;
    bool fits = false;      // false only when even the short form at the floor is too wide
    bool shortForm = false; // the fixed short form was needed
};

// The text at preferredHeight, shrunk towards floorHeight until it fits the width; if it
// does not fit at the floor, the short form likewise (never a cut).
FittedText fitText (const juce::String& text, const juce::String& shortForm, bool bold, float preferredHeight,
                    float floorHeight, float width);

// "× 2" (the bar count alone) for a tagged loop, "bars" for an untagged one.
juce::String tagShortTextFor (int beats, int beatsPerBar);

// The state word (always whole) and the time line in a width, at least wordsFloor high.
FittedText fitBadge (int state, bool pending, float preferredHeight, float width);
FittedText fitTimeLine (const juce::String& line, float preferredHeight, float width);
// The tag's text inside a tag button of the given size (its text keeps 6 px from each end).
FittedText fitTag (int beats, int beatsPerBar, juce::Rectangle<int> tagButton);
float tagPreferredFontHeight (int tagHeight);

enum class Selectors
{
    none,
    sourceOnly,
    all
};

struct Layout
{
    juce::Rectangle<int> card, header;
    juce::Rectangle<int> tagArea; // where the tag may be: centred in it, as wide as its text needs
    int tagPreferredWidth = 0;    // the tag's width when its text fits that
    juce::Rectangle<int> ring, outputMeter, inputMeter;
    // The lines of the state word, the time and the gain when the ring is too small to hold
    // them; empty when they are inside the ring.
    juce::Rectangle<int> words;
    juce::Rectangle<int> undo, stop, mute, clear;
    juce::Rectangle<int> source, midiIn, midiOut; // empty when not shown
    Selectors selectors = Selectors::all;
    bool metersShown = true;
    bool stacked = false;         // the narrow one-column form
    bool selectorsBeside = false; // the selectors in a column right of the ring, the buttons under them
    int buttonSize = 46;
    bool whole = false; // false only for tiles too small for any form

    juce::Rectangle<int> tagBoundsFor (float textWidthNeeded) const;
};

// The tile's layout at this size; every rectangle is in the tile's coordinates.
Layout computeLayout (int width, int height);

// What the tile writes in or under its ring, where, and how large.
struct RingWords
{
    FittedText badge, time, gain; // gain's text is empty when there is no gain line
    juce::Rectangle<float> badgeArea, timeArea, gainArea;
};

// The words for a layout: the state word, the time line (the time, a countdown or a hint) and the
// gain line (gainTextFor), inside the ring's bands or on the lines under it.
RingWords ringWordsFor (const Layout&, int state, bool pending, const juce::String& timeLine, const juce::String& gainText);

// The pill a tile's button fills while it is hovered or pressed: a circle round its icon, in the
// button's middle (its icon is 0.6 of the button's height less 8, the pill 12 px wider).
juce::Rectangle<float> buttonPill (juce::Rectangle<int> button);
// How far a point is from that pill; 0 inside it.
float distanceToButtonPill (juce::Rectangle<int> button, juce::Point<float>);
} // namespace trackTile
