#pragma once

#include "base/TamboJuce.h"

#include <array>
#include <cstdint>

// The notes that a track has started on its MIDI output and not yet ended, so that they can be
// ended when the track falls silent. Fixed size: the audio thread owns it and never allocates.
class SoundingMidiNotes
{
public:
    // Follows one message as it leaves: a note-on starts its note, a note-off (or a note-on of
    // velocity 0) ends it, an all-notes-off or all-sound-off controller ends the whole channel.
    void noteSent (const juce::uint8* data, int size) noexcept
    {
        if (size < 3)
            return;

        const int status = data[0] & 0xf0;
        const int channel = data[0] & 0x0f;
        const int note = data[1] & 0x7f;

        if (status == 0x90 && data[2] != 0)
            set (channel, note, true);
        else if (status == 0x80 || status == 0x90)
            set (channel, note, false);
        else if (status == 0xb0 && (data[1] == 120 || data[1] == 123))
            bits[(size_t) channel] = {};
    }

    bool isSounding (int channel, int note) const noexcept
    {
        return (bits[(size_t) channel][(size_t) (note >> 6)] >> (note & 63)) & 1u;
    }

    bool anySounding() const noexcept
    {
        for (auto& channel : bits)
            if ((channel[0] | channel[1]) != 0)
                return true;

        return false;
    }

    void set (int channel, int note, bool on) noexcept
    {
        auto& word = bits[(size_t) channel][(size_t) (note >> 6)];
        const auto mask = std::uint64_t { 1 } << (note & 63);
        word = on ? (word | mask) : (word & ~mask);
    }

    void clear() noexcept { bits = {}; }

    // Calls f (channel 0..15, note) for every sounding note, in that order.
    template <typename Fn>
    void forEachSounding (Fn&& f) const
    {
        for (int c = 0; c < 16; ++c)
            for (int half = 0; half < 2; ++half)
                for (auto word = bits[(size_t) c][(size_t) half]; word != 0; word &= word - 1)
                    f (c, half * 64 + __builtin_ctzll (word));
    }

    // The output channel (its serial) and the channel remap that the sounding notes went out
    // with; 0 when none.
    std::uint64_t outputSerial = 0;
    int outputChannel = 0;

    // Set by the block's MIDI output for a track that sent this block.
    bool sentThisBlock = false;

private:
    std::array<std::array<std::uint64_t, 2>, 16> bits {};
};
