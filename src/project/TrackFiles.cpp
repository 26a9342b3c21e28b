#include "project/TrackFiles.h"

#include "base/DevLog.h"
#include "base/InputGuards.h"
#include "base/StorageStreams.h"
#include "project/FileCopy.h"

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

namespace
{
    // A 24-bit PCM writer on the stream, handed the stream's data by `write`; then the header
    // completed, the stream flushed and its status checked.
    bool writeWavWith (std::unique_ptr<juce::FileOutputStream> stream, int numChannels, double sampleRate,
                       const std::function<bool (juce::AudioFormatWriter&)>& write)
    {
        if (stream == nullptr)
            return false;

        juce::WavAudioFormat wav;
        auto borrowed = std::make_unique<BorrowedOutputStream> (*stream);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (borrowed.get(), sampleRate,
                                                                              (unsigned int) numChannels, 24, {}, 0));
        if (writer == nullptr)
            return false;

        borrowed.release(); // the writer owns it now

        const bool written = write (*writer);
        const auto endOfData = stream->getPosition();
        writer.reset(); // completes the header through the borrowed stream, seeking back to it

        return flushAndCheck (*stream, endOfData) && written;
    }
}

bool writeWav (std::unique_ptr<juce::FileOutputStream> stream, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return writeWavWith (std::move (stream), audio.getNumChannels(), sampleRate, [&] (juce::AudioFormatWriter& writer)
                         { return writer.writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()); });
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return writeWav (openFileForOverwrite (file), audio, sampleRate);
}

namespace
{
    // The slice is made before the stream is opened: running out of memory for it throws before
    // anything is written, while the stream's own buffer and the writer's fail without a word.
    juce::AudioBuffer<float> makeWavSlice (int numChannels, int numSamples)
    {
        return juce::AudioBuffer<float> (juce::jmax (1, numChannels), juce::jmin (wavSliceSamples, juce::jmax (1, numSamples)));
    }

    bool writeWavSlicesInto (std::unique_ptr<juce::FileOutputStream> stream, juce::AudioBuffer<float>& slice, int numChannels,
                             int numSamples, double sampleRate, const AudioSliceReader& read)
    {
        if (numChannels < 1 || numSamples < 0 || read == nullptr)
            return false;

        return writeWavWith (std::move (stream), numChannels, sampleRate, [&] (juce::AudioFormatWriter& writer)
                             {
                                 for (int start = 0; start < numSamples; start += slice.getNumSamples())
                                 {
                                     const int count = juce::jmin (slice.getNumSamples(), numSamples - start);
                                     slice.clear();

                                     if (! read (start, count, slice) || ! writer.writeFromAudioSampleBuffer (slice, 0, count))
                                         return false;
                                 }

                                 return true; });
    }
}

bool writeWavSlices (std::unique_ptr<juce::FileOutputStream> stream, int numChannels, int numSamples, double sampleRate,
                     const AudioSliceReader& read)
{
    auto slice = makeWavSlice (numChannels, numSamples);
    return writeWavSlicesInto (std::move (stream), slice, numChannels, numSamples, sampleRate, read);
}

bool writeWavFileSlices (const juce::File& file, int numChannels, int numSamples, double sampleRate, const AudioSliceReader& read)
{
    auto slice = makeWavSlice (numChannels, numSamples);
    return writeWavSlicesInto (openFileForOverwrite (file), slice, numChannels, numSamples, sampleRate, read);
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

bool midiSidecarBytes (juce::MemoryBlock& bytes, const juce::MidiMessageSequence& sequence,
                       double sampleRate, double bpm, int beatsPerBar)
{
    juce::MidiFile midiFile;

    if (! buildMidiSidecar (midiFile, sequence, sampleRate, bpm, beatsPerBar))
        return false;

    juce::MemoryOutputStream out (bytes, false);
    return midiFile.writeTo (out, 1);
}

bool writeMidiSidecar (const juce::File& file, const juce::MidiMessageSequence& sequence,
                       double sampleRate, double bpm, int beatsPerBar)
{
    juce::MemoryBlock bytes;

    if (! midiSidecarBytes (bytes, sequence, sampleRate, bpm, beatsPerBar))
        return false;

    juce::MemoryInputStream in (bytes, false);
    return writeStreamToFile (in, file);
}

bool holdsTrackWav (const juce::File& file, int numChannels, int numSamples, double sampleRate)
{
    if (tambo::guards::entryKind (file) != tambo::guards::EntryKind::regularFile)
        return false;

    juce::FileInputStream stream (file);
    tambo::guards::WavLayout layout;

    return stream.openedOk() && tambo::guards::checkWav (stream, layout).wasOk() && layout.bitsPerSample == 24
        && layout.numChannels == numChannels && layout.sampleRate == std::round (sampleRate)
        && layout.dataBytes == (juce::int64) numSamples * numChannels * 3;
}

namespace
{
    // A reader of the track's audio file once a guard of ours has walked its structure (see
    // readTrackAudio); null with the error set when there is none.
    std::unique_ptr<juce::AudioFormatReader> openTrackAudioReader (const juce::File& file, juce::String& error)
    {
        auto failWith = [&error, &file] (const juce::String& what) -> std::unique_ptr<juce::AudioFormatReader>
        {
            error = tambo::oneLine (what + file.getFullPathName());
            return {};
        };

        if (file == juce::File() || ! file.existsAsFile())
            return failWith ("missing ");

        // Only a regular file is opened: a FIFO in a track's place would hold the reader forever.
        if (! tambo::guards::isRegularFile (file))
            return failWith ("could not read ");

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! stream->openedOk())
            return failWith ("could not read ");

        // The framework's basic formats, in their order, each claiming the file by its extension.
        // Every reader believes what the file states (sizes, counts, channels), so each format's
        // own walk of ours comes first; a format without one is never handed a file.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        juce::AudioFormat* format = nullptr;

        for (auto* candidate : formats)
        {
            if (candidate->canHandleFile (file))
            {
                format = candidate;
                break;
            }
        }

        auto checked = juce::Result::fail ("could not read");
        bool looksLikeIt = false;

        if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr)
        {
            tambo::guards::WavLayout layout;
            checked = tambo::guards::checkWav (*stream, layout);
            looksLikeIt = layout.isWav;
        }
        else if (dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr)
        {
            checked = tambo::guards::checkAiff (*stream, looksLikeIt);
        }
        else if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
        {
            checked = tambo::guards::checkFlac (*stream, looksLikeIt);
        }
        else if (dynamic_cast<juce::OggVorbisAudioFormat*> (format) != nullptr)
        {
            checked = tambo::guards::checkOggVorbis (*stream, looksLikeIt);
        }

        if (checked.failed())
            return looksLikeIt ? failWith (checked.getErrorMessage() + ": ") : failWith ("could not read ");

        stream->setPosition (0);
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

        if (reader == nullptr)
            return failWith ("could not read ");

        return reader;
    }
}

juce::int64 trackAudioFileLength (const juce::File& file)
{
    juce::String error;
    const auto reader = openTrackAudioReader (file, error);
    return reader != nullptr ? juce::jmax ((juce::int64) 0, reader->lengthInSamples) : -1;
}

bool readTrackAudio (const juce::File& file, int maxSamples, int wantedSamples,
                     juce::AudioBuffer<float>& output, juce::String& error)
{
    auto failWith = [&error, &file] (const juce::String& what)
    {
        error = tambo::oneLine (what + file.getFullPathName());
        return false;
    };

    const auto reader = openTrackAudioReader (file, error);

    if (reader == nullptr)
        return false;

    auto n = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) maxSamples, reader->lengthInSamples));

    if (wantedSamples >= 1 && wantedSamples <= n)
        n = wantedSamples;

    if (n < 1)
        return failWith ("empty audio in ");

    output.setSize (2, n, false, false, true);
    output.clear();

    if (! reader->read (&output, 0, n, 0, true, true))
        return failWith ("read failed for ");

    // A float file may hold NaN or infinity; not one such sample may reach a loop or the
    // outputs. They are read as silence, and the log says so.
    int nonFinite = 0;

    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        auto* samples = output.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                ++nonFinite;
            }
        }
    }

    if (nonFinite > 0)
        devLog ("Track audio: " + juce::String (nonFinite) + " sample(s) that were not numbers read as silence in "
                + file.getFullPathName());

    return true;
}

namespace
{
    // Tick times to seconds by the file's tempo map, in n log n: the framework's own conversion
    // walks every tempo event for every event. The arithmetic is the framework's, step for step
    // (a tempo change splits the time into the same pieces in the same order), so the seconds
    // come out the same to the last bit.
    class TempoMap
    {
    public:
        TempoMap (const juce::MidiFile& file, short timeFormat) : format (timeFormat)
        {
            // The framework lists every tempo event (track order) and then every time
            // signature (track order), each kept after the events of equal time before it.
            std::vector<const juce::MidiMessage*> events;

            for (auto wantTempo : { true, false })
                for (int t = 0; t < file.getNumTracks(); ++t)
                    for (auto* holder : *file.getTrack (t))
                        if (wantTempo ? holder->message.isTempoMetaEvent() : holder->message.isTimeSignatureMetaEvent())
                            events.push_back (&holder->message);

            std::stable_sort (events.begin(), events.end(), [] (auto* a, auto* b) { return a->getTimeStamp() < b->getTimeStamp(); });

            const double tickLength = 1.0 / (format & 0x7fff);
            double lastTime = 0.0, correctedTime = 0.0, secondsPerTick = 0.5 * tickLength;
            startSecondsPerTick = secondsPerTick;

            for (size_t i = 0; i < events.size();)
            {
                const auto eventTime = events[i]->getTimeStamp();
                correctedTime += (eventTime - lastTime) * secondsPerTick;
                lastTime = eventTime;

                for (; i < events.size() && events[i]->getTimeStamp() == eventTime; ++i)
                    if (events[i]->isTempoMetaEvent())
                        secondsPerTick = tickLength * events[i]->getTempoSecondsPerQuarterNote();

                changes.push_back ({ eventTime, correctedTime, secondsPerTick });
            }
        }

        double toSeconds (double ticks) const
        {
            if (format < 0)
                return ticks / (-(format >> 8) * (format & 0xff));

            // The last change strictly before this time applies.
            auto after = std::lower_bound (changes.begin(), changes.end(), ticks,
                                           [] (const Change& c, double t) { return c.tick < t; });

            if (after == changes.begin())
                return ticks * startSecondsPerTick;

            const auto& change = *std::prev (after);
            return change.seconds + (ticks - change.tick) * change.secondsPerTick;
        }

    private:
        struct Change
        {
            double tick, seconds, secondsPerTick;
        };

        short format;
        double startSecondsPerTick = 0.0;
        std::vector<Change> changes;
    };
}

bool readMidiSidecar (const juce::File& file, double sampleRate,
                      juce::MidiMessageSequence& output, juce::String& error)
{
    output.clear();

    auto failWith = [&error, &file] (const juce::String& what)
    {
        error = tambo::oneLine (what + file.getFullPathName());
        return false;
    };

    if (! (sampleRate > 0.0))
    {
        error = "invalid sample rate for MIDI load";
        return false;
    }

    if (file == juce::File() || ! file.existsAsFile())
        return failWith ("missing ");

    juce::MemoryBlock bytes;
    auto read = tambo::guards::readWholeFile (file, maxMidiFileBytes, bytes);

    if (read.failed())
    {
        error = read.getErrorMessage();
        return false;
    }

    // Our own check first: the framework's reader keeps every event it finds (memory) and
    // divides by a SMPTE division of 0 ticks per frame.
    bool wellFormed = false;
    auto checked = tambo::guards::checkMidiFile (bytes.getData(), bytes.getSize(), maxMidiFileEvents, wellFormed);

    if (checked.failed())
        return wellFormed ? failWith (checked.getErrorMessage() + ": ") : failWith ("could not parse ");

    juce::MemoryInputStream stream (bytes, false);
    juce::MidiFile midiFile;

    // false: a note left hanging in the file stays so; nothing is invented.
    if (! midiFile.readFrom (stream, false))
        return failWith ("could not parse ");

    const TempoMap tempoMap (midiFile, midiFile.getTimeFormat());

    // Every track's events in track order, then one stable sort by time: the same order as
    // adding them one by one to a sequence (which keeps equal times in arrival order), without
    // the cost of inserting into the middle of it.
    std::vector<juce::MidiMessage> events;

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        for (auto* holder : *midiFile.getTrack (t))
        {
            if (holder->message.isMetaEvent())
                continue;

            events.push_back (holder->message);
            events.back().setTimeStamp (tempoMap.toSeconds (holder->message.getTimeStamp()) * sampleRate);
        }
    }

    std::stable_sort (events.begin(), events.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });

    for (auto& message : events)
        output.addEvent (message);

    return true;
}
