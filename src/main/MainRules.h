#pragma once

#include "base/TamboJuce.h"
#include "engine/LoopEngine.h"
#include "views/PadGridComponent.h"
#include "views/TrackTileLayout.h"
#include "views/TrackViewState.h"

#include <array>
#include <utility>
#include <vector>

// The main controller's texts, numbers and layout as plain functions of plain values, so that
// each rule can be checked without a window, a device or a running engine.
namespace mainRules
{
//==========================================================================
// Texts of the audio status.

// "10.67 ms" for 48,000 Hz and 512 samples; "unknown" without a rate, a block or a duration.
juce::String formatBlockDuration (double sampleRate, int blockSize);

// "2.00s" for 96,000 samples at 48,000 Hz; "unknown length" without samples or a rate.
juce::String formatLoopSeconds (int samples, double sampleRate);

// "Audio running: 48000 Hz, block 256", or "Audio device not running" without a rate.
juce::String statusLine (double sampleRate, int blockSize);

// "Latency: 5.33 ms callback buffer, round-trip 512 samples (10.7 ms)", or
// "Latency: waiting for audio device" without a rate.
juce::String latencyLine (double sampleRate, int blockSize, int roundTripSamples);

//==========================================================================
// Devices.

// The buffer sizes the buffer selector offers; item id = position + 1.
inline constexpr std::array<int, 6> bufferSizeChoices{64, 128, 256, 480, 512, 1024};

// The leading integer of a selector text; 0 when it starts with no digits.
int parseBufferSizeText (const juce::String& text);

// What keeps the audio setup from recording or playing, in the order shown.
juce::StringArray audioSetupProblems (bool deviceOpen, bool hasOutputDevice, bool hasActiveInputs);

// "Audio setup needed: <problems>. Tap here to open Settings."
juce::String audioWarningText (const juce::StringArray& problems);

//==========================================================================
// Track view states.

// "Starts in 2 beats", "Starts in 1 bar", "Starts in 3 s": the time to the next bar of the
// playing loop in beats (up to one bar), bars, or, without a tempo, seconds. Empty when no
// loop plays or the bar starts now.
juce::String countdownText (int barLength, int barPosition, double samplesPerBeat, int beatsPerBar, double sampleRate);

// The length a recording's ring fills toward: 30 s, doubled each time the take passes four
// fifths of it, at most the longest loop. The memory a take holds grows just ahead of it as it
// records, so it says nothing of how far the take has come. 0 without a rate.
int recordingRingScale (int recordedSamples, double sampleRate);

// What tile index shows for a track as the engine reports it. countdown reaches only an
// Armed track.
TrackViewState makeTrackViewState (int index, const LoopEngine::TrackStatus& track, double sampleRate,
                                   int beatsPerBar, const juce::String& countdown);

// The log line of a track's engine event ("Loop 1: recording started"); empty for no event
// and for codes the engine does not send.
juce::String engineEventLine (int event, int trackIndex, int targetLength, int loopLength, double sampleRate);

// The events after which the track's beat count is inferred from the other tracks.
bool eventClosesLoop (int event);

// The events that tell of a failure: their line is shown on the window too.
bool eventIsFailure (int event);

// One notice for the takes that closed for want of memory at once, as (track index, its event
// line) in track order: one take's own line, or "Loops 1, 3, 5–8: " and what happened, once.
juce::String takesClosedForMemoryNotice (const std::vector<std::pair<int, juce::String>>& closed);

//==========================================================================
// Layout of the main view.

enum PadSide
{
    padsBottom = 0,
    padsRight = 1,
    padsTop = 2,
    padsLeft = 3
};

// The grid density that the sliders and the grid pop-up offer.
inline constexpr int minTracksPerRow = 1, maxTracksPerRow = 12;
inline constexpr int minRowHeight = 230, maxRowHeight = 600, rowHeightStep = 10;

// "Bottom", "Right", "Top", "Left"; any other value reads "Bottom".
juce::String padSideName (int side);

// The pads' side after their "side by side" button: Bottom and Left go Right, Right and Top go
// Left. After their "stack" button: Bottom and Left go Top, Top and Right go Bottom.
int padSideAfterSideToggle (int side);
int padSideAfterStackToggle (int side);

// The pads' share of the split area for a splitter dragged to position (in the same
// coordinates as the area), clamped to 0.15..0.85; current when the area is empty or the side
// unknown.
float padFractionForDrag (juce::Rectangle<int> splitArea, int side, juce::Point<int> position, float current);

// The kit step steps to from current, wrapping over the built-in kits.
int steppedDrumKit (int current, int step);

// "Track 1: tagged 4 . 2.0 bars (8 beats) (240.0 BPM)"; without a tempo the last part goes.
juce::String tagLogLine (int trackIndex, double bars, int beatsPerBar, int beats, double bpm);

struct MainLayoutInput
{
    int width = 0, height = 0;
    bool immersive = false;
    bool learnBannerShown = false;
    bool audioWarningShown = false;
    bool devLogShown = false;
    int activityInputs = 0; // channels of the input activity strip
    bool padsShown = false;
    int padSide = padsBottom;
    float padFraction = 0.4f;
    int noticeHeight = 0; // what the notice needs at contentWidth of the window; 0: none shown
};

struct MainLayout
{
    bool narrow = false;
    int logoVariant = 0; // 1: the compact mark
    juce::Rectangle<int> logo;
    bool learnBannerShown = false, audioWarningShown = false;
    juce::Rectangle<int> learnBanner, audioWarning;
    bool devLogShown = false;
    juce::Rectangle<int> toneButton, devLogLabel, devLogView;
    bool activityShown = false;
    juce::Rectangle<int> activity;
    bool transportTexts = true; // "Stop All", "Play All", "Clear All" beside their icons
    juce::Rectangle<int> stopAll, playAll, clearAll, projectPanel;
    // The notice's row: the content's width, directly above the transport row (at the bottom in
    // fullscreen), as tall as the notice needs while the tracks keep their least.
    juce::Rectangle<int> notice;
    bool padsShown = false;
    int padSide = padsBottom; // where the pads are: the chosen side, or the other orientation where the chosen one has no room for playable pads
    bool splitterVertical = false;
    juce::Rectangle<int> padSplitArea, pads, splitter;
    // What the pads' own controls can do here. The stack button puts the pads above or below the
    // tracks only where the window has room for playable pads there, the side-by-side button
    // beside them likewise; the splitter changes their share only where the pads' least and most
    // sizes differ. Both buttons move the pads from the side they are shown on.
    bool padsCanStack = true, padsCanGoBeside = true, splitterMoves = true;
    juce::Rectangle<int> tracks;
    // Header icon buttons; the settings and pads buttons are empty in immersive mode.
    juce::Rectangle<int> fullscreenButton, gridButton, settingsButton, padsButton;
};

// The pads' size across the split is their share of the extent, at least 80 px and at most
// what leaves the tracks their least: 120 px above or below the pads, and beside them a column
// that holds the narrowest tile whose ring shows its words. Where the share would make pads too
// small to play, they get the least playable size as far as that most allows.
inline constexpr int minTracksExtent = 120;
inline constexpr int minTracksWidth = trackTile::minTileWidth + 8;
// The grid that holds the least playable pads under the kit's header row, stacked and beside.
// Where the chosen side cannot give the pads that, they are shown on the other orientation if it
// can.
inline constexpr int minPlayablePadsHeight = 20 + 38 + 4 * padRules::leastPadHeight + 3 * 8;
inline constexpr int minPlayablePadsWidth = 24 + 4 * padRules::leastPadWidth + 3 * 8;

MainLayout computeMainLayout (const MainLayoutInput&);

// The width of the content (tiles, pads, notice) in a window of the width: less the margins.
int contentWidth (int windowWidth);

// The row height that shows a grid's rows whole in a viewport of the height (rows gap apart):
// all of them where they fit at minRowHeight or more, else as many as fit, never a part of one;
// at most maxRowHeight.
int rowHeightForWholeRows (int rows, int viewportHeight, int gap);
} // namespace mainRules
