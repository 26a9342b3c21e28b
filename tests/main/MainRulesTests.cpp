#include "main/MainRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mainRules;

TEST (MainRules, DurationsAndStatusLines)
{
    struct Row
    {
        double rate;
        int block;
        const char* duration;
    };
    const Row rows[] = {
        {48000.0, 512, "10.67 ms"},
        {44100.0, 64, "1.45 ms"},
        {0.0, 512, "unknown"},
        {48000.0, 0, "unknown"},
        {-1.0, 256, "unknown"},
        {std::nan (""), 256, "unknown"},
    };

    for (const auto& r : rows)
        EXPECT_EQ (formatBlockDuration (r.rate, r.block), r.duration) << r.rate << " " << r.block;

    EXPECT_EQ (formatLoopSeconds (96000, 48000.0), "2.00s");
    EXPECT_EQ (formatLoopSeconds (0, 48000.0), "unknown length");
    EXPECT_EQ (formatLoopSeconds (96000, 0.0), "unknown length");

    EXPECT_EQ (statusLine (48000.0, 256), "Audio running: 48000 Hz, block 256");
    EXPECT_EQ (statusLine (0.0, 256), "Audio device not running");
    EXPECT_EQ (latencyLine (48000.0, 512, 480), "Latency: 10.67 ms callback buffer, round-trip 480 samples (10.0 ms)");
    EXPECT_EQ (latencyLine (0.0, 512, 480), "Latency: waiting for audio device");
}

TEST (MainRules, BufferTextsAndSetupProblems)
{
    EXPECT_EQ (parseBufferSizeText ("256"), 256);
    EXPECT_EQ (parseBufferSizeText ("441"), 441);
    EXPECT_EQ (parseBufferSizeText ("128 samples"), 128);
    EXPECT_EQ (parseBufferSizeText ("Buffer"), 0);
    EXPECT_EQ (parseBufferSizeText (""), 0);
    EXPECT_EQ (parseBufferSizeText ("-64"), 0);

    struct Row
    {
        bool open, output, inputs;
        const char* problems;
    };
    const Row rows[] = {
        {true, true, true, ""},
        {true, true, false, "no input to record from"},
        {true, false, false, "no output selected, no input to record from"},
        {false, true, true, "no audio device is running"},
    };

    for (const auto& r : rows)
        EXPECT_EQ (audioSetupProblems (r.open, r.output, r.inputs).joinIntoString (", "), r.problems);

    EXPECT_EQ (audioWarningText ({"no input to record from"}),
               "Audio setup needed: no input to record from. Tap here to open Settings.");
}

TEST (MainRules, CountdownToTheNextBar)
{
    struct Row
    {
        int bar, position;
        double perBeat;
        int perBar;
        double rate;
        const char* text;
    };
    const Row rows[] = {
        {96000, 96000 - 30000, 24000.0, 4, 48000.0, "Starts in 2 beats"},
        {96000, 96000 - 24000, 24000.0, 4, 48000.0, "Starts in 1 beat"},
        {384000, 384000 - 60000, 24000.0, 8, 48000.0, "Starts in 3 beats"},
        {384000, 384000 - 200000, 24000.0, 8, 48000.0, "Starts in 2 bars"},
        {384000, 384000 - 100000, 0.0, 0, 48000.0, "Starts in 3 s"},
        {384000, 384000 - 10, 0.0, 0, 48000.0, "Starts in 1 s"},
        {384000, 384000 - 100000, 0.0, 0, 0.0, ""}, // no tempo, no rate
        {96000, 0, 24000.0, 4, 48000.0, ""},        // the bar starts now
        {0, 0, 24000.0, 4, 48000.0, ""},            // nothing plays
        {96000, 96000 + 96000 - 30000, 24000.0, 4, 48000.0, "Starts in 2 beats"},
    };

    for (const auto& r : rows)
        EXPECT_EQ (countdownText (r.bar, r.position, r.perBeat, r.perBar, r.rate), r.text) << r.bar << " " << r.position;
}

// The ring of a recording fills toward 30 s, then toward twice the length each time the take
// passes four fifths of it, up to the longest loop; the memory the take holds plays no part.
TEST (MainRules, ARecordingsRingFillsTowardADoublingScale)
{
    const struct { double seconds; double scaleSeconds; } rows[] = {
        { 0.0, 30.0 }, { 23.9, 30.0 }, { 24.0, 60.0 }, { 47.9, 60.0 }, { 48.0, 120.0 }, { 300.0, 480.0 },
        { 384.0, 600.0 }, { 600.0, 600.0 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (recordingRingScale ((int) (r.seconds * 48000.0), 48000.0), (int) (r.scaleSeconds * 48000.0)) << r.seconds;

    EXPECT_EQ (recordingRingScale (1000, 0.0), 0) << "no device, no scale";

    LoopEngine::TrackStatus t;
    t.state = LoopEngine::Recording;
    t.recordedSamples = 30 * 48000;
    t.capacity = t.recordedSamples + 6 * 48000; // just ahead of the take, as the engine keeps it
    EXPECT_FLOAT_EQ (makeTrackViewState (0, t, 48000.0, 4, {}).progress, 0.5f);
}

TEST (MainRules, TrackViewStates)
{
    LoopEngine::TrackStatus t;
    t.capacity = 1440000;

    // Recording with a queued close: one decimal, then the target with two, and pending.
    t.state = LoopEngine::Recording;
    t.recordedSamples = 72000;
    t.autoStopAtTarget = true;
    t.targetLength = 96000;
    t.inputPeak = 0.5f;
    auto s = makeTrackViewState (0, t, 48000.0, 4, "Starts in 2 beats");
    EXPECT_EQ (s.statusText, "Loop 1: Recording 1.5s -> 2.00s");
    EXPECT_TRUE (s.pending);
    EXPECT_FLOAT_EQ (s.progress, 72000.0f / (30.0f * 48000.0f)) << "the ring fills toward 30 s, not toward the memory held";
    EXPECT_FLOAT_EQ (s.seconds, 1.5f);
    EXPECT_FLOAT_EQ (s.inputLevel, 0.5f);
    EXPECT_TRUE (s.countdownText.isEmpty()) << "the countdown reaches only Armed tracks";

    // Without a device: no seconds anywhere.
    s = makeTrackViewState (0, t, 0.0, 4, {});
    EXPECT_EQ (s.statusText, "Loop 1: Recording");
    EXPECT_EQ (s.seconds, 0.0f);

    // A buffer that holds nothing yet shows no progress.
    t.capacity = 0;
    s = makeTrackViewState (0, t, 48000.0, 4, {});
    EXPECT_EQ (s.progress, 0.0f);
    EXPECT_EQ (s.seconds, 0.0f);

    // A Stopped track queued for the next bar.
    t = {};
    t.state = LoopEngine::Stopped;
    t.playAtNextBar = true;
    t.loopLength = 96000;
    t.playPosition = 500;
    s = makeTrackViewState (2, t, 48000.0, 4, "Starts in 1 bar");
    EXPECT_EQ (s.statusText, "Loop 3: Queued");
    EXPECT_TRUE (s.pending);
    EXPECT_EQ (s.progress, 0.0f);

    // Playing: position along the loop, two decimals, meters and the track's settings.
    t = {};
    t.state = LoopEngine::Playing;
    t.loopLength = 96000;
    t.playPosition = 24000;
    t.outputPeak = 0.7f;
    t.gain = 1.5f;
    t.muted = true;
    t.beatCount = 8;
    t.layerHasAudio = true;
    t.layerUndone = true;
    s = makeTrackViewState (1, t, 48000.0, 4, "Starts in 2 beats");
    EXPECT_EQ (s.index, 1);
    EXPECT_EQ (s.statusText, "Loop 2: Playing 2.00s");
    EXPECT_FLOAT_EQ (s.progress, 0.25f);
    EXPECT_FLOAT_EQ (s.seconds, 0.5f);
    EXPECT_FLOAT_EQ (s.outputLevel, 0.7f);
    EXPECT_FLOAT_EQ (s.gain, 1.5f);
    EXPECT_TRUE (s.muted);
    EXPECT_EQ (s.beats, 8);
    EXPECT_EQ (s.beatsPerBar, 4);
    EXPECT_TRUE (s.layerHasAudio && s.layerUndone);
    EXPECT_FALSE (s.pending);

    // Armed: the countdown; an unknown state reads "Unknown".
    t = {};
    t.state = LoopEngine::Armed;
    EXPECT_EQ (makeTrackViewState (0, t, 48000.0, 4, "Starts in 2 beats").countdownText, "Starts in 2 beats");
    t.state = 9;
    EXPECT_EQ (makeTrackViewState (0, t, 48000.0, 4, {}).statusText, "Loop 1: Unknown");
}

TEST (MainRules, EngineEventLines)
{
    struct Row
    {
        int event;
        const char* line;
        bool closes;
    };
    const Row rows[] = {
        {0, "", false},
        {1, "Loop 2: armed, waiting for loop start", false},
        {2, "Loop 2: recording started", false},
        {3, "Loop 2: press ignored, recording is too short", false},
        {4, "Loop 2: close queued at 96000 samples, 2.00s", false},
        {5, "Loop 2: late close trimmed to 48000 samples, 1.00s", true},
        {6, "Loop 2: playback started: 48000 samples, 1.00s", true},
        {7, "Loop 2: reached max length and started playback", true},
        {8, "Loop 2: overdub started", false},
        {9, "Loop 2: overdub stopped", false},
        {10, "Loop 2: playback stopped", false},
        {11, "Loop 2: cleared", false},
        {12, "Loop 2: not enough memory to record longer: the take closed at 48000 samples, 1.00s", true},
        {13, "", false},
        {-1, "", false},
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (engineEventLine (r.event, 1, 96000, 48000, 48000.0), r.line) << r.event;
        EXPECT_EQ (eventClosesLoop (r.event), r.closes) << r.event;
        EXPECT_EQ (eventIsFailure (r.event), r.event == 12) << r.event;
    }

    EXPECT_EQ (engineEventLine (6, 0, 0, 48000, 0.0), "Loop 1: playback started: 48000 samples, unknown length");
}

TEST (MainRules, LayoutNarrowAndWide)
{
    MainLayoutInput in;
    in.height = 760;

    in.width = 779;
    auto narrow = computeMainLayout (in);
    EXPECT_TRUE (narrow.narrow);
    EXPECT_EQ (narrow.logoVariant, 1);
    EXPECT_EQ (narrow.logo, juce::Rectangle<int> (18, 14, 48, 28));
    EXPECT_FALSE (narrow.transportTexts);
    // Margin 8, header 40 and a gap of 6 at the top; transport 52 and two gaps of 6 at the bottom.
    EXPECT_EQ (narrow.tracks, juce::Rectangle<int> (8, 54, 763, 760 - 8 - 54 - 52 - 6));
    EXPECT_EQ (narrow.fullscreenButton, juce::Rectangle<int> (779 - 8 - 40, 8, 40, 40));
    EXPECT_EQ (narrow.gridButton.getX(), 779 - 8 - 40 - 44);
    // The loop button takes two fifths of the row (at most 200), the buttons the rest.
    EXPECT_EQ (narrow.projectPanel, juce::Rectangle<int> (8 + 763 - 200, 760 - 8 - 52 + 9, 200, 34));
    EXPECT_EQ (narrow.stopAll.getWidth(), 52);

    in.width = 980;
    auto wide = computeMainLayout (in);
    EXPECT_FALSE (wide.narrow);
    EXPECT_EQ (wide.logo, juce::Rectangle<int> (22, 12, 280, 44));
    EXPECT_TRUE (wide.transportTexts);
    EXPECT_EQ (wide.tracks, juce::Rectangle<int> (12, 64, 956, 760 - 12 - 64 - 56 - 8));
    EXPECT_EQ (wide.stopAll, juce::Rectangle<int> (16, 760 - 12 - 56 + 6, 110, 44));
    EXPECT_EQ (wide.playAll.getX(), 16 + 110 + 8);
    EXPECT_EQ (wide.clearAll.getX(), 16 + 2 * (110 + 8));
    EXPECT_EQ (wide.projectPanel, juce::Rectangle<int> (12 + 956 - 280, 760 - 12 - 56 + 11, 280, 34));
    EXPECT_EQ (wide.settingsButton.getX(), 980 - 12 - 3 * 44 - 2 * 6);
    EXPECT_EQ (wide.padsButton.getX(), 980 - 12 - 4 * 44 - 3 * 6);
}

TEST (MainRules, LayoutBannersDevLogStripAndFullscreen)
{
    MainLayoutInput in;
    in.width = 980;
    in.height = 760;
    in.learnBannerShown = true;
    in.audioWarningShown = true;
    in.devLogShown = true;
    in.activityInputs = 2;
    const auto l = computeMainLayout (in);

    EXPECT_EQ (l.learnBanner, juce::Rectangle<int> (12, 64, 956, 34));
    EXPECT_EQ (l.audioWarning, juce::Rectangle<int> (12, 64 + 34 + 8, 956, 34));
    const int devTop = 760 - 12 - 220;
    EXPECT_EQ (l.toneButton, juce::Rectangle<int> (12, devTop, 120, 36));
    EXPECT_EQ (l.devLogLabel, juce::Rectangle<int> (12, devTop + 40, 956, 24));
    EXPECT_EQ (l.devLogView, juce::Rectangle<int> (12, devTop + 64, 956, 220 - 64));
    const int rowTop = devTop - 8 - 56;
    EXPECT_EQ (l.activity, juce::Rectangle<int> (22, rowTop - 14, 936, 14));
    EXPECT_EQ (l.tracks.getBottom(), rowTop - 14 - 8 - 8);

    in.immersive = true;
    in.padsShown = true;
    in.padSide = padsRight;
    const auto full = computeMainLayout (in);
    // Only the header row stays, for the grid and fullscreen buttons.
    EXPECT_EQ (full.padSplitArea, juce::Rectangle<int> (12, 64, 956, 684));
    EXPECT_EQ (full.fullscreenButton, l.fullscreenButton);
    EXPECT_EQ (full.gridButton, l.gridButton);
    EXPECT_TRUE (full.settingsButton.isEmpty() && full.padsButton.isEmpty());
    EXPECT_FALSE (full.activityShown || full.learnBannerShown || full.devLogShown);
    EXPECT_TRUE (full.splitterVertical);
}

TEST (MainRules, TheNoticeHasARowOfItsOwnAboveTheTransportRow)
{
    struct Row
    {
        int height;
        bool immersive;
        int noticeHeight;
        juce::Rectangle<int> notice;
        int tracksBottom;
    };
    const Row rows[] = {
        // Above the transport row (its top at 760 - 12 - 56) and a gap; the tracks a gap above it.
        {760, false, 72, {12, 692 - 8 - 72, 956, 72}, 692 - 8 - 72 - 8},
        // In fullscreen at the bottom of the window, less its margin.
        {760, true, 72, {12, 748 - 72, 956, 72}, 748 - 72 - 8},
        // However long the text, the tracks keep their least (120 of the 260 left)...
        {400, false, 1000, {12, 332 - 8 - 132, 956, 132}, 332 - 8 - 132 - 8},
        // ... but the notice always has a line.
        {250, false, 1000, {12, 182 - 8 - 48, 956, 48}, 182 - 8 - 48 - 8},
        {760, false, 0, {}, 692 - 8},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.height) + " " + juce::String (r.noticeHeight) + (r.immersive ? " fullscreen" : ""));
        MainLayoutInput in;
        in.width = 980;
        in.height = r.height;
        in.immersive = r.immersive;
        in.noticeHeight = r.noticeHeight;
        const auto l = computeMainLayout (in);
        EXPECT_EQ (l.notice, r.notice);
        EXPECT_EQ (l.tracks.getBottom(), juce::jmax (l.tracks.getY(), r.tracksBottom));

        for (auto control : {l.stopAll, l.playAll, l.clearAll, l.projectPanel, l.fullscreenButton, l.gridButton})
            EXPECT_FALSE (l.notice.intersects (control)) << control.toString();
    }

    EXPECT_EQ (contentWidth (980), 956);
    EXPECT_EQ (contentWidth (415), 399);
}

TEST (MainRules, PadSplitSizes)
{
    // canStack: the stack button can put the pads above or below the tracks; canGoBeside: the
    // side-by-side button beside them; splitterMoves: the splitter can change their share.
    struct Row
    {
        int side;
        int width, height;
        float fraction;
        int padSize;
        int shownSide;
        bool canStack, canGoBeside, splitterMoves;
    };
    const Row rows[] = {
        // Windows below 780 px have margins of 8 and a header row of 40 and a gap of 6; wider
        // ones margins of 12, a header row of 44 and a gap of 8.
        {padsRight, 1000 + 24, 400 + 76, 0.05f, minPlayablePadsWidth, padsRight, true, true, true}, // never too narrow to play
        {padsRight, 1000 + 24, 400 + 76, 0.4f, 400, padsRight, true, true, true},
        {padsRight, 1000 + 24, 400 + 76, 0.9f, 1000 - 12 - minTracksWidth, padsRight, true, true, true}, // capped, leaving a readable tile
        {padsLeft, 1000 + 24, 400 + 76, 0.5f, 500, padsLeft, true, true, true},
        {padsBottom, 400, 600 + 62, 0.6f, 360, padsBottom, true, false, true},
        {padsBottom, 400, 600 + 62, 0.4f, 240, padsBottom, true, false, true}, // the share, nothing more
        {padsTop, 400, 600 + 62, 0.6f, 360, padsTop, true, false, true},
        {padsBottom, 400, 400 + 62, 0.5f, 200, padsBottom, true, false, true},
        {padsBottom, 400, 400 + 62, 0.3f, minPlayablePadsHeight, padsBottom, true, false, true}, // never too flat to play
        // Too short for playable pads above or below the tracks: beside them, where there is room.
        {padsBottom, 1000 + 24, 200 + 76, 0.4f, 400, padsRight, false, true, true},
        {padsTop, 1000 + 24, 200 + 76, 0.4f, 400, padsLeft, false, true, true},
        // Too narrow beside them: above or below, where there is room.
        {padsLeft, 400, 600 + 62, 0.4f, 240, padsTop, true, false, true},
        {padsRight, 200 + 16, 400, 0.4f, minPlayablePadsHeight, padsBottom, true, false, true},
        // Room for neither: the chosen side, with 80 px.
        {padsBottom, 200 + 16, 200 + 62, 0.4f, 80, padsBottom, true, true, false},
    };

    for (const auto& r : rows)
    {
        MainLayoutInput in;
        in.immersive = true;
        in.width = r.width;
        in.height = r.height;
        in.padsShown = true;
        in.padSide = r.side;
        in.padFraction = r.fraction;
        const auto l = computeMainLayout (in);
        const bool sideBySide = r.shownSide == padsRight || r.shownSide == padsLeft;
        SCOPED_TRACE (juce::String (r.side) + " " + juce::String (r.width) + " x " + juce::String (r.height) + " " + juce::String (r.fraction));

        EXPECT_EQ (l.padSide, r.shownSide);
        EXPECT_EQ (l.padsCanStack, r.canStack);
        EXPECT_EQ (l.padsCanGoBeside, r.canGoBeside);
        EXPECT_EQ (l.splitterMoves, r.splitterMoves);
        EXPECT_EQ (sideBySide ? l.pads.getWidth() : l.pads.getHeight(), r.padSize);
        EXPECT_EQ (sideBySide ? l.splitter.getWidth() : l.splitter.getHeight(), 12);
        EXPECT_EQ (l.splitterVertical, sideBySide);
        EXPECT_TRUE (l.padSplitArea.contains (l.tracks) && ! l.tracks.intersects (l.pads) && ! l.tracks.intersects (l.splitter));

        switch (r.shownSide)
        {
            case padsRight:
                EXPECT_EQ (l.pads.getRight(), l.padSplitArea.getRight());
                break;
            case padsLeft:
                EXPECT_EQ (l.pads.getX(), l.padSplitArea.getX());
                break;
            case padsTop:
                EXPECT_EQ (l.pads.getY(), l.padSplitArea.getY());
                break;
            default:
                EXPECT_EQ (l.pads.getBottom(), l.padSplitArea.getBottom());
                break;
        }
    }

    // At 800 x 600 the pads take their share of 0.4 on every side (the area is 776 x 460, or
    // 438 high under an activity strip) and the tracks keep the rest.
    for (int side : {padsBottom, padsRight, padsTop, padsLeft})
        for (int inputs : {0, 2})
        {
            MainLayoutInput in;
            in.width = 800;
            in.height = 600;
            in.padsShown = true;
            in.padSide = side;
            in.activityInputs = inputs;
            const auto l = computeMainLayout (in);
            const bool sideBySide = side == padsRight || side == padsLeft;
            const auto extent = sideBySide ? 776 : (inputs > 0 ? 438 : 460);
            SCOPED_TRACE (padSideName (side) + " " + juce::String (inputs));

            EXPECT_EQ (l.padSide, side);
            EXPECT_EQ (sideBySide ? l.padSplitArea.getWidth() : l.padSplitArea.getHeight(), extent);
            EXPECT_EQ (sideBySide ? l.pads.getWidth() : l.pads.getHeight(), juce::roundToInt (0.4f * (float) extent));
            EXPECT_EQ (sideBySide ? l.tracks.getWidth() : l.tracks.getHeight(), extent - juce::roundToInt (0.4f * (float) extent) - 12);
        }

    // The rows' height for pictures: all rows where they fit, else whole rows only.
    struct Fit
    {
        int rows, height, rowHeight;
    };
    const Fit fits[] = {{3, 3 * 300 + 16, 300}, {2, 2000, maxRowHeight}, {3, 500, 246}, {3, 700, 346}, {1, 100, minRowHeight}, {0, 400, 400}};

    for (const auto& f : fits)
        EXPECT_EQ (rowHeightForWholeRows (f.rows, f.height, 8), f.rowHeight) << f.rows << " in " << f.height;
}
TEST (MainRules, PadSideNames)
{
    EXPECT_EQ (padSideName (1), "Right");
    EXPECT_EQ (padSideName (7), "Bottom");
}
