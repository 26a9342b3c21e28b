#include "project/TrackFiles.h"

#include "project/StorageStreams.h"

#include <cmath>

namespace
{
    constexpr int ticksPerQuarterNote = 960;

    // Hands a stream to an AudioFormatWriter without giving it away: the writer deletes what it
    // was given when it finishes the header, and we still need the real stream afterwards to
    // flush it and read its status.
    class BorrowedOutputStream final : public juce::OutputStream
    {
    public:
        explicit BorrowedOutputStream (juce::OutputStream& s) : target (s) {}

        void flush() override { target.flush(); }
        bool setPosition (juce::int64 position) override { return target.setPosition (position); }
        juce::int64 getPosition() override { return target.getPosition(); }
        bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

    private:
        juce::OutputStream& target;
    };

    juce::String paddedTrackNumber (int index)
    {
        return juce::String (index + 1).paddedLeft ('0', 2);
    }

    // Microseconds per quarter note. Without a tempo one tick lasts one sample, so that a reader
    // applying the tempo gets the sample positions back. The value must fit the event's three
    // bytes.
    int tempoMicrosecondsPerQuarter (double sampleRate, double bpm)
    {
        auto micros = bpm > 0.0 ? 60000000.0 / bpm : 9.6e8 / sampleRate;
        return (int) std::lround (juce::jlimit (1.0, (double) 0xffffff, micros));
    }
}

juce::String trackAudioFileName (int index)
{
    return "track-" + paddedTrackNumber (index) + ".wav";
}

juce::String trackMidiFileName (int index)
{
    return "track-" + paddedTrackNumber (index) + ".mid";
}

std::unique_ptr<juce::FileOutputStream> openFileForOverwrite (const juce::File& file, size_t bufferSize)
{
    if (storageTestHooks::shouldFailWritesTo (file))
    {
        auto full = std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full"), bufferSize);
        return full->openedOk() ? std::move (full) : nullptr;
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file, bufferSize);

    if (! stream->openedOk())
        return nullptr;

    if (! stream->setPosition (0) || stream->truncate().failed())
        return nullptr;

    return stream;
}

bool writeWav (std::unique_ptr<juce::FileOutputStream> stream, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    auto borrowed = std::make_unique<BorrowedOutputStream> (*stream);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (borrowed.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          24, {}, 0));
    if (writer == nullptr)
        return false;

    borrowed.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // completes the header through the borrowed stream

    return flushAndCheck (*stream) && written;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return writeWav (openFileForOverwrite (file), audio, sampleRate);
}

double midiTickForSample (double samplePosition, double sampleRate, double bpm)
{
    if (bpm <= 0.0)
        return std::round (samplePosition);

    // Multiplied before dividing, so that positions meant to land on half a tick do so exactly
    // and then round away from zero (the MIDI writer itself would round halves to even).
    return std::round (samplePosition * (bpm * ticksPerQuarterNote) / (sampleRate * 60.0));
}

bool buildMidiSidecar (juce::MidiFile& midiFile, const juce::MidiMessageSequence& sequence,
                       double sampleRate, double bpm, int beatsPerBar)
{
    if (! (sampleRate > 0.0))
        return false;

    midiFile.setTicksPerQuarterNote (ticksPerQuarterNote);

    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (tempoMicrosecondsPerQuarter (sampleRate, bpm)), 0.0);

    if (beatsPerBar > 0)
        tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (beatsPerBar, 4), 0.0);

    midiFile.addTrack (tempoTrack);

    juce::MidiMessageSequence ticks;

    for (auto* holder : sequence)
    {
        juce::MidiMessage message (holder->message);
        message.setTimeStamp (midiTickForSample (message.getTimeStamp(), sampleRate, bpm));
        ticks.addEvent (message);
    }

    ticks.updateMatchedPairs();
    midiFile.addTrack (ticks);
    return true;
}

bool writeMidiSidecar (const juce::File& file, const juce::MidiMessageSequence& sequence,
                       double sampleRate, double bpm, int beatsPerBar)
{
    juce::MidiFile midiFile;

    if (! buildMidiSidecar (midiFile, sequence, sampleRate, bpm, beatsPerBar))
        return false;

    auto stream = openFileForOverwrite (file);

    if (stream == nullptr)
        return false;

    const bool written = midiFile.writeTo (*stream, 1);
    return flushAndCheck (*stream) && written;
}

bool readTrackAudio (const juce::File& file, int maxSamples, int wantedSamples,
                     juce::AudioBuffer<float>& output, juce::String& error)
{
    if (file == juce::File() || ! file.existsAsFile())
    {
        error = "missing " + file.getFullPathName();
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "could not read " + file.getFullPathName();
        return false;
    }

    auto n = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) maxSamples, reader->lengthInSamples));

    if (wantedSamples >= 1 && wantedSamples <= n)
        n = wantedSamples;

    if (n < 1)
    {
        error = "empty audio in " + file.getFullPathName();
        return false;
    }

    output.setSize (2, n, false, false, true);
    output.clear();

    if (! reader->read (&output, 0, n, 0, true, true))
    {
        error = "read failed for " + file.getFullPathName();
        return false;
    }

    return true;
}

bool readMidiSidecar (const juce::File& file, double sampleRate,
                      juce::MidiMessageSequence& output, juce::String& error)
{
    output.clear();

    if (! (sampleRate > 0.0))
    {
        error = "invalid sample rate for MIDI load";
        return false;
    }

    if (file == juce::File() || ! file.existsAsFile())
    {
        error = "missing " + file.getFullPathName();
        return false;
    }

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        error = "could not open " + file.getFullPathName();
        return false;
    }

    juce::MidiFile midiFile;

    // false: a note left hanging in the file stays so; nothing is invented.
    if (! midiFile.readFrom (stream, false))
    {
        error = "could not parse " + file.getFullPathName();
        return false;
    }

    midiFile.convertTimestampTicksToSeconds();

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        for (auto* holder : *midiFile.getTrack (t))
        {
            if (holder->message.isMetaEvent())
                continue;

            juce::MidiMessage message (holder->message);
            message.setTimeStamp (message.getTimeStamp() * sampleRate);
            output.addEvent (message);
        }
    }

    return true;
}
