#pragma once

#include "base/TamboJuce.h"

// The content of the tracks viewport: the tiles in track order, then the add-track card. It
// paints nothing and has no layout of its own; its owner places the items with
// layOutTracksGrid.
class TracksGrid : public juce::Component
{
public:
    TracksGrid() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TracksGrid)
};

// A dashed "Add Track" card. Adds a track on a press released inside it without the mouse
// having moved. Message thread only.
class AddTrackPanel : public juce::Component
{
public:
    AddTrackPanel();

    std::function<void()> onAdd;

    bool isHovered() const noexcept { return hovered; }

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool hovered = false;
    bool pressed = false;
    juce::Path dashedOutline;
    juce::Rectangle<float> dashedFor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddTrackPanel)
};

// Where the tiles and the add-track card go: rows of equal tiles, the card as the last item.
struct TracksGridLayout
{
    int perRow = 1;
    int mostPerRow = 12; // as many as the width has room for: more asked for show this many
    int gap = 8;
    int rowHeight = 400;
    int rows = 1;
    int gridWidth = 0;
    int gridHeight = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    std::vector<juce::Rectangle<int>> items; // the tiles, then the add-track card
};

// The most tiles a row of the grid has room for in a viewport of the width, each at least
// trackTile::minTileWidth wide (never less than one, never more than twelve).
int mostTracksPerRow (bool compact, int viewportWidth, int scrollBarThickness);

// compact: the main view's narrow form (one tile per row, 6 px apart). tracksPerRow is
// clamped to 1..12, and to as many tiles as fit the viewport at trackTile::minTileWidth each;
// rowHeight to 230..600. The grid is as wide as the viewport, less the
// scroll bar when the grid is taller than the viewport.
TracksGridLayout computeTracksGridLayout (int numTiles, bool compact, int tracksPerRow, int rowHeight,
                                          int viewportWidth, int viewportHeight, int scrollBarThickness);

// Where the view scrolls to (its top) after a tile was added: the new tile and the add-track card
// both in view where they fit together, else the whole new tile (it is what was just made), else
// its top; a view that shows them already stays where it is.
int viewTopShowingNewTile (juce::Rectangle<int> newTile, juce::Rectangle<int> addCard, juce::Rectangle<int> viewArea);

// Applies computeTracksGridLayout: sizes the grid (keeping its position) and places the tiles
// and the card. Returns the layout used.
TracksGridLayout layOutTracksGrid (juce::Viewport&, TracksGrid&, const juce::Array<juce::Component*>& tiles,
                                   AddTrackPanel&, bool compact, int tracksPerRow, int rowHeight);
