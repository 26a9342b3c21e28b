/*
 * Pure rules for the main view that turn audio-device figures, engine track status and event codes
 * into status, log and countdown text. They also compute the main window's layout rectangles from
 * a MainLayoutInput. Nothing here holds state: each function works only from its arguments and the
 * engine and layout constants it names. makeTrackViewState builds on recordingRingScale and
 * formatLoopSeconds. computeMainLayout relies on the unnamed-namespace helpers to pick the pads'
 * shown side and size, and to keep the tracks their least extent.
 */
#include "main/MainRules.h"

#include "engine/DrumKits.h"
#include "views/TrackStateStyle.h"

#include <cmath>

namespace mainRules
{
// Block length in milliseconds to two decimals: 512 samples at 48000 Hz gives 512*1000/48000,
// printed as "10.67 ms". The negated comparison also turns away a NaN rate.
juce::String formatBlockDuration (double sampleRate, int blockSize)
{
    if (! (sampleRate > 0.0) || blockSize <= 0)
        return "unknown";

    const auto ms = blockSize * 1000.0 / sampleRate;

    if (! (ms > 0.0))
        return "unknown";

    return juce::String (ms, 2) + " ms";
}

// Seconds to two decimals with an "s" suffix: 96000 samples at 48000 Hz gives "2.00s". Any zero or
// negative input gives "unknown length".
juce::String formatLoopSeconds (int samples, double sampleRate)
{
    if (sampleRate > 0.0 && samples > 0)
        return juce::String (samples / sampleRate, 2) + "s";

    return "unknown length";
}

// Only the rate decides whether the device counts as running; the block size is printed as given,
// even when zero.
juce::String statusLine (double sampleRate, int blockSize)
{
    if (! (sampleRate > 0.0))
        return "Audio device not running";

    return "Audio running: " + juce::String (sampleRate) + " Hz, block " + juce::String (blockSize);
}

juce::String latencyLine (double sampleRate, int blockSize, int roundTripSamples)
{
    if (! (sampleRate > 0.0))
        return "Latency: waiting for audio device";

    // The round-trip milliseconds come straight from the rate: 480 samples at 48000 Hz prints
    // "(10.0 ms)". A bad block size shows as "unknown" in the buffer part.
    return "Latency: " + formatBlockDuration (sampleRate, blockSize) + " callback buffer, round-trip " + juce::String (roundTripSamples) + " samples (" + juce::String (roundTripSamples * 1000.0 / sampleRate, 1) + " ms)";
}

//==============================================================================
int parseBufferSizeText (const juce::String& text)
{
    // Leading spaces are allowed, but the first other character must be a digit. So "-64", "abc"
    // and an empty string give 0, while "256 samples" gives 256 from getIntValue's leading number.
    const auto trimmed = text.trimStart();

    if (! juce::CharacterFunctions::isDigit (trimmed[0]))
        return 0;

    return trimmed.getIntValue();
}

juce::StringArray audioSetupProblems (bool deviceOpen, bool hasOutputDevice, bool hasActiveInputs)
{
    juce::StringArray problems;

    // A closed device is the only problem reported, since output and inputs mean nothing without
    // it. Otherwise each missing part adds its own entry, and an empty list means nothing is
    // missing.
    if (! deviceOpen)
    {
        problems.add ("no audio device is running");
        return problems;
    }

    if (! hasOutputDevice)
        problems.add ("no output selected");

    if (! hasActiveInputs)
        problems.add ("no input to record from");

    return problems;
}

juce::String audioWarningText (const juce::StringArray& problems)
{
    // For example, "Audio setup needed: no output selected, no input to record from. Tap here to
    // open Settings."
    return "Audio setup needed: " + problems.joinIntoString (", ") + ". Tap here to open Settings.";
}

//==============================================================================
juce::String countdownText (int barLength, int barPosition, double samplesPerBeat, int beatsPerBar, double sampleRate)
{
    // Without a bar length there is no bar start to count down to.
    if (barLength < 1)
        return {};

    // Wraps a position that may be negative or past the bar into 0..barLength-1: with a
    // 1000-sample bar, -250 becomes 750.
    const auto positionInBar = ((barPosition % barLength) + barLength) % barLength;
    // Samples left until the next bar start. Exactly at a bar start this is 0 rather than a full
    // bar, and no countdown is shown.
    const auto toNext = (barLength - positionInBar) % barLength;

    if (toNext < 1)
        return {};

    int count = 0;
    juce::String unit = " s";
    bool countsUnits = false;

    // With a tempo, whole beats are counted up, and bars are used once more than one bar's beats
    // remain. 10000 samples left at 4000 per beat gives ceil(2.5) = 3 beats. 20000 left at 1000
    // per beat in 4 gives 20 beats, shown as (20+3)/4 = 5 bars. Without a tempo, whole seconds are
    // rounded up.
    if (samplesPerBeat > 0.0 && beatsPerBar > 0)
    {
        const auto beats = (int) std::ceil (toNext / samplesPerBeat);
        countsUnits = true;

        if (beats <= beatsPerBar)
        {
            count = beats;
            unit = " beat";
        }
        else
        {
            count = (beats + beatsPerBar - 1) / beatsPerBar;
            unit = " bar";
        }
    }
    else if (sampleRate > 0.0)
    {
        count = (int) std::ceil (toNext / sampleRate);
    }

    if (count < 1)
        return {};

    // Only beats and bars take a plural, so "Starts in 1 beat" and "Starts in 3 bars", but seconds
    // always read "Starts in 2 s".
    if (countsUnits && count != 1)
        unit << "s";

    return "Starts in " + juce::String (count) + unit;
}

// The sample count a full recording ring stands for. It starts at 30 s, or the engine maximum if
// shorter, and doubles each time the take reaches 80% of it, never past the maximum. At 48000 Hz,
// a 1200000-sample take passes 0.8*1440000, so the ring spans 2880000 samples (60 s) if the
// maximum allows.
int recordingRingScale (int recordedSamples, double rate)
{
    // A zero or negative rate gives 0, which makeTrackViewState treats as no ring to fill.
    if (rate <= 0.0)
        return 0;

    const auto longest = LoopEngine::maxLoopSeconds * rate;
    auto scale = juce::jmin (longest, 30.0 * rate);

    while (recordedSamples >= 0.8 * scale && scale < longest)
        scale = juce::jmin (longest, scale * 2.0);

    return juce::roundToInt (scale);
}

TrackViewState makeTrackViewState (int index, const LoopEngine::TrackStatus& t, double rate, int beatsPerBar,
                                   const juce::String& countdown)
{
    TrackViewState s;
    s.index = index;
    s.state = t.state;

    // A stopped track set to start at the next bar shows as "Queued" and counts as pending.
    const bool queued = t.state == LoopEngine::Stopped && t.playAtNextBar;
    const auto length = t.loopLength;

    s.statusText = "Loop " + juce::String (index + 1) + ": " + (queued ? juce::String ("Queued") : trackStateName (t.state));

    // Recording shows elapsed seconds to one decimal, plus the auto-stop target when one is set,
    // as in "Loop 2: " then the state name and "3.4s -> 8.00s". Playing or overdubbing shows the
    // loop length instead.
    if (t.state == LoopEngine::Recording && rate > 0.0)
    {
        s.statusText << " " << juce::String (t.recordedSamples / rate, 1) << "s";

        if (t.autoStopAtTarget)
            s.statusText << " -> " << formatLoopSeconds (t.targetLength, rate);
    }
    else if ((t.state == LoopEngine::Overdub || t.state == LoopEngine::Playing) && rate > 0.0 && length > 0)
    {
        s.statusText << " " << juce::String (length / rate, 2) << "s";
    }

    int position = 0;

    if (t.state == LoopEngine::Recording)
    {
        // While recording, the ring fills against recordingRingScale and stops at full. With no
        // capacity or no rate there is no progress, and position stays 0.
        if (const auto scale = recordingRingScale (t.recordedSamples, rate); t.capacity >= 1 && scale >= 1)
        {
            position = t.recordedSamples;
            s.progress = juce::jmin (1.0f, (float) position / (float) scale);
        }
    }
    else if ((t.state == LoopEngine::Overdub || t.state == LoopEngine::Playing) && length >= 1)
    {
        // While looping, progress is the play position over the loop length, with no clamp applied
        // here.
        position = t.playPosition;
        s.progress = (float) position / (float) length;
    }

    // Seconds follow the same position as the ring: recorded samples while recording, play
    // position while looping, otherwise 0.
    s.seconds = rate > 0.0 ? (float) (position / rate) : 0.0f;
    s.countdownText = t.state == LoopEngine::Armed ? countdown : juce::String();
    s.outputLevel = t.outputPeak;
    s.inputLevel = t.inputPeak;
    // Pending also covers a recording that will stop by itself at its target length.
    s.pending = queued || (t.state == LoopEngine::Recording && t.autoStopAtTarget);
    s.gain = t.gain;
    s.muted = t.muted;
    s.beats = t.beatCount;
    s.beatsPerBar = beatsPerBar;
    s.layerHasAudio = t.layerHasAudio;
    s.layerUndone = t.layerUndone;
    return s;
}

// Turns an engine event code into a log line headed by the 1-based track number, as in "Loop 3:
// overdub started". Any code not listed gives an empty string. targetLength is read only for a
// queued close, and loopLength only for the closes that report a length.
juce::String engineEventLine (int event, int trackIndex, int targetLength, int loopLength, double rate)
{
    juce::String text;

    switch (event)
    {
        case LoopEngine::ArmedWaiting:
            text = "armed, waiting for loop start";
            break;
        case LoopEngine::RecordingStarted:
            text = "recording started";
            break;
        case LoopEngine::PressIgnoredTooShort:
            text = "press ignored, recording is too short";
            break;
        case LoopEngine::CloseQueued:
            text = "close queued at " + juce::String (targetLength) + " samples, " + formatLoopSeconds (targetLength, rate);
            break;
        case LoopEngine::CloseTrimmed:
            text = "late close trimmed to " + juce::String (loopLength) + " samples, " + formatLoopSeconds (loopLength, rate);
            break;
        case LoopEngine::PlaybackStarted:
            text = "playback started: " + juce::String (loopLength) + " samples, " + formatLoopSeconds (loopLength, rate);
            break;
        case LoopEngine::MaxLengthReached:
            text = "reached max length and started playback";
            break;
        case LoopEngine::OverdubStarted:
            text = "overdub started";
            break;
        case LoopEngine::OverdubStopped:
            text = "overdub stopped";
            break;
        case LoopEngine::PlaybackStopped:
            text = "playback stopped";
            break;
        case LoopEngine::Cleared:
            text = "cleared";
            break;
        case LoopEngine::MemoryLimitReached:
            text = "not enough memory to record longer: the take closed at " + juce::String (loopLength) + " samples, " + formatLoopSeconds (loopLength, rate);
            break;
        default:
            return {};
    }

    return "Loop " + juce::String (trackIndex + 1) + ": " + text;
}

// The events after which the track holds a closed loop: a trimmed close, a normal close into
// playback, reaching the maximum length, or running out of memory.
bool eventClosesLoop (int event)
{
    return event == LoopEngine::CloseTrimmed || event == LoopEngine::PlaybackStarted || event == LoopEngine::MaxLengthReached
           || event == LoopEngine::MemoryLimitReached;
}

bool eventIsFailure (int event)
{
    return event == LoopEngine::MemoryLimitReached;
}

juce::String takesClosedForMemoryNotice (const std::vector<std::pair<int, juce::String>>& closed)
{
    // A single closed take keeps its own message unchanged; two or more are summarised by track
    // number.
    if (closed.size() == 1)
        return closed.front().second;

    // Runs of neighbours as "5–8", the others one by one.
    juce::StringArray numbers;

    for (size_t i = 0; i < closed.size();)
    {
        auto end = i;

        // Runs are found only between adjacent entries whose indices rise by exactly one. So
        // indices 0, 1, 2 and 4 give 1 to 3 as one run and 5 on its own, while an unsorted list
        // breaks into pieces.
        while (end + 1 < closed.size() && closed[end + 1].first == closed[end].first + 1)
            ++end;

        // Indices are 0-based, and the text numbers tracks from 1.
        const auto first = juce::String (closed[i].first + 1);
        numbers.add (end > i ? first + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93")) + juce::String (closed[end].first + 1) : first);
        i = end + 1;
    }

    return "Loops " + numbers.joinIntoString (", ") + ": not enough memory to record longer: the takes closed";
}

//==============================================================================
juce::String padSideName (int side)
{
    // Any value other than right, top or left is named Bottom, as computeMainLayout's switch also
    // places it at the bottom.
    switch (side)
    {
        case padsRight:
            return "Right";
        case padsTop:
            return "Top";
        case padsLeft:
            return "Left";
        default:
            return "Bottom";
    }
}

int padSideAfterSideToggle (int side)
{
    // The side toggle moves right and top to left, and left and bottom to right. This keeps the
    // pairs Top-Left and Bottom-Right that otherOrientation uses.
    return side == padsRight || side == padsTop ? padsLeft : padsRight;
}

int padSideAfterStackToggle (int side)
{
    // The stack toggle moves top and right to bottom, and left and bottom to top.
    return side == padsTop || side == padsRight ? padsBottom : padsTop;
}

float padFractionForDrag (juce::Rectangle<int> area, int side, juce::Point<int> p, float current)
{
    // An empty area keeps the current share.
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return current;

    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();
    float fraction = current;

    // The share is measured from the edge the pads sit on. With pads at the bottom of a 400-high
    // area starting at y 0, a point at y 300 gives (400-300)/400 = 0.25. The result is kept within
    // 0.15 to 0.85.
    switch (side)
    {
        case padsBottom:
            fraction = (float) (area.getBottom() - p.y) / h;
            break;
        case padsRight:
            fraction = (float) (area.getRight() - p.x) / w;
            break;
        case padsTop:
            fraction = (float) (p.y - area.getY()) / h;
            break;
        case padsLeft:
            fraction = (float) (p.x - area.getX()) / w;
            break;
        default:
            break;
    }

    return juce::jlimit (0.15f, 0.85f, fraction);
}

int steppedDrumKit (int current, int step)
{
    // Steps through the kits, wrapping both ways: with numDrumKits of 5, kit 0 stepped by -1 gives
    // ((-1 % 5) + 5) % 5 = 4.
    return ((current + step) % numDrumKits + numDrumKits) % numDrumKits;
}

juce::String tagLogLine (int trackIndex, double bars, int beatsPerBar, int beats, double bpm)
{
    // For example, track index 0, 2.0 bars in 4 with 8 beats at 120 BPM gives "Track 1: tagged 4 .
    // 2.0 bars (8 beats) (120.0 BPM)". A BPM of zero or less leaves the tempo off.
    auto line = "Track " + juce::String (trackIndex + 1) + ": tagged " + juce::String (beatsPerBar) + " . " + juce::String (bars, 1) + " bars (" + juce::String (beats) + " beats)";

    if (bpm > 0.0)
        line << " (" << juce::String (bpm, 1) << " BPM)";

    return line;
}

// The tallest rows that show whole rows only. It tries all rows, then fewer until each reaches
// minRowHeight, then clamps to the min and max. For example, 3 rows in 300 px with gap 6 give
// (300-12)/3 = 96 each, if that lies within the limits. A row count of zero or less counts as one.
int rowHeightForWholeRows (int rows, int viewportHeight, int gap)
{
    auto heightFor = [&] (int n)
    { return (viewportHeight - (n - 1) * gap) / n; };

    auto shown = juce::jmax (1, rows);

    while (shown > 1 && heightFor (shown) < minRowHeight)
        --shown;

    return juce::jlimit (minRowHeight, maxRowHeight, heightFor (shown));
}

namespace
{
bool isNarrow (int width)
{
    // Below 780 px wide, the layout uses its narrow sizes and margins.
    return width < 780;
}

int marginFor (int width)
{
    return isNarrow (width) ? 8 : 12;
}

// The least a notice is given, even where the tracks then get less than theirs: one line.
constexpr int leastNoticeHeight = 48;

bool isSideBySide (int side)
{
    return side == padsRight || side == padsLeft;
}

// The most the pads get on that side: what leaves the tracks their least, but 80 at any rate.
int mostPadSizeFor (int side, juce::Rectangle<int> area)
{
    const bool sideBySide = isSideBySide (side);
    const int extent = sideBySide ? area.getWidth() : area.getHeight();
    // The 12 is the splitter's thickness, which computeMainLayout also cuts out. The floor of 80
    // can leave the tracks less than their least on a small area.
    return juce::jmax (80, extent - 12 - (sideBySide ? minTracksWidth : minTracksExtent));
}

int leastPlayablePadSize (int side)
{
    return isSideBySide (side) ? minPlayablePadsWidth : minPlayablePadsHeight;
}

// Whether that side of the split area has room for playable pads beside the tracks' least.
bool roomForPlayablePads (int side, juce::Rectangle<int> area)
{
    return mostPadSizeFor (side, area) >= leastPlayablePadSize (side);
}

// The pads' size across the split for a share of it: the share, within 80 and the most; where the
// share would make pads too small to play, the least playable size as far as the most allows.
int padSizeFor (int shownSide, juce::Rectangle<int> area, float fraction)
{
    const int extent = isSideBySide (shownSide) ? area.getWidth() : area.getHeight();
    const int most = mostPadSizeFor (shownSide, area);
    // The playable least is itself capped by the most, so the limits never cross: with a most of
    // 80 and a playable least of 120, the pads get 80.
    const int least = juce::jlimit (80, most, leastPlayablePadSize (shownSide));
    // For example, an area 1000 wide with pads beside and a share of 0.3 asks for 300, which is
    // then kept between least and most.
    return juce::jlimit (least, most, juce::roundToInt ((float) extent * fraction));
}

// The other orientation than the side's: above or below for beside, and beside for above or
// below (Top and Left go together, as do Bottom and Right).
int otherOrientation (int side)
{
    switch (side)
    {
        case padsTop: return padsLeft;
        case padsRight: return padsBottom;
        case padsLeft: return padsTop;
        default: return padsRight;
    }
}

// The side the pads are shown on for the chosen side in the split area: the chosen one, unless
// it has no room for playable pads and the other orientation has.
int shownPadSide (int side, juce::Rectangle<int> area)
{
    // Falls back only when the other orientation fits and the chosen one does not. If neither
    // fits, the chosen side stays.
    if (! roomForPlayablePads (side, area) && roomForPlayablePads (otherOrientation (side), area))
        return otherOrientation (side);

    return side;
}
} // namespace

int contentWidth (int windowWidth)
{
    // The width inside the margins on both sides, never negative.
    return juce::jmax (0, windowWidth - 2 * marginFor (windowWidth));
}

// Cuts the window from the top and the bottom in a fixed order. The header row comes first.
// Outside immersive mode come the banners from the top, and the dev log, transport row and input
// activity strip from the bottom. Then the notice row is taken, then pads and splitter, and the
// tracks get the rest. The header's icon buttons are placed last, right to left from the window's
// right edge.
MainLayout computeMainLayout (const MainLayoutInput& in)
{
    MainLayout out;
    const auto W = in.width;
    const auto H = in.height;
    const bool narrow = isNarrow (W);
    const int margin = marginFor (W);
    const int gap = narrow ? 6 : 8;
    const int headerHeight = narrow ? 40 : 44;
    const int transportHeight = narrow ? 52 : 56;
    const int iconGap = narrow ? 4 : 6;

    out.narrow = narrow;
    // The content area inside the margin: a 1000x700 window gives x and y 12, 976 wide and 676
    // high.
    juce::Rectangle<int> area (margin, margin, contentWidth (W), juce::jmax (0, H - 2 * margin));
    const auto areaWidth = area.getWidth();

    // The notice's own row, taken from the bottom of what is left, never more than leaves the
    // tracks their least (but always a line).
    auto takeNoticeRow = [&]
    {
        if (in.noticeHeight <= 0)
            return;

        // The notice gets what it asks, up to what leaves minTracksExtent, but at least 48 (or the
        // whole height if smaller). For example, 200 px left with gap 8 and a minTracksExtent of
        // 150 gives room max(42, 48) = 48.
        const auto room = juce::jmax (area.getHeight() - gap - minTracksExtent, juce::jmin (area.getHeight(), leastNoticeHeight));
        out.notice = area.removeFromBottom (juce::jmin (in.noticeHeight, room));
        area.removeFromBottom (gap);
    };

    // The header row stays in fullscreen too: the grid and fullscreen buttons remain there, and
    // laid over the content they would hide a tile's tag or the pads' kit buttons.
    area.removeFromTop (headerHeight);
    area.removeFromTop (gap);

    if (! in.immersive)
    {
        out.logoVariant = narrow ? 1 : 0;
        const int logoHeight = narrow ? 28 : headerHeight;
        // The logo sits in the header row. Wide, it is header height and 280 wide; narrow, it is
        // 28 high and 48 wide, centred vertically in the 40 px header.
        out.logo = {narrow ? 18 : 22, margin + (headerHeight - logoHeight) / 2, narrow ? 48 : 280, logoHeight};

        out.learnBannerShown = in.learnBannerShown;
        if (in.learnBannerShown)
        {
            out.learnBanner = area.removeFromTop (34);
            area.removeFromTop (gap);
        }

        out.audioWarningShown = in.audioWarningShown;
        if (in.audioWarningShown)
        {
            out.audioWarning = area.removeFromTop (34);
            area.removeFromTop (gap);
        }

        out.devLogShown = in.devLogShown;
        if (in.devLogShown)
        {
            // The dev log takes a 220-high block from the bottom. At its top left is a tone button
            // of at most 120x36, then a 4 px space, a 24-high label, and the log view below.
            auto devArea = area.removeFromBottom (220);
            out.toneButton = devArea.withWidth (juce::jmin (devArea.getWidth(), 120)).withHeight (juce::jmin (devArea.getHeight(), 36));
            devArea.removeFromTop (out.toneButton.getHeight());
            devArea.removeFromTop (4);
            out.devLogLabel = devArea.removeFromTop (24);
            out.devLogView = devArea;
            area.removeFromBottom (gap);
        }

        // The transport row is cut before the activity strip, so the strip sits just above it.
        const auto row = area.removeFromBottom (transportHeight);

        if (in.activityInputs > 0)
        {
            // Each input gets a cell 17 px wide and 14 px high, wrapping into rows. In an area 380
            // wide the strip is 360, giving 21 columns, so 40 inputs make (40+20)/21 = 2 rows, 28
            // high. The strip is cut down to the height that remains.
            const int stripWidth = juce::jmax (0, areaWidth - 20);
            const int columns = juce::jmax (1, stripWidth / 17);
            const int rows = (in.activityInputs + columns - 1) / columns;
            const int stripHeight = rows * 14;

            if (stripHeight > 0)
            {
                const auto h = juce::jmin (area.getHeight(), stripHeight);
                out.activityShown = true;
                out.activity = {margin + 10, area.getBottom() - h, stripWidth, h};
                area.removeFromBottom (juce::jmin (area.getHeight(), stripHeight + gap));
            }
        }

        int titleWidth = 0, buttonsWidth = 0;

        // Narrow, the title panel gets two fifths of the width (at most 200) and the buttons the
        // rest. Wide, the buttons get up to 380 and the title up to 280 of what is left. The panel
        // is right-aligned, 34 high and centred in the row.
        if (narrow)
        {
            titleWidth = juce::jmin (areaWidth * 2 / 5, 200);
            buttonsWidth = areaWidth - titleWidth;
        }
        else
        {
            buttonsWidth = juce::jmin (areaWidth, 380);
            titleWidth = juce::jmin (areaWidth - buttonsWidth, 280);
        }

        const int titleY = row.getY() + (row.getHeight() - 34) / 2;
        out.projectPanel = {margin + areaWidth - titleWidth, titleY, titleWidth, 34};

        out.transportTexts = ! narrow;
        juce::Rectangle<int> strip (margin + 4, row.getY() + 6, juce::jmax (0, buttonsWidth - 8), juce::jmax (0, row.getHeight() - 12));
        // Three equal transport buttons with two 8 px gaps: a strip 300 wide gives (300-16)/3 = 94
        // each, capped at 52 narrow or 110 wide.
        const int b = juce::jmin ((strip.getWidth() - 16) / 3, narrow ? 52 : 110);
        out.stopAll = strip.removeFromLeft (juce::jmax (0, b));
        strip.removeFromLeft (8);
        out.playAll = strip.removeFromLeft (juce::jmax (0, b));
        strip.removeFromLeft (8);
        out.clearAll = strip.removeFromLeft (juce::jmax (0, b));

        area.removeFromBottom (gap);
    }

    const auto areaBeforeNotice = area;
    takeNoticeRow();

    out.padsShown = in.padsShown;

    if (in.padsShown)
    {
        out.padSplitArea = area;
        // The side is chosen in the area without the notice's row: a passing notice never moves
        // the pads.
        const int side = shownPadSide (in.padSide, areaBeforeNotice);
        const int padSize = padSizeFor (side, area, in.padFraction);
        // Each toggle's result goes through the same fallback as the current side. padsCanStack is
        // true when stacking would end above or below, and padsCanGoBeside when the side toggle
        // would end beside.
        out.padsCanStack = ! isSideBySide (shownPadSide (padSideAfterStackToggle (side), areaBeforeNotice));
        out.padsCanGoBeside = isSideBySide (shownPadSide (padSideAfterSideToggle (side), areaBeforeNotice));
        // The splitter moves only if the extreme shares give different sizes. When least and most
        // clamp both ends to one value, dragging changes nothing.
        out.splitterMoves = padSizeFor (side, area, 0.15f) != padSizeFor (side, area, 0.85f);
        const bool sideBySide = isSideBySide (side);
        out.padSide = side;

        // The 12 px splitter always lies between the pads and the tracks, matching the 12 held
        // back in mostPadSizeFor.
        switch (side)
        {
            case padsRight:
                out.pads = area.removeFromRight (padSize);
                out.splitter = area.removeFromRight (12);
                break;
            case padsTop:
                out.pads = area.removeFromTop (padSize);
                out.splitter = area.removeFromTop (12);
                break;
            case padsLeft:
                out.pads = area.removeFromLeft (padSize);
                out.splitter = area.removeFromLeft (12);
                break;
            default:
                out.pads = area.removeFromBottom (padSize);
                out.splitter = area.removeFromBottom (12);
                break;
        }

        out.splitterVertical = sideBySide;
    }

    // The tracks get whatever every cut has left, which may be empty on a very small window.
    out.tracks = area;

    // Square header buttons, headerHeight wide, run right to left from the right margin with
    // iconGap between them. At width 1000 the fullscreen button is at x 944, grid at 894, settings
    // at 844 and pads at 794. In immersive mode only fullscreen and grid are placed.
    juce::Rectangle<int> button (W - margin - headerHeight, margin, headerHeight, headerHeight);
    out.fullscreenButton = button;
    button.translate (-(iconGap + headerHeight), 0);
    out.gridButton = button;

    if (! in.immersive)
    {
        button.translate (-(iconGap + headerHeight), 0);
        out.settingsButton = button;
        button.translate (-(iconGap + headerHeight), 0);
        out.padsButton = button;
    }

    return out;
}
} // namespace mainRules
