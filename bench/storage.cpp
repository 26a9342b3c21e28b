// How long a save of a loop of 16 tracks x 60 s stereo at 48 kHz takes (about 280 MB of 24-bit
// WAV), against the plainest way to put the same bytes on the disk:
//   after recording: every track is new since the last save, so every file is written;
//   after a gain change: every track is given as unchanged, so its file is carried by hard link
//                        and only "project.xml" is written;
//   plain write:         the same files' bytes (encoded beforehand) written as new files, each
//                        flushed to the disk, in a fresh folder.
// Each round prints the three times; the last line is save_vs_plain_write=<median save after
// recording / median plain write>. The machine's load is printed before and after.
// Usage: tambo_bench_storage [rounds] [folder to work in]
#include "base/StorageStreams.h"
#include "project/ProjectFile.h"
#include "project/TrackFiles.h"

#include <algorithm>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int trackCount = 16;
constexpr int loopSeconds = 60;
constexpr double sampleRate = 48000.0;

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().trim();
}

// Each measurement starts from a disk with nothing left to write, so that none pays for what the
// one before left behind (the old version a save deletes, say).
double millisecondsOf (const std::function<void()>& work)
{
    ::sync();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

ProjectSnapshot makeLoop()
{
    ProjectSnapshot snapshot;
    snapshot.trackCount = trackCount;
    snapshot.sampleRate = sampleRate;
    snapshot.bpm = 120.0;
    snapshot.beatsPerBar = 4;
    juce::Random random (42);
    const int samples = (int) sampleRate * loopSeconds;

    for (int t = 0; t < trackCount; ++t)
    {
        ProjectSnapshot::Track track;
        track.index = t;
        track.lengthSamples = samples;
        track.beats = 120;
        track.audio.setSize (2, samples);

        for (int c = 0; c < 2; ++c)
        {
            auto* data = track.audio.getWritePointer (c);

            for (int i = 0; i < samples; ++i)
                data[i] = random.nextFloat() * 0.5f - 0.25f;
        }

        snapshot.tracks.push_back (std::move (track));
    }

    return snapshot;
}

// The bytes of every file the save writes: each track's WAV file and the description.
std::vector<std::pair<juce::String, juce::MemoryBlock>> encodedFiles (const ProjectSnapshot& snapshot, const juce::File& scratch)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> files;

    for (auto& track : snapshot.tracks)
    {
        const auto file = scratch.getChildFile (trackAudioFileName (track.index));
        writeWavFile (file, track.audio, snapshot.sampleRate);
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        file.deleteFile();
        files.emplace_back (file.getFileName(), std::move (bytes));
    }

    juce::MemoryOutputStream description;
    writeProjectXml (snapshot)->writeTo (description, {});
    files.emplace_back ("project.xml", description.getMemoryBlock());
    return files;
}

void plainWrite (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& files, const juce::File& folder)
{
    folder.createDirectory();

    for (auto& [name, bytes] : files)
    {
        const auto file = folder.getChildFile (name);

        {
            juce::FileOutputStream out (file, 1 << 20);
            out.write (bytes.getData(), bytes.getSize());
            out.flush();
        }

        syncToDisk (file);
    }

    syncToDisk (folder);
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 5;
    const auto work = (argc > 2 ? juce::File (juce::String::fromUTF8 (argv[2])) : juce::File::getSpecialLocation (juce::File::tempDirectory))
                          .getChildFile ("tambo_bench_storage_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    work.createDirectory();
    juce::ScopedJuceInitialiser_GUI gui;

    std::printf ("load average: %s\n", loadAverage().toRawUTF8());
    std::printf ("save of %d tracks x %d s stereo at %.0f Hz in %s\n", trackCount, loopSeconds, sampleRate, work.getFullPathName().toRawUTF8());

    auto loop = makeLoop();
    const auto files = encodedFiles (loop, work);
    juce::int64 totalBytes = 0;

    for (auto& file : files)
        totalBytes += (juce::int64) file.second.getSize();

    std::printf ("%.1f MB in %d files\n", (double) totalBytes / 1.0e6, (int) files.size());

    const auto folder = work.getChildFile ("Jam");
    bool ok = saveProject (loop, folder).ok;
    std::vector<double> recorded, gain, plain;

    for (int r = 0; r < rounds && ok; ++r)
    {
        for (auto& track : loop.tracks)
            track.unchangedSinceLastWrite = false;

        recorded.push_back (millisecondsOf ([&] { ok = saveProject (loop, folder).ok && ok; }));

        loop.tracks[0].gain = r % 2 == 0 ? 0.5f : 1.0f;

        for (auto& track : loop.tracks)
            track.unchangedSinceLastWrite = true;

        gain.push_back (millisecondsOf ([&] { ok = saveProject (loop, folder).ok && ok; }));

        const auto plainFolder = work.getChildFile ("plain");
        plain.push_back (millisecondsOf ([&] { plainWrite (files, plainFolder); }));
        plainFolder.deleteRecursively();

        std::printf ("round %d: save after recording %8.1f ms, save after a gain change %7.1f ms, plain write %8.1f ms\n",
                     r + 1, recorded.back(), gain.back(), plain.back());
    }

    if (! ok)
        std::printf ("a save failed\n");
    else
        std::printf ("save_after_gain_change_ms=%.1f\nsave_after_recording_ms=%.1f\nplain_write_ms=%.1f\nsave_vs_plain_write=%.2f\n",
                     median (gain), median (recorded), median (plain), median (recorded) / median (plain));

    std::printf ("load average: %s\n", loadAverage().toRawUTF8());
    work.deleteRecursively();
    return ok ? 0 : 1;
}
