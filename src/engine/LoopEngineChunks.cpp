#include "engine/LoopEngine.h"

#include "engine/ChunkMemory.h"

#include <algorithm>
#include <cstdint>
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
    // Chunks made for the targets of copies to another channel count in one call: the worker
    // comes back for more every 5 ms while they want some, which is about the pace of the
    // blocks' copy, and meanwhile goes on with its other duties. (Each new chunk's pages are
    // first touched here, which on a virtual machine costs up to milliseconds a chunk: made as
    // fast as possible they kept a core busy for the whole copy.)
    constexpr int conversionChunksPerCall = 2;
    // While nothing plays, the free chunk memory beyond this much goes back to the system, at
    // most releasedPerRound each round; while anything plays, what the next takes cannot use
    // goes at most releasedWhilePlayingPerRound each round, the rounds 10 ms apart (see
    // keepTrackChunks): 8 MB at once, right after a copy to another channel count let a long
    // loop's chunks go, made blocks late.
    constexpr std::size_t keptWhenIdleBytes = std::size_t (4) << 20;
    constexpr std::size_t releasedPerRound = std::size_t (16) << 20;
    constexpr std::size_t releasedWhilePlayingPerRound = std::size_t (1) << 20;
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
    // The targets of copies to another channel count: chunks made for them in this call, and
    // whether they still want some.
    int conversionChunksMade = 0;
    bool conversionsLeft = false;

    // (Rounds enough for the longest take at the highest rate; the bound only guards against a
    // track that keeps refusing chunks.)
    for (int round = 0; round < TrackAudio::maxChunks / chunksPerRound + 2; ++round)
    {
        int missing = 0, missingChannels = 0;
        int conversionMissing = 0, conversionChannels = 0;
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

                // A copy to another channel count: its target gets chunks (those the blocks copy
                // into next) as they come.
                while (audio.getConversionChunksWanted() > 0 && readyChunks != nullptr
                       && readyChunks->numChannels == audio.getConversionChannels())
                {
                    auto* chunk = pop (readyChunks);
                    --numReadyChunks;
                    spareChunkBytes -= chunk->getBytes();

                    if (! audio.appendConversionChunk (chunk, maxLoopSamples))
                    {
                        chunk->next = offTracks;
                        offTracks = chunk;
                    }
                }

                if (const int wanted = audio.getConversionChunksWanted(); wanted > 0)
                {
                    conversionMissing += wanted;

                    if (conversionChannels == 0)
                        conversionChannels = audio.getConversionChannels();
                }
            }
        }

        giveBackChunks (offTracks);
        conversionsLeft = conversionMissing > 0;

        if (refused)
            break;

        // The takes first; then, a part per call, the copies' targets.
        bool forConversions = false;

        if (missing == 0)
        {
            if (conversionMissing == 0 || conversionChunksMade >= conversionChunksPerCall)
                break;

            missing = std::min (conversionMissing, conversionChunksPerCall - conversionChunksMade);
            missingChannels = conversionChannels;
            forConversions = true;
        }

        // Chunks of another channel count would stand in the way.
        while (readyChunks != nullptr && readyChunks->numChannels != missingChannels)
        {
            auto* chunk = pop (readyChunks);
            --numReadyChunks;
            spareChunkBytes -= chunk->getBytes();
            giveBackChunks (chunk);
        }

        const int toMake = std::min (missing, chunksPerRound);

        for (int i = 0; i < toMake && ! refused; ++i)
            refused = ! makeReady (missingChannels);

        if (forConversions)
            conversionChunksMade += toMake;
    }

    conversionsWaiting = conversionsLeft;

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
        const auto keep = std::max (keptWhenIdleBytes, (std::size_t) tracksThatMayRecord * aheadBytes);

        // Chunks of the other channel count (the tracks' old storage after the device changed
        // it) are of no use to any take: their memory goes too, a part per round, however
        // little of it there is. (This happens once per such change.) One of the two a round:
        // each call makes every CPU flush its address translations.
        if (memory.release (keep, releasedWhilePlayingPerRound) == 0 && channels > 0)
            memory.releaseOtherSizes (TrackAudio::Chunk::bytesFor (channels), releasedWhilePlayingPerRound);

        chunksLeftToFree = channels > 0
                           && (memory.getFreeResidentBytes() > keep
                               || memory.getFreeResidentBytesOfOtherSizes (TrackAudio::Chunk::bytesFor (channels)) > 0);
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

namespace
{
    // A byte of the page, loaded through the program's own address. The block may be writing
    // the same page meanwhile (a loop recorded or overdubbed there): the value is never used,
    // only the load matters, so this one race is benign, and the thread checker is told to
    // leave it out (not inlined, so that nothing else goes unwatched with it).
    __attribute__ ((noinline, no_sanitize ("thread"))) void loadByteOf (const char* page) noexcept
    {
        (void) *static_cast<const volatile char*> (page);
    }
}

void LoopEngine::touchPagesAhead()
{
    if (! pagesAheadEnabled.load())
    {
        deferredWorkAhead = false;
        return;
    }

    // (The worker's duties, done by one thread at a time: the lists are its own.)
    const juce::ScopedLock kl (chunkKeepingLock);

    // Made before the lock: under it the list only fills up to what it holds, and a track
    // without a mark yet waits for the next call.
    constexpr std::size_t pageBytes = 4096;
    // The stretch listed at a time, and the most pages it can take (a copy to another channel
    // count reads four arrays and the pass numbers, and writes four).
    constexpr int sliceSamples = 4096;
    constexpr std::size_t maxPagesPerSlice = 48;

    if (pagesAhead.capacity() < (std::size_t) pagesAheadPerRound)
        pagesAhead.reserve ((std::size_t) pagesAheadPerRound);

    pagesAhead.clear();
    bool workAhead = false;
    std::size_t tracksWithoutMarks = 0;

    // Pages of a stretch; with `continued`, the stretch goes on from the last one listed of
    // the same array, whose last page is its first (unless it begins a page).
    bool continued = false;
    auto addPages = [this, &continued] (const void* address, std::size_t bytes)
    {
        const auto begin = reinterpret_cast<std::uintptr_t> (address);
        auto page = begin / pageBytes * pageBytes;

        if (continued && page != begin)
            page += pageBytes;

        for (; page < begin + bytes && pagesAhead.size() < pagesAhead.capacity(); page += pageBytes)
            pagesAhead.push_back (reinterpret_cast<const char*> (page));
    };
    auto hasRoom = [this] { return pagesAhead.size() + maxPagesPerSlice <= (std::size_t) pagesAheadPerRound; };

    {
        const juce::ScopedLock sl (engineLock);

        // What plays next: a few of the worker's rounds of it. The deferred work: what the
        // blocks do of it while the worker, coming back every 10 ms meanwhile, sleeps a few
        // times over.
        const double rate = getWorkingRate();
        const int block = blockSize.load() > 0 ? blockSize.load() : 512;
        const int playAhead = (int) (rate * playAheadSeconds);
        const int workAheadSamples = (int) std::min (1.0e8, (double) getDeferredWorkBudget (block) * rate / block * workAheadSeconds);
        const int outputs = std::max (1, numOutputChannels.load());
        const std::size_t numMarked = std::min (tracks.size(), readAheadMarks.size());
        tracksWithoutMarks = tracks.size() - numMarked;

        for (std::size_t i = 0; i < numMarked; ++i)
        {
            const auto& track = *tracks[i];
            const auto& audio = track.audio;
            auto& mark = readAheadMarks[i];
            const int length = track.loopLength.load();

            if (mark.track != &track || mark.storage != audio.getStorageIdentity() || mark.length != length)
            {
                mark = {};
                mark.track = &track;
                mark.storage = audio.getStorageIdentity();
                mark.length = length;
            }

            const int state = track.state.load();

            if (! audio.hasStorage() || length <= 0 || (state != Playing && state != Overdub && state != Stopped)
                || mark.wholeLoopRead)
                continue;

            // From where the last call's reading ended, while the play position has not passed
            // it; else from the play position.
            const int position = juce::jlimit (0, length - 1, track.playPosition.load());
            const int window = std::min (playAhead, length);
            int from = position, count = window;
            bool resumed = false;

            if (mark.playUntil >= 0)
            {
                const int done = ((mark.playUntil - position) % length + length) % length;

                if (done <= window)
                {
                    from = mark.playUntil;
                    count = window - done;
                    resumed = true;
                }
            }

            // (A stereo loop on one output plays its first channel only; an overdub writes both.)
            const int channels = state == Overdub ? 2 : std::min (2, outputs);
            int read = 0;

            while (read < count && hasRoom())
            {
                const int at = (from + read) % length;
                const int n = std::min ({ sliceSamples, count - read, length - at });
                continued = (read > 0 || resumed) && (at & TrackAudio::chunkMask) != 0;
                audio.forEachStretchAhead (at, length, n, 0, addPages, channels);
                read += n;
            }

            if (read > 0)
                mark.playUntil = (from + read) % length;

            mark.wholeLoopRead = window == length && read == length;
        }

        // The deferred work, in the order the blocks do it: from where it stands now, beyond
        // what the last calls read of it.
        for (std::size_t i = 0; i < numMarked; ++i)
        {
            const auto& audio = tracks[i]->audio;
            auto& mark = readAheadMarks[i];
            const int kind = audio.hasStorage() ? audio.getWorkKind() : 0;
            const int front = audio.getWorkFront();
            workAhead = workAhead || kind != 0;

            if (kind == 0)
            {
                mark.workKind = 0;
                continue;
            }

            int read = 0;

            if (mark.workKind == kind)
            {
                // (The zeroing goes down; the others up.)
                const int moved = kind == 3 ? mark.workFront - front : front - mark.workFront;

                if (moved >= 0)
                    read = std::max (0, mark.workRead - moved);
            }

            while (read < workAheadSamples && hasRoom())
            {
                const int n = std::min (sliceSamples, workAheadSamples - read);
                continued = kind != 3 && read > 0 && ((front + read) & TrackAudio::chunkMask) != 0;
                audio.forEachStretchOfWork (read, n, addPages);
                read += n;
            }

            mark.workKind = kind;
            mark.workFront = front;
            mark.workRead = read;
        }
    }

    deferredWorkAhead = workAhead;

    if (tracksWithoutMarks > 0)
        readAheadMarks.resize (readAheadMarks.size() + tracksWithoutMarks + 8);

    // The chunks' memory stays mapped, so a page whose chunk went meanwhile loads nothing that
    // harms.
    for (const auto* page : pagesAhead)
        loadByteOf (page);

    pagesReadAhead += pagesAhead.size();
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
