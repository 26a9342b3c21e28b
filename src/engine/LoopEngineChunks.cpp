#include "engine/LoopEngine.h"

#include "engine/ChunkMemory.h"

#include "base/DevLog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/uio.h>
#include <unistd.h>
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
    // How far ahead the worker reads the pages the blocks reach next (touchPagesAhead): what
    // loops play in a few of its rounds, and what the deferred work does in several of its
    // shorter ones.
    constexpr double playAheadSeconds = 0.35;
    constexpr double workAheadSeconds = 0.06;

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

    // What conversions to another channel count left on the tracks goes first.
    freeRetiredStorage();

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

        // Chunks of the other channel count (the tracks' old storage after the device changed
        // it) are of no use to any take: their memory goes too, a part per round, however
        // little of it there is. (This happens once per such change.)
        chunksLeftToFree = channels > 0
                           && memory.releaseOtherSizes (TrackAudio::Chunk::bytesFor (channels), releasedWhilePlayingPerRound)
                                  >= releasedWhilePlayingPerRound;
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

void LoopEngine::touchPagesAhead()
{
    if (pagesAheadRefused.load())
        return;

    // (The worker's duties, done by one thread at a time: the list is its own.)
    const juce::ScopedLock kl (chunkKeepingLock);

    // Made before the lock: under it the list only fills up to what it holds.
    constexpr std::size_t maxStretches = 8192;

    if (stretchesAhead.capacity() < maxStretches)
        stretchesAhead.reserve (maxStretches);

    stretchesAhead.clear();
    bool workAhead = false;

    {
        const juce::ScopedLock sl (engineLock);

        // What plays next: a few of the worker's rounds of it. The deferred work: what the
        // blocks do of it while the worker, coming back every 10 ms meanwhile, sleeps a few
        // times over.
        const double rate = getWorkingRate();
        const int block = blockSize.load() > 0 ? blockSize.load() : 512;
        const int playAhead = (int) (rate * playAheadSeconds);
        const int workAheadSamples = (int) std::min (1.0e8, (double) getDeferredWorkBudget (block) * rate / block * workAheadSeconds);
        auto add = [this] (const void* address, std::size_t bytes)
        {
            if (stretchesAhead.size() < stretchesAhead.capacity())
                stretchesAhead.emplace_back (static_cast<const char*> (address), bytes);
        };

        for (auto& trackPtr : tracks)
        {
            auto& track = *trackPtr;
            const int length = track.loopLength.load();
            const int state = track.state.load();
            const bool hasLoop = length > 0 && (state == Playing || state == Overdub || state == Stopped);
            const bool hasWork = track.audio.hasDeferredWork();
            workAhead = workAhead || hasWork;

            if (track.audio.hasStorage() && (hasLoop || hasWork))
                track.audio.forEachStretchAhead (track.playPosition.load(), length, hasLoop ? playAhead : 0,
                                                 hasWork ? workAheadSamples : 0, add);
        }
    }

    deferredWorkAhead = workAhead;

    // The kernel reads a byte of each page into this buffer (the block may be writing the same
    // pages: a read of ours would race with it). The chunks' memory stays mapped, so a stretch
    // whose chunk went meanwhile reads nothing that harms.
    constexpr std::size_t pageBytes = 4096;
    constexpr int perCall = 1024;
    std::array<char, perCall> into;
    std::array<iovec, perCall> remote;
    int count = 0;

    // False (said once in the log) when the system refuses.
    auto readPages = [&]
    {
        iovec local { into.data(), (size_t) count };
        const bool refused = count > 0 && process_vm_readv (getpid(), &local, 1, remote.data(), (unsigned long) count, 0) < 0
                             && errno != EFAULT;
        count = 0;

        if (refused && ! pagesAheadRefused.exchange (true))
            devLog ("Engine: the pages the loops play next cannot be read ahead (" + juce::String (std::strerror (errno))
                    + "); on a virtual machine blocks may run late where a loop enters memory left alone for a while");

        return ! refused;
    };

    for (const auto& [address, bytes] : stretchesAhead)
    {
        const auto first = reinterpret_cast<std::uintptr_t> (address) / pageBytes * pageBytes;
        const auto end = reinterpret_cast<std::uintptr_t> (address) + bytes;

        for (auto page = first; page < end; page += pageBytes)
        {
            remote[(size_t) count++] = { reinterpret_cast<void*> (page), 1 };

            if (count == perCall && ! readPages())
                return;
        }
    }

    readPages();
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
