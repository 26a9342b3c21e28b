#pragma once

#include "base/TamboJuce.h"

#include <vector>

// Audio files of the framework's basic formats made in memory, and damaged copies of them, for
// the reader's tests and the hostile-files benchmark.
namespace audiofiles
{
    enum class Format { wav, aiff, flac, ogg };

    inline const char* extensionOf (Format format)
    {
        switch (format)
        {
            case Format::wav:  return ".wav";
            case Format::aiff: return ".aiff";
            case Format::flac: return ".flac";
            case Format::ogg:  return ".ogg";
        }

        return "";
    }

    inline std::unique_ptr<juce::AudioFormat> makeFormat (Format format)
    {
        switch (format)
        {
            case Format::wav:  return std::make_unique<juce::WavAudioFormat>();
            case Format::aiff: return std::make_unique<juce::AiffAudioFormat>();
            case Format::flac: return std::make_unique<juce::FlacAudioFormat>();
            case Format::ogg:  return std::make_unique<juce::OggVorbisAudioFormat>();
        }

        return {};
    }

    // A sine a channel (a different pitch each), at half scale.
    inline juce::AudioBuffer<float> tone (int channels, int samples)
    {
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.02f * (float) (c + 1) * (float) i));

        return buffer;
    }

    // The file's bytes as the framework's writer makes them (16 bits; Ogg at a middle quality).
    inline juce::MemoryBlock encode (Format format, const juce::AudioBuffer<float>& audio, double rate = 48000.0)
    {
        juce::MemoryBlock bytes;
        auto audioFormat = makeFormat (format);
        auto* out = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (out, rate, (unsigned int) audio.getNumChannels(),
                                                                                       16, {}, format == Format::ogg ? 5 : 0));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }

        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset();
        return bytes;
    }

    // A copy damaged in one of the ways a disk, a download or a hand-edit damages a file: bytes
    // changed (mostly in the headers), a field set to an extreme value, or the file cut short.
    inline juce::MemoryBlock damaged (const juce::MemoryBlock& original, juce::Random& random)
    {
        juce::MemoryBlock bytes (original);
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        const auto size = (int) bytes.getSize();
        const auto inHeaders = [&] { return random.nextInt (juce::jmin (size, random.nextBool() ? 128 : 1024)); };

        switch (random.nextInt (3))
        {
            case 0:
                for (int i = 1 + random.nextInt (8); --i >= 0;)
                    data[random.nextInt (4) == 0 ? random.nextInt (size) : inHeaders()] = (juce::uint8) random.nextInt (256);
                break;

            case 1:
            {
                const juce::uint32 extremes[] = { 0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xffff, 0x10000 };
                const auto value = extremes[random.nextInt (juce::numElementsInArray (extremes))];
                const auto at = juce::jmax (0, juce::jmin (inHeaders(), size - 4));
                const bool bigEndian = random.nextBool();

                for (int b = 0; b < 4 && at + b < size; ++b)
                    data[at + b] = (juce::uint8) (value >> (8 * (bigEndian ? 3 - b : b)));
                break;
            }

            default:
                bytes.setSize ((size_t) random.nextInt (size), false);
                break;
        }

        return bytes;
    }
}
