/*
 * Keeps a beat count per track plus the engine's beats per bar, and derives samples per beat and
 * tempo from them. Tagging a track with bars sets its beat count and the beats per bar. It then
 * recounts every other track that holds a loop against that track's beat length, so all counts
 * share one grid. Samples per beat comes from the first track with both beats and length. Removing
 * the last track's beats also zeroes beats per bar.
 */
#include "engine/LoopEngine.h"
#include "engine/Tempo.h"

// The beat bookkeeping: beat counts per track, the engine's beats per bar and the tempo that
// follows from them. All of it is plain atomics read and written on the message thread.

namespace
{
bool anyTrackHasBeats (const LoopEngine& engine)
{
    for (int i = 0; i < engine.getNumTracks(); ++i)
        if (engine.getTrack (i)->beatCount.load() > 0)
            return true;
    return false;
}
} // namespace

double LoopEngine::getSamplesPerBeat() const
{
    // The first track in index order decides; for example 96000 samples over 4 beats gives 24000.
    for (int i = 0; i < getNumTracks(); ++i)
    {
        const auto& track = *getTrack (i);
        const int beats = track.beatCount.load();
        const int length = track.loopLength.load();
        if (beats > 0 && length > 0)
            return (double) length / (double) beats;
    }
    return 0.0;
}

double LoopEngine::getTempoBpm() const
{
    const double rate = sampleRate.load();
    const double samplesPerBeat = getSamplesPerBeat();
    if (! (rate > 0.0) || ! (samplesPerBeat > 0.0))
        return 0.0;
    // At 48000 Hz with 24000 samples per beat: 48000 * 60 / 24000 = 120 bpm.
    return rate * 60.0 / samplesPerBeat;
}

void LoopEngine::setTrackBars (int trackIndex, double bars, int beatsPerBarToUse)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (trackIndex < 0 || trackIndex >= getNumTracks())
        return;

    auto& track = *getTrack (trackIndex);

    // A non-positive bar count or beats per bar untags only this track; beatsPerBar drops to 0
    // only when no tagged track is left.
    if (! (bars > 0.0) || beatsPerBarToUse < 1)
    {
        track.beatCount = 0;
        if (! anyTrackHasBeats (*this))
            beatsPerBar = 0;
        return;
    }

    const int length = track.loopLength.load();
    if (length < 1)
        return; // an empty track cannot be tagged

    // The result is floored at 1, so even a tiny bar count gives one beat.
    const int beats = std::max (1, roundBeats ((double) beatsPerBarToUse * bars));
    const double samplesPerBeat = (double) length / (double) beats;

    track.beatCount = beats;
    beatsPerBar = beatsPerBarToUse;

    for (int i = 0; i < getNumTracks(); ++i)
    {
        if (i == trackIndex)
            continue;
        auto& other = *getTrack (i);
        const int otherLength = other.loopLength.load();
        if (otherLength > 0)
            other.beatCount = std::max (1, roundBeats ((double) otherLength / samplesPerBeat));
    }
}

void LoopEngine::clearTrackBeats (int trackIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (trackIndex < 0 || trackIndex >= getNumTracks())
        return;

    getTrack (trackIndex)->beatCount = 0;
    if (! anyTrackHasBeats (*this))
        beatsPerBar = 0;
}

void LoopEngine::inferBeatsFromOthers (int trackIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (trackIndex < 0 || trackIndex >= getNumTracks())
        return;

    auto& track = *getTrack (trackIndex);
    const int length = track.loopLength.load();
    // Nothing changes when the track is already tagged, is empty, or no track yields a beat
    // length.
    if (track.beatCount.load() > 0 || length <= 0)
        return;

    const double samplesPerBeat = getSamplesPerBeat();
    if (samplesPerBeat > 0.0)
        track.beatCount = beatsForLength (length, samplesPerBeat);
}

double LoopEngine::getTrackBars (int trackIndex) const
{
    if (trackIndex < 0 || trackIndex >= getNumTracks())
        return 0.0;

    const int beats = getTrack (trackIndex)->beatCount.load();
    const int perBar = beatsPerBar.load();
    if (beats <= 0 || perBar <= 0)
        return 0.0;
    // For example, 6 beats at 4 per bar gives 1.5 bars.
    return (double) beats / (double) perBar;
}

int LoopEngine::getTrackBeats (int trackIndex) const
{
    if (trackIndex < 0 || trackIndex >= getNumTracks())
        return 0;
    return getTrack (trackIndex)->beatCount.load();
}

void LoopEngine::setBeatsPerBar (int n)
{
    JUCE_ASSERT_MESSAGE_THREAD
    beatsPerBar = std::max (0, n);
}

int LoopEngine::getBeatsPerBar() const
{
    return beatsPerBar.load();
}

int LoopEngine::getSamplesToNextBar() const
{
    const int bar = getBarLength();
    if (bar <= 0)
        return -1;
    // With a bar of 96000 and position 100000: 100000 % 96000 = 4000, leaving 92000. Exactly on a
    // bar the result is 0, not a whole bar.
    return (bar - getBarPosition() % bar) % bar;
}
