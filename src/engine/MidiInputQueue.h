#pragma once

#include "base/TamboJuce.h"

#include <atomic>

// The MIDI messages that reach the engine between two blocks (from the devices' input threads,
// and the pads' notes from the message thread), on their way to the tracks. Writers copy a
// message into preallocated storage and never wait for the audio thread: they are kept apart
// from one another by a lock that the audio thread never takes and that no writer holds while
// allocating. The block takes the messages in the order they were written.
class MidiInputQueue
{
public:
    static constexpr int queueBytes = 1 << 18;
    // The longest message carried.
    static constexpr int maxMessageBytes = 65535;

    // What the block does with a message.
    enum Kind : juce::uint8
    {
        // From a device: recorded by the tracks that listen to the source; a note-on may start
        // an armed track when `mayTrigger` (sync record was on when it came in).
        fromDevice = 0,
        // A pad's note: recorded by every recording or overdubbing track, `offset` samples on.
        fromPad = 1
    };

    struct Message
    {
        Kind kind;
        bool mayTrigger;
        int source;  // the device's number (see LoopEngine::findMidiSource); 0 for a pad
        int offset;
        int size;
        const juce::uint8* data; // valid during the call that hands it over
    };

    MidiInputQueue();

    // Any thread but the audio thread. False when the message is empty, longer than
    // maxMessageBytes (counted as too long) or does not fit (the queue is full: counted as
    // dropped).
    bool push (Kind kind, bool mayTrigger, int source, int offset, const juce::uint8* data, int size) noexcept;

    // The audio thread: hands at most maxMessages messages to f (const Message&), oldest first;
    // returns how many. Never allocates, never waits.
    template <typename Fn>
    int drain (int maxMessages, Fn&& f) noexcept
    {
        int handed = 0;

        while (handed < maxMessages)
        {
            const int ready = fifo.getNumReady();

            if (ready < headerBytes)
                break;

            int start1, size1, start2, size2;
            fifo.prepareToRead (ready, start1, size1, start2, size2);
            Header header;
            read (start1, &header, headerBytes);
            const int recordBytes = headerBytes + header.size;

            if (ready < recordBytes)
                break; // (a writer publishes a whole record at once: not expected)

            read ((start1 + headerBytes) % queueBytes, scratch.get(), header.size);
            f (Message { (Kind) header.kind, header.mayTrigger != 0, header.source, header.offset, header.size,
                         scratch.get() });
            fifo.finishedRead (recordBytes);
            ++handed;
        }

        return handed;
    }

    // Any thread: messages that did not fit, since the last call (reset to 0).
    int takeDroppedCount() noexcept { return dropped.exchange (0); }
    // Any thread: messages longer than maxMessageBytes, since the last call (reset to 0).
    int takeTooLongCount() noexcept { return tooLong.exchange (0); }

private:
    struct Header
    {
        int source, offset;
        juce::uint16 size;
        juce::uint8 kind, mayTrigger;
    };

    static constexpr int headerBytes = (int) sizeof (Header);

    void read (int index, void* dest, int numBytes) const noexcept;
    void write (int index, const void* source, int numBytes) noexcept;

    juce::AbstractFifo fifo { queueBytes };
    juce::HeapBlock<juce::uint8> storage;
    juce::HeapBlock<juce::uint8> scratch; // the audio thread's copy of the message it hands over
    juce::CriticalSection writeLock; // writers only
    std::atomic<int> dropped { 0 }, tooLong { 0 };

    JUCE_DECLARE_NON_COPYABLE (MidiInputQueue)
};
