// A track's audio lives in chunks that the engine's worker makes ahead of a recording and takes
// back from tracks that no longer need them: a long take records with no allocation in the
// block, memory follows what the tracks hold, and a worker that falls behind leaves the take
// waiting at the end of its chunks. The chunks' memory stays mapped and resident for later
// chunks while anything plays, and goes back to the system when nothing does.

#include "base/DevLog.h"
#include "engine/ChunkMemory.h"
#include "engine/EngineRig.h"
#include "engine/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tambo::test::AllocationGuard;
using tambo::test::EngineRig;
using State = LoopEngine::TrackState;

namespace
{
    float rampAt (int channel, long sample) { return (float) (sample % 4099) / 8192.0f + (float) channel * 0.5f; }

    // An empty stereo track at 48 kHz: three chunks, its table, and nothing else.
    const std::size_t stereoChunkBytes = TrackAudio::Chunk::bytesFor (2);

    bool isResident (const void* address, std::size_t bytes)
    {
        const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
        const auto begin = (std::uintptr_t) address / page * page;
        const auto end = (std::uintptr_t) address + bytes;
        std::vector<unsigned char> resident ((end - begin + page - 1) / page);

        if (mincore ((void*) begin, end - begin, resident.data()) != 0)
            return false;

        for (auto r : resident)
            if ((r & 1) == 0)
                return false;

        return true;
    }

    bool isReleased (const void* address, std::size_t bytes)
    {
        const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
        std::vector<unsigned char> resident (bytes / page);

        if (mincore (const_cast<void*> (address), bytes, resident.data()) != 0)
            return false;

        for (auto r : resident)
            if ((r & 1) != 0)
                return false;

        return true;
    }

    // Reads of the rig's tracks under the engine lock, as the worker and the block take it.
    auto lockedReads (EngineRig& rig)
    {
        return [&rig] (auto f) { const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine)); return f(); };
    }

    bool waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 20000 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return condition();
    }
}

TEST (TrackChunks, AChunkIsMadeWithEveryPageWritten)
{
    // Pages the system maps lazily would be faulted in by the block that first writes them.
    const TrackAudio::Chunk chunk (2);
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto begin = (std::uintptr_t) chunk.loop[0] / page * page;
    const auto end = (std::uintptr_t) (chunk.pass + TrackAudio::chunkFrames);
    std::vector<unsigned char> resident ((end - begin + page - 1) / page);
    ASSERT_EQ (mincore ((void*) begin, end - begin, resident.data()), 0);

    for (size_t i = 0; i < resident.size(); ++i)
        ASSERT_TRUE (resident[i] & 1) << "page " << i << " of " << resident.size();
}

TEST (TrackChunks, LoopsInPhaseEnterNewPagesAFewAtATime)
{
    // Sixteen chunks at the same place of sixteen loops that play in phase, their loop and
    // layer in two channels: 64 arrays, which enter a new page every 1024 samples; each array
    // in its chunk apart from the others, and no 64-sample block has more than a handful of the
    // 64 new pages.
    std::vector<std::unique_ptr<TrackAudio::Chunk>> chunks;
    std::array<int, 16> enteringAt {};

    for (int i = 0; i < 16; ++i)
    {
        chunks.push_back (std::make_unique<TrackAudio::Chunk> (2));
        const auto& chunk = *chunks.back();
        const float* arrays[] = { chunk.loop[0], chunk.loop[1], chunk.layer[0], chunk.layer[1] };

        for (int k = 0; k < 4; ++k)
        {
            for (int j = k + 1; j < 4; ++j)
                ASSERT_TRUE (arrays[k] + TrackAudio::chunkFrames <= arrays[j] || arrays[j] + TrackAudio::chunkFrames <= arrays[k]);

            ASSERT_LE ((const void*) (arrays[k] + TrackAudio::chunkFrames), (const void*) chunk.pass);
            const auto inPage = (int) ((std::uintptr_t) arrays[k] % 4096);
            ++enteringAt[(size_t) (((4096 - inPage) % 4096) / 256)];
        }
    }

    EXPECT_LE (*std::max_element (enteringAt.begin(), enteringAt.end()), 10)
        << "blocks that enter new pages: " << std::count_if (enteringAt.begin(), enteringAt.end(), [] (int n) { return n > 0; }) << " of 16";
}

TEST (TrackChunks, ChunkMemoryKeepsWhatIsGivenBackForTheNextSlotAndReleasesOnlyWhatItIsAsked)
{
    ChunkMemory memory;
    const std::size_t stereo = stereoChunkBytes, mono = TrackAudio::Chunk::bytesFor (1);
    ASSERT_EQ (ChunkMemory::slotSize (stereo) % (std::size_t) sysconf (_SC_PAGESIZE), 0u);

    // Slots of two sizes from the same first mappings, taken back and given again without a
    // new mapping, pages and all.
    auto* a = static_cast<char*> (memory.take (stereo));
    auto* b = static_cast<char*> (memory.take (mono));
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    std::memset (a, 7, stereo);
    const auto mapped = memory.getMappedBytes();

    memory.give (a, stereo);
    EXPECT_EQ (memory.getFreeResidentBytes(), ChunkMemory::slotSize (stereo));
    EXPECT_EQ (memory.take (stereo), a);
    EXPECT_TRUE (isResident (a, stereo));
    EXPECT_EQ (memory.getFreeResidentBytes(), 0u);

    for (int round = 0; round < 100; ++round)
    {
        memory.give (a, stereo);
        ASSERT_EQ (memory.take (stereo), a);
    }

    EXPECT_EQ (memory.getMappedBytes(), mapped) << "taking and giving back maps nothing new";

    // Release keeps what it is told to keep, gives back at most what it is told, and a
    // released slot reads as zeros when taken again.
    memory.give (a, stereo);
    memory.give (b, mono);
    const auto free = memory.getFreeResidentBytes();
    EXPECT_EQ (memory.release (free, free), 0u);
    EXPECT_EQ (memory.release (0, 1), ChunkMemory::slotSize (stereo)) << "a whole slot, one at most";
    EXPECT_EQ (memory.getFreeResidentBytes(), ChunkMemory::slotSize (mono));
    memory.release (0, free);
    EXPECT_EQ (memory.getFreeResidentBytes(), 0u);
    EXPECT_TRUE (isReleased (a, ChunkMemory::slotSize (stereo)));
    EXPECT_TRUE (isReleased (b, ChunkMemory::slotSize (mono)));

    auto* again = static_cast<char*> (memory.take (stereo));
    EXPECT_EQ (again, a);
    EXPECT_EQ (again[0], 0);
    EXPECT_EQ (again[stereo - 1], 0);
    EXPECT_EQ (memory.getMappedBytes(), mapped);
    memory.give (again, stereo);

    // Slots of the size no longer made (the tracks changed their channel count) go back,
    // neighbours together; those of the size in use stay.
    std::vector<char*> monoSlots;
    for (int i = 0; i < 4; ++i)
        monoSlots.push_back (static_cast<char*> (memory.take (mono)));
    for (auto* slot : monoSlots)
    {
        std::memset (slot, 5, mono);
        memory.give (slot, mono);
    }
    const auto stereoFree = ChunkMemory::slotSize (stereo);
    ASSERT_EQ (memory.getFreeResidentBytes(), stereoFree + 4 * ChunkMemory::slotSize (mono));
    EXPECT_EQ (memory.releaseOtherSizes (stereo, 2 * ChunkMemory::slotSize (mono)), 2 * ChunkMemory::slotSize (mono)) << "at most what it is told";
    EXPECT_EQ (memory.releaseOtherSizes (stereo, 1 << 30), 2 * ChunkMemory::slotSize (mono));
    EXPECT_EQ (memory.getFreeResidentBytes(), stereoFree);
    for (auto* slot : monoSlots)
        EXPECT_TRUE (isReleased (slot, ChunkMemory::slotSize (mono)));
}

TEST (TrackChunks, ATakeClearedWhilePlayingLeavesTheNextTakesTheirRoomAndGivesTheRestBack)
{
    EngineRig rig (48000.0, 512, 2);
    rig.engine.setSyncRecord (false);
    auto& memory = ChunkMemory::shared();
    auto& t = rig.track (0);
    rig.loadLoop (1, 48000, State::Playing);
    const int blocks = 48000 * 40 / 512;

    // A 40 s take, cleared while the other track plays: what the next takes can use stays
    // resident (the room the worker keeps ahead of a take, for the one track that may record),
    // the rest goes back a part per round while the loop plays on.
    t.mainButtonRequest = true;
    rig.steps (blocks, rampAt);
    t.clearRequest = true;
    rig.step();
    const auto aheadChunks = (std::size_t) (48000 * LoopEngine::recordingAheadSeconds + TrackAudio::chunkFrames - 1) / TrackAudio::chunkFrames;
    const auto nextTakesRoom = std::max (std::size_t (4) << 20, aheadChunks * ChunkMemory::slotSize (stereoChunkBytes));
    ASSERT_GT (memory.getFreeResidentBytes(), 2 * nextTakesRoom) << "the cleared take's chunks came back";
    rig.steps (100);
    ASSERT_EQ (rig.track (1).state.load(), State::Playing);
    EXPECT_LE (memory.getFreeResidentBytes(), nextTakesRoom);
    EXPECT_GE (memory.getFreeResidentBytes(), nextTakesRoom / 2);

    // The next take maps nothing new and touches the heap in no block.
    const auto mapped = memory.getMappedBytes();
    t.mainButtonRequest = true;
    rig.steps (48000 * 12 / 512, rampAt);
    EXPECT_EQ (memory.getMappedBytes(), mapped);
    EXPECT_EQ (rig.allocationsInBlocks, 0);
    t.clearRequest = true;
    rig.step();

    // Nothing plays: what is free goes back to the system, a part per round of the worker.
    rig.track (1).stopRequest = true;
    rig.step();
    ASSERT_EQ (rig.track (1).state.load(), State::Stopped);
    EXPECT_TRUE (waitFor ([&] { return memory.getFreeResidentBytes() <= (std::size_t) (4) << 20; }));
}

namespace
{
    // What the machine can give, as the tests set it.
    std::atomic<std::int64_t> testAvailableBytes { 0 };

    std::int64_t readTestAvailable() { return testAvailableBytes.load(); }

    // For its life, the tracks' chunk memory reads the test's figure; no free slot is resident at
    // its start, so that every chunk made needs fresh pages.
    struct TestMemoryReading
    {
        explicit TestMemoryReading (std::int64_t available)
        {
            testAvailableBytes = available;
            ChunkMemory::shared().release (0, std::numeric_limits<std::size_t>::max());
            ChunkMemory::shared().setMemoryReading (readTestAvailable);
        }

        ~TestMemoryReading() { ChunkMemory::shared().setMemoryReading (nullptr); }
    };

    constexpr std::int64_t plenty = std::int64_t (64) << 30;
}

TEST (TrackChunks, ChunkMemoryGivesFreshPagesOnlyBeyondTheReserveAndWhatItHoldsAlways)
{
    ChunkMemory memory;
    const auto slot = ChunkMemory::slotSize (stereoChunkBytes);
    testAvailableBytes = (std::int64_t) (ChunkMemory::reserveBytes + slot);
    memory.setMemoryReading (readTestAvailable);

    EXPECT_EQ (memory.getRoomBytes(), slot);
    auto* a = memory.take (stereoChunkBytes);
    ASSERT_NE (a, nullptr);

    // The system's figure does not move in this test: what it reports is what it can give.
    testAvailableBytes = (std::int64_t) (ChunkMemory::reserveBytes + slot - 1);
    EXPECT_EQ (memory.take (stereoChunkBytes), nullptr) << "below the reserve";
    EXPECT_EQ (memory.getRoomBytes(), slot - 1);

    // A slot held for reuse is the program's already.
    memory.give (a, stereoChunkBytes);
    EXPECT_EQ (memory.getRoomBytes(), 2 * slot - 1);
    EXPECT_EQ (memory.take (stereoChunkBytes), a);
    EXPECT_EQ (memory.take (stereoChunkBytes), nullptr);

    // Released, its pages are fresh ones again.
    memory.give (a, stereoChunkBytes);
    memory.release (0, slot);
    EXPECT_EQ (memory.take (stereoChunkBytes), nullptr);
    testAvailableBytes = -1; // the system does not say: nothing is refused
    EXPECT_EQ (memory.take (stereoChunkBytes), a);
    EXPECT_EQ (memory.getRoomBytes(), std::numeric_limits<std::size_t>::max());
    memory.give (a, stereoChunkBytes);
}

TEST (TrackChunks, ATakeTheMachineHasNoMoreMemoryForClosesAtWhatItHoldsAndPlaysIt)
{
    EngineRig rig (48000.0, 512, 2);
    rig.engine.setSyncRecord (false);
    TestMemoryReading reading (plenty);
    auto& t = rig.track (0);

    t.mainButtonRequest = true;
    rig.steps (48000 * 10 / 512, rampAt);
    ASSERT_EQ (t.state.load(), State::Recording);

    // The machine has nothing more to give: the take goes on into the room it holds, then
    // closes there and plays, as one reaching the longest loop does, and says why.
    testAvailableBytes = 0;
    int event = 0, blocks = 0;

    while (t.state.load() == State::Recording && blocks++ < 48000 * 60 / 512)
    {
        rig.step (rampAt);

        if (const int e = rig.takeEvent (0))
            event = e;
    }

    ASSERT_EQ (t.state.load(), State::Playing);
    EXPECT_EQ (event, LoopEngine::MemoryLimitReached);
    EXPECT_GT (t.loopLength.load(), 48000 * 10);
    EXPECT_EQ (t.loopLength.load(), t.getCapacity());
    EXPECT_EQ (rig.allocationsInBlocks, 0);

    {
        const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
        const int last = t.loopLength.load() - 1;
        EXPECT_EQ (t.audio.getLoopSample (1, last), rampAt (1, last)) << "it plays what it holds";
    }

    // Another take is refused room from its start: it ends with the room an empty track holds.
    t.stopRequest = true;
    rig.step();
    auto& u = rig.track (1);
    const int emptyCapacity = u.getCapacity();
    u.mainButtonRequest = true;
    blocks = 0;

    while (u.state.load() != State::Playing && blocks++ < 48000 * 30 / 512)
        rig.step (rampAt);

    EXPECT_EQ (u.state.load(), State::Playing);
    EXPECT_EQ (rig.takeEvent (1), LoopEngine::MemoryLimitReached);
    EXPECT_EQ (u.loopLength.load(), emptyCapacity);

    // Memory comes back: the worker gives takes their room again.
    testAvailableBytes = plenty;
    u.clearRequest = true;
    rig.step();
    u.mainButtonRequest = true;
    rig.steps (48000 * 20 / 512, rampAt);
    EXPECT_EQ (u.state.load(), State::Recording);
    EXPECT_GE (u.getCapacity(), u.recordedSamples.load() + 48000 * 4);
}

TEST (TrackChunks, TheWorkerKeepsALongTakeAheadWithNoAllocationInTheBlocks)
{
    // The engine's own worker thread (not the rig) appends the chunks: each block that finds
    // less than the room it keeps ahead wakes it. Should the test's blocks outrun it (they
    // run far faster than a device), they wait for it to catch up rather than starve it.
    EngineRig rig (48000.0, 1024, 2);
    rig.keepChunks = false;
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);
    const int ahead = (int) (48000 * LoopEngine::recordingAheadSeconds);
    t.mainButtonRequest = true;

    const int blocks = 48000 * 30 / 1024; // 30 s: about 45 chunks

    for (int i = 0; i < blocks; ++i)
    {
        rig.step (rampAt);
        const int written = t.recordedSamples.load();
        ASSERT_EQ (written, (i + 1) * 1024) << "the take never stopped counting";
        ASSERT_TRUE (waitFor ([&] { return t.audio.getPublishedCapacity() >= written + 2 * 1024; }))
            << "the worker did not append chunks after block " << i;
    }

    EXPECT_EQ (rig.allocationsInBlocks, 0);
    EXPECT_EQ (t.state.load(), State::Recording);
    EXPECT_TRUE (waitFor ([&] { return t.audio.getPublishedCapacity() >= blocks * 1024 + ahead * 3 / 4; }))
        << "seconds ahead of the write head";

    t.mainButtonRequest = true;
    rig.step (rampAt);
    ASSERT_EQ (t.state.load(), State::Playing);

    // Every sample in its place, across every chunk edge.
    const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));

    for (int edge = TrackAudio::chunkFrames; edge < t.loopLength.load(); edge += TrackAudio::chunkFrames)
        for (int x : { edge - 1, edge })
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (t.audio.getLoopSample (c, x), rampAt (c, x)) << c << " " << x;
}

TEST (TrackChunks, ChunksATrackNoLongerNeedsGoBackAndAnEmptyTrackStaysSmall)
{
    EngineRig rig (48000.0, 512, 4);
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);
    const auto locked = lockedReads (rig);
    const auto emptyTrack = locked ([&] { return rig.track (1).audio.getBytes(); });

    EXPECT_EQ (locked ([&] { return rig.track (1).audio.getNumChunks(); }), 3);
    EXPECT_LE (emptyTrack, std::size_t (5) << 20) << "an empty track at 48 kHz";

    // A 20 s take: it holds seconds beyond its write head while it records ...
    t.mainButtonRequest = true;
    rig.steps (48000 * 20 / 512, rampAt);
    EXPECT_GE (t.getCapacity(), t.recordedSamples.load() + 48000 * 4);

    // ... and, closed, only what holds its loop.
    t.mainButtonRequest = true;
    rig.step (rampAt);
    ASSERT_EQ (t.state.load(), State::Playing);
    const int loopChunks = (t.loopLength.load() + TrackAudio::chunkFrames - 1) / TrackAudio::chunkFrames;
    EXPECT_EQ (locked ([&] { return t.audio.getNumChunks(); }), loopChunks);
    EXPECT_EQ (locked ([&] { return t.audio.getLoopSample (1, t.loopLength.load() - 1); }), rampAt (1, t.loopLength.load() - 1));

    // Cleared in a block (which frees nothing), it goes back to an empty track's chunks; what
    // it gave back is freed (a few chunks per round) down to the few kept ready.
    t.clearRequest = true;
    rig.step();
    EXPECT_EQ (rig.allocationsInBlocks, 0);
    EXPECT_EQ (locked ([&] { return t.audio.getBytes(); }), emptyTrack);

    for (int round = 0; round < 100; ++round)
        rig.engine.keepTrackChunks();

    EXPECT_LE (rig.engine.getTrackAudioBytes(), 4 * emptyTrack + 4 * stereoChunkBytes);

    // A new take on the cleared track records into silence from its first sample.
    t.mainButtonRequest = true;
    rig.steps (10, [] (int, long) { return 0.0f; });
    EXPECT_EQ (locked ([&] { return t.audio.getLoopMagnitude (0, 0, t.getCapacity()); }), 0.0f);
    EXPECT_EQ (locked ([&] { return t.audio.getLayerMagnitude (1, 0, t.getCapacity()); }), 0.0f);
}

TEST (TrackChunks, AStarvedWorkerLeavesTheTakeWaitingAtTheEndOfItsChunks)
{
    EngineRig rig (48000.0, 1024, 1);
    rig.keepChunks = false;
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);
    const int capacity = t.getCapacity();
    ASSERT_EQ (capacity, 3 * TrackAudio::chunkFrames);

    {
        // The worker cannot get at the chunks while this is held.
        const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (rig.engine));
        t.mainButtonRequest = true;
        rig.steps (150, rampAt); // 3.2 s of blocks over 2 s of chunks

        // The take stops counting at its end and goes on recording when it has room again,
        // as it did when a grown buffer had not come in yet.
        EXPECT_EQ (t.state.load(), State::Recording);
        EXPECT_EQ (t.recordedSamples.load(), capacity);
        EXPECT_EQ (t.getCapacity(), capacity);
        EXPECT_EQ (rig.allocationsInBlocks, 0);
        const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
        EXPECT_EQ (t.audio.getLoopSample (0, capacity - 1), rampAt (0, capacity - 1));
    }

    rig.engine.keepTrackChunks();
    ASSERT_GT (t.getCapacity(), capacity);
    rig.step (rampAt);
    EXPECT_EQ (t.recordedSamples.load(), capacity + 1024);

    // Closing then keeps what was recorded, the first sample after the wait included.
    t.mainButtonRequest = true;
    rig.step (rampAt);
    ASSERT_EQ (t.state.load(), State::Playing);
    const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
    EXPECT_EQ (t.audio.getLoopSample (1, capacity), rampAt (1, 150 * 1024));
}

TEST (TrackChunks, ClearingEveryTrackGivesBackWhatAnEmptyTrackDoesNotKeepAndLeavesTheRestSilent)
{
    // Before a load every track is cleared; a long loop's stale samples are not zeroed then,
    // its chunks go back to the worker at once.
    EngineRig rig (48000.0, 512, 2);
    rig.engine.setSyncRecord (false);
    auto& t = rig.track (0);
    const auto locked = lockedReads (rig);
    const auto emptyTrack = locked ([&] { return rig.track (1).audio.getBytes(); });

    t.mainButtonRequest = true;
    rig.steps (48000 * 12 / 512, rampAt);
    t.mainButtonRequest = true;
    rig.step (rampAt);
    t.mainButtonRequest = true; // an overdub: the layer holds sound too
    rig.steps (200, rampAt);
    ASSERT_EQ (t.state.load(), State::Overdub);
    ASSERT_GT (locked ([&] { return t.audio.getNumChunks(); }), 12);
    const auto before = rig.engine.getTrackAudioBytes();

    {
        // The worker takes nothing back or makes nothing meanwhile: what is seen is the clear's.
        const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (rig.engine));
        rig.engine.clearAllTracks();

        for (int i = 0; i < 2; ++i)
        {
            auto& track = rig.track (i);
            EXPECT_EQ (track.state.load(), State::Empty);
            EXPECT_EQ (locked ([&] { return track.audio.getBytes(); }), emptyTrack) << i;
            EXPECT_FALSE (locked ([&] { return track.audio.hasDeferredWork(); })) << i;
            EXPECT_EQ (locked ([&] { return track.audio.getLoopMagnitude (0, 0, track.getCapacity()); }), 0.0f) << i;
            EXPECT_EQ (locked ([&] { return track.audio.getLayerMagnitude (1, 0, track.getCapacity()); }), 0.0f) << i;
        }

        // Given back, not freed here: the worker reuses or frees them a few at a time.
        EXPECT_EQ (rig.engine.getTrackAudioBytes(), before);
    }

    for (int round = 0; round < 100; ++round)
        rig.engine.keepTrackChunks();

    EXPECT_LE (rig.engine.getTrackAudioBytes(), 2 * emptyTrack + 4 * stereoChunkBytes);
}

TEST (TrackChunks, ThePagesTheLoopsReachNextAreReadAheadOnceAsTheyEnter)
{
    // The worker loads a byte of each page that the loops play next, as it comes within reach:
    // a second call with nothing played loads nothing, and after 4096 samples only the pages
    // those samples moved into reach (four arrays of 16 KB, and a page where each array goes on
    // from the last call or crosses a page). The front of a fold of a committed pass counts too.
    EngineRig rig (48000.0, 64, 2);
    // (The engine's own worker is held off: the calls counted are these alone.)
    const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (rig.engine));
    rig.loadLoop (0, 200000, State::Playing, 0, [] (int c, int x) { return rampAt (c, x); });
    rig.loadLoop (1, 100000, State::Playing, 0, [] (int c, int x) { return rampAt (c + 1, x); });
    auto pagesOfACall = [&rig]
    {
        const auto before = EngineTestAccess::pagesReadAhead (rig.engine);
        rig.engine.touchPagesAhead();
        return EngineTestAccess::pagesReadAhead (rig.engine) - before;
    };

    const auto first = pagesOfACall();
    const std::uint64_t window = 2 * (std::uint64_t) (0.35 * 48000.0) * 4 * sizeof (float) / 4096;
    EXPECT_GE (first, window);
    EXPECT_LE (first, window + 2 * 16);
    EXPECT_EQ (pagesOfACall(), 0u) << "nothing new within reach";

    rig.steps (64, rampAt);
    const auto entered = pagesOfACall();
    EXPECT_GE (entered, 2u * 4u * 4u);
    EXPECT_LE (entered, 2u * 4u * 6u) << "only what entered the window";

    rig.track (1).mainButtonRequest = true; // overdubs
    rig.steps (20, rampAt);
    rig.track (1).mainButtonRequest = true;
    rig.steps (2, rampAt);
    EngineTestAccess::setDeferredWorkLimit (rig.engine, 10);
    rig.track (1).mainButtonRequest = true; // commits: the fold runs
    rig.step (rampAt);
    ASSERT_TRUE (rig.track (1).audio.hasPendingPasses());
    EXPECT_GT (pagesOfACall(), 0u);
    rig.steps (20, rampAt);
    EXPECT_EQ (rig.allocationsInBlocks, 0);
}

TEST (TrackChunks, TheReadAheadSharesOneBudgetAcrossTheTracks)
{
    // Twenty-four loops come within reach at once, more pages than a call may load: the first
    // call loads no more than that over all the tracks, the next ones go on with the rest, and
    // then nothing is left.
    EngineRig rig (48000.0, 64, 24);
    const juce::ScopedLock kl (EngineTestAccess::chunkKeepingLock (rig.engine));

    for (int t = 0; t < 24; ++t)
        rig.loadLoop (t, 100000, State::Playing, 0, [] (int c, int x) { return rampAt (c, x); });

    std::vector<std::uint64_t> calls;

    for (int i = 0; i < 4; ++i)
    {
        const auto before = EngineTestAccess::pagesReadAhead (rig.engine);
        rig.engine.touchPagesAhead();
        calls.push_back (EngineTestAccess::pagesReadAhead (rig.engine) - before);
    }

    const std::uint64_t windows = 24 * (std::uint64_t) (0.35 * 48000.0) * 4 * sizeof (float) / 4096;
    EXPECT_LE (calls[0], (std::uint64_t) EngineTestAccess::pagesAheadPerRound);
    EXPECT_GT (calls[1], 0u);
    EXPECT_GE (calls[0] + calls[1] + calls[2], windows);
    EXPECT_EQ (calls[3], 0u);
}
