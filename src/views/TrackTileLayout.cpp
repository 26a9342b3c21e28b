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

    struct Margins
    {
        int x, y, roominess;
    };

    constexpr Margins firstMargins{24, 18, 3}, tightMargins{12, 10, 2}, snugMargins{8, 8, 1},
        minimalMargins{4, 6, 0};

    struct Choice
    {
        Selectors selectors;
        bool meters;
        int buttonSize;
        Margins margins;
        bool beside;
        bool stacked;
    };

    constexpr int headerHeight = 30;
    constexpr int selectorRow = 28;
    constexpr int meterWidth = 8;
    constexpr int tagReserve = 24; // the state dot on the left, the track number on the right

    // The icons sit in the middle of their buttons; the ring keeps a few pixels from them.
    float iconRadius (int buttonSize)
    {
        return 0.3f * (float) (buttonSize - 8);
    }

    bool clearOfIcons (juce::Rectangle<int> ring, std::initializer_list<juce::Rectangle<int>> buttons, int buttonSize)
    {
        const auto g = ringGeometryFor (ring);
        const auto centre = ring.toFloat().getCentre();

        for (const auto& b : buttons)
            if (b.toFloat().getCentre().getDistanceFrom (centre) < g.outerRadius() + iconRadius (buttonSize) + 3.0f)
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
        l.selectorsBeside = c.beside;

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

        if (! c.beside)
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

        // The first layout keeps 20 px above and below the ring; the others give it all they can.
        for (auto side = juce::jmin (middle.getHeight() - (first ? 20 : 4), middle.getWidth()); side >= minRingSide; --side)
        {
            const auto ring = juce::Rectangle<int> (side, side).withCentre (middle.getCentre());

            if (clearOfIcons (ring, {l.undo, l.stop, l.mute, l.clear}, b))
            {
                l.ring = ring;
                l.whole = true;
                return l;
            }
        }

        return {};
    }

    // The narrow form: header, tag, ring (between the meters), the buttons two by two, then the
    // selectors, each on its own row.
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
        const auto cell = (iw - 4) / 2;

        if (iw <= 0 || cell < 22 || ! selectorsReadable (c.selectors, iw))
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

        // The ring and the buttons below it, as one group in the middle of what is left.
        const auto buttonsHeight = 2 * b + 4;
        const auto side = juce::jmin (inner.getHeight() - 6 - buttonsHeight, iw - (c.meters ? 2 * (meterWidth + 4) : 0));

        if (side < minRingSide || (c.meters && side < 9 * 6 - 4))
            return {};

        const auto top = inner.getY() + (inner.getHeight() - (side + 6 + buttonsHeight)) / 2;
        l.ring = {inner.getCentreX() - side / 2, top, side, side};

        auto buttons = juce::Rectangle<int> (inner.getX(), top + side + 6, iw, buttonsHeight);
        auto firstRow = buttons.removeFromTop (b);
        buttons.removeFromTop (4);
        l.undo = firstRow.removeFromLeft (cell);
        l.mute = firstRow.removeFromRight (cell);
        l.stop = buttons.removeFromLeft (cell);
        l.clear = buttons.removeFromRight (cell);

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
        return c.stacked ? stackedLayout (card, c) : columnsLayout (card, c, first);
    }

    // Among layouts that keep the same parts: a ring of a good size first, then bigger buttons,
    // roomier margins, the selectors below rather than beside, columns rather than the stack.
    auto scoreOf (const Layout& l, const Choice& c)
    {
        return std::make_tuple (juce::jmin (l.ring.getWidth(), 72), c.buttonSize, c.margins.roominess, ! c.beside,
                                ! c.stacked, l.ring.getWidth());
    }
} // namespace

juce::Rectangle<float> RingGeometry::band (float from, float to) const
{
    const auto h = textBox.getHeight();
    return {textBox.getX(), textBox.getY() + from * h, textBox.getWidth(), (to - from) * h};
}

float RingGeometry::badgeFontHeight() const
{
    return juce::jlimit (11.0f, 16.0f, 0.135f * textBox.getWidth());
}

float RingGeometry::timeFontHeight() const
{
    return juce::jlimit (circle.getWidth() >= 80.0f ? 10.0f : 8.0f, 14.0f, 0.105f * textBox.getWidth());
}

float RingGeometry::gainFontHeight() const
{
    return juce::jlimit (8.0f, 11.0f, 0.085f * textBox.getWidth());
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

FittedText fitBadge (int state, bool pending, const RingGeometry& g)
{
    return fitText (badgeTextFor (state, pending), badgeShortTextFor (state, pending), true, g.badgeFontHeight(),
                    badgeFloor, g.textBox.getWidth());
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
    if (auto l = layoutFor (card, {Selectors::all, true, 46, firstMargins, false, false}, true))
        return *l;

    const std::pair<Selectors, bool> levels[] = {{Selectors::all, true}, {Selectors::all, false}, {Selectors::sourceOnly, true}, {Selectors::sourceOnly, false}, {Selectors::none, true}, {Selectors::none, false}};

    for (const auto& [selectors, meters] : levels)
    {
        std::optional<Layout> best;
        std::optional<decltype (scoreOf (Layout(), Choice()))> bestScore;

        for (auto b : {46, 40, 36, 32})
            for (const auto& m : {firstMargins, tightMargins, snugMargins, minimalMargins})
                for (auto beside : {false, true})
                    for (auto stacked : {false, true})
                    {
                        // The stack is for narrow tiles, whose margins are small; the columns keep
                        // at least the snug ones.
                        if ((stacked && (beside || m.roominess == firstMargins.roominess)) || (! stacked && m.roominess == minimalMargins.roominess))
                            continue;

                        const Choice c{selectors, meters, b, m, beside, stacked};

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
