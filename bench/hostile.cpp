// How long the readers take on the crafted files that used to hang or take seconds, next to
// the framework's own reading where that still runs in bounded time; and how track audio files
// of every basic format fare when damaged at random (read, refused, the slowest read). Usage:
// tambo_bench_hostile [repeats] [damaged files per format]
#include "base/InputGuards.h"
#include "project/ProjectFile.h"
#include "project/TrackFiles.h"
#include "project/AudioFileMakers.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{
    double bestOf (int repeats, const std::function<void()>& run)
    {
        double best = 1.0e30;

        for (int r = 0; r < repeats; ++r)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            run();
            best = std::min (best, juce::Time::getMillisecondCounterHiRes() - start);
        }

        return best;
    }

    void writeBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
    {
        for (int i = bytes; --i >= 0;)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    // A format 1 file of `tracks` tracks with `perTrack` note-ons each, interleaving in time
    // (track t plays at ticks t, t + tracks, t + 2 tracks, ...), and optionally a tempo change
    // before every note of the first track.
    juce::MemoryBlock interleavedMidi (int tracks, int perTrack, bool tempoChanges)
    {
        juce::MemoryOutputStream out;
        out.write ("MThd", 4);
        writeBigEndian (out, 6, 4);
        writeBigEndian (out, 1, 2);
        writeBigEndian (out, (juce::uint32) tracks, 2);
        writeBigEndian (out, 960, 2);

        for (int t = 0; t < tracks; ++t)
        {
            juce::MemoryOutputStream track;

            for (int i = 0; i < perTrack; ++i)
            {
                track.writeByte ((char) (i == 0 ? t : tracks));

                if (tempoChanges && t == 0)
                {
                    const int micros = 400000 + (i % 200) * 1000;
                    const unsigned char tempo[] = { 0xff, 0x51, 3, (unsigned char) (micros >> 16), (unsigned char) (micros >> 8), (unsigned char) micros };
                    track.write (tempo, sizeof (tempo));
                    track.writeByte (0);
                }

                const unsigned char note[] = { (unsigned char) (0x90 | (t & 15)), (unsigned char) (36 + i % 60), 100 };
                track.write (note, sizeof (note));
            }

            const unsigned char endOfTrack[] = { 0, 0xff, 0x2f, 0 };
            track.write (endOfTrack, sizeof (endOfTrack));
            out.write ("MTrk", 4);
            writeBigEndian (out, (juce::uint32) track.getDataSize(), 4);
            out.write (track.getData(), track.getDataSize());
        }

        return out.getMemoryBlock();
    }

    // The framework's reading: its tick conversion, then every event inserted one at a time.
    int frameworkRead (const juce::MemoryBlock& bytes)
    {
        juce::MemoryInputStream in (bytes, false);
        juce::MidiFile file;
        file.readFrom (in, false);
        file.convertTimestampTicksToSeconds();
        juce::MidiMessageSequence sequence;

        for (int t = 0; t < file.getNumTracks(); ++t)
            for (auto* holder : *file.getTrack (t))
                if (! holder->message.isMetaEvent())
                    sequence.addEvent (holder->message);

        return sequence.getNumEvents();
    }
}

int main (int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    juce::TemporaryFile temporary (".mid");
    const auto file = temporary.getFile();

    std::printf ("%-34s %12s %14s\n", "MIDI file", "ours ms", "framework ms");

    struct MidiCase { const char* name; int tracks, perTrack; bool tempo; };
    const MidiCase midiCases[] = {
        { "2 tracks x 40k interleaved", 2, 40000, false },
        { "8 tracks x 20k interleaved", 8, 20000, false },
        { "2 x 20k, a tempo change per note", 2, 20000, true },
    };

    for (auto& c : midiCases)
    {
        const auto bytes = interleavedMidi (c.tracks, c.perTrack, c.tempo);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        juce::MidiMessageSequence read;
        juce::String error;
        const auto ours = bestOf (repeats, [&] { readMidiSidecar (file, 48000.0, read, error); });
        const auto theirs = bestOf (1, [&] { frameworkRead (bytes); });
        std::printf ("%-34s %12.1f %14.1f%s\n", c.name, ours, theirs, read.getNumEvents() == c.tracks * c.perTrack ? "" : "  (wrong count)");
    }

    // Crafted descriptions that the guard refuses before the framework's parser sees them.
    juce::TemporaryFile xmlTemporary (".xml");
    const auto xmlFile = xmlTemporary.getFile();
    std::printf ("\n%-34s %12s\n", "project.xml refused", "ours ms");

    struct XmlCase { const char* name; juce::String text; };
    const XmlCase xmlCases[] = {
        { "882,990 track elements (15.9 MB)",
          "<tambourwhirl-project><tracks>" + juce::String::repeatedString ("<track index=\"1\"/>", 882990) + "</tracks></tambourwhirl-project>" },
        { "30,000 levels of nesting",
          "<tambourwhirl-project>" + juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000) + "</tambourwhirl-project>" },
    };

    for (auto& c : xmlCases)
    {
        xmlFile.replaceWithText (c.text);
        ProjectManifest manifest;
        const auto ours = bestOf (repeats, [&] { manifest = readProjectXml (xmlFile); });
        std::printf ("%-34s %12.1f%s\n", c.name, ours, manifest.ok ? "  (accepted!)" : "");
    }

    // Track audio files of every basic format, damaged at random (the same files each run).
    const int damagedPerFormat = argc > 2 ? std::max (1, std::atoi (argv[2])) : 2000;
    std::printf ("\n%-10s %10s %10s %14s %14s\n", "format", "read", "refused", "slowest ms", "mean ms");
    juce::Random random (20240901);

    for (auto format : { audiofiles::Format::wav, audiofiles::Format::aiff, audiofiles::Format::flac, audiofiles::Format::ogg })
    {
        juce::TemporaryFile audioTemporary (audiofiles::extensionOf (format));
        const auto audioFile = audioTemporary.getFile();
        const auto good = audiofiles::encode (format, audiofiles::tone (2, 48000));
        int read = 0, refused = 0;
        double slowest = 0.0, total = 0.0;

        for (int n = 0; n < damagedPerFormat; ++n)
        {
            const auto bytes = audiofiles::damaged (good, random);
            audioFile.replaceWithData (bytes.getData(), bytes.getSize());
            juce::AudioBuffer<float> audio;
            juce::String error;
            bool ok = false;
            const auto ms = bestOf (1, [&] { ok = readTrackAudio (audioFile, 48000 * 600, 0, audio, error); });
            (ok ? read : refused) += 1;
            slowest = std::max (slowest, ms);
            total += ms;
        }

        std::printf ("%-10s %10d %10d %14.2f %14.3f\n", audiofiles::extensionOf (format), read, refused, slowest, total / damagedPerFormat);
    }

    return 0;
}
