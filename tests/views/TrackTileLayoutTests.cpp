#include "look/TamboLookAndFeel.h"
#include "views/TrackStateStyle.h"
#include "views/TrackTileLayout.h"
#include "views/TrackTileRules.h"
#include "views/TracksGrid.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
// Every tile size the settings can produce: five window sizes, the pads below or on the right
// at their first share (0.4 of the width, then a 12 px splitter), with and without the grid's
// scroll bar, tracks per row 1 to 12 (a window under 780 px shows one per row; the grid shows
// no more than are whole), every row height from 230 to 600.
std::set<std::pair<int, int>> tileSizesTheSettingsAllow()
{
    std::set<std::pair<int, int>> sizes;
    const juce::Point<int> windows[] = {{980, 760}, {1280, 800}, {1920, 1080}, {800, 600}, {420, 800}};

    for (auto window : windows)
    {
        const auto narrow = window.x < 780;
        const auto area = window.x - 2 * (narrow ? 8 : 12);

        for (auto padsRight : {false, true})
        {
            const auto viewport = padsRight ? area - juce::roundToInt ((float) area * 0.4f) - 12 : area;

            for (auto scrollBar : {0, 8})
                for (int perRow = 1; perRow <= (narrow ? 1 : 12); ++perRow)
                    for (int rowHeight = 230; rowHeight <= 600; ++rowHeight)
                    {
                        const auto l = computeTracksGridLayout (1, narrow, perRow, rowHeight, viewport - scrollBar, 100000, 0);
                        sizes.insert ({l.tileWidth, l.tileHeight});
                    }
        }
    }

    return sizes;
}

bool inside (juce::Rectangle<int> outer, juce::Rectangle<int> r)
{
    return outer.contains (r);
}

struct Badge
{
    int state;
    bool pending;
};
const Badge badges[] = {{0, false}, {1, false}, {2, false}, {2, true}, {3, false}, {4, false}, {5, false}, {5, true}, {7, false}};

struct Tag
{
    int beats, beatsPerBar;
};
const Tag tags[] = {{0, 4}, {16, 4}, {6, 4}, {50, 7}, {100, 12}};

float width (const juce::String& text, float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain).getStringWidthFloat (text);
}

// What a selector of this width shows of a long device entry.
void expectReadableSelector (int selectorWidth, const juce::String& text, const juce::String& channel, int deviceChars)
{
    const auto area = (float) (selectorWidth - 40); // the label's box, between the icon's strip and the chevron's
    const auto shown = selectorDisplayText (text, 15.0f, area);
    EXPECT_GE (capHeightOf (juce::Font (shown.fontHeight)), readableCapHeight);
    EXPECT_LE (juce::Font (shown.fontHeight).withHorizontalScale (shown.horizontalScale).getStringWidthFloat (shown.text), area) << shown.text;
    EXPECT_TRUE (shown.text.endsWith (channel)) << shown.text;
    EXPECT_TRUE (shown.text.startsWith (text.substring (0, deviceChars))) << shown.text;
}
} // namespace

TEST (TrackTileLayout, WholeAtEverySizeTheSettingsAllow)
{
    const auto sizes = tileSizesTheSettingsAllow();
    ASSERT_GT (sizes.size(), 20000u);
    std::set<std::pair<int, int>> ringsChecked, tagsChecked;
    std::set<int> selectorsChecked;

    for (const auto& [w, h] : sizes)
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        ASSERT_GE (w, trackTile::minTileWidth);
        const auto l = trackTile::computeLayout (w, h);
        const auto card = juce::Rectangle<int> (6, 6, w - 12, h - 34);

        ASSERT_TRUE (l.whole);
        EXPECT_EQ (l.card, card);

        // A ring a finger can hit.
        EXPECT_GE (l.ring.getWidth(), trackTile::minRingSide);
        EXPECT_EQ (l.ring.getWidth(), l.ring.getHeight());
        EXPECT_TRUE (inside (card, l.ring));

        // Buttons, tag, selectors, meters and the words under the ring: inside the card and
        // never on top of each other, the tag as wide as its longest text makes it.
        std::vector<juce::Rectangle<int>> controls{l.undo, l.stop, l.mute, l.clear};
        for (const auto& t : tags)
        {
            const auto full = trackTile::tagTextFor (t.beats, t.beatsPerBar);
            controls.push_back (l.tagBoundsFor (width (full, trackTile::tagPreferredFontHeight (l.tagArea.getHeight()), false)));
        }
        for (auto s : {l.source, l.midiIn, l.midiOut, l.words})
            if (! s.isEmpty())
                controls.push_back (s);
        if (l.metersShown)
            for (auto m : {l.outputMeter, l.inputMeter})
                controls.push_back (m);

        for (size_t i = 0; i < controls.size(); ++i)
        {
            EXPECT_FALSE (controls[i].isEmpty()) << i;
            EXPECT_TRUE (inside (card, controls[i])) << i;

            for (size_t j = i + 1; j < controls.size(); ++j)
                if (! (i >= 4 && i < 4 + std::size (tags) && j < 4 + std::size (tags))) // the tag's forms may overlap each other
                    EXPECT_FALSE (controls[i].intersects (controls[j])) << i << " and " << j;
        }

        // Nothing on the ring: no button's pill within 2 px of its stroke, and every other part
        // outside its square.
        const auto geometry = trackTile::ringGeometryFor (l.ring);
        for (auto b : {l.undo, l.stop, l.mute, l.clear})
            EXPECT_GE (trackTile::distanceToButtonPill (b, geometry.circle.getCentre()), geometry.outerRadius() + 2.0f);
        for (size_t i = 4; i < controls.size(); ++i)
            EXPECT_FALSE (controls[i].intersects (l.ring)) << i;

        // Only whole selectors are shown; MIDI ones never without the source one.
        EXPECT_EQ (l.midiIn.isEmpty(), l.midiOut.isEmpty());
        if (! l.midiIn.isEmpty())
            EXPECT_FALSE (l.source.isEmpty());

        // Every state word whole, every time line whole or in its short form, and all of them with
        // readable capitals; inside the ring, or on the lines under it.
        if (ringsChecked.insert ({l.ring.getWidth(), l.words.getWidth()}).second)
        {
            const auto below = ! l.words.isEmpty();
            EXPECT_EQ (below, ! trackTile::ringHoldsWords (geometry));
            const auto badgeWidth = below ? (float) l.words.getWidth() : geometry.badgeBand().getWidth();
            const auto timeWidth = below ? (float) l.words.getWidth() : geometry.timeBand().getWidth();

            for (const auto& b : badges)
            {
                const auto shown = trackTile::ringWordsFor (l, b.state, b.pending, "0:01", "MUTED");
                EXPECT_EQ (shown.badge.text, trackTile::badgeTextFor (b.state, b.pending));
                EXPECT_TRUE (shown.badge.fits && shown.gain.fits) << shown.badge.text;
                EXPECT_GE (capHeightOf (juce::Font (shown.badge.fontHeight, juce::Font::bold)), readableCapHeight);
                EXPECT_GE (capHeightOf (juce::Font (shown.gain.fontHeight, juce::Font::bold)), readableCapHeight);
                EXPECT_LE (width (shown.badge.text, shown.badge.fontHeight, true), badgeWidth) << shown.badge.text;
                EXPECT_LE (width (shown.gain.text, shown.gain.fontHeight, true), shown.gainArea.getWidth());
            }

            for (auto* line : {"Tap to Record", "Waiting for sound", "Tap to cancel", "Starts in 3 beats", "Starts in 16 bars", "12:34"})
            {
                const auto shown = trackTile::ringWordsFor (l, 4, false, line, {}).time;
                EXPECT_TRUE (shown.fits) << line;
                EXPECT_GE (capHeightOf (juce::Font (shown.fontHeight)), readableCapHeight);
                EXPECT_LE (width (shown.text, shown.fontHeight, false), timeWidth) << shown.text;
            }
        }

        // The tag on one line in its button.
        for (const auto& t : tags)
        {
            const auto full = trackTile::tagTextFor (t.beats, t.beatsPerBar);
            const auto bounds = l.tagBoundsFor (width (full, trackTile::tagPreferredFontHeight (l.tagArea.getHeight()), false));

            if (! tagsChecked.insert ({bounds.getWidth() * 100 + t.beatsPerBar, bounds.getHeight() * 1000 + t.beats}).second)
                continue;

            const auto shown = trackTile::fitTag (t.beats, t.beatsPerBar, bounds);
            EXPECT_TRUE (shown.text == full || shown.text == trackTile::tagShortTextFor (t.beats, t.beatsPerBar));
            EXPECT_GE (capHeightOf (juce::Font (shown.fontHeight)), readableCapHeight);
            EXPECT_LE (width (shown.text, shown.fontHeight, false), (float) (bounds.getWidth() - 12)) << shown.text;
        }

        // The selectors show the device (or its first letters) and the channel.
        if (! l.midiIn.isEmpty() && selectorsChecked.insert (l.midiIn.getWidth()).second)
        {
            // The channel always; the device's first letters where the selector is not at its
            // narrowest.
            const auto letters = l.midiIn.getWidth() >= 100 ? 1 : 0;
            expectReadableSelector (l.midiIn.getWidth(), "Keystation 49 MK3 / 16", " / 16", letters);
            expectReadableSelector (l.midiOut.getWidth(), "Synth Module / 10", " / 10", letters);
        }

        if (HasFailure())
            FAIL() << "stopping at the first size with faults";
    }
}

TEST (TrackTileLayout, TheNarrowestTileIsWholeAtEveryRowHeight)
{
    for (int h = 224; h <= 594; ++h)
        EXPECT_TRUE (trackTile::computeLayout (trackTile::minTileWidth, h).whole) << h;
}

TEST (TrackTileLayout, KeepsTheFirstLayoutWhereItIsWhole)
{
    // Card 388 x 360; inner area x 30, y 24, 340 x 324: the MIDI selectors share a row.
    const auto l = trackTile::computeLayout (400, 394);
    EXPECT_EQ (l.tagArea, juce::Rectangle<int> (54, 24, 292, 30));
    EXPECT_EQ (l.tagPreferredWidth, 240);
    EXPECT_EQ (l.source, juce::Rectangle<int> (30, 276, 340, 28));
    EXPECT_EQ (l.midiIn, juce::Rectangle<int> (30, 312, 166, 28));
    EXPECT_EQ (l.midiOut, juce::Rectangle<int> (204, 312, 166, 28));
    EXPECT_EQ (l.outputMeter, juce::Rectangle<int> (30, 64, 8, 204));
    EXPECT_EQ (l.inputMeter, juce::Rectangle<int> (362, 64, 8, 204));
    EXPECT_EQ (l.ring, juce::Rectangle<int> (108, 74, 184, 184));
    EXPECT_EQ (l.undo, juce::Rectangle<int> (46, 64, 46, 46));
    EXPECT_EQ (l.clear, juce::Rectangle<int> (308, 222, 46, 46));
    EXPECT_EQ (l.buttonSize, 46);
    EXPECT_FALSE (l.stacked || l.selectorsBeside);
}

TEST (TrackTileLayout, GivesTheRingWhatIsSpareAndDropsOnlyWhatDoesNotFit)
{
    struct Row
    {
        int w, h;
        trackTile::Selectors selectors;
        bool meters, stacked, beside;
    };
    using S = trackTile::Selectors;
    const Row rows[] = {
        {233, 394, S::all, true, false, false},   // the default window: the first layout
        {233, 224, S::sourceOnly, false, false, true},  // lowest rows: the ring keeps its words, MIDI goes
        {233, 323, S::all, true, false, false},   // a phone held sideways: MIDI on one row, the ring large
        {391, 274, S::all, true, false, true},    // a phone upright: the selectors beside the ring, whole
        {151, 394, S::all, false, true, false},   // eight per row at 1280: one column, the ring before the meters
        {146, 224, S::none, true, true, false},   // the narrowest and lowest
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.w) + " x " + juce::String (r.h));
        const auto l = trackTile::computeLayout (r.w, r.h);
        EXPECT_EQ (l.selectors, r.selectors);
        EXPECT_EQ (l.metersShown, r.meters);
        EXPECT_EQ (l.stacked, r.stacked);
        EXPECT_EQ (l.selectorsBeside, r.beside);
    }

    // A wide tile's ring takes the height it is given, its buttons' pills clear of it; the
    // phones' rings hold their words inside.
    EXPECT_GE (trackTile::computeLayout (1100, 594).ring.getWidth(), 380);
    EXPECT_GE (trackTile::computeLayout (233, 323).ring.getWidth(), 140);
    EXPECT_TRUE (trackTile::computeLayout (233, 323).words.isEmpty());
    EXPECT_GE (trackTile::computeLayout (391, 274).midiIn.getWidth(), 150);
}

TEST (TrackTileLayout, StateWordsStayWholeAndTimeLinesTakeTheirShortFormWithReadableCapitals)
{
    const auto floorCaps = [] (float fontHeight, bool bold)
    { return capHeightOf (juce::Font (fontHeight, bold ? juce::Font::bold : juce::Font::plain)); };

    // A ring that holds its words holds every state word whole and every time line, with
    // readable capitals; a small ring holds none of them.
    for (int side = 48; side <= 400; ++side)
    {
        const auto g = trackTile::ringGeometryFor ({0, 0, side, side});
        if (! trackTile::ringHoldsWords (g))
            continue;

        for (auto* line : {"Waiting for sound", "Starts in 16 bars", "Tap to cancel", "59:59"})
        {
            const auto t = trackTile::fitTimeLine (line, g.timeFontHeight(), g.timeBand().getWidth());
            EXPECT_TRUE (t.fits) << side << " " << line;
            EXPECT_GE (floorCaps (t.fontHeight, false), readableCapHeight);
        }

        for (int state = 0; state <= 7; ++state)
        {
            const auto b = trackTile::fitBadge (state, state == 2 || state == 5, g.badgeFontHeight(), g.badgeBand().getWidth());
            EXPECT_TRUE (b.fits && ! b.shortForm) << side << " " << b.text;
            EXPECT_GE (floorCaps (b.fontHeight, true), readableCapHeight);
        }
    }
    EXPECT_FALSE (trackTile::ringHoldsWords (trackTile::ringGeometryFor ({0, 0, 80, 80})));
    EXPECT_TRUE (trackTile::ringHoldsWords (trackTile::ringGeometryFor ({0, 0, 140, 140})));

    EXPECT_EQ (trackTile::tagShortTextFor (0, 4), "bars");
    EXPECT_EQ (trackTile::tagShortTextFor (6, 4), juce::String (juce::CharPointer_UTF8 ("\xc3\x97 1.5")));

    // Nothing fits: the short form at the floor, marked as not fitting (it is then cut).
    const auto none = trackTile::fitText ("RECORDING", "REC", true, 16.0f, 9.0f, 5.0f);
    EXPECT_FALSE (none.fits);
    EXPECT_EQ (none.fontHeight, 9.0f);
}

TEST (TrackTileLayout, SelectorTextKeepsTheChannel)
{
    struct Row
    {
        const char* text;
        float width;
        const char* shown;
    };
    const Row rows[] = {
        {"Keys / 5", 200.0f, "Keys / 5"},
        // Narrowed, then cut.
        {"Keystation 49 MK3 / 16", 90.0f, "Keystation 4\xe2\x80\xa6 / 16"},
        {"Keystation 49 MK3 / 16", 60.0f, "Keyst\xe2\x80\xa6 / 16"},
        {"Keystation 49 MK3 / 16", 30.0f, nullptr}, // no room for the channel: cut at the end
        {"Input 12 + 13", 50.0f, "Input 12\xe2\x80\xa6"},      // no channel
    };

    for (const auto& r : rows)
    {
        const auto shown = selectorDisplayText (juce::String (juce::CharPointer_UTF8 (r.text)), 15.0f, r.width);

        if (r.shown != nullptr)
            EXPECT_EQ (shown.text, juce::String (juce::CharPointer_UTF8 (r.shown))) << r.text << " in " << r.width;
        else
            EXPECT_TRUE (shown.text.endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))) && ! shown.text.contains (" / ")) << shown.text;

        EXPECT_LE (juce::Font (shown.fontHeight).withHorizontalScale (shown.horizontalScale).getStringWidthFloat (shown.text), r.width);
        // Readable capitals: narrower, then cut, but never smaller than that.
        EXPECT_GE (capHeightOf (juce::Font (shown.fontHeight)), readableCapHeight) << r.text << " in " << r.width;
    }

    // A little too long: a smaller font first, then narrower letters, nothing shortened.
    const auto shrunk = selectorDisplayText ("Keystation 49 / 16", 15.0f, 100.0f);
    EXPECT_EQ (shrunk.text, "Keystation 49 / 16");
    EXPECT_LT (shrunk.fontHeight, 15.0f);
    EXPECT_GE (shrunk.fontHeight, readableFontHeight());
    const auto narrowed = selectorDisplayText ("Lark Keys / 1", 15.0f, 0.9f * juce::Font (readableFontHeight()).getStringWidthFloat ("Lark Keys / 1"));
    EXPECT_EQ (narrowed.text, "Lark Keys / 1");
    EXPECT_LT (narrowed.horizontalScale, 1.0f);
}
