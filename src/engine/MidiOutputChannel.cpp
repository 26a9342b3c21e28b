/*
 * Opens system MIDI outputs behind the sink interface and moves each output channel's events from
 * the audio thread to the sender thread through a byte ring. writeBlock packs one block's events
 * into a record with the block's start time and rate. drainInto unpacks records in order, turns
 * each sample position into a due time and adds the event to the shared send schedule. Only
 * drainInto touches the channel's timing fields, which keep a block from falling due before an
 * earlier one.
 */
#include "engine/MidiOutputChannel.h"

#include <cstring>

namespace
{
    // Each new channel takes the next value, so channels made in one run get distinct serials.
    std::atomic<std::uint64_t> nextChannelSerial { 1 };

    // The bit pattern is copied so that the double can be byte-swapped and stored as 8 raw bytes;
    // doubleFromBits undoes it.
    juce::uint64 doubleBits (double value) noexcept
    {
        juce::uint64 bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    double doubleFromBits (juce::uint64 bits) noexcept
    {
        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    // The framework's own timed sending thread is never started: the engine's sender sends each
    // event itself at its time, so that nothing waits for the time by spinning, and closing the
    // device has nothing left to flush.
    class DeviceMidiOutputSink final : public MidiOutputSink
    {
    public:
        explicit DeviceMidiOutputSink (std::unique_ptr<juce::MidiOutput> deviceToUse)
            : device (std::move (deviceToUse))
        {
        }

        void sendNow (const juce::uint8* data, int numBytes, const MidiSendTime&) override
        {
            // The sender thread has already waited for the due time, so the time argument is not
            // used here.
            device->sendMessageNow (juce::MidiMessage (data, numBytes));
        }

        juce::String getDeviceIdentifier() const override { return device->getIdentifier(); }
        juce::MidiOutput* getMidiOutput() noexcept override { return device.get(); }

    private:
        std::unique_ptr<juce::MidiOutput> device;
    };

    class DeviceMidiOutputProvider final : public MidiOutputProvider
    {
    public:
        juce::StringArray getAvailableIdentifiers() override
        {
            juce::StringArray identifiers;

            for (const auto& info : juce::MidiOutput::getAvailableDevices())
                identifiers.add (info.identifier);

            return identifiers;
        }

        std::unique_ptr<MidiOutputSink> open (const juce::String& identifier) override
        {
            if (auto device = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<DeviceMidiOutputSink> (std::move (device));

            return {};
        }
    };
}

std::unique_ptr<MidiOutputProvider> makeDeviceMidiOutputProvider()
{
    return std::make_unique<DeviceMidiOutputProvider>();
}

//==============================================================================
LoopEngine::MidiOutputChannel::MidiOutputChannel (std::unique_ptr<MidiOutputSink> sink)
    : output (std::move (sink)), fifoStorage ((size_t) queueBytes, true), serial (nextChannelSerial++)
{
}

LoopEngine::MidiOutputChannel::~MidiOutputChannel() = default;

// Advances index past the copied bytes, so successive calls lay fields end to end.
void LoopEngine::MidiOutputChannel::writeBytes (int& index, const void* source, int numBytes) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (source);
    const int first = std::min (numBytes, queueBytes - index);
    std::memcpy (fifoStorage + index, bytes, (size_t) first);

    if (first < numBytes)
        std::memcpy (fifoStorage.get(), bytes + first, (size_t) (numBytes - first));

    index = (index + numBytes) % queueBytes;
}

void LoopEngine::MidiOutputChannel::readBytes (int& index, void* dest, int numBytes) const noexcept
{
    auto* bytes = static_cast<juce::uint8*> (dest);
    const int first = std::min (numBytes, queueBytes - index);
    std::memcpy (bytes, fifoStorage + index, (size_t) first);

    if (first < numBytes)
        std::memcpy (bytes + first, fifoStorage.get(), (size_t) (numBytes - first));

    index = (index + numBytes) % queueBytes;
}

bool LoopEngine::MidiOutputChannel::writeBlock (const juce::MidiBuffer& events, double startTimeMs,
                                                double sampleRate) noexcept
{
    if (fifoStorage == nullptr)
        return false;

    int numEvents = 0;
    int messageBytes = 0;

    // A first pass sizes the record, so that it is either reserved whole or refused whole.
    for (const auto metadata : events)
    {
        ++numEvents;
        messageBytes += metadata.numBytes;
    }

    if (numEvents == 0)
        return true;

    // Two 3-byte events need 20 + 2 * 6 + 6 = 38 bytes.
    const int needed = MidiFifoBlock::recordBytes (numEvents, messageBytes);

    // A partial record would put the reader out of step, so the whole block is refused and counted
    // in droppedBlocks.
    if (fifo.getFreeSpace() < needed)
    {
        ++droppedBlocks;
        return false;
    }

    int start1, size1, start2, size2;
    fifo.prepareToWrite (needed, start1, size1, start2, size2);
    jassert (size1 + size2 == needed);

    int index = start1;
    // swapIfBigEndian swaps only on big-endian hosts, so the fields are stored little-endian, and
    // drainInto applies the same swap when it reads them.
    const auto timeBits = juce::ByteOrder::swapIfBigEndian (doubleBits (startTimeMs));
    const auto rateBits = juce::ByteOrder::swapIfBigEndian (doubleBits (sampleRate));
    const auto count = juce::ByteOrder::swapIfBigEndian ((juce::uint32) numEvents);
    writeBytes (index, &timeBits, 8);
    writeBytes (index, &rateBits, 8);
    writeBytes (index, &count, 4);

    for (const auto metadata : events)
    {
        // A negative position is clamped to 0, so the unsigned field holds an offset inside the
        // block.
        const auto position = juce::ByteOrder::swapIfBigEndian ((juce::uint32) std::max (0, metadata.samplePosition));
        const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint16) metadata.numBytes);
        writeBytes (index, &position, 4);
        writeBytes (index, &size, 2);
        writeBytes (index, metadata.data, metadata.numBytes);
    }

    fifo.finishedWrite (needed);
    return true;
}

void LoopEngine::MidiOutputChannel::drainInto (MidiSendSchedule<MidiOutputChannel>& schedule)
{
    for (;;)
    {
        const int ready = fifo.getNumReady();

        if (ready < MidiFifoBlock::headerBytes)
            return;

        int start1, size1, start2, size2;
        // The whole ready span is claimed, but only this record's bytes are released at the end.
        fifo.prepareToRead (ready, start1, size1, start2, size2);

        int index = start1;
        juce::uint64 timeBits = 0, rateBits = 0;
        juce::uint32 count = 0;
        readBytes (index, &timeBits, 8);
        readBytes (index, &rateBits, 8);
        readBytes (index, &count, 4);

        const double startTimeMs = doubleFromBits (juce::ByteOrder::swapIfBigEndian (timeBits));
        const double sampleRate = doubleFromBits (juce::ByteOrder::swapIfBigEndian (rateBits));
        const auto numEvents = (int) juce::ByteOrder::swapIfBigEndian (count);
        // Without a device or a positive rate, the events are still consumed, so the queue keeps
        // moving, but none is scheduled.
        const bool sending = output != nullptr && sampleRate > 0.0;

        // A new start time marks a new block. Records of one block (several tracks) share its
        // earlierBlocksDueMs.
        if (sending && startTimeMs != blockStartMs)
        {
            // If the latest event is due at 1500 ms and the new block starts at 1250 ms, the
            // backlog is 250 ms, more than 200. Everything held for this channel becomes due at
            // 1250 ms and timing starts again from there.
            if (lastDueMs - startTimeMs > maxBacklogMs)
            {
                schedule.bringForward (*this, startTimeMs);
                lastDueMs = startTimeMs;
            }

            // This block's events are due no earlier than the last event of the blocks before it.
            earlierBlocksDueMs = lastDueMs;
            blockStartMs = startTimeMs;
        }

        int consumed = MidiFifoBlock::headerBytes;
        // A count above the int range converts to a negative number and marks the record as not
        // intact.
        bool intact = numEvents >= 0;
        juce::uint8 message[MidiFifoBlock::maxSentEventBytes];

        for (int i = 0; i < numEvents && intact; ++i)
        {
            // Each field is checked against the ready bytes before it is used, so a bad size
            // cannot make the reader go past what was written.
            if (consumed + MidiFifoBlock::eventHeaderBytes > ready)
            {
                intact = false;
                break;
            }

            juce::uint32 positionBits = 0;
            juce::uint16 sizeBits = 0;
            readBytes (index, &positionBits, 4);
            readBytes (index, &sizeBits, 2);
            const auto position = (int) juce::ByteOrder::swapIfBigEndian (positionBits);
            const int size = juce::ByteOrder::swapIfBigEndian (sizeBits);
            consumed += MidiFifoBlock::eventHeaderBytes + size;

            if (consumed > ready)
            {
                intact = false;
                break;
            }

            if (sending && size >= 1 && size <= MidiFifoBlock::maxSentEventBytes)
            {
                readBytes (index, message, size);
                // Position 480 at 48000 Hz in a block starting at 1000 ms gives 1010 ms, unless
                // the earlier blocks run later than that.
                const double dueMs = std::max (startTimeMs + 1000.0 * position / sampleRate, earlierBlocksDueMs);
                schedule.add (*this, MidiSendTime { dueMs, startTimeMs, sampleRate, position }, message, size);
                lastDueMs = std::max (lastDueMs, dueMs);
            }
            else
            {
                // Skipped bytes still advance index, so the next event header is read from the
                // right place.
                index = (index + size) % queueBytes;
            }
        }

        if (! intact)
        {
            // Only this channel's producer writes here, so a record that runs past the written
            // bytes means the queue can no longer be read in step: drop what is in it.
            jassertfalse;
            // Releasing everything that is ready puts the reader back at the producer's write
            // position.
            fifo.finishedRead (ready);
            return;
        }

        fifo.finishedRead (consumed);
    }
}
