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
        static const auto width = textWidth (juce::String (juce::CharPointer_UTF8 ("\xc3\x97 99.9")), tagFloor, false);
        return width;
    }

    // The widest words a ring (or the lines under it) must hold at the floor: the short state
    // words, and the short time lines (countdowns, hints, long times).
    float widestBadgeAtFloor()
    {
        static const auto width = []
        {
            float w = 0.0f;
            for (auto* word : {"EMPTY", "ARMED", "REC", "FIN", "DUB", "PLAY", "STOP", "CUED", "?"})
                w = juce::jmax (w, textWidth (word, wordsFloor, true));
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
                w = juce::jmax (w, textWidth (line, wordsFloor, false));
            return w;
        }();
        return width;
    }

    float widestWordsAtFloor()
    {
        return juce::jmax (widestBadgeAtFloor(), widestTimeAtFloor());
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
        beside,  // the same with the selectors in a column right of the ring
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
    constexpr int tagReserve = 24; // the state dot on the left, the track number on the right
    constexpr int wordsLines = 3;  // state word, time, gain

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

    std::optional<Layout> columnsLayout (const juce::Rectangle<int> card, const Choice& c, bool first)
    {
        Layout l;
        l.card = card;
        l.selectors = c.selectors;
        l.metersShown = c.meters;
        l.buttonSize = c.buttonSize;
        l.selectorsBeside = c.form == Form::beside;

        auto inner = card.reduced (c.margins.x, c.margins.y);

        if (inner.getWidth() <= 0 || inner.getHeight() <= headerHeight)
            return {};

        const auto iw = inner.getWidth();
        l.header = inner.removeFromTop (headerHeight);
        l.tagArea = l.header.reduced (tagReserve, 0);
        l.tagPreferredWidth = juce::jmin (juce::jmax (iw - 100, 60), l.tagArea.getWidth());

        if ((float) (l.tagArea.getWidth() - 12) < widestShortTag())
            return {};

        auto rest = inner;

        if (c.form == Form::corners)
        {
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
        }
        else
        {
            rest.removeFromTop (10);
            rest.removeFromBottom (8);
            const auto columnWidth = juce::jlimit (minMidiSelectorWidth, 300, iw / 3);

            if (c.selectors == Selectors::none || rest.getHeight() < stackedSelectorsHeight (c.selectors, 8) || rest.getWidth() < columnWidth + 12)
                return {};

            stackSelectors (l, rest.removeFromRight (columnWidth), c.selectors, 8);
            rest.removeFromRight (12);
        }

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

    // The narrow form: header, tag, ring (between the meters) with its words inside or under
    // it, the buttons in a row of four or two by two, then the selectors, each on its own row.
    std::optional<Layout> stackedLayout (const juce::Rectangle<int> card, const Choice& c)
    {
        Layout l;
        l.card = card;
        l.selectors = c.selectors;
        l.metersShown = c.meters;
        l.buttonSize = c.buttonSize;
        l.stacked = true;

        auto inner = card.reduced (c.margins.x, c.margins.y);
        const auto iw = inner.getWidth();
        const auto b = c.buttonSize;

        if (iw <= 0 || ! selectorsReadable (c.selectors, iw))
            return {};

        l.header = inner.removeFromTop (20);
        inner.removeFromTop (4);
        l.tagArea = inner.removeFromTop (24);
        l.tagPreferredWidth = l.tagArea.getWidth();
        inner.removeFromTop (6);

        if ((float) (l.tagArea.getWidth() - 12) < widestShortTag())
            return {};

        if (c.selectors != Selectors::none)
        {
            stackSelectors (l, inner.removeFromBottom (stackedSelectorsHeight (c.selectors, 6)), c.selectors, 6);
            inner.removeFromBottom (8);
        }

        // Four buttons in a row where each gets a pill a little wider than high, else two by two.
        const auto rowOfFour = (iw - 12) / 4 >= b - 4;
        const auto cell = rowOfFour ? (iw - 12) / 4 : (iw - 4) / 2;

        if (cell < 22)
            return {};

        const auto buttonsHeight = rowOfFour ? b : 2 * b + 4;
        const auto ringWidth = iw - (c.meters ? 2 * (meterWidth + 4) : 0);
        const auto wordsHeight = wordsLines * wordsLineHeight;

        // The ring with its words inside where it holds them, else its words on lines under it.
        auto side = juce::jmin (inner.getHeight() - 6 - buttonsHeight, ringWidth);
        auto wordsBelow = false;

        if (side < minRingSide || ! ringHoldsWords (ringGeometryFor ({side, side})))
        {
            side = juce::jmin (inner.getHeight() - 6 - buttonsHeight - 4 - wordsHeight, ringWidth);
            wordsBelow = true;

            if ((float) iw < widestWordsAtFloor())
                return {};
        }

        if (side < minRingSide || (c.meters && side < 9 * 6 - 4))
            return {};

        const auto groupHeight = side + (wordsBelow ? 4 + wordsHeight : 0) + 6 + buttonsHeight;
        const auto top = inner.getY() + (inner.getHeight() - groupHeight) / 2;
        l.ring = {inner.getCentreX() - side / 2, top, side, side};

        if (wordsBelow)
            l.words = {inner.getX(), l.ring.getBottom() + 4, iw, wordsHeight};

        const auto buttonsTop = (wordsBelow ? l.words.getBottom() : l.ring.getBottom()) + 6;
        auto buttons = juce::Rectangle<int> (inner.getX(), buttonsTop, iw, buttonsHeight);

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

        if (c.meters)
        {
            l.outputMeter = {inner.getX(), l.ring.getY(), meterWidth, side};
            l.inputMeter = {inner.getRight() - meterWidth, l.ring.getY(), meterWidth, side};
        }

        l.whole = true;
        return l;
    }

    std::optional<Layout> layoutFor (juce::Rectangle<int> card, const Choice& c, bool first = false)
    {
        return c.form == Form::stacked ? stackedLayout (card, c) : columnsLayout (card, c, first);
    }

    // Among layouts that keep the same parts: the words inside the ring, a ring of a good size,
    // then bigger buttons, roomier margins, the selectors below rather than beside, columns
    // rather than the stack, and last the biggest ring.
    auto scoreOf (const Layout& l, const Choice& c)
    {
        return std::make_tuple (l.words.isEmpty(), juce::jmin (l.ring.getWidth(), 96), c.buttonSize, c.margins.roominess,
                                c.form == Form::corners ? 2 : c.form == Form::beside ? 1 : 0, l.ring.getWidth());
    }
} // namespace

juce::Rectangle<float> RingGeometry::band (float from, float to) const
{
    const auto h = textBox.getHeight();
    return {textBox.getX(), textBox.getY() + from * h, textBox.getWidth(), (to - from) * h};
}

float RingGeometry::badgeFontHeight() const
{
    return juce::jlimit (wordsFloor, 16.0f, 0.135f * textBox.getWidth());
}

float RingGeometry::timeFontHeight() const
{
    return juce::jlimit (wordsFloor, 14.0f, 0.105f * textBox.getWidth());
}

float RingGeometry::gainFontHeight() const
{
    return juce::jlimit (9.0f, 11.0f, 0.085f * textBox.getWidth());
}

bool ringHoldsWords (const RingGeometry& g)
{
    // The bands must hold a line of the floor's height too.
    return g.badgeBand().getWidth() >= widestBadgeAtFloor() && g.timeBand().getWidth() >= widestTimeAtFloor()
           && g.timeBand().getHeight() >= wordsFloor + 1.0f;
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

juce::String badgeShortTextFor (int state, bool pending)
{
    if (pending && state == trackStates::Recording)
        return "FIN";

    if (pending && state == trackStates::Stopped)
        return "CUED";

    switch (state)
    {
        case trackStates::Empty:
            return "EMPTY";
        case trackStates::Armed:
            return "ARMED";
        case trackStates::Recording:
            return "REC";
        case trackStates::Overdub:
            return "DUB";
        case trackStates::Playing:
            return "PLAY";
        case trackStates::Stopped:
            return "STOP";
        default:
            return "?";
    }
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
    return fitText (badgeTextFor (state, pending), badgeShortTextFor (state, pending), true, preferredHeight,
                    wordsFloor, width);
}

FittedText fitBadge (int state, bool pending, const RingGeometry& g)
{
    return fitBadge (state, pending, g.badgeFontHeight(), g.badgeBand().getWidth());
}

FittedText fitTimeLine (const juce::String& line, float preferredHeight, float width)
{
    return fitText (line, timeLineShortFormOf (line), false, preferredHeight, wordsFloor, width);
}

float tagPreferredFontHeight (int tagHeight)
{
    return juce::jmin (16.0f, 0.6f * (float) tagHeight);
}

FittedText fitTag (int beats, int beatsPerBar, juce::Rectangle<int> tagButton)
{
    return fitText (tagTextFor (beats, beatsPerBar), tagShortTextFor (beats, beatsPerBar), false,
                    tagPreferredFontHeight (tagButton.getHeight()), tagFloor, (float) (tagButton.getWidth() - 12));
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

    const std::pair<Selectors, bool> levels[] = {{Selectors::all, true}, {Selectors::all, false}, {Selectors::sourceOnly, true}, {Selectors::sourceOnly, false}, {Selectors::none, true}, {Selectors::none, false}};

    for (const auto& [selectors, meters] : levels)
    {
        std::optional<Layout> best;
        std::optional<decltype (scoreOf (Layout(), Choice()))> bestScore;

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

        if (best)
            return *best;
    }

    Layout none;
    none.card = card;
    none.selectors = Selectors::none;
    none.metersShown = false;
    return none;
}
} // namespace trackTile
