#include "views/TrackTileLayout.h"

#include "look/TamboLookAndFeel.h"
#include "views/TrackStateStyle.h"
#include "views/TrackTileRules.h"

#include <cmath>
#include <optional>

namespace trackTile
{
namespace
{
    float textWidth (const juce::String& text, float height, bool bold)
    {
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain).getStringWidthFloat (text);
    }

    // The widest short tag the header must hold.
    float widestShortTag()
    {
        static const auto width = textWidth (juce::String (juce::CharPointer_UTF8 ("\xc3\x97 99.9")), wordsFloor(), false);
        return width;
    }

    // The widest words a ring (or the lines under it) must hold at the floor: every state word
    // whole, and the short time lines (countdowns, hints, long times).
    float widestBadgeAtFloor()
    {
        static const auto width = []
        {
            float w = 0.0f;
            for (int state : {(int) trackStates::Empty, (int) trackStates::Armed, (int) trackStates::Recording, (int) trackStates::Overdub,
                              (int) trackStates::Playing, (int) trackStates::Stopped, -1})
                for (auto pending : {false, true})
                    w = juce::jmax (w, textWidth (badgeTextFor (state, pending), wordsFloor(), true));
            return w;
        }();
        return width;
    }

    float widestTimeAtFloor()
    {
        static const auto width = []
        {
            float w = 0.0f;
            for (auto* line : {"Waiting", "Record", "Cancel", "Play", "16 bars", "12 beats", "59:59", "99 s"})
                w = juce::jmax (w, textWidth (line, wordsFloor(), false));
            return w;
        }();
        return width;
    }

    // The gain line at the floor: "MUTED", "OFF" or "+10 dB".
    float widestGainAtFloor()
    {
        static const auto width = []
        {
            float w = 0.0f;
            for (auto* line : {"MUTED", "OFF", "-40 dB", "+10 dB"})
                w = juce::jmax (w, textWidth (line, wordsFloor(), true));
            return w;
        }();
        return width;
    }

    float widestWordsAtFloor()
    {
        return juce::jmax (widestBadgeAtFloor(), widestTimeAtFloor(), widestGainAtFloor());
    }

    struct Margins
    {
        int x, y, roominess;
    };

    constexpr Margins firstMargins{24, 18, 3}, tightMargins{12, 10, 2}, snugMargins{8, 8, 1},
        minimalMargins{4, 6, 0};

    enum class Form
    {
        corners, // the buttons at the ring's corners, the selectors below
        beside,  // the selectors in a column right of the ring, the buttons under them
        stacked  // everything in one column
    };

    struct Choice
    {
        Selectors selectors;
        bool meters;
        int buttonSize;
        Margins margins;
        Form form;
    };

    constexpr int headerHeight = 30;
    constexpr int selectorRow = 28;
    constexpr int meterWidth = 8;
    constexpr int tagReserve = 24;   // the state dot on the left, the track number on the right
    constexpr int wordsLines = 3;    // state word, time, gain
    constexpr int maxColumnWidth = 300; // the selectors' column beside the ring
    // A column this wide shows a MIDI selector's "device / channel" whole for a short name.
    constexpr int comfortableColumnWidth = 150;

    int wordsHeight()
    {
        return wordsLines * wordsLineHeight();
    }

    // No button's pill comes nearer the ring's stroke than this.
    bool clearOfRing (juce::Rectangle<int> ring, std::initializer_list<juce::Rectangle<int>> buttons)
    {
        const auto g = ringGeometryFor (ring);
        const auto centre = g.circle.getCentre();

        for (const auto& b : buttons)
            if (distanceToButtonPill (b, centre) < g.outerRadius() + 2.0f)
                return false;

        return true;
    }

    bool selectorsReadable (Selectors s, int width)
    {
        return s == Selectors::none || (s == Selectors::sourceOnly && width >= minSourceSelectorWidth) || (s == Selectors::all && width >= minMidiSelectorWidth && width >= minSourceSelectorWidth);
    }

    // Source, then MIDI In and MIDI Out: each on a row of its own, from the top of the area.
    void stackSelectors (Layout& l, juce::Rectangle<int> area, Selectors s, int gap)
    {
        if (s == Selectors::none)
            return;

        l.source = area.removeFromTop (selectorRow);

        if (s == Selectors::all)
        {
            area.removeFromTop (gap);
            l.midiIn = area.removeFromTop (selectorRow);
            area.removeFromTop (gap);
            l.midiOut = area.removeFromTop (selectorRow);
        }
    }

    int stackedSelectorsHeight (Selectors s, int gap)
    {
        return s == Selectors::all ? 3 * selectorRow + 2 * gap : s == Selectors::sourceOnly ? selectorRow
                                                                                            : 0;
    }

    // The four buttons in an area: a row of four where each gets a pill a little wider than
    // high, else two by two. False when they do not fit.
    bool placeButtons (Layout& l, juce::Rectangle<int> area, int b)
    {
        const auto iw = area.getWidth();
        const auto rowOfFour = (iw - 12) / 4 >= b - 4;
        const auto cell = rowOfFour ? (iw - 12) / 4 : (iw - 4) / 2;

        if (cell < 22 || area.getHeight() < (rowOfFour ? b : 2 * b + 4))
            return false;

        auto buttons = area.withHeight (rowOfFour ? b : 2 * b + 4);

        if (rowOfFour)
        {
            l.undo = buttons.removeFromLeft (cell);
            buttons.removeFromLeft (4);
            l.stop = buttons.removeFromLeft (cell);
            buttons.removeFromLeft (4);
            l.clear = buttons.removeFromRight (cell);
            buttons.removeFromRight (4);
            l.mute = buttons.removeFromRight (cell);
        }
        else
        {
            auto firstRow = buttons.removeFromTop (b);
            buttons.removeFromTop (4);
            l.undo = firstRow.removeFromLeft (cell);
            l.mute = firstRow.removeFromRight (cell);
            l.stop = buttons.removeFromLeft (cell);
            l.clear = buttons.removeFromRight (cell);
        }

        return true;
    }

    int buttonsHeight (int width, int b)
    {
        return (width - 12) / 4 >= b - 4 ? b : 2 * b + 4;
    }

    // The largest ring in an area with nothing else in it: its words inside where it holds
    // them, else on lines under it (centred together). False when neither gives a ring.
    bool placeRing (Layout& l, juce::Rectangle<int> area)
    {
        auto side = juce::jmin (area.getWidth(), area.getHeight());

        if (side >= minRingSide && ringHoldsWords (ringGeometryFor ({side, side})))
        {
            l.ring = juce::Rectangle<int> (side, side).withCentre (area.getCentre());
            return true;
        }

        side = juce::jmin (area.getWidth(), area.getHeight() - 4 - wordsHeight());

        if (side < minRingSide || (float) area.getWidth() < widestWordsAtFloor())
            return false;

        const auto top = area.getY() + (area.getHeight() - (side + 4 + wordsHeight())) / 2;
        l.ring = {area.getCentreX() - side / 2, top, side, side};
        l.words = {area.getX(), l.ring.getBottom() + 4, area.getWidth(), wordsHeight()};
        return true;
    }

    void startLayout (Layout& l, juce::Rectangle<int> card, const Choice& c)
    {
        l.card = card;
        l.selectors = c.selectors;
        l.metersShown = c.meters;
        l.buttonSize = c.buttonSize;
        l.selectorsBeside = c.form == Form::beside;
        l.stacked = c.form == Form::stacked;
    }

    // The header row with the tag between the state dot and the number.
    bool takeHeader (Layout& l, juce::Rectangle<int>& inner)
    {
        if (inner.getWidth() <= 0 || inner.getHeight() <= headerHeight)
            return false;

        l.header = inner.removeFromTop (headerHeight);
        l.tagArea = l.header.reduced (tagReserve, 0);
        l.tagPreferredWidth = juce::jmin (juce::jmax (l.header.getWidth() - 100, 60), l.tagArea.getWidth());
        return (float) (l.tagArea.getWidth() - 12) >= widestShortTag();
    }

    // The first form: the ring between the meters with a button at each corner, the selectors
    // under it. The ring must hold its words.
    std::optional<Layout> cornersLayout (const juce::Rectangle<int> card, const Choice& c, bool first)
    {
        Layout l;
        startLayout (l, card, c);
        auto inner = card.reduced (c.margins.x, c.margins.y);

        if (! takeHeader (l, inner))
            return {};

        const auto iw = inner.getWidth();
        auto rest = inner;

        // MIDI In and MIDI Out share a row where each half is wide enough, else take one each.
        const auto halves = (iw - 8) / 2 >= minMidiSelectorWidth;

        if (! selectorsReadable (c.selectors, iw))
            return {};

        // The rows sit at the top of their block, which keeps 8 px spare below them.
        if (c.selectors == Selectors::all && halves)
        {
            auto block = rest.removeFromBottom (2 * selectorRow + 16);
            l.source = block.removeFromTop (selectorRow);
            block.removeFromTop (8);
            auto row = block.removeFromTop (selectorRow);
            l.midiIn = row.removeFromLeft ((iw - 8) / 2);
            row.removeFromLeft (8);
            l.midiOut = row;
        }
        else if (c.selectors != Selectors::none)
        {
            stackSelectors (l, rest.removeFromBottom (stackedSelectorsHeight (c.selectors, 8) + 8), c.selectors, 8);
        }

        rest.removeFromTop (10);
        rest.removeFromBottom (8);

        auto block = rest;
        const auto b = c.buttonSize;

        if (c.meters)
        {
            // Six segments at the least: shorter strips would spill out.
            if (block.getHeight() < 9 * 6 - 4)
                return {};

            l.outputMeter = block.removeFromLeft (meterWidth);
            block.removeFromLeft (8);
            l.inputMeter = block.removeFromRight (meterWidth);
            block.removeFromRight (8);
        }

        const auto middle = block;

        if (middle.getWidth() < 2 * b + 4 || middle.getHeight() < 2 * b + 4)
            return {};

        l.undo = {middle.getX(), middle.getY(), b, b};
        l.stop = {middle.getX(), middle.getBottom() - b, b, b};
        l.mute = {middle.getRight() - b, middle.getY(), b, b};
        l.clear = {middle.getRight() - b, middle.getBottom() - b, b, b};

        // The first layout keeps 20 px above and below the ring; the others give it all they
        // can, as long as it holds its words.
        for (auto side = juce::jmin (middle.getHeight() - (first ? 20 : 4), middle.getWidth()); side >= minRingSide; --side)
        {
            const auto ring = juce::Rectangle<int> (side, side).withCentre (middle.getCentre());

            if (! ringHoldsWords (ringGeometryFor (ring)))
                break;

            if (clearOfRing (ring, {l.undo, l.stop, l.mute, l.clear}))
            {
                l.ring = ring;
                l.whole = true;
                return l;
            }
        }

        return {};
    }

    // The selectors in a column right of the ring with the buttons at its foot; the ring takes
    // the height, the column what width is left (so that the selectors show their text).
    std::optional<Layout> besideLayout (const juce::Rectangle<int> card, const Choice& c)
    {
        Layout l;
        startLayout (l, card, c);
        auto inner = card.reduced (c.margins.x, c.margins.y);

        if (c.selectors == Selectors::none || ! takeHeader (l, inner))
            return {};

        auto rest = inner;
        rest.removeFromTop (10);
        rest.removeFromBottom (8);

        const auto metersWidth = c.meters ? 2 * (meterWidth + 8) : 0;
        const auto minColumn = c.selectors == Selectors::all ? minMidiSelectorWidth : minSourceSelectorWidth;
        const auto b = c.buttonSize;
        const auto selectorsHeight = stackedSelectorsHeight (c.selectors, 8);

        if (rest.getHeight() < 9 * 6 - 4)
            return {};

        // The ring takes the height; the column the rest of the width, and at least what shows a
        // selector's text whole where the ring still holds its words beside that.
        const auto fromHeight = rest.getWidth() - 12 - metersWidth - rest.getHeight();
        std::optional<Layout> narrowest;

        for (auto column : {juce::jlimit (minColumn, maxColumnWidth, juce::jmax (fromHeight, comfortableColumnWidth)),
                            juce::jlimit (minColumn, maxColumnWidth, fromHeight)})
        {
            if (rest.getWidth() < column + 12 + metersWidth + minRingSide
                || rest.getHeight() < selectorsHeight + 8 + buttonsHeight (column, b))
                continue;

            auto t = l;
            auto area = rest;
            auto columnArea = area.removeFromRight (column);
            area.removeFromRight (12);
            stackSelectors (t, columnArea, c.selectors, 8);

            if (! placeButtons (t, columnArea.removeFromBottom (buttonsHeight (column, b)), b))
                continue;

            if (c.meters)
            {
                t.outputMeter = area.removeFromLeft (meterWidth);
                area.removeFromLeft (8);
                t.inputMeter = area.removeFromRight (meterWidth);
                area.removeFromRight (8);
            }

            if (! placeRing (t, area))
                continue;

            t.whole = true;

            if (t.words.isEmpty())
                return t;

            narrowest = t;
        }

        return narrowest;
    }

    // The narrow form: header with the tag, ring (between the meters) with its words inside or
    // under it, the buttons in a row of four or two by two, then the selectors, each on its own
    // row.
    std::optional<Layout> stackedLayout (const juce::Rectangle<int> card, const Choice& c)
    {
        Layout l;
        startLayout (l, card, c);

        auto inner = card.reduced (c.margins.x, c.margins.y);
        const auto iw = inner.getWidth();
        const auto b = c.buttonSize;

        if (iw <= 0 || ! selectorsReadable (c.selectors, iw))
            return {};

        // The tag between the state dot and the number, as in the columns, but on a lower row.
        l.header = inner.removeFromTop (26);
        l.tagArea = l.header.reduced (tagReserve, 0);
        l.tagPreferredWidth = l.tagArea.getWidth();
        inner.removeFromTop (6);

        if ((float) (l.tagArea.getWidth() - 12) < widestShortTag())
            return {};

        if (c.selectors != Selectors::none)
        {
            stackSelectors (l, inner.removeFromBottom (stackedSelectorsHeight (c.selectors, 6)), c.selectors, 6);
            inner.removeFromBottom (8);
        }

        const auto buttons = buttonsHeight (iw, b);
        const auto metersWidth = c.meters ? 2 * (meterWidth + 4) : 0;

        // The ring and its words above the buttons, as one group in the middle of what is left.
        auto group = inner.withTrimmedBottom (6 + buttons);

        if (! placeRing (l, group.withTrimmedLeft (metersWidth / 2).withTrimmedRight (metersWidth / 2)))
            return {};

        const auto groupHeight = (l.words.isEmpty() ? l.ring.getBottom() : l.words.getBottom()) - l.ring.getY();

        if (c.meters && l.ring.getHeight() < 9 * 6 - 4)
            return {};

        // Everything of the group moves so that the group and the buttons are centred together.
        const auto top = inner.getY() + (inner.getHeight() - (groupHeight + 6 + buttons)) / 2;
        const auto dy = top - l.ring.getY();
        l.ring.translate (0, dy);

        if (! l.words.isEmpty())
            l.words = {inner.getX(), l.words.getY() + dy, iw, l.words.getHeight()};

        const auto buttonsTop = top + groupHeight + 6;

        if (! placeButtons (l, {inner.getX(), buttonsTop, iw, buttons}, b))
            return {};

        if (c.meters)
        {
            l.outputMeter = {inner.getX(), l.ring.getY(), meterWidth, l.ring.getHeight()};
            l.inputMeter = {inner.getRight() - meterWidth, l.ring.getY(), meterWidth, l.ring.getHeight()};
        }

        l.whole = true;
        return l;
    }

    std::optional<Layout> layoutFor (juce::Rectangle<int> card, const Choice& c, bool first = false)
    {
        switch (c.form)
        {
            case Form::corners: return cornersLayout (card, c, first);
            case Form::beside:  return besideLayout (card, c);
            case Form::stacked: return stackedLayout (card, c);
        }

        return {};
    }

    int selectorsRank (Selectors s)
    {
        return s == Selectors::all ? 2 : s == Selectors::sourceOnly ? 1 : 0;
    }

    // Among the layouts: the most selectors; the words inside the ring; the meters; a column
    // beside the ring wide enough for the selectors' text; a ring of a good size (in steps of
    // 16 px up to 160); then bigger buttons, roomier margins, the selectors below rather than
    // beside, columns rather than the stack, and last the biggest ring.
    auto scoreOf (const Layout& l, const Choice& c)
    {
        const auto selectorsWhole = ! l.selectorsBeside || l.source.getWidth() >= comfortableColumnWidth;
        return std::make_tuple (selectorsRank (c.selectors), l.words.isEmpty(), c.meters, selectorsWhole, juce::jmin (l.ring.getWidth(), 160) / 16,
                                c.buttonSize, c.margins.roominess,
                                c.form == Form::corners ? 2 : c.form == Form::beside ? 1 : 0, l.ring.getWidth());
    }
} // namespace

juce::Rectangle<float> RingGeometry::band (float from, float to) const
{
    const auto h = textBox.getHeight();
    return {textBox.getX(), textBox.getY() + from * h, textBox.getWidth(), (to - from) * h};
}

float wordsFloor()
{
    return readableFontHeight();
}

float numberFontHeight()
{
    return juce::jmax (13.0f, wordsFloor());
}

int wordsLineHeight()
{
    return (int) std::ceil (1.2f * wordsFloor());
}

// The words grow with the ring, in the proportions of the first layout's ring, up to sizes that
// still leave the ring its room on the largest tiles.
float RingGeometry::badgeFontHeight() const
{
    return juce::jlimit (wordsFloor(), juce::jmax (wordsFloor(), 40.0f), 0.135f * textBox.getWidth());
}

float RingGeometry::timeFontHeight() const
{
    return juce::jlimit (wordsFloor(), juce::jmax (wordsFloor(), 32.0f), 0.105f * textBox.getWidth());
}

float RingGeometry::gainFontHeight() const
{
    return juce::jlimit (wordsFloor(), juce::jmax (wordsFloor(), 26.0f), 0.085f * textBox.getWidth());
}

bool ringHoldsWords (const RingGeometry& g)
{
    // The bands must hold a line of the floor's height too.
    return g.badgeBand().getWidth() >= widestBadgeAtFloor() && g.timeBand().getWidth() >= widestTimeAtFloor()
           && g.gainBand().getWidth() >= widestGainAtFloor() && g.timeBand().getHeight() >= wordsFloor() + 1.0f
           && g.gainBand().getHeight() >= wordsFloor();
}

juce::Rectangle<float> buttonPill (juce::Rectangle<int> button)
{
    const auto b = button.toFloat();
    const auto d = juce::jmax (0.0f, juce::jmin (0.6f * (b.getHeight() - 8.0f) + 12.0f, b.getWidth() - 6.0f, b.getHeight() - 6.0f));
    return juce::Rectangle<float> (d, d).withCentre (b.getCentre());
}

float distanceToButtonPill (juce::Rectangle<int> button, juce::Point<float> p)
{
    const auto pill = buttonPill (button);
    return juce::jmax (0.0f, p.getDistanceFrom (pill.getCentre()) - pill.getWidth() / 2.0f);
}

RingGeometry ringGeometryFor (juce::Rectangle<int> ring)
{
    RingGeometry g;
    const auto side = (float) juce::jmin (ring.getWidth(), ring.getHeight());

    if (side <= 0.0f)
        return g;

    const auto square = juce::Rectangle<float> (side, side).withCentre (ring.toFloat().getCentre());

    if (side >= 96.0f)
    {
        g.circle = square.reduced (8.0f);
        g.strokeWidth = juce::jmax (0.06f * g.circle.getWidth(), 5.0f);
        g.textBox = g.circle.reduced (1.8f * g.strokeWidth);
    }
    else
    {
        g.circle = square.reduced (3.0f);
        const auto d = g.circle.getWidth();
        g.strokeWidth = juce::jmax (0.06f * d, juce::jmin (5.0f, 0.09f * d));
        g.textBox = g.circle.reduced (g.strokeWidth + 1.0f);
    }

    return g;
}

FittedText fitText (const juce::String& text, const juce::String& shortForm, bool bold, float preferredHeight,
                    float floorHeight, float width)
{
    preferredHeight = juce::jmax (preferredHeight, floorHeight);

    if (auto h = fontHeightToFit (text, bold, preferredHeight, floorHeight, width))
        return {text, *h, true, false};

    if (auto h = fontHeightToFit (shortForm, bold, preferredHeight, floorHeight, width))
        return {shortForm, *h, true, true};

    return {shortForm, floorHeight, false, true};
}

juce::String tagShortTextFor (int beats, int beatsPerBar)
{
    const auto full = tagTextFor (beats, beatsPerBar);

    if (beats < 1 || beatsPerBar < 1)
        return "bars";

    // The full text ends with "× <bars>".
    return full.fromLastOccurrenceOf ("] ", false, false);
}

FittedText fitBadge (int state, bool pending, float preferredHeight, float width)
{
    const auto word = badgeTextFor (state, pending);
    return fitText (word, word, true, preferredHeight, wordsFloor(), width);
}

FittedText fitTimeLine (const juce::String& line, float preferredHeight, float width)
{
    return fitText (line, timeLineShortFormOf (line), false, preferredHeight, wordsFloor(), width);
}

float tagPreferredFontHeight (int tagHeight)
{
    return juce::jmax (wordsFloor(), juce::jmin (16.0f, 0.6f * (float) tagHeight));
}

FittedText fitTag (int beats, int beatsPerBar, juce::Rectangle<int> tagButton)
{
    return fitText (tagTextFor (beats, beatsPerBar), tagShortTextFor (beats, beatsPerBar), false,
                    tagPreferredFontHeight (tagButton.getHeight()), wordsFloor(), (float) (tagButton.getWidth() - 12));
}

juce::Rectangle<int> Layout::tagBoundsFor (float textWidthNeeded) const
{
    const auto needed = (int) std::ceil (textWidthNeeded) + 12;
    const auto width = needed <= tagPreferredWidth ? tagPreferredWidth : juce::jmin (needed, tagArea.getWidth());
    return tagArea.withSizeKeepingCentre (width, tagArea.getHeight());
}

Layout computeLayout (int width, int height)
{
    const auto card = juce::Rectangle<int> (6, 6, juce::jmax (width - 12, 0), juce::jmax (height - 34, 0));

    // The first layout, wherever it is whole.
    if (auto l = layoutFor (card, {Selectors::all, true, 46, firstMargins, Form::corners}, true))
        return *l;

    std::optional<Layout> best;
    std::optional<decltype (scoreOf (Layout(), Choice()))> bestScore;

    for (auto selectors : {Selectors::all, Selectors::sourceOnly, Selectors::none})
    {
        for (auto meters : {true, false})
            for (auto b : {46, 40, 36, 32})
                for (const auto& m : {firstMargins, tightMargins, snugMargins, minimalMargins})
                    for (auto form : {Form::corners, Form::beside, Form::stacked})
                    {
                        // The stack is for narrow tiles, whose margins are small; the columns keep
                        // at least the snug ones.
                        const auto stacked = form == Form::stacked;
                        if ((stacked && m.roominess == firstMargins.roominess) || (! stacked && m.roominess == minimalMargins.roominess))
                            continue;

                        const Choice c{selectors, meters, b, m, form};

                        if (auto l = layoutFor (card, c))
                        {
                            const auto score = scoreOf (*l, c);

                            if (! bestScore || score > *bestScore)
                            {
                                best = l;
                                bestScore = score;
                            }
                        }
                    }

        // Fewer selectors only where none of these is whole.
        if (best)
            return *best;
    }

    Layout none;
    none.card = card;
    none.selectors = Selectors::none;
    none.metersShown = false;
    return none;
}

RingWords ringWordsFor (const Layout& l, int state, bool pending, const juce::String& timeLine, const juce::String& gainText)
{
    RingWords w;
    const auto below = ! l.words.isEmpty();
    const auto geometry = ringGeometryFor (l.ring);

    if (below)
    {
        auto lines = l.words.toFloat();
        const auto lineHeight = (float) wordsLineHeight();
        w.badgeArea = lines.removeFromTop (lineHeight);
        w.timeArea = lines.removeFromTop (lineHeight);
        w.gainArea = lines.removeFromTop (lineHeight);
    }
    else
    {
        w.badgeArea = geometry.badgeBand();
        w.timeArea = geometry.timeBand();
        w.gainArea = geometry.gainBand();
    }

    // Under the ring the lines keep the floor: they sit beside the buttons and selectors.
    const auto badgeHeight = below ? wordsFloor() : geometry.badgeFontHeight();
    const auto timeHeight = below ? wordsFloor() : geometry.timeFontHeight();
    const auto gainHeight = below ? wordsFloor() : geometry.gainFontHeight();

    w.badge = fitBadge (state, pending, badgeHeight, w.badgeArea.getWidth());
    w.time = fitTimeLine (timeLine, timeHeight, w.timeArea.getWidth());

    if (gainText.isNotEmpty())
        w.gain = fitText (gainText, gainText, true, gainHeight, wordsFloor(), w.gainArea.getWidth());

    return w;
}
} // namespace trackTile
