/*
 * Lays out the tracks viewport and draws its add-track card. computeTracksGridLayout turns the row
 * settings and the viewport's size into equal rectangles, the tiles first and the card last,
 * capping the row at what mostTracksPerRow allows at trackTile::minTileWidth; layOutTracksGrid
 * applies that layout to the grid and its children. viewTopShowingNewTile chooses the scroll
 * position after a tile is added. AddTrackPanel tracks hover and press itself, fires onAdd only on
 * an undragged click released inside, and rebuilds its dashed outline only when its size changes.
 */
#include "views/TracksGrid.h"

#include "look/TamboLookAndFeel.h"
#include "views/TrackTileLayout.h"

AddTrackPanel::AddTrackPanel()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void AddTrackPanel::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void AddTrackPanel::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void AddTrackPanel::mouseDown (const juce::MouseEvent&)
{
    // Set only here, so mouseUp ignores a release whose press did not start on the card.
    pressed = true;
}

void AddTrackPanel::mouseUp (const juce::MouseEvent& e)
{
    const auto wasPressed = pressed;
    pressed = false;

    // JUCE sends mouseUp to the component that took the press even when the pointer is released
    // outside it, hence the local bounds test.
    const auto releasedInside = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < getHeight();

    if (onAdd != nullptr && wasPressed && ! e.mouseWasDraggedSinceMouseDown() && releasedInside)
        onAdd();
}

void AddTrackPanel::paint (juce::Graphics& g)
{
    // The card is inset 6 px on three sides and leaves 28 px below. Example: a 200 x 300 panel
    // gives a 188 x 266 card at (6, 6).
    const auto cw = (float) juce::jmax (getWidth() - 12, 0);
    const auto ch = (float) juce::jmax (getHeight() - 34, 0);

    // Nothing is painted and the outline cache is left as it was.
    if (cw <= 0.0f || ch <= 0.0f)
        return;

    const juce::Rectangle<float> card (6.0f, 6.0f, cw, ch);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (hovered ? 0x16 : 0x09)));
    g.fillRoundedRectangle (card, 18.0f);

    // The dashes are costly to make: once per size.
    if (dashedFor != card)
    {
        // dashedFor starts empty, so the first paint with a real card always builds the path.
        juce::Path outline;
        outline.addRoundedRectangle (card, 18.0f);
        dashedOutline.clear();
        const float dashes[] = { 6.0f, 5.0f };
        juce::PathStrokeType (1.5f).createDashedStroke (dashedOutline, outline, dashes, 2);
        dashedFor = card;
    }

    g.setColour (juce::Colour (hovered ? 0xff5b6678 : 0xff3a4252));
    g.fillPath (dashedOutline);

    const auto ink = juce::Colour (hovered ? 0xffaab4c4 : 0xff6b7689);
    const auto cx = 6.0f + cw / 2.0f;
    const auto cy = 6.0f + 0.42f * ch;
    // The plus sign's arms reach 11% of the card's smaller side each way from a centre 42% down.
    // Example: 188 x 266 gives arms of about 20.7 px.
    const auto a = 0.11f * juce::jmin (cw, ch);

    g.setColour (ink);
    g.fillRoundedRectangle (cx - a, cy - 1.5f, 2.0f * a, 3.0f, 1.5f);
    g.fillRoundedRectangle (cx - 1.5f, cy - a, 3.0f, 2.0f * a, 1.5f);

    // Whole in a smaller font on the narrowest cards (twelve to a row) rather than cut.
    const juce::String label ("Add Track");
    // The label takes the largest height from 14 down to 9 that fits; when none does, 9 is used
    // and drawText may shorten it with an ellipsis.
    g.setFont (juce::Font (fontHeightToFit (label, true, 14.0f, 9.0f, cw).value_or (9.0f), juce::Font::bold));
    g.drawText (label, juce::Rectangle<float> (6.0f, cy + a + 8.0f, cw, 20.0f), juce::Justification::centredTop, true);
}

//==============================================================================
int viewTopShowingNewTile (juce::Rectangle<int> newTile, juce::Rectangle<int> addCard, juce::Rectangle<int> viewArea)
{
    const auto h = viewArea.getHeight();
    const auto both = newTile.getUnion (addCard);
    // Falls back to the tile alone when tile and card together are taller than the view.
    const auto wanted = both.getHeight() <= h ? both : newTile;
    auto top = viewArea.getY();

    // Scrolls down only as far as needed; the check below then wins, so the top of a target taller
    // than the view stays visible.
    if (wanted.getBottom() > top + h)
        top = wanted.getBottom() - h;

    // Example: view at 0, 400 high; tile 500..794, card to 1094: the pair is too tall, so the tile
    // alone; its bottom moves the top to 394, and 500 is not above it, so 394.
    if (wanted.getY() < top)
        top = wanted.getY();

    return juce::jmax (0, top);
}

int mostTracksPerRow (bool compact, int viewportWidth, int scrollBarThickness)
{
    if (compact)
        return 1;

    // Never more to a row than are whole at this width: fewer, wider tiles rather than tiles
    // with nothing readable on them.
    const auto gap = 8;
    // The scroll bar is always subtracted here, so the count holds whether or not one shows.
    // Example: 700 wide, 10 px bar: 698 / 154 gives 4.
    return juce::jlimit (1, 12, (viewportWidth - scrollBarThickness + gap) / (trackTile::minTileWidth + gap));
}

TracksGridLayout computeTracksGridLayout (int numTiles, bool compact, int tracksPerRow, int rowHeight,
                                          int viewportWidth, int viewportHeight, int scrollBarThickness)
{
    TracksGridLayout l;
    const auto n = juce::jmax (numTiles, 0);

    l.gap = compact ? 6 : 8;
    l.mostPerRow = mostTracksPerRow (compact, viewportWidth, scrollBarThickness);
    // The request is clamped to 1..12, then to what the width allows; compact forces 1.
    l.perRow = juce::jmin (compact ? 1 : juce::jlimit (1, 12, tracksPerRow), l.mostPerRow);
    l.rowHeight = juce::jlimit (230, 600, rowHeight);
    // Counts the card as one more item: (n + 1) items rounded up to whole rows. Example: 4 tiles
    // at 4 per row make 2 rows, 3 tiles make 1.
    l.rows = (n + l.perRow) / l.perRow;
    l.gridHeight = l.gap * (l.rows - 1) + l.rowHeight * l.rows;
    // The scroll bar's width is taken only when the grid is taller than the viewport.
    l.gridWidth = viewportWidth - (viewportHeight < l.gridHeight ? scrollBarThickness : 0);
    // Example: 700 wide, 4 per row, 8 px gaps: (700 - 24) / 4 = 169; leftover pixels stay at the
    // right.
    l.tileWidth = juce::jmax (0, (l.gridWidth - l.gap * (l.perRow - 1)) / l.perRow);
    // With the 3 px offset below, each tile keeps 3 px of the row above and below.
    l.tileHeight = l.rowHeight - 6;

    // Runs to n inclusive, so items always holds n + 1 rectangles and the last is the card's.
    for (int i = 0; i <= n; ++i)
        l.items.emplace_back ((l.gap + l.tileWidth) * (i % l.perRow),
                              (l.gap + l.rowHeight) * (i / l.perRow) + 3,
                              l.tileWidth, l.tileHeight);

    return l;
}

TracksGridLayout layOutTracksGrid (juce::Viewport& viewport, TracksGrid& grid, const juce::Array<juce::Component*>& tiles,
                                   AddTrackPanel& addPanel, bool compact, int tracksPerRow, int rowHeight)
{
    auto l = computeTracksGridLayout (tiles.size(), compact, tracksPerRow, rowHeight,
                                      viewport.getWidth(), viewport.getHeight(), viewport.getScrollBarThickness());

    grid.setSize (juce::jmax (0, l.gridWidth), l.gridHeight);

    // Null entries are skipped; item indices still follow tile order.
    for (int i = 0; i < tiles.size(); ++i)
        if (auto* tile = tiles.getUnchecked (i))
            tile->setBounds (l.items[(size_t) i]);

    // items is never empty, so back() always exists.
    addPanel.setBounds (l.items.back());
    return l;
}
