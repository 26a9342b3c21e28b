// A track's MIDI storage on its own, against a plain juce::MidiMessageSequence, and the queue
// that carries MIDI input to the block.

#include "engine/MidiInputQueue.h"
#include "engine/RecordedMidi.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using tambo::test::AllocationGuard;

namespace
{
    struct Pools
    {
        Pools()
        {
            chunks.refill (512);
            blocks.refill (4);
        }

        RecordedMidi::ChunkPool chunks;
        RecordedMidi::LongBlockPool blocks;
    };

    // Sizes both buffers from the counts the storage reports, so copyTo is expected to fit and
    // succeed; the events then go back through toSequence for a comparison with juce types.
    juce::MidiMessageSequence copyOut (const RecordedMidi& midi)
    {
        std::vector<RecordedMidi::Event> events ((size_t) midi.getNumEvents());
        std::vector<juce::uint8> longData ((size_t) midi.getLongBytes());
        EXPECT_TRUE (midi.copyTo (events, longData));
        return RecordedMidi::toSequence (events, midi.getNumEvents(), longData);
    }

    // Compares event by event on time, size and raw bytes; an ASSERT failure leaves only this
    // helper, so the caller's later checks still run.
    void expectSame (const juce::MidiMessageSequence& got, const juce::MidiMessageSequence& expected)
    {
        ASSERT_EQ (got.getNumEvents(), expected.getNumEvents());

        for (int i = 0; i < got.getNumEvents(); ++i)
        {
            const auto& a = got.getEventPointer (i)->message;
            const auto& e = expected.getEventPointer (i)->message;
            ASSERT_EQ (a.getTimeStamp(), e.getTimeStamp()) << i;
            ASSERT_EQ (a.getRawDataSize(), e.getRawDataSize()) << i;
            ASSERT_EQ (std::memcmp (a.getRawData(), e.getRawData(), (size_t) a.getRawDataSize()), 0) << i;
        }
    }
}

TEST (RecordedMidi, KeepsTheOrderOfAPlainSequenceAcrossChunksWithoutAllocating)
{
    // Events at few distinct times (so that many share one), some appended at the end as a
    // recording adds them, some long: the order among equal times is where mistakes show.
    Pools pools;
    // Built with 20000, well above the 6000 events added below.
    RecordedMidi midi (20000);
    juce::MidiMessageSequence plain;
    std::mt19937 random (3);
    auto pick = [&random] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); };
    long allocations = 0;

    for (int i = 0; i < 6000; ++i)
    {
        // One event in four goes at 5000 + i, later than anything before it; the rest land on one
        // of 40 half steps from 0 to 19.5, so pick (40) = 7 gives 3.5 and many events share each
        // time.
        const double time = pick (4) == 0 ? 5000.0 + i : (double) pick (40) * 0.5;
        // Between 1 and 300 bytes, each i & 127, so every data byte stays below 0x80.
        const std::vector<juce::uint8> body ((size_t) (1 + pick (300)), (juce::uint8) (i & 127));
        // About one in thirty is a sysex message, which takes the long-data path; the rest are
        // three-byte controllers.
        auto message = pick (30) == 0 ? juce::MidiMessage::createSysExMessage (body.data(), (int) body.size())
                                      : juce::MidiMessage::controllerEvent (1 + i % 16, i % 128, (i / 128) % 128);
        message.setTimeStamp (time);

        {
            // The guard spans only the add, so a refill's allocations are not counted against it.
            AllocationGuard guard;
            ASSERT_TRUE (midi.add (time, message.getRawData(), message.getRawDataSize(), pools.chunks, pools.blocks));
            allocations += guard.getAllocations() + guard.getDeallocations();
        }

        plain.addEvent (message);

        // Topped up outside the guard, so no add runs short of a chunk or a long block.
        if (pools.chunks.getReadyCount() < 16)
            pools.chunks.refill (512);
        if (pools.blocks.getReadyCount() < 2)
            pools.blocks.refill (4);
    }

    expectSame (copyOut (midi), plain);

    // The count is only checked when this build's guard actually counts.
    if (AllocationGuard::isCounting())
        EXPECT_EQ (allocations, 0);

    // Looking up from any time lands where the plain sequence's first event at or after it is.
    for (double time : { -1.0, 0.0, 0.25, 3.5, 19.5, 20.0, 5000.0, 5100.0, 1.0e9 })
    {
        const auto position = midi.findFirstFrom (time);
        // isFirstFrom must accept whatever findFirstFrom returned, for each time listed, including
        // ones before, between and after all events.
        EXPECT_TRUE (midi.isFirstFrom (position, time)) << time;
        int index = 0;

        // Linear scan of the reference for its first event at or after the time.
        while (index < plain.getNumEvents() && plain.getEventPointer (index)->message.getTimeStamp() < time)
            ++index;

        if (index == plain.getNumEvents())
            EXPECT_TRUE (midi.isEnd (position)) << time;
        else
            EXPECT_EQ (midi.eventAt (position).time, plain.getEventPointer (index)->message.getTimeStamp()) << time;
    }

    // With many events between 3.5 and 20.0, the position found for one time is not the first from
    // the other, in either direction.
    EXPECT_FALSE (midi.isFirstFrom (midi.findFirstFrom (3.5), 20.0));
    EXPECT_FALSE (midi.isFirstFrom (midi.findFirstFrom (20.0), 3.5));

    // Emptied, its pieces go back to the pools for the next take, freeing nothing.
    const int readyBefore = pools.chunks.getReadyCount();
    {
        AllocationGuard guard;
        midi.clear (pools.chunks, pools.blocks);
        if (AllocationGuard::isCounting())
            EXPECT_EQ (guard.getAllocations() + guard.getDeallocations(), 0);
    }
    // After clear, a lookup from 0.0 lands straight on the end.
    EXPECT_EQ (midi.getNumEvents(), 0);
    EXPECT_TRUE (midi.isEnd (midi.findFirstFrom (0.0)));

    if (AllocationGuard::isCounting())
    {
        AllocationGuard guard;
        // The cleared chunks raised the ready count, so reaching readyBefore + 10 needs no new
        // chunk and the surplus is freed.
        pools.chunks.refill (readyBefore + 10);
        EXPECT_EQ (guard.getAllocations(), 0) << "given back, used again";
        EXPECT_GT (guard.getDeallocations(), 0) << "what is not needed is freed by the filler";
        EXPECT_EQ (pools.chunks.getReadyCount(), readyBefore + 10);
    }
}

TEST (RecordedMidi, RefusesWhatItCannotHoldAndLoadsASequenceAsItIs)
{
    Pools pools;
    RecordedMidi midi (300);
    const juce::uint8 note[3] = { 0x90, 60, 100 };

    RecordedMidi::ChunkPool empty;
    // Each refused add below leaves the event count at zero: one with no chunk ready, one of zero
    // bytes, and one a byte over maxMessageBytes.
    EXPECT_FALSE (midi.add (0.0, note, 3, empty, pools.blocks)) << "no chunk ready";
    EXPECT_FALSE (midi.add (0.0, note, 0, pools.chunks, pools.blocks));
    std::vector<juce::uint8> huge ((size_t) RecordedMidi::maxMessageBytes + 1, 0xf0);
    EXPECT_FALSE (midi.add (0.0, huge.data(), (int) huge.size(), pools.chunks, pools.blocks));
    EXPECT_EQ (midi.getNumEvents(), 0);

    // The index holds what the most events need, however the chunks split.
    int added = 0;
    // Adds three-byte notes at times 0 to 6 until one is refused, with 10000 as a stop in case
    // none is.
    while (added < 10000 && midi.add ((double) (added % 7), note, 3, pools.chunks, pools.blocks))
        ++added;
    EXPECT_GE (added, 300);
    EXPECT_LT (added, 10000);

    // A loaded sequence keeps its times (fractions too) and order, and its note starts.
    juce::MidiMessageSequence sequence;
    sequence.addEvent (juce::MidiMessage::noteOff (1, 60).withTimeStamp (2.5));
    sequence.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f).withTimeStamp (2.5));
    sequence.addEvent (juce::MidiMessage::textMetaEvent (1, "a name longer than four").withTimeStamp (3.0));
    RecordedMidi loaded (300);
    loaded.assign (sequence);
    expectSame (copyOut (loaded), sequence);
    EXPECT_TRUE (loaded.getNoteStarts().endsItself (0, 60, 0, 100));

    // After the swap, midi holds the loaded sequence and loaded holds the 300 or more notes added
    // above.
    midi.swapWith (loaded);
    expectSame (copyOut (midi), sequence);
    EXPECT_GE (loaded.getNumEvents(), 300);
}

TEST (MidiInputQueue, WritersOnSeveralThreadsKeepTheirOwnOrderAndNeverLoseAMessageThatFits)
{
    MidiInputQueue queue;
    constexpr int writers = 4, perWriter = 16000;
    std::atomic<bool> done { false };
    std::vector<int> next (writers, 0);
    int received = 0, outOfOrder = 0;

    // A single reader takes up to 1024 messages per drain and checks that each source's counter
    // runs on by one.
    std::thread reader ([&]
    {
        auto take = [&]
        {
            return queue.drain (1024, [&] (const MidiInputQueue::Message& m)
            {
                // The counter is rebuilt from two 7-bit bytes: i = 300 is sent as 44 and 2, and 44
                // | 2 << 7 gives 300; 16000 stays below 16384, so it fits.
                const int count = m.data[1] | m.data[2] << 7;
                // A message that is lost or reordered breaks the run and is counted here.
                outOfOrder += count == next[(size_t) m.source] ? 0 : 1;
                next[(size_t) m.source] = count + 1;
                ++received;
            });
        };

        while (! done.load())
            take();

        // done is only set after every writer has joined, so draining until a drain returns 0
        // picks up whatever arrived after the last check.
        while (take() > 0)
        {
        }
    });

    std::vector<std::thread> threads;

    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&queue, w]
        {
            for (int i = 0; i < perWriter; ++i)
            {
                const juce::uint8 message[3] = { 0xb0, (juce::uint8) (i & 127), (juce::uint8) ((i >> 7) & 127) };

                // push fails when the queue is full; the writer yields and retries, so no message
                // is dropped.
                while (! queue.push (MidiInputQueue::fromDevice, false, w, 0, message, 3))
                    std::this_thread::yield(); // full: the reader catches up
            }
        });

    for (auto& t : threads)
        t.join();

    done = true;
    reader.join();
    EXPECT_EQ (received, writers * perWriter);
    EXPECT_EQ (outOfOrder, 0);
}
