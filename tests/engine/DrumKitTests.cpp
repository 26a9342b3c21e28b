/*
 * Checks the built-in drum kit table and the sample loader. Each entry of kDrumKits is compared by
 * index with expectedKits for its name and every pad's name and MIDI note. Every embedded WAV is
 * then decoded with JUCE's WavAudioFormat and checked for its kit's rate and channel count, 16-bit
 * integer data, a length of 0.25 to 2.6 s and a peak above 0.1. loadDrumSample is checked for
 * resampling to a target rate and for returning an empty buffer on null, empty, cut or malformed
 * data or a zero rate.
 */
#include "engine/DrumKitPlayer.h"
#include "engine/DrumKits.h"

#include <gtest/gtest.h>

namespace
{
// These are the expected facts for one kit: its name, one (name, MIDI note) pair per pad in table
// order, and the rate and channel count shared by all its samples.
struct ExpectedKit
{
    const char* name;
    std::vector<std::pair<const char*, int>> pads;
    double rate;
    int channels;
};

// This pad list is shared by two kits, which must then differ in their sample data.
const std::vector<std::pair<const char*, int>> funkPads {
    { "Perc 1", 54 }, { "Perc 2", 56 }, { "Perc 3", 70 }, { "Perc 4", 75 }, { "Hi Tom", 50 }, { "Mid Tom", 47 },
    { "Lo Tom", 45 }, { "Crash", 49 }, { "Kick 2", 35 }, { "Rim", 37 }, { "Pedal Hat", 44 }, { "Ride", 51 },
    { "Kick", 36 }, { "Snare", 38 }, { "Hat", 42 }, { "Open Hat", 46 }
};

// The entries follow the order of kDrumKits, because the loops read expectedKits[k] for every k
// below numDrumKits.
const ExpectedKit expectedKits[] {
    { "Hard Trap",
      { { "Hat", 42 }, { "Hat 2", 42 }, { "Open Hat", 46 }, { "Cymbal", 49 }, { "Cymbal 2", 51 }, { "Cowbell", 56 },
        { "Rim", 37 }, { "Low Tom", 45 }, { "Clap", 39 }, { "Clap 2", 39 }, { "Snare", 38 }, { "Snare 2", 40 },
        { "Kick", 36 }, { "Kick 2", 36 }, { "808", 35 }, { "808 Sub", 35 } },
      44100.0, 1 },
    { "Bounce",
      { { "Hat", 42 }, { "Open Hat", 46 }, { "Cymbal", 49 }, { "808 Round", 35 }, { "Low Tom", 45 }, { "High Tom", 50 },
        { "Tom", 47 }, { "Clap 2", 39 }, { "Snare", 38 }, { "Snare 2", 40 }, { "Snare 3", 38 }, { "Clap", 39 },
        { "Kick", 36 }, { "Kick 2", 36 }, { "808 Long", 35 }, { "808 Punch", 35 } },
      44100.0, 1 },
    { "Soulful Vintage",
      { { "Hat", 42 }, { "Hat 2", 42 }, { "Open Hat", 46 }, { "Cymbal", 49 }, { "Maraca", 70 }, { "High Tom", 50 },
        { "Low Tom", 45 }, { "Clap", 39 }, { "Clap 2", 39 }, { "Snare", 38 }, { "Snare 2", 40 }, { "Snare 3", 38 },
        { "Kick", 36 }, { "Kick 2", 36 }, { "Kick 3", 36 }, { "808", 35 } },
      22050.0, 1 },
    { "Funk", funkPads, 44100.0, 2 },
    { "Deep House", funkPads, 44100.0, 2 },
};
} // namespace

TEST (DrumKits, TableMatchesTheKitsNamesAndNotes)
{
    for (int k = 0; k < numDrumKits; ++k)
    {
        SCOPED_TRACE (k);
        const auto& expected = expectedKits[k];
        EXPECT_EQ (getDrumKitName (k), juce::String (expected.name));
        // The size is asserted before indexing, so a short list fails the test instead of being
        // read past its end.
        ASSERT_EQ (expected.pads.size(), (size_t) numDrumPads);
        for (int p = 0; p < numDrumPads; ++p)
        {
            EXPECT_STREQ (kDrumKits[k].pads[p].name, expected.pads[(size_t) p].first) << "pad " << p;
            EXPECT_EQ (kDrumKits[k].pads[p].midiNote, expected.pads[(size_t) p].second) << "pad " << p;
        }
    }
    // Indices outside the table, below zero or one past the five listed kits, give an empty name.
    EXPECT_EQ (getDrumKitName (-1), juce::String());
    EXPECT_EQ (getDrumKitName (5), juce::String());

    // "Deep House" shares the pad names of "Funk" but has samples of its own.
    for (int p = 0; p < numDrumPads; ++p)
        EXPECT_NE (kDrumKits[3].pads[p].wavData, kDrumKits[4].pads[p].wavData);
}

TEST (DrumKits, EveryEmbeddedSampleDecodesInItsKitsFormat)
{
    juce::WavAudioFormat wav;
    for (int k = 0; k < numDrumKits; ++k)
    {
        for (int p = 0; p < numDrumPads; ++p)
        {
            const auto& pad = kDrumKits[k].pads[p];
            SCOPED_TRACE (juce::String (kDrumKits[k].name) + " / " + pad.name);
            ASSERT_NE (pad.wavData, nullptr);
            std::unique_ptr<juce::AudioFormatReader> reader (
                wav.createReaderFor (new juce::MemoryInputStream (pad.wavData, (size_t) pad.wavSize, false), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->sampleRate, expectedKits[k].rate);
            EXPECT_EQ ((int) reader->numChannels, expectedKits[k].channels);
            EXPECT_EQ ((int) reader->bitsPerSample, 16);
            EXPECT_FALSE (reader->usesFloatingPointData);

            const double seconds = (double) reader->lengthInSamples / reader->sampleRate;
            EXPECT_GE (seconds, 0.25);
            EXPECT_LE (seconds, 2.6);

            // Two ranges suffice because every expected kit is mono or stereo; each range holds
            // one channel's lowest and highest sample.
            juce::Range<float> levels[2];
            reader->readMaxLevels (0, reader->lengthInSamples, levels, (int) reader->numChannels);
            float peak = 0.0f;
            for (int c = 0; c < (int) reader->numChannels; ++c)
                peak = juce::jmax (peak, levels[c].getEnd(), -levels[c].getStart());
            EXPECT_GT (peak, 0.1f);
            EXPECT_LE (peak, 1.0f);
        }
    }
}

TEST (DrumKits, LoadDrumSampleResamplesToTheTargetRate)
{
    const auto& pad = kDrumKits[2].pads[12]; // a 22050 Hz kick
    const auto native = loadDrumSample (pad.wavData, (size_t) pad.wavSize, 22050.0);
    ASSERT_GT (native.getNumSamples(), 0);
    EXPECT_EQ (native.getNumChannels(), 1);

    const auto resampled = loadDrumSample (pad.wavData, (size_t) pad.wavSize, 48000.0);
    // The length scales by 48000 / 22050 ≈ 2.177; for example, 10000 native samples give floor
    // (21768.7) = 21768, with one sample of slack.
    const auto expected = (int) std::floor (native.getNumSamples() * 48000.0 / 22050.0);
    EXPECT_NEAR (resampled.getNumSamples(), expected, 1);
    EXPECT_EQ (resampled.getNumChannels(), 1);
    // Resampling must keep the peak level within 0.1 of the native one.
    EXPECT_NEAR (resampled.getMagnitude (0, resampled.getNumSamples()), native.getMagnitude (0, native.getNumSamples()), 0.1f);

    const auto& stereoPad = kDrumKits[3].pads[13];
    EXPECT_EQ (loadDrumSample (stereoPad.wavData, (size_t) stereoPad.wavSize, 44100.0).getNumChannels(), 2);
}

TEST (DrumKits, LoadDrumSampleGivesAnEmptyBufferForBadInput)
{
    const auto& pad = kDrumKits[0].pads[0];
    // Null data, zero size and a zero target rate each give an empty buffer.
    EXPECT_EQ (loadDrumSample (nullptr, 100, 48000.0).getNumSamples(), 0);
    EXPECT_EQ (loadDrumSample (pad.wavData, 0, 48000.0).getNumSamples(), 0);
    EXPECT_EQ (loadDrumSample (pad.wavData, (size_t) pad.wavSize, 0.0).getNumSamples(), 0);

    const char garbage[] = "RIFF....WAVEnot really a wave file";
    // Bytes that do not form a valid file also yield nothing.
    EXPECT_EQ (loadDrumSample (garbage, sizeof (garbage), 48000.0).getNumSamples(), 0);
    // A file cut inside its header.
    EXPECT_EQ (loadDrumSample (pad.wavData, 20, 48000.0).getNumSamples(), 0);
}
