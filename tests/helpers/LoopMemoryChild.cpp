// The child process of the loop document's out-of-memory test: the document, the part of the
// main controller that saves and opens loops, holds a loop of a few minutes and, in an address space
// limited to a little more than it uses, saves it (on the loop writer: the takes go to disk from
// the tracks' own memory, with no second copy of them) and opens another loop (which cannot fit),
// then saves again once the limit is lifted, and quits.
//
//   tambo_loop_memory_child <home folder>
//
// Exits 0 when the save went through within the limit, the load's failure was told on the
// window and changed nothing, the writer then saved and nothing hung; otherwise:
//   2 the limit could not be set      3 the save within the limit failed or wrote less than the take
//   4 the load was not refused, or it touched the tracks      5 the save after it failed

#include "helpers/ProcessMemory.h"
#include "base/AppSettings.h"
#include "main/LoopDocument.h"
#include "project/LoopLibrary.h"
#include "project/TrackFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int minute = (int) rate * 60;
// Audio buffers longer than this are mapped on their own, beyond any memory the allocator keeps.
constexpr int longTake = 3 * minute;

juce::AudioBuffer<float> tone (int samples)
{
    juce::AudioBuffer<float> audio (2, samples);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, 0.25f * std::sin (0.01f * (float) i * (float) (c + 1)));

    return audio;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    const juce::String home (argv[1]);
    setenv ("HOME", home.toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI gui;
    auto settings = openSettingsFile (getAppSettingsFile());
    LoopEngine engine;
    engine.addTrack();
    engine.addTrack();
    engine.prepareWithDefaults (rate);

    juce::StringArray failures;
    auto document = std::make_unique<LoopDocument> (engine, *settings, [] (const juce::String&) {});
    document->setTrackCount = [&engine] (int count)
    {
        while (engine.getNumTracks() < count)
            engine.addTrack();
    };
    document->onNotice = [&failures] (const juce::String& text, NoticeKind kind)
    {
        if (kind == NoticeKind::failure)
            failures.add (text);
    };

    // Another loop to open, and this one saved once before the limit (so that the writer's
    // thread runs already), then changed.
    ProjectSnapshot other;
    other.sampleRate = rate;
    other.trackCount = 2;

    for (int i = 0; i < 2; ++i)
    {
        ProjectSnapshot::Track track;
        track.index = i;
        track.lengthSamples = longTake;
        track.audio = tone (longTake);
        other.tracks.push_back (std::move (track));
    }

    const auto big = loopLibraryFolder().getChildFile ("Big");

    if (! saveProject (other, big).ok)
        return 2;

    other = {};
    LoopEngine::TrackLoad load;
    load.audio = tone (minute);
    load.lengthSamples = minute;
    engine.loadTrack (0, std::move (load));
    document->setCurrentLoop (loopLibraryFolder().getChildFile ("Jam/project.xml").getFullPathName());
    document->markDirty();
    document->saveCurrentProject ({});
    document->finishBackgroundWrite();

    // A second track recorded since.
    LoopEngine::TrackLoad second;
    second.audio = tone (longTake);
    second.lengthSamples = longTake;
    engine.loadTrack (1, std::move (second));
    document->noteTrackAudioEdited (1);
    document->markDirty();

    const auto used = killtest::virtualMemoryBytes();
    const rlimit limited { (rlim_t) (used + (16 << 20)), RLIM_INFINITY };

    if (used <= 0 || ! failures.isEmpty() || setrlimit (RLIMIT_AS, &limited) != 0)
        return 2;

    std::fputs ("ready\n", stdout);
    std::fflush (stdout);

    // The new track's take (138 MB) goes to disk within the limit: the writer needs no copy of it.
    document->saveCurrentProject ({});
    document->finishBackgroundWrite();
    const auto saved = loopLibraryFolder().getChildFile ("Jam/track-02.wav");

    if (! failures.isEmpty() || document->isDirty() || ! holdsTrackWav (saved, 2, longTake, rate))
    {
        std::fprintf (stderr, "save: %s\n", failures.joinIntoString (" | ").toRawUTF8());
        return 3;
    }

    document->noteTrackAudioEdited (1);
    document->markDirty();

    // Nor can the writer read the other loop: refused, the tracks as they were.
    bool loaded = false;
    document->loadProject (big.getChildFile ("project.xml"), true, [&loaded] (bool ok) { loaded = ok; });
    document->finishBackgroundWrite();

    if (loaded || failures.size() != 1 || ! failures[0].startsWith ("Load failed: not enough memory")
        || engine.getTrackStatus (0).loopLength != minute || engine.getTrackStatus (1).loopLength != longTake
        || ! document->getCurrentProjectPath().endsWith ("Jam/project.xml"))
    {
        std::fprintf (stderr, "load: %s\n", failures.joinIntoString (" | ").toRawUTF8());
        return 4;
    }

    // Memory back: the writer saves, and the document goes without waiting for ever.
    const rlimit lifted { RLIM_INFINITY, RLIM_INFINITY };
    setrlimit (RLIMIT_AS, &lifted);
    document->saveCurrentProject ({});
    document->finishBackgroundWrite();

    if (document->isDirty() || failures.size() != 1)
        return 5;

    document.reset();
    return 0;
}
