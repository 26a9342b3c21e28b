#pragma once

#include "engine/LoopEngine.h"
#include "engine/MidiOutputSink.h"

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
    constexpr int maxSentEventBytes = 256;

    constexpr int recordBytes (int numEvents, int totalMessageBytes) noexcept
    {
        return headerBytes + numEvents * eventHeaderBytes + totalMessageBytes;
    }
}

// One opened MIDI output and its single-producer single-consumer byte queue. The audio thread
// is the only producer (writeBlock), the sender thread the only consumer (drainTo).
struct LoopEngine::MidiOutputChannel
{
    static constexpr int queueBytes = 65536;

    // Message thread. A null sink makes a channel whose records are consumed unsent.
    explicit MidiOutputChannel (std::unique_ptr<MidiOutputSink> sink);
    ~MidiOutputChannel();

    // Audio thread: writes the events as one record. True when written or when there was
    // nothing to write; false (and one more dropped block) when the record does not fit whole.
    bool writeBlock (const juce::MidiBuffer& events, double startTimeMs, double sampleRate) noexcept;

    // Sender thread: empties the queue into the sink.
    void drainTo();

    int getBytesInUse() const noexcept { return fifo.getNumReady(); }

    std::unique_ptr<MidiOutputSink> output;
    juce::AbstractFifo fifo { queueBytes };
    juce::HeapBlock<juce::uint8> fifoStorage;
    juce::MidiBuffer sendBuffer; // sender thread
    std::atomic<int> droppedBlocks { 0 };

    // Tells channels apart without holding a pointer to one (a track remembers where its
    // sounding notes went by this number).
    const std::uint64_t serial;

private:
    void writeBytes (int& index, const void* source, int numBytes) noexcept;
    void readBytes (int& index, void* dest, int numBytes) const noexcept;

    JUCE_DECLARE_NON_COPYABLE (MidiOutputChannel)
};
