/*
 * Tests for the per-track files: their names, 24-bit WAV writing and the limits applied when
 * reading it back, failures on a full or size-limited disk, and the MIDI sidecar's exact bytes,
 * tick rounding and round-trip positions. The helpers in the anonymous namespace build a sidecar
 * in memory to inspect its bytes, or write it to a fresh folder and read it back to compare sample
 * positions. Each test starts from its own fresh folder.
 */
#include "project/TrackFiles.h"
#include "StorageTestHelpers.h"
#include "support/FileSizeLimit.h"

using namespace storagetest;

namespace
{
    // Uses EXPECT rather than ASSERT because googletest's ASSERT can only return from a void
    // function; on failure the test still gets bytes and fails again at its own checks.
    juce::MemoryBlock midiFileBytes (const juce::MidiMessageSequence& sequence, double rate, double bpm, int beatsPerBar)
    {
        juce::MidiFile midiFile;
        EXPECT_TRUE (buildMidiSidecar (midiFile, sequence, rate, bpm, beatsPerBar));
        juce::MemoryOutputStream out;
        // The 1 asks juce::MidiFile for a multi-track file, so the tempo track and the note track
        // are written as separate chunks.
        EXPECT_TRUE (midiFile.writeTo (out, 1));
        return out.getMemoryBlock();
    }

    juce::MidiMessageSequence roundTrip (const juce::MidiMessageSequence& sequence, double rate, double bpm, int beatsPerBar)
    {
        auto file = freshFolder().getChildFile ("track-01.mid");
        EXPECT_TRUE (writeMidiSidecar (file, sequence, rate, bpm, beatsPerBar));
        juce::MidiMessageSequence read;
        juce::String error;
        // The same rate as on writing must be passed, because reading turns ticks back into sample
        // positions with it.
        EXPECT_TRUE (readMidiSidecar (file, rate, read, error)) << error;
        return read;
    }

    // Each note-on gets the next note number from 40 upward and no note-off, so events stay apart
    // and none has a partner.
    juce::MidiMessageSequence notesAt (std::initializer_list<double> samples)
    {
        juce::MidiMessageSequence sequence;
        int note = 40;

        for (auto s : samples)
            sequence.addEvent (juce::MidiMessage::noteOn (1, note++, (juce::uint8) 90), s);

        return sequence;
    }

    std::vector<unsigned char> bytesOf (const juce::MemoryBlock& block)
    {
        auto* data = static_cast<const unsigned char*> (block.getData());
        return { data, data + block.getSize() };
    }
}

TEST (TrackFiles, NamesArePaddedOneBasedNumbers)
{
    // Indexes count from zero and names from one, padded to at least two digits: index 99 gives
    // the three-digit "track-100" instead of being cut.
    const std::pair<int, const char*> cases[] = { { 0, "track-01" }, { 8, "track-09" }, { 9, "track-10" }, { 99, "track-100" } };

    for (auto& [index, stem] : cases)
    {
        EXPECT_EQ (trackAudioFileName (index), juce::String (stem) + ".wav");
        EXPECT_EQ (trackMidiFileName (index), juce::String (stem) + ".mid");
    }
}

TEST (TrackFiles, WavRoundTripKeepsEverySampleWithinOne24BitStep)
{
    auto folder = freshFolder();
    auto stereo = makeSignal (2, 10000, 0.3f);
    auto file = folder.getChildFile ("track-01.wav");
    ASSERT_TRUE (writeWavFile (file, stereo, 44100.0));

    juce::WavAudioFormat wav;
    // The reader takes ownership of the released stream, and the true lets it delete that stream
    // if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_FALSE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> read;
    juce::String error;
    // 1 << 30 acts as no practical maximum, and a wanted length of 0 reads the whole file, as the
    // length cases below show.
    ASSERT_TRUE (readTrackAudio (file, 1 << 30, 0, read, error)) << error;
    EXPECT_EQ (read.getNumSamples(), 10000);
    expectSameAudio (stereo, 0, read, 0);
    expectSameAudio (stereo, 1, read, 1);
}

TEST (TrackFiles, RewritingAFileLeavesNothingOfTheLongerOldOne)
{
    auto file = freshFolder().getChildFile ("track-01.wav");
    ASSERT_TRUE (writeWavFile (file, makeSignal (2, 48000, 0.1f), 48000.0));
    const auto longSize = file.getSize();
    ASSERT_TRUE (writeWavFile (file, makeSignal (2, 1000, 0.2f), 48000.0));
    // At 24 bits, 48000 stereo samples take about 288000 bytes and 1000 take about 6000, so a size
    // under a tenth means the old file was cut down, not overwritten in place.
    EXPECT_LT (file.getSize(), longSize / 10);

    juce::AudioBuffer<float> read;
    juce::String error;
    ASSERT_TRUE (readTrackAudio (file, 1 << 30, 0, read, error));
    EXPECT_EQ (read.getNumSamples(), 1000);
}

TEST (TrackFiles, WavWriteToAFullDiskFails)
{
    EXPECT_FALSE (writeWav (nullptr, makeSignal (1, 10, 0.0f), 48000.0));

    // /dev/full takes the open but refuses every byte: the writer must notice, even though its
    // buffered writes look fine until the flush.
    auto full = std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full"), 32768);
    // /dev/full opens like any file, so writeWav gets a working stream and has to find the failure
    // only in its writes.
    ASSERT_TRUE (full->openedOk());
    EXPECT_FALSE (writeWav (std::move (full), makeSignal (1, 100, 0.0f), 48000.0));

    // The guard lasts to the end of the test and covers both file names below, since both contain
    // "track-".
    FullDiskFor fullDisk ("track-");
    EXPECT_FALSE (writeWavFile (freshFolder().getChildFile ("track-01.wav"), makeSignal (2, 48000, 0.0f), 48000.0));
    EXPECT_FALSE (writeMidiSidecar (freshFolder().getChildFile ("track-01.mid"), notesAt ({ 0.0 }), 48000.0, 0.0, 0));
}

TEST (TrackFiles, AWriteCutShortAtTheEndOfTheFileFails)
{
    // The last buffered bytes reach the disk only when the WAV writer seeks back to its header,
    // and that seek drops the write's result: a file cut short there must not count as saved.
    auto file = freshFolder().getChildFile ("track-01.wav");
    const auto audio = makeSignal (2, 100, 0.25f);
    ASSERT_TRUE (writeWavFile (file, audio, 48000.0));
    const auto wholeSize = file.getSize();
    ASSERT_TRUE (file.deleteFile());

    bool written = true;
    {
        // The limit is set ten bytes below the size the same audio needs, so only the last bytes
        // of the file fail; the inner block lifts the limit before the checks.
        tambo::test::FileSizeLimit limit ((rlim_t) wholeSize - 10);
        written = writeWavFile (file, audio, 48000.0);
    }
    EXPECT_FALSE (written);
    // The partial file stays on disk, but writeWavFile has reported it as not written.
    EXPECT_LT (file.getSize(), wholeSize);
}

TEST (TrackFiles, ReadTrackAudioHonoursWantedAndMaximumLengths)
{
    auto folder = freshFolder();
    auto monoFile = folder.getChildFile ("mono.wav");
    auto mono = makeSignal (1, 480000, 0.5f); // 10 s at 48 kHz
    ASSERT_TRUE (writeWavFile (monoFile, mono, 48000.0));

    struct Case { int maxSamples, wantedSamples, expected; };
    // The result is the smallest of the file's length, the maximum, and the wanted length when it
    // is not zero.
    const Case cases[] = {
        { 1 << 30, 48000, 48000 },   // wanted within the file: exactly that
        { 1 << 30, 0, 480000 },      // no wanted length: the whole file
        { 100000, 0, 100000 },       // cut at the maximum
        { 100000, 200000, 100000 },  // wanted beyond the maximum: the maximum
        { 1 << 30, 600000, 480000 }, // wanted beyond the file: the file
    };

    for (auto& c : cases)
    {
        juce::AudioBuffer<float> read;
        juce::String error;
        ASSERT_TRUE (readTrackAudio (monoFile, c.maxSamples, c.wantedSamples, read, error)) << error;
        // The reader always returns two channels, even from this mono file.
        EXPECT_EQ (read.getNumChannels(), 2);
        EXPECT_EQ (read.getNumSamples(), c.expected) << c.maxSamples << " " << c.wantedSamples;
    }

    // A mono file fills both channels with the same signal.
    juce::AudioBuffer<float> read;
    juce::String error;
    ASSERT_TRUE (readTrackAudio (monoFile, 1 << 30, 1000, read, error));
    // This juce::AudioBuffer constructor refers to the first 1000 samples of the mono buffer
    // without copying them, so both output channels are compared with the same source.
    expectSameAudio (juce::AudioBuffer<float> (mono.getArrayOfWritePointers(), 1, 1000), 0, read, 0);
    expectSameAudio (juce::AudioBuffer<float> (mono.getArrayOfWritePointers(), 1, 1000), 0, read, 1);
}

TEST (TrackFiles, ReadTrackAudioErrorsNameTheFile)
{
    auto folder = freshFolder();
    auto empty = folder.getChildFile ("empty.wav");
    // A zero-length buffer still makes a valid WAV with no samples, which reading must reject as
    // empty rather than unreadable.
    ASSERT_TRUE (writeWavFile (empty, juce::AudioBuffer<float> (1, 0), 48000.0));
    auto text = folder.getChildFile ("text.wav");
    text.replaceWithText ("not audio at all");
    auto missing = folder.getChildFile ("missing.wav");

    // Passing the folder itself gives the same "missing" error as a file that is not there, so a
    // directory is treated as having no audio.
    const std::pair<juce::File, juce::String> cases[] = {
        { missing, "missing " + missing.getFullPathName() },
        { folder, "missing " + folder.getFullPathName() },
        { text, "could not read " + text.getFullPathName() },
        { empty, "empty audio in " + empty.getFullPathName() },
    };

    for (auto& [file, expectedError] : cases)
    {
        juce::AudioBuffer<float> read;
        juce::String error;
        EXPECT_FALSE (readTrackAudio (file, 1 << 30, 0, read, error));
        EXPECT_EQ (error, expectedError);
    }
}

TEST (TrackFiles, MidiHeaderAndTempoTrackBytes)
{
    juce::MidiMessageSequence none;

    // 120 bpm with 3 beats per bar: tempo 500000 us and the time signature 3/4.
    auto bytes = bytesOf (midiFileBytes (none, 48000.0, 120.0, 3));
    const std::vector<unsigned char> header { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x03, 0xc0 };
    // The 8 extra bytes ensure the tempo chunk's header follows the 14-byte file header before the
    // slices below are taken.
    ASSERT_GE (bytes.size(), header.size() + 8);
    EXPECT_EQ (std::vector<unsigned char> (bytes.begin(), bytes.begin() + 14), header);

    // The chunk length 19 counts the bytes after the 8-byte chunk header: 7 for the tempo event, 8
    // for the time signature and 4 for the end of track; without a signature the length drops to 7
    // + 4 = 11.
    const std::vector<unsigned char> tempoTrack { 'M', 'T', 'r', 'k', 0, 0, 0, 19,
                                                  0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,
                                                  0x00, 0xff, 0x58, 0x04, 0x03, 0x02, 0x01, 0x60,
                                                  0x00, 0xff, 0x2f, 0x00 };
    EXPECT_EQ (std::vector<unsigned char> (bytes.begin() + 14, bytes.begin() + 14 + (long) tempoTrack.size()), tempoTrack);

    // No tempo and no beats per bar: one tick per sample (20000 us at 48 kHz), no signature.
    bytes = bytesOf (midiFileBytes (none, 48000.0, 0.0, 0));
    const std::vector<unsigned char> plainTempoTrack { 'M', 'T', 'r', 'k', 0, 0, 0, 11,
                                                       0x00, 0xff, 0x51, 0x03, 0x00, 0x4e, 0x20,
                                                       0x00, 0xff, 0x2f, 0x00 };
    EXPECT_EQ (std::vector<unsigned char> (bytes.begin() + 14, bytes.begin() + 14 + (long) plainTempoTrack.size()), plainTempoTrack);

    juce::MidiFile unused;
    // A sample rate of 0 cannot be turned into ticks, so building fails and adds no track to the
    // file.
    EXPECT_FALSE (buildMidiSidecar (unused, none, 0.0, 120.0, 4));
    EXPECT_EQ (unused.getNumTracks(), 0);
}

TEST (TrackFiles, TicksRoundHalvesAwayFromZero)
{
    // 100 bpm at 48 kHz is 1/30 tick per sample: 15, 45 and 75 samples are 0.5, 1.5 and 2.5
    // ticks, which must become 1, 2 and 3 (rounding halves to even would give 0, 2, 2).
    juce::MidiFile midiFile;
    ASSERT_TRUE (buildMidiSidecar (midiFile, notesAt ({ 15.0, 45.0, 75.0 }), 48000.0, 100.0, 0));
    // Track 0 holds the tempo and track 1 the notes.
    ASSERT_EQ (midiFile.getNumTracks(), 2);
    auto* track = midiFile.getTrack (1);
    ASSERT_EQ (track->getNumEvents(), 3);
    EXPECT_EQ (track->getEventTime (0), 1.0);
    EXPECT_EQ (track->getEventTime (1), 2.0);
    EXPECT_EQ (track->getEventTime (2), 3.0);

    // And the file on disk holds those ticks.
    juce::MemoryOutputStream out;
    ASSERT_TRUE (midiFile.writeTo (out, 1));
    // getMemoryBlock returns a temporary, so the true makes the input stream keep its own copy of
    // the bytes.
    juce::MemoryInputStream in (out.getMemoryBlock(), true);
    juce::MidiFile reread;
    ASSERT_TRUE (reread.readFrom (in, false));
    auto* rereadTrack = reread.getTrack (1);
    // juce adds an end-of-track event when it reads the file, so the reread track has one more
    // event than the built one.
    ASSERT_EQ (rereadTrack->getNumEvents(), 4); // plus the end of track
    EXPECT_EQ (rereadTrack->getEventTime (0), 1.0);
    EXPECT_EQ (rereadTrack->getEventTime (1), 2.0);
    EXPECT_EQ (rereadTrack->getEventTime (2), 3.0);
}

TEST (TrackFiles, MidiRoundTripPositions)
{
    // Without a tempo every sample position comes back as it was.
    auto read = roundTrip (notesAt ({ 0.0, 1.0, 12345.0, 479999.0 }), 48000.0, 0.0, 0);
    ASSERT_EQ (read.getNumEvents(), 4);
    const double exact[] = { 0.0, 1.0, 12345.0, 479999.0 };

    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (read.getEventTime (i), exact[i], 1e-6);

    // At 120 bpm one tick is 25 samples: positions come back rounded to whole ticks.
    read = roundTrip (notesAt ({ 0.0, 12.0, 13.0, 1000.0 }), 48000.0, 120.0, 4);
    ASSERT_EQ (read.getNumEvents(), 4);
    const double rounded[] = { 0.0, 0.0, 25.0, 1000.0 };

    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (read.getEventTime (i), rounded[i], 1e-6);

    // A note-on without its note-off stays alone: nothing is invented on reading.
    read = roundTrip (notesAt ({ 480.0 }), 48000.0, 0.0, 0);
    EXPECT_EQ (read.getNumEvents(), 1);
}

TEST (TrackFiles, MidiWithoutTempoDriftsSlightlyAt44100)
{
    // 9.6e8 / 44100 = 21768.7 us rounds to 21769, so read-back positions run late by the ratio
    // 21769 / 21768.707..., about 6 samples after 10 seconds.
    auto read = roundTrip (notesAt ({ 441000.0 }), 44100.0, 0.0, 0);
    ASSERT_EQ (read.getNumEvents(), 1);
    // This is the read-back position 441000 × 21769 / 21768.707..., about 441005.9, so the
    // read-back lands nearly six samples late.
    const double expected = 441000.0 * 21769.0 * 44100.0 / 9.6e8;
    EXPECT_NEAR (read.getEventTime (0), expected, 1e-3);
    EXPECT_NEAR (read.getEventTime (0), 441000.0, 6.0);
}

TEST (TrackFiles, ReadMidiSidecarErrorsAndMetaOnlyFiles)
{
    auto folder = freshFolder();
    juce::MidiMessageSequence read;
    // The sequence starts with one event, so the next check shows that a failed read empties it.
    read.addEvent (juce::MidiMessage::noteOn (1, 1, (juce::uint8) 1));
    juce::String error;

    EXPECT_FALSE (readMidiSidecar (folder.getChildFile ("x.mid"), 0.0, read, error));
    EXPECT_EQ (error, "invalid sample rate for MIDI load");
    EXPECT_EQ (read.getNumEvents(), 0);

    auto missing = folder.getChildFile ("missing.mid");
    EXPECT_FALSE (readMidiSidecar (missing, 48000.0, read, error));
    EXPECT_EQ (error, "missing " + missing.getFullPathName());

    auto garbage = folder.getChildFile ("garbage.mid");
    garbage.replaceWithText ("MThd but not really");
    EXPECT_FALSE (readMidiSidecar (garbage, 48000.0, read, error));
    EXPECT_EQ (error, "could not parse " + garbage.getFullPathName());

    auto metaOnly = folder.getChildFile ("meta.mid");
    // An empty sequence with a tempo still writes a valid file that holds only meta events;
    // reading it succeeds with no events and does not touch the error.
    ASSERT_TRUE (writeMidiSidecar (metaOnly, {}, 48000.0, 120.0, 4));
    error.clear();
    EXPECT_TRUE (readMidiSidecar (metaOnly, 48000.0, read, error));
    EXPECT_EQ (read.getNumEvents(), 0);
    EXPECT_TRUE (error.isEmpty());
}
