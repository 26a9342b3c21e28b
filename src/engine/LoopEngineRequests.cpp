/*
 * Drains the request flags the message thread sets and turns each into a state change on the
 * tracks, at the start of a block. A clear-all request wins outright: every track is reset and
 * nothing else is read that block, so stop-all, play-all and per-track flags stay set for the next
 * block. Otherwise stop-all and play-all apply first. Then each track takes at most one of its own
 * requests, in the order clear, stop, main button, and leaves the rest set. Closing a take goes
 * through closeRecordingOnPress, which either finishes it now through finishRecordingAt or stores
 * a target length for a later close.
 */
#include "engine/LoopEngine.h"

#include <algorithm>

// The requests the message thread leaves for the block and what each press does in each state:
// taken at the start of the block, before it renders.

void LoopEngine::applyPendingCommands()
{
    if (clearAllRequest.exchange (false))
    {
        for (auto& track : tracks)
            resetTrack (*track);

        globalEvent = Cleared;
        return;
    }

    if (stopAllRequest.exchange (false))
        stopAllTracks();

    if (playAllRequest.exchange (false))
    {
        for (auto& track : tracks)
        {
            // Only stopped tracks that hold a loop start here, and any pending bar start is
            // dropped at the same time.
            if (track->state.load() == Stopped && track->loopLength.load() > 0)
            {
                track->playAtNextBar = false;
                track->state = Playing;
                track->lastEvent = PlaybackStarted;
            }
        }
    }

    for (auto& trackPtr : tracks)
    {
        auto& track = *trackPtr;

        if (track.clearRequest.exchange (false))
        {
            resetTrack (track);
            track.lastEvent = Cleared;
        }
        else if (track.stopRequest.exchange (false))
        {
            stopTrack (track);
        }
        else if (track.mainButtonRequest.exchange (false))
        {
            pressTrack (track);
        }
    }
}

void LoopEngine::closeRecordingOnPress (Track& track)
{
    // d is the take length counted from recordStartOffset. With no bar length there is nothing to
    // quantise to, so the take closes at exactly d.
    const int d = track.recordedSamples.load() - track.recordStartOffset.load();
    const int bar = getBarLength();

    if (bar <= 0)
    {
        finishRecording (track, d, PlaybackStarted);
        return;
    }

    // When quantiseLoopLength says not to snap now, the close is only queued: targetLength and
    // autoStopAtTarget are left for whatever runs the recording to act on.
    const auto [length, snapNow] = quantiseLoopLength (d, bar);

    if (snapNow)
    {
        finishRecording (track, length, CloseTrimmed);
    }
    else
    {
        track.targetLength = length;
        track.autoStopAtTarget = true;
        track.lastEvent = CloseQueued;
    }
}

void LoopEngine::pressTrack (Track& track)
{
    switch (track.state.load())
    {
        case Empty:
            // An empty track starts recording at once only outside arm mode and while nothing
            // plays; otherwise it waits as Armed. Both paths reset it first.
            if (! armMode.load() && ! anyTrackPlaying())
            {
                resetTrack (track);
                track.state = Recording;
                track.lastEvent = RecordingStarted;
            }
            else
            {
                resetTrack (track);
                track.state = Armed;
                track.lastEvent = ArmedWaiting;
            }
            break;

        // A further press on an armed track does nothing; stopTrack is what resets an armed track.
        case Armed:
            break;

        case Recording:
            // A press before getMinLoopSamples of take is ignored and recording goes on.
            if (track.recordedSamples.load() - track.recordStartOffset.load() < getMinLoopSamples())
            {
                track.lastEvent = PressIgnoredTooShort;
            }
            else
            {
                // Clears a stop queued by an earlier stop press, so this close ends in Playing.
                track.stopWhenRecordingEnds = false;
                closeRecordingOnPress (track);
            }
            break;

        case Overdub:
            track.state = Playing;
            track.lastEvent = OverdubStopped;
            break;

        case Playing:
            // The current layer is committed before the overdub starts, but only when the loop has
            // length.
            if (track.loopLength.load() > 0)
                commitLayer (track);

            track.state = Overdub;
            track.lastEvent = OverdubStarted;
            break;

        case Stopped:
            if (track.loopLength.load() <= 0)
                break;

            // A press on a stopped loop toggles a pending bar start off, queues one while other
            // tracks play, or else plays at once.
            if (track.playAtNextBar.load())
                track.playAtNextBar = false;
            else if (anyTrackPlaying())
                track.playAtNextBar = true;
            else
            {
                track.state = Playing;
                track.lastEvent = PlaybackStarted;
            }
            break;

        default:
            break;
    }
}

void LoopEngine::stopTrack (Track& track)
{
    track.playAtNextBar = false;

    const int state = track.state.load();

    // A long enough take closes with stopWhenRecordingEnds set, so finishRecordingAt lands in
    // Stopped at position 0. A shorter take, or an armed track, is discarded.
    if (state == Recording && track.recordedSamples.load() - track.recordStartOffset.load() >= getMinLoopSamples())
    {
        track.stopWhenRecordingEnds = true;
        closeRecordingOnPress (track);
    }
    else if ((state == Overdub || state == Playing) && track.loopLength.load() > 0)
    {
        track.playPosition = 0;
        track.state = Stopped;
        track.lastEvent = PlaybackStopped;
    }
    else if (state == Armed || state == Recording)
    {
        resetTrack (track);
        track.lastEvent = Cleared;
    }
}

void LoopEngine::finishRecording (Track& track, int requestedLength, int event)
{
    // A take that started on a bar has been in time since its first sample: it goes on from
    // there (recordedSamples counts from it). Any other one joins the master where it stands.
    if (track.takeStartedOnBar)
    {
        finishRecordingAt (track, requestedLength, event, track.recordedSamples.load());
        return;
    }

    // With no master track the phase source is -1, and playback starts at 0.
    const int master = findMasterTrack();
    finishRecordingAt (track, requestedLength, event,
                       master >= 0 ? tracks[(size_t) master]->playPosition.load() : -1);
}

void LoopEngine::finishRecordingAt (Track& track, int requestedLength, int event, int phaseSource)
{
    // The length is capped at the track's capacity, and a non-positive request becomes 1, so
    // loopLength is never below 1.
    const int length = requestedLength > 0 ? std::min (track.getCapacity(), requestedLength) : 1;

    track.audio.closeTake (length);
    track.takeStartedOnBar = false;
    track.loopLength = length;
    track.recordedSamples = length;
    // For example, phase source 5000 with length 4000 gives a play position of 1000.
    track.playPosition = (phaseSource >= 0 && length > 0) ? phaseSource % length : 0;
    track.targetLength = 0;
    track.autoStopAtTarget = false;
    track.recordStartOffset = 0;

    if (track.stopWhenRecordingEnds.exchange (false))
    {
        track.playPosition = 0;
        track.state = Stopped;
        track.lastEvent = PlaybackStopped;
    }
    else
    {
        track.state = Playing;
        track.lastEvent = event;
    }
}


void LoopEngine::stopAllTracks()
{
    for (auto& track : tracks)
        stopTrack (*track);
}

