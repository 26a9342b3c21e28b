#include "engine/MidiTestSupport.h"
#include "base/DevLog.h"
#include "base/FailureNotes.h"
#include "support/AllocationGuard.h"
#include "support/LogWatch.h"
#include "engine/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <pthread.h>
#include <random>
#include <thread>

using namespace tambo::test;
using Channel = LoopEngine::MidiOutputChannel;

namespace
{
    juce::MidiMessage noteOn (int channel, int note, int time) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100).withTimeStamp (time); }
    juce::MidiMessage noteOff (int channel, int note, int time) { return juce::MidiMessage::noteOff (channel, note).withTimeStamp (time); }

    std::vector<std::pair<int, std::vector<juce::uint8>>> toList (const juce::MidiBuffer& buffer)
    {
        std::vector<std::pair<int, std::vector<juce::uint8>>> list;

        for (const auto m : buffer)
            list.push_back ({ m.samplePosition, std::vector<juce::uint8> (m.data, m.data + m.numBytes) });

        return list;
    }

    std::vector<std::vector<juce::uint8>> bytesOf (const std::vector<SentMidi>& sent)
    {
        std::vector<std::vector<juce::uint8>> list;

        for (auto& e : sent)
            list.push_back (e.bytes);

        return list;
    }

    // What the sender does with a channel's queue, with every event sent at once, whenever due.
    void drainAndSend (Channel& channel)
    {
        MidiSendSchedule<Channel> schedule;
        channel.drainInto (schedule);

        while (schedule.sendNextDue (std::numeric_limits<double>::infinity(),
                                     [] (Channel& c, const juce::uint8* data, int size, const MidiSendTime& time)
                                     { c.output->sendNow (data, size, time); }))
        {
        }
    }

    juce::MidiBuffer sysexRecordOf47Bytes()
    {
        // 20 header + 6 event header + 21 bytes = 47.
        const juce::uint8 body[19] = {};
        juce::MidiBuffer buffer;
        buffer.addEvent (juce::MidiMessage::createSysExMessage (body, 19), 0);
        EXPECT_EQ (juce::MidiMessage::createSysExMessage (body, 19).getRawDataSize(), 21);
        return buffer;
    }

    // A headless engine with tracks and fake output devices, stepped block by block.
    struct MidiEngine
    {
        explicit MidiEngine (int numTracks = 1, int block = 512) : blockSize (block),
            in (2, std::vector<float> ((size_t) block)), out (2, std::vector<float> ((size_t) block))
        {
            devices->present = { "out-a", "out-b" };
            engine.setMidiOutputProvider (std::make_unique<FakeMidiOutputs> (devices));
            engine.prepare (48000.0, block, 2);

            for (int i = 0; i < numTracks; ++i)
                engine.addTrack();

            engine.prepareLoopBuffers (false);
        }

        LoopEngine::Track& track (int i = 0) { return *engine.getTrack (i); }

        RecordingMidiSink& sink (const juce::String& id) { return *devices->sinks.at (id); }

        // A playing loop of `length` samples at `position` that sends to `device`.
        void playLoop (int index, int length, int position, const std::vector<juce::MidiMessage>& events,
                       const juce::String& device = "out-a", int outputChannel = 0)
        {
            engine.setTrackMidiOutput (index, device, outputChannel);
            auto& t = track (index);
            juce::MidiMessageSequence sequence;

            for (auto& e : events)
                sequence.addEvent (e);

            EngineTestAccess::setRecordedMidi (engine, t, sequence);

            const juce::ScopedLock sl (EngineTestAccess::engineLock (engine));
            t.loopLength = length;
            t.recordedSamples = length;
            t.playPosition = position;
            t.state = LoopEngine::Playing;
        }

        void step()
        {
            const float* inputs[2] = { in[0].data(), in[1].data() };
            float* outputs[2] = { out[0].data(), out[1].data() };
            engine.processBlock (inputs, 2, outputs, 2, blockSize);
        }

        std::shared_ptr<FakeMidiOutputs::State> devices = std::make_shared<FakeMidiOutputs::State>();
        LoopEngine engine;
        int blockSize;
        std::vector<std::vector<float>> in, out;
    };
}

//==============================================================================
TEST (MidiOutputQueue, RecordLayoutIsPackedLittleEndianAndDrainsBack)
{
    auto sinkOwner = std::make_unique<RecordingMidiSink> ("x");
    auto& sink = *sinkOwner;
    Channel channel (std::move (sinkOwner));

    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), -5); // negative: written as 0
    events.addEvent (juce::MidiMessage::controllerEvent (1, 7, 99), 300);

    ASSERT_TRUE (channel.writeBlock (events, 1234.5, 48000.0));
    ASSERT_EQ (channel.getBytesInUse(), 20 + (6 + 3) * 2);

    const auto* b = channel.fifoStorage.get();
    double time, rate;
    std::memcpy (&time, b, 8);
    std::memcpy (&rate, b + 8, 8);
    EXPECT_EQ (time, 1234.5);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 16), 2u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 20), 0u);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (b + 24), 3);
    EXPECT_EQ (b[26], 0x91);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 29), 300u);
    EXPECT_EQ (b[35], 0xb0);
    EXPECT_EQ (b[36], 7);

    drainAndSend (channel);
    EXPECT_EQ (channel.getBytesInUse(), 0);
    const auto sent = sink.getSent();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].position, 0);
    EXPECT_EQ (sent[1].position, 300);
    EXPECT_EQ (sent[1].bytes, (std::vector<juce::uint8> { 0xb0, 7, 99 }));
    EXPECT_EQ (sent[0].startTimeMs, 1234.5);
    EXPECT_EQ (sent[0].sampleRate, 48000.0);

    // Nothing to write is a success that writes nothing.
    EXPECT_TRUE (channel.writeBlock ({}, 0.0, 48000.0));
    EXPECT_EQ (channel.getBytesInUse(), 0);
}

TEST (MidiOutputQueue, RecordsWrapAroundTheStorageEnd)
{
    auto sinkOwner = std::make_unique<RecordingMidiSink> ("x");
    auto& sink = *sinkOwner;
    Channel channel (std::move (sinkOwner));
    const auto record = sysexRecordOf47Bytes();

    // 1400 records move the positions past the end of the 65536-byte storage, so some records
    // straddle it; every one must come back whole.
    for (int i = 0; i < 1400; ++i)
    {
        ASSERT_TRUE (channel.writeBlock (record, 0.0, 44100.0));
        drainAndSend (channel);
    }

    const auto sent = sink.getSent();
    ASSERT_EQ (sent.size(), 1400u);

    for (auto& e : sent)
        ASSERT_EQ (e.bytes, toList (record)[0].second);
}

TEST (MidiOutputQueue, AFullQueueDropsTheWholeRecordAndTakesTheNextThatFits)
{
    auto sinkOwner = std::make_unique<RecordingMidiSink> ("x");
    auto& sink = *sinkOwner;
    Channel channel (std::move (sinkOwner));
    const auto record = sysexRecordOf47Bytes();

    for (int i = 0; i < 1394; ++i)
        ASSERT_TRUE (channel.writeBlock (record, 0.0, 48000.0)) << i;

    EXPECT_EQ (channel.getBytesInUse(), 1394 * 47);
    EXPECT_FALSE (channel.writeBlock (record, 0.0, 48000.0));
    EXPECT_EQ (channel.droppedBlocks.load(), 1);
    EXPECT_EQ (channel.getBytesInUse(), 1394 * 47);

    // A smaller record still fits in the 17 bytes left? No: 20 is the least a record takes.
    juce::MidiBuffer small;
    small.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), 0);
    EXPECT_FALSE (channel.writeBlock (small, 0.0, 48000.0));
    EXPECT_EQ (channel.droppedBlocks.load(), 2);

    drainAndSend (channel);
    EXPECT_EQ (sink.getNumSends(), 1394);
    EXPECT_TRUE (channel.writeBlock (small, 0.0, 48000.0));
}

TEST (MidiOutputQueue, OversizedEventsAndRecordsWithoutRateAreConsumedUnsent)
{
    auto sinkOwner = std::make_unique<RecordingMidiSink> ("x");
    auto& sink = *sinkOwner;
    Channel channel (std::move (sinkOwner));

    std::vector<juce::uint8> body (300, 1);
    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::createSysExMessage (body.data(), (int) body.size()), 0);
    events.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 10);
    ASSERT_TRUE (channel.writeBlock (events, 0.0, 48000.0));
    ASSERT_TRUE (channel.writeBlock (events, 0.0, 0.0));
    drainAndSend (channel);

    EXPECT_EQ (channel.getBytesInUse(), 0);
    const auto sent = sink.getSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].position, 10);
}

//==============================================================================
TEST (MidiOutputCollect, EventsOfABlockAroundTheLoopEnd)
{
    struct Case { int loop, position, block; std::vector<int> times; std::vector<int> offsets; };

    const Case cases[] = {
        { 1000, 990, 1024, { 10 }, { 20 } },          // sent once after the wrap, not again at 1020
        { 1000, 990, 1024, { 995, 10 }, { 5, 20, 1005 } }, // 995 before the end and again after it
        { 1000, 0, 512, { 0, 511, 512 }, { 0, 511 } },
        { 1000, 500, 500, { 999, 0 }, { 499 } },      // block ends at the loop end: no wrap
        { 1000, 900, 200, { 1000, 1050 }, {} },       // recorded past the loop end: never sent
        { 100, 50, 400, { 10, 60 }, { 10, 60, 110 } }, // very short loop: one wrap only
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.loop) + " " + juce::String (c.position) + " " + juce::String (c.block));
        LoopEngine engine;
        engine.addTrack();
        auto& track = *engine.getTrack (0);
        track.playPosition = c.position;
        juce::MidiMessageSequence sequence;

        for (int t : c.times)
            sequence.addEvent (noteOn (1, 60, t));

        EngineTestAccess::setRecordedMidi (engine, track, sequence);

        juce::MidiBuffer out;
        EngineTestAccess::collectTrackMidi (engine, track, c.block, c.loop, 0, out);

        std::vector<int> offsets;

        for (auto& e : toList (out))
            offsets.push_back (e.first);

        EXPECT_EQ (offsets, c.offsets);
    }
}

TEST (MidiOutputCollect, OutputChannelMovesChannelMessagesOnly)
{
    LoopEngine engine;
    engine.addTrack();
    auto& track = *engine.getTrack (0);
    const juce::uint8 body[2] = { 1, 2 };
    juce::MidiMessageSequence sequence;
    sequence.addEvent (noteOn (1, 60, 0));
    sequence.addEvent (juce::MidiMessage::pitchWheel (3, 9000).withTimeStamp (1));
    sequence.addEvent (juce::MidiMessage::createSysExMessage (body, 2).withTimeStamp (2));
    sequence.addEvent (juce::MidiMessage::midiClock().withTimeStamp (3));
    EngineTestAccess::setRecordedMidi (engine, track, sequence);

    juce::MidiBuffer moved, kept;
    EngineTestAccess::collectTrackMidi (engine, track, 10, 100, 5, moved);
    EngineTestAccess::collectTrackMidi (engine, track, 10, 100, 0, kept);

    const auto m = toList (moved);
    ASSERT_EQ (m.size(), 4u);
    EXPECT_EQ (m[0].second[0], 0x94);
    EXPECT_EQ (m[1].second[0], 0xe4);
    EXPECT_EQ (m[1].second[1], juce::MidiMessage::pitchWheel (3, 9000).getRawData()[1]);
    EXPECT_EQ (m[2].second[0], 0xf0);
    EXPECT_EQ (m[3].second[0], 0xf8);

    const auto k = toList (kept);
    EXPECT_EQ (k[0].second[0], 0x90);
    EXPECT_EQ (k[1].second[0], 0xe2);

    // The recorded events themselves are untouched.
    EXPECT_EQ (engine.copyTrackMidi (0).getEventPointer (0)->message.getChannel(), 1);
}

//==============================================================================
TEST (MidiOutputDevices, AFailedOpenIsLoggedOnceAndRememberedUntilTheListChanges)
{
    MidiEngine rig;
    rig.devices->failing = { "out-a" };
    LogWatch log;

    EXPECT_EQ (rig.engine.openMidiOutput ("out-a"), nullptr);
    EXPECT_EQ (rig.engine.openMidiOutput ("out-a"), nullptr);
    EXPECT_EQ (rig.engine.openMidiOutput (""), nullptr);
    EXPECT_EQ (rig.devices->openAttempts, 1);
    EXPECT_EQ (rig.engine.findMidiOutputChannel ("out-a"), nullptr);
    EXPECT_EQ (log.count ("Could not open MIDI output: out-a"), 1);

    // A device that is not listed is not even tried.
    rig.engine.openMidiOutput ("nowhere");
    EXPECT_EQ (rig.devices->openAttempts, 1);
    EXPECT_EQ (log.count ("Could not open MIDI output: nowhere"), 1);

    // After the device list changed, the failed entry is gone and the device is tried again.
    rig.devices->failing.clear();
    rig.engine.closeMissingMidiOutputs();
    rig.engine.openMidiOutput ("out-a");
    EXPECT_EQ (rig.devices->openAttempts, 2);
    EXPECT_NE (rig.engine.findMidiOutputChannel ("out-a"), nullptr);
}

TEST (MidiOutputDevices, UnpluggingClosesTheChannelAndPluggingBackOpensANewOne)
{
    MidiEngine rig;
    rig.engine.openMidiOutput ("out-a");
    rig.engine.openMidiOutput ("out-b");
    const auto first = rig.engine.findMidiOutputChannel ("out-a");
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (rig.engine.findMidiOutputChannel ("out-a"), first); // opened once

    rig.devices->present.erase ("out-a");
    rig.engine.closeMissingMidiOutputs();
    EXPECT_EQ (rig.engine.findMidiOutputChannel ("out-a"), nullptr);
    EXPECT_NE (rig.engine.findMidiOutputChannel ("out-b"), nullptr);

    rig.devices->present.insert ("out-a");
    rig.engine.openMidiOutput ("out-a");
    const auto second = rig.engine.findMidiOutputChannel ("out-a");
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second->serial, first->serial);

    // A channel whose device now reports another identifier is closed too.
    rig.sink ("out-b").identifier = "renamed";
    rig.engine.closeMissingMidiOutputs();
    EXPECT_EQ (rig.engine.findMidiOutputChannel ("out-b"), nullptr);
}

// The block finds a track's output by what the message thread resolved, never by its name: a
// track that names a device while it is gone reaches it again once the device is reopened.
TEST (MidiOutputSending, ATrackReachesItsDeviceAgainOnceItIsReopened)
{
    MidiEngine rig (2, 512);
    rig.playLoop (0, 1000, 0, { noteOn (1, 60, 5), noteOff (1, 60, 50) });
    rig.step();
    ASSERT_TRUE (waitForSent (rig.sink ("out-a"), 2));

    rig.devices->present.erase ("out-a");
    rig.engine.closeMissingMidiOutputs();
    rig.devices->present.insert ("out-a");
    rig.step();

    // Another track chooses the device: the first one sends to the new channel as well.
    rig.engine.setTrackMidiOutput (1, "out-a", 0);
    auto& reopened = rig.sink ("out-a");
    ASSERT_TRUE (reopened.getSent().empty());
    rig.step();
    rig.step();
    EXPECT_TRUE (waitForSent (reopened, 2));
}

TEST (MidiOutputDevices, DroppedRecordsAreLoggedOnceBySender)
{
    MidiEngine rig;
    rig.engine.openMidiOutput ("out-a");
    auto channel = rig.engine.findMidiOutputChannel ("out-a");
    auto& sink = rig.sink ("out-a");
    const auto record = sysexRecordOf47Bytes();
    LogWatch log;

    // Hold the sender inside its first hand-over so the queue can be filled up.
    sink.gated = true;
    ASSERT_TRUE (channel->writeBlock (record, 0.0, 48000.0));
    ASSERT_TRUE (sink.entered.wait (20000));

    while (channel->writeBlock (record, 0.0, 48000.0))
        ;

    EXPECT_FALSE (channel->writeBlock (record, 0.0, 48000.0));
    EXPECT_FALSE (channel->writeBlock (record, 0.0, 48000.0));
    EXPECT_EQ (channel->droppedBlocks.load(), 3);

    sink.gated = false;
    sink.gate.signal();

    const juce::String line ("MIDI out: dropped 3 block(s) (sender FIFO full)");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return log.contains (line); }, 20000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return channel->getBytesInUse() == 0; }, 20000));

    // Later sender passes do not repeat the line. Two more records go through one after the
    // other: by the time the second arrives, the pass that sent the first has made its report.
    for (int i = 0; i < 2; ++i)
    {
        const int sends = sink.getNumSends();
        ASSERT_TRUE (channel->writeBlock (record, 0.0, 48000.0));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return sink.getNumSends() > sends; }, 20000));
    }

    EXPECT_EQ (countOccurrences (log.lines().joinIntoString ("\n"), "MIDI out: dropped"), 1);
}

namespace
{
    // An output whose device takes its time to close: its sink's destructor waits for a gate
    // and says on which thread it ran.
    struct SlowClose
    {
        std::atomic<bool> present { true };
        juce::WaitableEvent gate, closed;
        std::thread::id closedOn;
    };

    class SlowClosingOutputs final : public MidiOutputProvider
    {
    public:
        explicit SlowClosingOutputs (std::shared_ptr<SlowClose> s) : state (std::move (s)) {}

        juce::StringArray getAvailableIdentifiers() override
        {
            return state->present ? juce::StringArray { "slow" } : juce::StringArray();
        }

        std::unique_ptr<MidiOutputSink> open (const juce::String&) override
        {
            struct Sink final : SilentMidiSink
            {
                std::shared_ptr<SlowClose> state;
                explicit Sink (std::shared_ptr<SlowClose> s) : state (std::move (s)) {}

                ~Sink() override
                {
                    state->gate.wait (10000);
                    state->closedOn = std::this_thread::get_id();
                    state->closed.signal();
                }
            };

            auto sink = std::make_unique<Sink> (state);
            sink->identifier = "slow";
            return sink;
        }

        std::shared_ptr<SlowClose> state;
    };
}

TEST (MidiOutputDevices, ClosingAnOutputLeavesTheCallerFree)
{
    auto slow = std::make_shared<SlowClose>();
    MidiEngine rig;
    rig.engine.setMidiOutputProvider (std::make_unique<SlowClosingOutputs> (slow));
    rig.engine.openMidiOutput ("slow");
    ASSERT_NE (rig.engine.findMidiOutputChannel ("slow"), nullptr);

    slow->present = false;
    rig.engine.closeMissingMidiOutputs();
    EXPECT_EQ (rig.engine.findMidiOutputChannel ("slow"), nullptr);

    // Back before the device has closed: it closes on a thread of the engine's.
    EXPECT_FALSE (slow->closed.wait (0));
    slow->gate.signal();
    ASSERT_TRUE (slow->closed.wait (20000));
    EXPECT_NE (slow->closedOn, std::this_thread::get_id());
}

// The sender's schedule runs out of memory as it grows (a long message's room, or its own): the
// message is left out whole, the sender catches that, and what it adds afterwards goes out as it
// was added.
TEST (MidiOutputSender, AScheduleThatRunsOutOfMemoryLeavesTheMessageOutAndGoesOn)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    struct Target {} target;
    const MidiSendTime time { 1.0, 1.0, 48000.0, 0 };
    std::vector<juce::uint8> sysex (20, 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    const juce::uint8 note[3] = { 0x90, 60, 100 };

    std::vector<std::vector<juce::uint8>> sent;
    std::vector<bool> refused;

    std::thread sender ([&]
    {
        pthread_setname_np (pthread_self(), "schedule test");
        MidiSendSchedule<Target> schedule;
        schedule.reserve (1, 0);

        auto addWithoutMemory = [&] (const juce::uint8* data, int size)
        {
            // (The free list's few bytes are given; a long message's room and the schedule's
            // growth are not.)
            FailingAllocations failing ("schedule test", 128);
            bool threw = false;

            try
            {
                schedule.add (target, time, data, size);
            }
            catch (const std::bad_alloc&)
            {
                threw = true;
            }

            refused.push_back (threw);
        };

        addWithoutMemory (sysex.data(), (int) sysex.size()); // no room for a long message
        schedule.add (target, time, note, 3);
        addWithoutMemory (note, 3);                          // no room in the schedule itself
        schedule.add (target, time, sysex.data(), (int) sysex.size());

        while (schedule.sendNextDue (std::numeric_limits<double>::infinity(), [&] (Target&, const juce::uint8* data, int size, const MidiSendTime&)
                                     { sent.emplace_back (data, data + size); }))
        {
        }
    });

    sender.join();
    EXPECT_EQ (refused, (std::vector<bool> { true, true }));
    EXPECT_EQ (sent, (std::vector<std::vector<juce::uint8>> { { 0x90, 60, 100 }, sysex }));
}

namespace
{
    // Outputs "many 1", "many 2", ... that count how many were closed and what they were sent.
    struct ManyState
    {
        std::atomic<int> present { 0 }, closed { 0 }, sent { 0 };
    };

    class ManyOutputs final : public MidiOutputProvider
    {
    public:
        explicit ManyOutputs (std::shared_ptr<ManyState> s) : state (std::move (s)) {}

        juce::StringArray getAvailableIdentifiers() override
        {
            juce::StringArray ids;

            for (int i = 1; i <= state->present; ++i)
                ids.add ("many " + juce::String (i));

            return ids;
        }

        std::unique_ptr<MidiOutputSink> open (const juce::String& identifier) override
        {
            struct Sink final : SilentMidiSink
            {
                std::shared_ptr<ManyState> state;
                explicit Sink (std::shared_ptr<ManyState> s) : state (std::move (s)) {}
                ~Sink() override { ++state->closed; }
                void sendNow (const juce::uint8*, int, const MidiSendTime&) override { ++state->sent; }
            };

            auto sink = std::make_unique<Sink> (state);
            sink->identifier = identifier;
            return sink;
        }

        std::shared_ptr<ManyState> state;
    };
}

// The sender runs out of memory as it takes the outputs the message thread closed (more of them
// than it keeps room for): it takes them again at its next pass, closes every one, and goes on
// with the outputs opened after.
TEST (MidiOutputDevices, OutputsClosedWhileTheSenderHasNoMemoryAreClosedWhenItHasAgain)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    auto state = std::make_shared<ManyState>();
    LoopEngine engine;
    engine.setMidiOutputProvider (std::make_unique<ManyOutputs> (state));
    constexpr int numOutputs = 20;
    state->present = numOutputs;

    for (int i = 1; i <= numOutputs; ++i)
    {
        engine.openMidiOutput ("many " + juce::String (i));
        ASSERT_NE (engine.findMidiOutputChannel ("many " + juce::String (i)), nullptr);
    }

    // The sender has taken them all: two passes after the last open.
    const auto passes = EngineTestAccess::midiSenderWakeUps (engine);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return EngineTestAccess::midiSenderWakeUps (engine) >= passes + 2; }));

    {
        // Every allocation of the sender fails (its list of closed outputs must grow).
        FailingAllocations failing ("Tambo MIDI Out", 1);
        state->present = 0;
        engine.closeMissingMidiOutputs();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return failing.getFailures() > 0; }));
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return state->closed == numOutputs; })) << state->closed.load();

    state->present = 1;
    engine.openMidiOutput ("many 1");
    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    ASSERT_TRUE (engine.findMidiOutputChannel ("many 1")->writeBlock (events, juce::Time::getMillisecondCounterHiRes(), 48000.0));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return state->sent == 1; }));
}

//==============================================================================
// The sender looks at the queues only while records may come (a track plays or records to an
// output, or the message thread has just asked for something); with an output open and nothing
// playing it sleeps however many blocks run. A press on a stopped loop still gets its first
// notes out.
TEST (MidiOutputSender, SleepsWhileNothingIsQueuedAndNothingPlays)
{
    MidiEngine rig (1, 64);
    rig.playLoop (0, 4800, 0, { noteOn (1, 60, 10), noteOff (1, 60, 20) });

    {
        const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
        rig.track().state = LoopEngine::Stopped;
    }

    // Blocks at about their pace (64 samples at 48 kHz), the sender's wake-ups counted over 50.
    auto wakeUpsOverFiftyBlocks = [&rig]
    {
        const auto before = EngineTestAccess::midiSenderWakeUps (rig.engine);

        for (int i = 0; i < 50; ++i)
        {
            rig.step();
            juce::Thread::sleep (1);
        }

        return EngineTestAccess::midiSenderWakeUps (rig.engine) - before;
    };

    bool asleep = false;

    for (int round = 0; round < 60 && ! asleep; ++round)
        asleep = wakeUpsOverFiftyBlocks() <= 1;

    ASSERT_TRUE (asleep);
    EXPECT_LE (wakeUpsOverFiftyBlocks(), 1u);
    EXPECT_TRUE (rig.sink ("out-a").getSent().empty());

    rig.engine.pressTrack (0);
    rig.step();
    EXPECT_TRUE (waitForSent (rig.sink ("out-a"), 2));
}

// Two tracks send to one output in the same block, their events interleaved: the output gets
// one event at a time, in the order they are due (one due at the same time as another in the
// order they were written), none before its time (less the sender's tolerance).
TEST (MidiOutputSender, EachEventGoesOutByItselfAtItsDueTimeInDueOrder)
{
    MidiEngine rig (2, 512);
    rig.playLoop (0, 48000, 0, { noteOn (1, 60, 10), noteOn (1, 61, 200), noteOn (1, 62, 300) });
    rig.playLoop (1, 48000, 0, { noteOn (2, 70, 100), noteOn (2, 71, 200) });
    rig.step();

    auto& sink = rig.sink ("out-a");
    ASSERT_TRUE (waitForSent (sink, 5));
    juce::Thread::sleep (20);
    const auto sent = sink.getSent();
    ASSERT_EQ (sent.size(), 5u);

    const std::vector<std::vector<juce::uint8>> expected {
        { 0x90, 60, 100 }, { 0x91, 70, 100 }, { 0x90, 61, 100 }, { 0x91, 71, 100 }, { 0x90, 62, 100 }
    };
    EXPECT_EQ (bytesOf (sent), expected);
    EXPECT_EQ (sink.getNumSends(), 5);

    for (auto& e : sent)
        EXPECT_GE (e.sentAtMs, e.dueMs - EngineTestAccess::midiSendToleranceMs) << e.position;
}

//==============================================================================
TEST (MidiOutputSending, APlayingTrackReachesItsOutputOnceAroundTheLoopEnd)
{
    MidiEngine rig (1, 1024);
    rig.playLoop (0, 1000, 990, { noteOn (1, 60, 10), noteOff (1, 60, 500) }, "out-a", 5);

    // The block leaves the sender asleep (waking it is a system call on the audio thread); it
    // looks at the queue by itself while an output is open, and the events are due a little
    // after its period, so that when it looks in that period changes nothing.
    const auto wakes = EngineTestAccess::midiSenderWakeCount (rig.engine);
    const double before = juce::Time::getMillisecondCounterHiRes();
    rig.step();
    const double after = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (EngineTestAccess::midiSenderWakeCount (rig.engine), wakes);

    auto& sink = rig.sink ("out-a");
    ASSERT_TRUE (waitForSent (sink, 2));
    juce::Thread::sleep (50);
    const auto sent = sink.getSent();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].position, 20);
    EXPECT_EQ (sent[1].position, 510);
    EXPECT_EQ (sent[0].bytes, (std::vector<juce::uint8> { 0x94, 60, 100 }));
    EXPECT_EQ (sent[0].sampleRate, 48000.0);
    // Due more than the sender's millisecond after the block, and not much more.
    EXPECT_GT (sent[0].startTimeMs, before + 1.0);
    EXPECT_LT (sent[0].startTimeMs, after + 5.0);

    // A track whose device was never opened sends nothing.
    const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
    EXPECT_EQ (rig.engine.findMidiOutputChannel ("out-b"), nullptr);
}

TEST (MidiOutputSending, ASendThatRunsOutOfMemoryIsLostAndTheSenderGoesOnAndSaysSo)
{
    MidiEngine rig (1, 1024);
    rig.playLoop (0, 1000, 990, { noteOn (1, 60, 10), noteOff (1, 60, 500) });
    tambo::takeFailureNotes();

    auto& sink = rig.sink ("out-a");
    sink.failuresToThrow = 1;
    rig.step();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sink.failuresToThrow.load() == 0; }));

    // The next pass of the loop reaches the device.
    rig.step();
    EXPECT_TRUE (waitForSent (sink, 2));

    bool told = false;

    for (const auto& note : tambo::takeFailureNotes())
        told = told || (note.kind == tambo::Failure::outOfMemory && juce::String (note.what).contains ("MIDI sender"));

    EXPECT_TRUE (told);
}

TEST (MidiOutputSending, StoppingMutingOrClearingEndsTheNotesATrackStarted)
{
    enum How { stop, mute, clear };

    for (auto how : { stop, mute, clear })
    {
        SCOPED_TRACE ((int) how);
        MidiEngine rig (1, 512);
        // Two notes start in the first block; their note-offs lie far ahead.
        rig.playLoop (0, 48000, 0, { noteOn (1, 60, 10), noteOn (2, 64, 20), noteOff (1, 60, 40000), noteOff (2, 64, 40000) });
        rig.step();

        auto& sink = rig.sink ("out-a");
        ASSERT_TRUE (waitForSent (sink, 2));

        if (how == stop)
            rig.track().stopRequest = true;
        else if (how == mute)
            rig.track().muted = true;
        else
            rig.track().clearRequest = true;

        rig.step();
        ASSERT_TRUE (waitForSent (sink, 4));
        rig.step();
        juce::Thread::sleep (50);

        const auto sent = sink.getSent();
        ASSERT_EQ (sent.size(), 4u);
        EXPECT_EQ (sent[2].bytes, (std::vector<juce::uint8> { 0x80, 60, 0 }));
        EXPECT_EQ (sent[3].bytes, (std::vector<juce::uint8> { 0x81, 64, 0 }));
        EXPECT_EQ (sent[2].position, 0);

        // The recorded data stays as it was, unless the track was cleared.
        EXPECT_EQ (rig.engine.copyTrackMidi (0).getNumEvents(), how == clear ? 0 : 4);
    }
}

TEST (MidiOutputSending, TheLoopEndEndsNotesWhoseNoteOffLiesBeyondIt)
{
    MidiEngine rig (1, 512);
    // Note 60 ends past the loop end (recorded after the close); note 62 has no note-off at
    // all; note 64 is held across the loop start and ends at 50 of the next pass; note 67
    // ends inside the loop.
    rig.playLoop (0, 1000, 600, { noteOn (1, 60, 700), noteOff (1, 60, 1100),
                                  noteOn (1, 62, 710),
                                  noteOn (1, 64, 900), noteOff (1, 64, 50),
                                  noteOn (1, 67, 800), noteOff (1, 67, 850) });
    rig.step(); // positions 600 .. 1111: wraps at block offset 400

    auto& sink = rig.sink ("out-a");
    ASSERT_TRUE (waitForSent (sink, 8));
    juce::Thread::sleep (50);
    const auto sent = sink.getSent();

    const std::vector<std::vector<juce::uint8>> expected {
        { 0x90, 60, 100 }, { 0x90, 62, 100 }, { 0x90, 67, 100 }, { 0x80, 67, 0 }, { 0x90, 64, 100 },
        { 0x80, 60, 0 }, { 0x80, 62, 0 },   // at the loop end
        { 0x80, 64, 0 },                    // its own note-off at 50 of the next pass
    };
    EXPECT_EQ (bytesOf (sent), expected);
    ASSERT_EQ (sent.size(), expected.size());
    EXPECT_EQ (sent[5].position, 400);
    EXPECT_EQ (sent[6].position, 400);
    EXPECT_EQ (sent[7].position, 450);

    // Nothing is left sounding, so stopping sends nothing more.
    rig.track().stopRequest = true;
    rig.step();
    rig.step();
    juce::Thread::sleep (200);
    EXPECT_EQ (sink.getSent().size(), expected.size());
}

TEST (MidiOutputSending, ChangingTheOutputEndsTheNotesWhereTheyStarted)
{
    MidiEngine rig (1, 512);
    rig.engine.openMidiOutput ("out-b");
    rig.playLoop (0, 48000, 0, { noteOn (1, 60, 10) });
    rig.step();
    ASSERT_TRUE (waitForSent (rig.sink ("out-a"), 1));

    rig.engine.setTrackMidiOutput (0, "out-b", 0);

    rig.step();
    ASSERT_TRUE (waitForSent (rig.sink ("out-a"), 2));
    EXPECT_EQ (rig.sink ("out-a").getSent()[1].bytes, (std::vector<juce::uint8> { 0x80, 60, 0 }));
    EXPECT_TRUE (rig.sink ("out-b").getSent().empty());
}

TEST (MidiOutputSending, TheBlockNeverTouchesTheHeapForMidi)
{
    if (! AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    MidiEngine rig (2, 256);
    std::vector<juce::MidiMessage> events;

    for (int t = 0; t < 1000; t += 7)
        events.push_back (t % 2 == 0 ? noteOn (1 + t % 16, t % 128, t) : noteOff (1 + (t - 7) % 16, (t - 7) % 128, t));

    events.push_back (noteOn (1, 100, 990)); // hangs over the loop end
    rig.playLoop (0, 1000, 0, events, "out-a");
    rig.playLoop (1, 1000, 500, events, "out-b", 3);

    for (int i = 0; i < 3; ++i)
        rig.step(); // warm up

    {
        AllocationGuard guard;

        for (int i = 0; i < 20; ++i)
            rig.step();

        rig.track (0).muted = true; // ends its sounding notes
        rig.track (1).stopRequest = true;
        rig.step();
        rig.step();

        EXPECT_EQ (guard.getAllocations(), 0) << guard.getFirstAllocationSize();
        EXPECT_EQ (guard.getDeallocations(), 0);
    }

    EXPECT_TRUE (waitForSent (rig.sink ("out-b"), 1));
}

// A track that goes (removed, or replaced by a loaded loop) or an engine that shuts down must
// end the notes it started on the synth: no later block would.
TEST (MidiOutputSending, RemovingOrLoadingTracksEndsTheirNotesBeforeTheNextBlock)
{
    MidiEngine rig (2, 512);
    rig.playLoop (0, 48000, 0, { noteOn (1, 60, 10), noteOff (1, 60, 40000) });
    rig.playLoop (1, 48000, 0, { noteOn (2, 64, 20), noteOff (2, 64, 40000) }, "out-b");
    rig.step();
    ASSERT_TRUE (waitForSent (rig.sink ("out-a"), 1));
    ASSERT_TRUE (waitForSent (rig.sink ("out-b"), 1));

    // What a loader does before the next block: stop everything, drop the extra tracks, clear,
    // load the new loops.
    rig.engine.stopAllTracksNow();
    rig.engine.removeLastTrack();
    rig.engine.clearAllTracks();
    LoopEngine::TrackLoad load;
    load.lengthSamples = 1000;
    ASSERT_TRUE (rig.engine.loadTrack (0, std::move (load)));

    ASSERT_TRUE (waitForSent (rig.sink ("out-b"), 2));
    EXPECT_EQ (rig.sink ("out-b").getSent()[1].bytes, (std::vector<juce::uint8> { 0x81, 64, 0 }));
    ASSERT_TRUE (waitForSent (rig.sink ("out-a"), 2));
    EXPECT_EQ (rig.sink ("out-a").getSent()[1].bytes, (std::vector<juce::uint8> { 0x80, 60, 0 }));
}

namespace
{
    // An output whose record of what it sent outlives the engine that owns the output. Like
    // RecordingMidiSink, it can hold the sender inside a hand-over.
    struct OutlivingLog
    {
        juce::CriticalSection lock;
        std::vector<std::vector<juce::uint8>> sent;
        std::atomic<bool> gated { false };
        juce::WaitableEvent gate, entered;

        bool contains (const std::vector<juce::uint8>& bytes)
        {
            const juce::ScopedLock sl (lock);
            return std::find (sent.begin(), sent.end(), bytes) != sent.end();
        }
    };

    class OutlivingOutputs final : public MidiOutputProvider
    {
    public:
        explicit OutlivingOutputs (std::shared_ptr<OutlivingLog> l) : log (std::move (l)) {}

        juce::StringArray getAvailableIdentifiers() override { return { "out" }; }

        std::unique_ptr<MidiOutputSink> open (const juce::String&) override
        {
            struct Sink final : MidiOutputSink
            {
                std::shared_ptr<OutlivingLog> log;
                void sendNow (const juce::uint8* data, int numBytes, const MidiSendTime&) override
                {
                    {
                        const juce::ScopedLock sl (log->lock);
                        log->sent.emplace_back (data, data + numBytes);
                    }

                    log->entered.signal();

                    if (log->gated)
                        log->gate.wait (20000);
                }
                juce::String getDeviceIdentifier() const override { return "out"; }
            };

            auto sink = std::make_unique<Sink>();
            sink->log = log;
            return sink;
        }

        std::shared_ptr<OutlivingLog> log;
    };
}

TEST (MidiOutputSending, ShuttingDownEndsTheSoundingNotes)
{
    for (bool deviceStoppedFirst : { false, true })
    {
        SCOPED_TRACE (deviceStoppedFirst);
        auto log = std::make_shared<OutlivingLog>();
        auto sentCount = [&log]
        {
            const juce::ScopedLock sl (log->lock);
            return log->sent.size();
        };

        {
            MidiEngine rig (1, 512);
            rig.engine.setMidiOutputProvider (std::make_unique<OutlivingOutputs> (log));
            rig.playLoop (0, 48000, 0, { noteOn (1, 60, 10), noteOff (1, 60, 40000) }, "out");
            rig.step();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return sentCount() == 1; }));

            if (deviceStoppedFirst)
                rig.engine.resetDeviceFormat();
        }

        const juce::ScopedLock sl (log->lock);
        ASSERT_EQ (log->sent.size(), 2u);
        EXPECT_EQ (log->sent[1], (std::vector<juce::uint8> { 0x80, 60, 0 }));
    }
}

TEST (MidiOutputSending, TheDeviceStoppingEndsTheNotesTheLoopsLeftSounding)
{
    MidiEngine rig (1, 512);
    rig.playLoop (0, 48000, 0, { noteOn (1, 60, 10), noteOff (1, 60, 40000) });
    rig.step();
    auto& sink = rig.sink ("out-a");
    ASSERT_TRUE (waitForSent (sink, 1));

    // What the host does when the device stops; no block runs after it.
    rig.engine.resetDeviceFormat();

    ASSERT_TRUE (waitForSent (sink, 2));
    EXPECT_EQ (sink.getSent()[1].bytes, (std::vector<juce::uint8> { 0x80, 60, 0 }));
}

namespace
{
    // Holds the sender inside a send and fills the channel's queue to the brim; returns how
    // many records it wrote while the sender was held.
    int fillTheQueue (LoopEngine::MidiOutputChannel& channel, std::atomic<bool>& gated, juce::WaitableEvent& entered)
    {
        const auto record = sysexRecordOf47Bytes();
        entered.reset();
        gated = true;
        EXPECT_TRUE (channel.writeBlock (record, 0.0, 48000.0));
        EXPECT_TRUE (entered.wait (20000));
        int written = 0;

        while (channel.writeBlock (record, 0.0, 48000.0))
            ++written;

        return written;
    }

    // As fillTheQueue, then lets the sender go on after a while, from another thread: what is
    // written meanwhile must wait for room rather than be lost.
    std::thread fillTheQueueThenLetGo (LoopEngine::MidiOutputChannel& channel, std::atomic<bool>& gated,
                                       juce::WaitableEvent& gate, juce::WaitableEvent& entered)
    {
        fillTheQueue (channel, gated, entered);

        return std::thread ([&gated, &gate]
        {
            juce::Thread::sleep (200);
            gated = false;
            gate.signal();
        });
    }
}

TEST (MidiOutputSending, NoteOffsWaitForRoomWhenATrackGoesWithTheQueueFull)
{
    MidiEngine rig (2, 512);
    rig.playLoop (1, 48000, 0, { noteOn (2, 64, 20), noteOff (2, 64, 40000) }, "out-b");
    rig.step();
    auto& sink = rig.sink ("out-b");
    ASSERT_TRUE (waitForSent (sink, 1));

    auto letGo = fillTheQueueThenLetGo (*rig.engine.findMidiOutputChannel ("out-b"), sink.gated, sink.gate, sink.entered);
    rig.engine.removeLastTrack();
    letGo.join();

    const std::vector<juce::uint8> noteOff { 0x81, 64, 0 };
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        const auto sent = sink.getSent();
        return std::any_of (sent.begin(), sent.end(), [&] (auto& e) { return e.bytes == noteOff; });
    }));
}

// A track that goes or a device that stops while the sender is held (a device that takes a
// while, or a queue full): the message thread hands the note-offs over and goes on at once;
// they leave after what the queue holds, once the sender is free again.
TEST (MidiOutputSending, EndingNotesNeverWaitsForTheSender)
{
    for (bool removeTrack : { true, false })
    {
        SCOPED_TRACE (removeTrack ? "track removed" : "device stopped");
        MidiEngine rig (2, 512);
        rig.playLoop (1, 48000, 0, { noteOn (2, 64, 20), noteOn (2, 67, 30), noteOff (2, 64, 40000) }, "out-b");
        rig.step();
        auto& sink = rig.sink ("out-b");
        ASSERT_TRUE (waitForSent (sink, 2));

        // Held until the call below has returned, however long it would wait.
        const auto held = (size_t) fillTheQueue (*rig.engine.findMidiOutputChannel ("out-b"), sink.gated, sink.entered);

        if (removeTrack)
            rig.engine.removeLastTrack();
        else
            rig.engine.resetDeviceFormat();

        const auto queued = sink.getSent().size();
        sink.gated = false;
        sink.gate.signal();

        const std::vector<std::vector<juce::uint8>> noteOffs { { 0x81, 64, 0 }, { 0x81, 67, 0 } };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return sink.getSent().size() >= queued + held + 2; }));
        juce::Thread::sleep (20);
        const auto sent = sink.getSent();
        ASSERT_EQ (sent.size(), queued + held + 2);
        EXPECT_EQ ((std::vector<std::vector<juce::uint8>> { sent[sent.size() - 2].bytes, sent.back().bytes }), noteOffs);
    }
}

TEST (MidiOutputSending, NoteOffsWaitForRoomWhenTheEngineGoesWithTheQueueFull)
{
    auto log = std::make_shared<OutlivingLog>();
    std::thread letGo;

    {
        MidiEngine rig (1, 512);
        rig.engine.setMidiOutputProvider (std::make_unique<OutlivingOutputs> (log));
        rig.playLoop (0, 48000, 0, { noteOn (1, 60, 10), noteOff (1, 60, 40000) }, "out");
        rig.step();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return log->contains ({ 0x90, 60, 100 }); }));

        letGo = fillTheQueueThenLetGo (*rig.engine.findMidiOutputChannel ("out"), log->gated, log->gate, log->entered);
    }

    letGo.join();
    EXPECT_TRUE (log->contains ({ 0x80, 60, 0 }));
}

namespace
{
    // What a track sends, worked out the plain way: every event of the sequence looked at for
    // every block and, at the end of each pass, for each sounding note.
    struct PlainReplay
    {
        juce::MidiMessageSequence sequence;
        std::set<std::pair<int, int>> sounding; // (output channel 0..15, note)
        int outputChannel = 0;

        int channelOf (const juce::uint8* data) const { return outputChannel > 0 ? outputChannel - 1 : (data[0] & 0x0f); }

        std::vector<std::pair<int, std::vector<juce::uint8>>> block (int position, int numSamples, int length)
        {
            std::vector<std::pair<int, std::vector<juce::uint8>>> out;

            auto addRange = [&] (int from, int to, int shift)
            {
                for (auto* e : sequence)
                {
                    const double t = e->message.getTimeStamp();

                    if (t < from || t >= to)
                        continue;

                    std::vector<juce::uint8> bytes (e->message.getRawData(), e->message.getRawData() + e->message.getRawDataSize());

                    if (outputChannel > 0 && bytes[0] < 0xf0)
                        bytes[0] = (juce::uint8) ((bytes[0] & 0xf0) | (outputChannel - 1));

                    out.push_back ({ (int) t + shift, bytes });
                }
            };

            auto follow = [] (std::set<std::pair<int, int>>& notes, const std::vector<juce::uint8>& b)
            {
                if (b.size() < 3 || ((b[0] & 0xf0) != 0x80 && (b[0] & 0xf0) != 0x90))
                    return;

                if ((b[0] & 0xf0) == 0x90 && b[2] != 0)
                    notes.insert ({ b[0] & 0x0f, b[1] });
                else
                    notes.erase ({ b[0] & 0x0f, b[1] });
            };

            const int end = position + numSamples;
            addRange (position, std::min (end, length), -position);

            if (end >= length)
            {
                auto afterPass = sounding;

                for (auto& e : out)
                    follow (afterPass, e.second);

                for (auto [channel, note] : afterPass)
                {
                    bool endsItself = false;

                    for (auto* e : sequence)
                    {
                        const auto* d = e->message.getRawData();
                        const double t = e->message.getTimeStamp();

                        if (t >= length)
                            break;

                        if (t < 0 || e->message.getRawDataSize() < 3 || ((d[0] & 0xf0) != 0x80 && (d[0] & 0xf0) != 0x90)
                            || channelOf (d) != channel || (d[1] & 0x7f) != note)
                            continue;

                        endsItself = (d[0] & 0xf0) == 0x80 || d[2] == 0;
                        break;
                    }

                    if (! endsItself)
                        out.push_back ({ position + std::min (length - position, numSamples - 1) - position,
                                         { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 } });
                }
            }

            if (end > length)
                addRange (0, end - length, length - position);

            // As a MIDI buffer orders them: by position, in the order added.
            std::stable_sort (out.begin(), out.end(), [] (auto& a, auto& b) { return a.first < b.first; });

            for (auto& e : out)
                follow (sounding, e.second);

            return out;
        }
    };
}

TEST (MidiOutputSending, ReplayedMidiMatchesAPlainLookAtEveryEvent)
{
    std::mt19937 random (7);
    auto pick = [&random] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); };

    for (int run = 0; run < 24; ++run)
    {
        const int block = 32 + pick (500);
        const int length = 200 + pick (3000);
        SCOPED_TRACE ("run " + juce::String (run) + " block " + juce::String (block) + " length " + juce::String (length));

        MidiEngine rig (1, block);
        PlainReplay plain;
        plain.outputChannel = run % 3 == 0 ? 1 + pick (16) : 0;

        // Notes (some held across the loop start or past its end, some ended by velocity 0)
        // and controllers on four channels, a few events before the loop start or beyond it,
        // many of them at the time of another.
        std::vector<juce::MidiMessage> events;
        for (int i = 0; i < 40 + pick (200); ++i)
        {
            const int time = ! events.empty() && pick (3) == 0 ? (int) events[(size_t) pick ((int) events.size())].getTimeStamp()
                                                                : -5 + pick (length + 300);
            const int channel = 1 + pick (4);
            const int note = 60 + pick (6);
            const int kind = pick (10);
            events.push_back (kind < 4   ? noteOn (channel, note, time)
                              : kind < 7 ? noteOff (channel, note, time)
                              : kind < 8 ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) 0).withTimeStamp (time)
                                         : juce::MidiMessage::controllerEvent (channel, 1, pick (128)).withTimeStamp (time));
        }

        for (auto& e : events)
            plain.sequence.addEvent (e);

        rig.playLoop (0, length, pick (length), events, "out-a", plain.outputChannel);
        auto& t = rig.track();

        {
            const juce::ScopedLock sl (EngineTestAccess::engineLock (rig.engine));
            t.state = LoopEngine::Overdub; // so that events recorded while it plays go in
        }

        std::vector<std::pair<int, std::vector<juce::uint8>>> expected;

        for (int b = 0; b < 300; ++b)
        {
            // Now and then an event recorded at the play position, or one put in directly.
            if (pick (8) == 0)
            {
                const auto message = noteOn (1 + pick (4), 60 + pick (6), 0);
                const int at = t.playPosition.load();
                EngineTestAccess::queueMidiForTracks (rig.engine, message, false, {}, 0);
                plain.sequence.addEvent (message.withTimeStamp (at));
            }
            else if (pick (40) == 0)
            {
                const auto message = noteOff (1 + pick (4), 60 + pick (6), pick (length));
                EngineTestAccess::addRecordedMidi (rig.engine, t, message);
                plain.sequence.addEvent (message);
            }

            const int position = t.playPosition.load();
            for (auto& e : plain.block (position, block, length))
                expected.push_back (e);

            // Each block's record is sent before the next is written, so that none is dropped
            // however slowly the sender runs.
            rig.step();
            auto channel = rig.engine.findMidiOutputChannel ("out-a");
            const auto giveUp = juce::Time::getMillisecondCounter() + 10000;

            while (channel->getBytesInUse() > 0 && juce::Time::getMillisecondCounter() < giveUp)
                std::this_thread::yield();

            ASSERT_EQ (channel->getBytesInUse(), 0);
            ASSERT_EQ (channel->droppedBlocks.load(), 0);
        }

        auto& sink = rig.sink ("out-a");
        ASSERT_TRUE (waitForSent (sink, expected.size()));
        juce::Thread::sleep (20);
        const auto sent = sink.getSent();
        ASSERT_EQ (sent.size(), expected.size());

        for (size_t i = 0; i < sent.size(); ++i)
        {
            ASSERT_EQ (sent[i].bytes, expected[i].second) << "event " << i;
            ASSERT_EQ (sent[i].position, expected[i].first) << "event " << i;
        }
    }
}
