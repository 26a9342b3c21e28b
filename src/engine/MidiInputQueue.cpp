/*
 * Carries MIDI messages from writer threads to the audio thread through a fixed byte ring, each as
 * a Header followed by the message bytes. push reserves a whole record through the AbstractFifo
 * under writeLock, and drain in the header reads records back in order. read and write split any
 * copy that passes the storage end into two memcpy calls, so a record may wrap.
 */
#include "engine/MidiInputQueue.h"

#include <cstring>

MidiInputQueue::MidiInputQueue()
    : storage ((size_t) queueBytes, true), scratch ((size_t) maxMessageBytes, true)
{
}

void MidiInputQueue::read (int index, void* dest, int numBytes) const noexcept
{
    auto* bytes = static_cast<juce::uint8*> (dest);
    // Bytes up to the storage end: index 262140 with 10 bytes copies 4 here and the other 6 from
    // the start.
    const int first = std::min (numBytes, queueBytes - index);
    std::memcpy (bytes, storage + index, (size_t) first);

    if (first < numBytes)
        std::memcpy (bytes + first, storage.get(), (size_t) (numBytes - first));
}

void MidiInputQueue::write (int index, const void* source, int numBytes) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (source);
    const int first = std::min (numBytes, queueBytes - index);
    std::memcpy (storage + index, bytes, (size_t) first);

    if (first < numBytes)
        std::memcpy (storage.get(), bytes + first, (size_t) (numBytes - first));
}

bool MidiInputQueue::push (Kind kind, bool mayTrigger, int source, int offset, const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 1)
        return false;

    // Carrying any length would take storage of that length, made ahead, in this queue and in
    // every track's recording; a SysEx this long is dropped, and said so.
    if (size > maxMessageBytes)
    {
        ++tooLong;
        return false;
    }

    const int recordBytes = headerBytes + size;
    // Only writers take this lock, so two pushes never reserve the same space, and the audio
    // thread reads without ever waiting on it.
    const juce::ScopedLock sl (writeLock);

    if (fifo.getFreeSpace() < recordBytes)
    {
        ++dropped;
        return false;
    }

    int start1, size1, start2, size2;
    fifo.prepareToWrite (recordBytes, start1, size1, start2, size2);

    Header header {};
    header.source = source;
    header.offset = offset;
    header.size = (juce::uint16) size;
    header.kind = (juce::uint8) kind;
    header.mayTrigger = mayTrigger ? 1 : 0;
    write (start1, &header, headerBytes);
    write ((start1 + headerBytes) % queueBytes, data, size);
    fifo.finishedWrite (recordBytes);
    return true;
}
