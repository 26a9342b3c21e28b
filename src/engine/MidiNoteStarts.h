#pragma once

#include "base/TamboJuce.h"

#include <array>
#include <cstdint>
#include <limits>

// For a track's recorded MIDI: the first note-on or note-off of every note from the loop start
// on. At the end of a pass this tells at once which of the sounding notes the next pass ends by
// itself (a note held across the loop start, whose note-off comes first), without looking
// through the events. It lives beside the events and is kept up to date as they are added.
// Fixed size: the audio thread never allocates for it.
class MidiNoteStarts
{
public:
    MidiNoteStarts() noexcept { clear(); }

    // How many events the sequence it describes holds.
    int getNumEvents() const noexcept { return numEvents; }

    void clear() noexcept
    {
        firstTime.fill (never);
        mergedFirstTime.fill (never);
        firstIsOff = {};
        mergedFirstIsOff = {};
        numEvents = 0;
    }

    // One event was added to the sequence it describes (after any event at the same time, as
    // the sequence adds them).
    void eventAdded (const juce::uint8* data, int size, double time) noexcept
    {
        note (data, size, time);
        ++numEvents;
    }

    // Whether the first event of a note on an output channel (0..15), below loopLength, is a
    // note-off. With outputChannel 1..16 every recorded channel leaves on that one; with 0 each
    // keeps its own.
    bool endsItself (int channel, int noteNumber, int outputChannel, int loopLength) const noexcept
    {
        if (outputChannel >= 1 && outputChannel <= 16)
            return channel == outputChannel - 1 && mergedFirstTime[(size_t) noteNumber] < (double) loopLength
                   && isSet (mergedFirstIsOff, noteNumber);

        const int index = channel * 128 + noteNumber;
        return firstTime[(size_t) index] < (double) loopLength && isSet (firstIsOff, index);
    }

private:
    static constexpr double never = std::numeric_limits<double>::infinity();

    template <size_t N>
    static bool isSet (const std::array<std::uint64_t, N>& bits, int index) noexcept
    {
        return (bits[(size_t) (index >> 6)] >> (index & 63)) & 1u;
    }

    template <size_t N>
    static void set (std::array<std::uint64_t, N>& bits, int index, bool on) noexcept
    {
        auto& word = bits[(size_t) (index >> 6)];
        const auto mask = std::uint64_t { 1 } << (index & 63);
        word = on ? (word | mask) : (word & ~mask);
    }

    void note (const juce::uint8* data, int size, double time) noexcept
    {
        const int status = data[0] & 0xf0;

        if (size < 3 || time < 0.0 || (status != 0x80 && status != 0x90))
            return;

        const bool isOff = status == 0x80 || data[2] == 0;
        const int noteNumber = data[1] & 0x7f;
        const int index = (data[0] & 0x0f) * 128 + noteNumber;

        // Strictly earlier only: of two events at one time the one already there comes first.
        if (time < firstTime[(size_t) index])
        {
            firstTime[(size_t) index] = time;
            set (firstIsOff, index, isOff);
        }

        if (time < mergedFirstTime[(size_t) noteNumber])
        {
            mergedFirstTime[(size_t) noteNumber] = time;
            set (mergedFirstIsOff, noteNumber, isOff);
        }
    }

    std::array<double, 16 * 128> firstTime;     // per channel and note
    std::array<double, 128> mergedFirstTime;    // per note, every channel together
    std::array<std::uint64_t, 32> firstIsOff {};
    std::array<std::uint64_t, 2> mergedFirstIsOff {};
    int numEvents = 0;
};
