// The child process of the loop save kill test: the loop document, the part of the main controller
// that writes loops, holds one version of the kill test's loop and writes it as the program does.
// It writes "ready" on stdout just before the write, so that the test can kill it at any moment of
// it, and exits 0 when the write succeeded.
//
//   tambo_loop_save_child <home folder> <scratch | named | snapshot> <version 0 or 1>
//
// scratch: the scratch loop's autosave; named: "Save" of the loop "Jam"; snapshot: the recovery
// snapshot of "Jam" while it has unsaved changes.

#include "base/AppSettings.h"
#include "helpers/KillTestLoops.h"
#include "main/LoopDocument.h"
#include "project/LoopLibrary.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc < 4)
        return 2;

    // The test stops reading once it has seen "ready".
    std::signal (SIGPIPE, SIG_IGN);
    const auto home = juce::String::fromUTF8 (argv[1]);
    setenv ("HOME", home.toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").toRawUTF8(), 1);
    const juce::String mode (argv[2]);
    const auto loop = killtest::version (std::atoi (argv[3]));

    juce::ScopedJuceInitialiser_GUI gui;
    auto settings = openSettingsFile (getAppSettingsFile());
    LoopEngine engine;
    LoopDocument document (engine, *settings, [] (const juce::String&) {});

    while (engine.getNumTracks() < loop.trackCount)
        engine.addTrack();

    engine.prepareWithDefaults (loop.sampleRate);

    for (const auto& track : loop.tracks)
    {
        LoopEngine::TrackLoad load;
        load.audio = track.audio;
        load.lengthSamples = track.lengthSamples;
        load.gain = track.gain;
        load.beatCount = track.beats;
        load.midi = track.midi;

        if (! engine.loadTrack (track.index, std::move (load)))
            return 3;
    }

    const auto project = mode == "scratch" ? document.scratchLoopFolder().getChildFile ("project.xml")
                                           : loopLibraryFolder().getChildFile ("Jam/project.xml");
    document.setCurrentLoop (project.getFullPathName());
    document.markDirty();

    std::fputs ("ready\n", stdout);
    std::fflush (stdout);

    if (mode == "named")
        document.saveCurrentProject ({});
    else
        document.autosaveTick();

    document.finishBackgroundWrite();

    const bool written = mode == "snapshot" ? settings->getValue (settingsKeys::recoveryTargetLoop) == project.getFullPathName()
                                            : ! document.isDirty();
    return written ? 0 : 1;
}
