#include "engine/LoopEngine.h"

#include "engine/ChunkMemory.h"

#include <algorithm>
#include <new>
#include <utility>

// The tracks' audio chunks: made silent ahead by the engine's worker thread, appended by pointer
// to the tracks that record (or are armed to), taken back off tracks that no longer need them,
// and reused or deleted, their memory kept mapped for later chunks (ChunkMemory). The block
// only ever writes into chunks it finds in its track's table; it never waits for one to be made,
// and never frees one.

namespace
{
    // Chunks kept ready beyond what the tracks need now, so that a take that starts between two
    // of the worker's rounds gets its room at once.
    constexpr int readyChunkTarget = 4;
    // Chunks made before the tracks are looked at again.
    constexpr int chunksPerRound = 16;
    // While nothing plays, the free chunk memory beyond this much goes back to the system, at
    // most releasedPerRound each round; while anything plays, what the next takes cannot use
    // goes at most releasedWhilePlayingPerRound each round (see keepTrackChunks).
    constexpr std::size_t keptWhenIdleBytes = std::size_t (4) << 20;
    constexpr std::size_t releasedPerRound = std::size_t (16) << 20;
    constexpr std::size_t releasedWhilePlayingPerRound = std::size_t (8) << 20;

    int chunksFor (int samples) noexcept
    {
        return (std::max (0, samples) + TrackAudio::chunkFrames - 1) / TrackAudio::chunkFrames;
    }

    // Takes the first chunk off a list.
    TrackAudio::Chunk* pop (TrackAudio::Chunk*& list) noexcept
    {
        auto* chunk = list;

        if (chunk != nullptr)
        {
            list = chunk->next;
            chunk->next = nullptr;
        }

        return chunk;
    }
}

//==============================================================================
std::pair<int, int> LoopEngine::chunkNeed (const Track& track) const noexcept
{
    const int maxChunks = chunksFor (maxLoopSamples);
    const int emptyChunks = std::min (maxChunks, chunksFor (initialLoopCapacity));

    switch (track.state.load())
    {
        case Recording:
        {
            const int written = std::max (0, track.recordedSamples.load() - track.recordStartOffset.load());
            return { std::min (maxChunks, std::max (emptyChunks, chunksFor (written + recordingAheadSamples))), -1 };
        }

        case Armed:
            return { std::min (maxChunks, std::max (emptyChunks, chunksFor (recordingAheadSamples))), -1 };

        case Empty:
            return { emptyChunks, emptyChunks };

        default:
            // A closed loop: what holds it, never less than an empty track has.
            return { 0, std::max (emptyChunks, chunksFor (track.loopLength.load())) };
    }
}

void LoopEngine::keepTrackChunks()
{
    const juce::ScopedLock kl (chunkKeepingLock);

    // A chunk given back, cleared for reuse, or a new one; null when the machine has no memory
    // for a new one (see ChunkMemory).
    auto makeChunk = [this] (int numChannels) -> TrackAudio::Chunk*
    {
        TrackAudio::Chunk* reused = nullptr;

        {
            const juce::ScopedLock gl (givenBackLock);

            if (givenBackChunks != nullptr && givenBackChunks->numChannels == numChannels)
                reused = pop (givenBackChunks);
        }

        if (reused != nullptr)
        {
            spareChunkBytes -= reused->getBytes();
            reused->clear();
            return reused;
        }

        try
        {
            return new TrackAudio::Chunk (numChannels);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    };

    auto makeReady = [&] (int numChannels)
    {
        auto* chunk = makeChunk (numChannels);

        if (chunk == nullptr)
            return false;

        chunk->next = readyChunks;
        readyChunks = chunk;
        ++numReadyChunks;
        spareChunkBytes += chunk->getBytes();
        return true;
    };

    int channels = 0;
    bool anyTrackSounds = false;
    // A chunk could not be made: the takes that still want room are told so, and end at what
    // they hold (the worker tries again at its next round).
    bool refused = false;
    // Tracks that a take may start on or grow on next, and the chunks the worker keeps ahead
    // of a take.
    int tracksThatMayRecord = 0, aheadChunks = 0;

    // (Rounds enough for the longest take at the highest rate; the bound only guards against a
    // track that keeps refusing chunks.)
    for (int round = 0; round < TrackAudio::maxChunks / chunksPerRound + 2; ++round)
    {
        int missing = 0, missingChannels = 0;
        TrackAudio::Chunk* offTracks = nullptr;
        anyTrackSounds = false;
        tracksThatMayRecord = 0;

        {
            const juce::ScopedLock sl (engineLock);

            if (maxLoopSamples <= 0)
                break;

            channels = getTrackChannelCount();
            aheadChunks = chunksFor (recordingAheadSamples);

            for (auto& trackPtr : tracks)
            {
                auto& track = *trackPtr;
                auto& audio = track.audio;
                const auto state = track.state.load();
                anyTrackSounds = anyTrackSounds || (state != Empty && state != Stopped);
                tracksThatMayRecord += (state == Empty || state == Armed || state == Recording) ? 1 : 0;

                if (! audio.hasStorage())
                    continue;

                const auto [need, keep] = chunkNeed (track);

                while (audio.getNumChunks() < need && readyChunks != nullptr
                       && readyChunks->numChannels == audio.getNumChannels())
                {
                    auto* chunk = pop (readyChunks);
                    --numReadyChunks;
                    spareChunkBytes -= chunk->getBytes();

                    if (! audio.appendChunk (chunk, maxLoopSamples))
                    {
                        // (Made for another channel count: off to be freed.)
                        chunk->next = offTracks;
                        offTracks = chunk;
                    }
                }

                if (audio.getNumChunks() < need)
                {
                    missing += need - audio.getNumChunks();

                    if (missingChannels == 0)
                        missingChannels = audio.getNumChannels();

                    if (refused && (state == Recording || state == Armed))
                        track.roomRefused = true;
                }
                else
                {
                    track.roomRefused = false;
                }

                if (keep >= 0 && audio.getNumChunks() > keep)
                {
                    offTracks = appendChunkList (audio.releaseChunksFrom (keep), offTracks);
                }
            }
        }

        giveBackChunks (offTracks);

        if (missing == 0 || refused)
            break;

        // Chunks of another channel count would stand in the way.
        while (readyChunks != nullptr && readyChunks->numChannels != missingChannels)
        {
            auto* chunk = pop (readyChunks);
            --numReadyChunks;
            spareChunkBytes -= chunk->getBytes();
            giveBackChunks (chunk);
        }

        for (int i = 0; i < std::min (missing, chunksPerRound) && ! refused; ++i)
            refused = ! makeReady (missingChannels);
    }

    if (channels > 0)
    {
        // Chunks of another channel count are of no use any more.
        while (readyChunks != nullptr && readyChunks->numChannels != channels)
        {
            auto* chunk = pop (readyChunks);
            --numReadyChunks;
            spareChunkBytes -= chunk->getBytes();
            giveBackChunks (chunk);
        }

        while (! refused && numReadyChunks < readyChunkTarget)
            refused = ! makeReady (channels);
    }

    // What is left given back goes back to the chunk memory, which keeps it mapped and resident
    // for the next chunks (no system call).
    TrackAudio::Chunk* toFree = nullptr;

    {
        const juce::ScopedLock gl (givenBackLock);
        toFree = std::exchange (givenBackChunks, nullptr);
    }

    for (auto* chunk = toFree; chunk != nullptr; chunk = chunk->next)
        spareChunkBytes -= chunk->getBytes();

    freeChunks (toFree);

    // What is free beyond what the next takes can use goes back to the system, a part per
    // round. While nothing plays that is all but a little, the worker coming back soon for the
    // rest. While anything plays it is the room the worker keeps ahead of a take, for each
    // track a take may start or grow on; the rest goes at the worker's own pace, a small part
    // per round: giving pages back makes every CPU running the process, the audio thread's
    // too, flush its address translations, and a few at a time cost the block nothing it would
    // notice.
    auto& memory = ChunkMemory::shared();

    if (! anyTrackSounds)
    {
        memory.release (keptWhenIdleBytes, releasedPerRound);
        chunksLeftToFree = memory.getFreeResidentBytes() > keptWhenIdleBytes;
    }
    else
    {
        const auto chunkBytes = ChunkMemory::slotSize (TrackAudio::Chunk::bytesFor (std::max (1, channels)));
        const auto aheadBytes = (std::size_t) aheadChunks * chunkBytes;
        memory.release (std::max (keptWhenIdleBytes, (std::size_t) tracksThatMayRecord * aheadBytes), releasedWhilePlayingPerRound);
        chunksLeftToFree = false;
    }
}

void LoopEngine::giveBackChunks (TrackAudio::Chunk* chunks)
{
    if (chunks == nullptr)
        return;

    std::size_t bytes = 0;
    auto* last = chunks;

    for (;; last = last->next)
    {
        bytes += last->getBytes();

        if (last->next == nullptr)
            break;
    }

    {
        const juce::ScopedLock gl (givenBackLock);
        last->next = givenBackChunks;
        givenBackChunks = chunks;
    }

    spareChunkBytes += bytes;
    workerWakeup.wake();
}

void LoopEngine::giveBackStorage (TrackAudio::Storage& storage)
{
    giveBackChunks (storage.releaseAll());
    storage = TrackAudio::Storage();
}

TrackAudio::Chunk* LoopEngine::appendChunkList (TrackAudio::Chunk* front, TrackAudio::Chunk* back) noexcept
{
    if (front == nullptr)
        return back;

    auto* last = front;

    while (last->next != nullptr)
        last = last->next;

    last->next = back;
    return front;
}

void LoopEngine::freeChunks (TrackAudio::Chunk* chunks) noexcept
{
    while (chunks != nullptr)
        delete pop (chunks);
}

std::size_t LoopEngine::trackStorageBytes (int numChannels, int numSamples) noexcept
{
    return (std::size_t) chunksFor (numSamples) * ChunkMemory::slotSize (TrackAudio::Chunk::bytesFor (numChannels))
           + sizeof (TrackAudio::Chunk*) * (std::size_t) TrackAudio::maxChunks;
}

std::size_t LoopEngine::getTrackMemoryRoom() noexcept
{
    return ChunkMemory::shared().getRoomBytes();
}

std::size_t LoopEngine::getTrackAudioBytes() const
{
    std::size_t bytes = spareChunkBytes.load();
    const juce::ScopedLock sl (engineLock);

    for (auto& track : tracks)
        bytes += track->audio.getBytes();

    return bytes;
}
