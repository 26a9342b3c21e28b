#pragma once

#include "engine/LoopEngine.h"
#include "engine/MidiOutputSink.h"
#include "engine/MidiSendSchedule.h"

#include <atomic>
#include <cstdint>
#include <memory>

// One record in an output channel's queue: the events of one track for one block. Packed,
// little-endian, written contiguously through the ring (it may wrap around the storage end):
//   float64 startTimeMs   (when the block's first sample is due: Time::getMillisecondCounterHiRes
//                          when written, plus the sender's fixed delay)
//   float64 sampleRate
//   int32   numEvents
//   then per event: int32 samplePosition (offset in the block, >= 0), uint16 size, size bytes
namespace MidiFifoBlock
{
    constexpr int headerBytes = 20;
    constexpr int eventHeaderBytes = 6;
    // Events bigger than this are carried through the queue but never sent.
    constexpr int maxSentEventBytes = MidiSendSchedule<LoopEngine::MidiOutputChannel>::maxEventBytes;

    constexpr int recordBytes (int numEvents, int totalMessageBytes) noexcept
    {
        return headerBytes + numEvents * eventHeaderBytes + totalMessageBytes;
    }
}

// One opened MIDI output and its single-producer single-consumer byte queue. The audio thread
// is the only producer (writeBlock; the message thread writes too, holding engineLock so that
// the two never write at once), the sender thread the only consumer (drainInto).
struct LoopEngine::MidiOutputChannel
{
    static constexpr int queueBytes = 65536;

    // Message thread. A null sink makes a channel whose records are consumed unsent.
    explicit MidiOutputChannel (std::unique_ptr<MidiOutputSink> sink);
    // The thread that lets go of it last: the sender after a close, or the message thread when
    // the engine goes. Closes the device; never waits.
    ~MidiOutputChannel();

    // Audio thread: writes the events as one record. True when written or when there was
    // nothing to write; false (and one more dropped block) when the record does not fit whole.
    bool writeBlock (const juce::MidiBuffer& events, double startTimeMs, double sampleRate) noexcept;

    // Sender thread: empties the queue into the sender's schedule, each event with the time it
    // is due (events too long to send, and records of a channel without a device or without a
    // rate, are consumed unsent). Records are taken in the order they were written.
    void drainInto (MidiSendSchedule<MidiOutputChannel>& schedule);

    int getBytesInUse() const noexcept { return fifo.getNumReady(); }

    std::unique_ptr<MidiOutputSink> output;
    juce::AbstractFifo fifo { queueBytes };
    juce::HeapBlock<juce::uint8> fifoStorage;
    std::atomic<int> droppedBlocks { 0 };

    // Sender thread. The records of one block share its start time; when a block's events
    // would be due before those of an earlier one (the audio callback came early), they are
    // made due right after them, so that the output keeps each track's order. Blocks that run
    // further ahead of real time than this (a device running them faster than it plays) are no
    // longer kept in time: what is held goes at once, in order, and timing starts again.
    static constexpr double maxBacklogMs = 200.0;
    double blockStartMs = -1.0;       // the block of the latest record taken
    double earlierBlocksDueMs = 0.0;  // when the last event of the blocks before it is due
    double lastDueMs = 0.0;           // when the latest event taken is due

    // Tells channels apart without holding a pointer to one (a track remembers where its
    // sounding notes went by this number).
    const std::uint64_t serial;

private:
    void writeBytes (int& index, const void* source, int numBytes) noexcept;
    void readBytes (int& index, void* dest, int numBytes) const noexcept;

    JUCE_DECLARE_NON_COPYABLE (MidiOutputChannel)
};
