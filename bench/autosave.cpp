// How long the message thread stalls while the loop document works, with 16 tracks of 60 s
// stereo at 48 kHz loaded (about 280 MB of 24-bit WAV) and blocks running on an audio thread at
// the pace of a device. One line per action:
//   action=<name> stall_ms=<the longest time the message thread was away from its loop, from the
//   request until the work had ended> key_to_engine_ms=<a bound action posted from another
//   thread as a MIDI binding posts it, 100 ms into the work, until the engine shows it done>
// for save (after recording, every track written), saveAs, quitSave (the scratch loop saved at
// quit), rename, share, import (unzip and load), growth (a take recorded past 300 s, blocks run
// as fast as they go, the status tick every 33 ms), autosave (after a gain change), open (a
// library loop of 16 x 60 s opened), restore (its recovery snapshot restored), new (New after
// the 16 x 60 s scratch loop, whose folder goes) and openWide (a loop of 18 x 60 s opened after
// New: 16 tracks added with it); then
// save_vs_plain_write=<the save after recording / a plain write of the same files' bytes with
// fsync>. Goals: every stall_ms < 50, every key_to_engine_ms < 50, the ratio <= 2. The
// machine's load is printed first and last.
// Usage: tambo_bench_autosave (with TAMBO_BENCH_TURNS=1 it also prints every turn over 30 ms)
#include "base/StorageStreams.h"
#include "main/ControlRules.h"
#include "main/MainTestSupport.h"
#include "project/LoopLibrary.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
constexpr int trackCount = 16;
constexpr int wideTrackCount = 18;
constexpr int loopSeconds = 60;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().trim();
}

void fillEngine (MainComponent& main, int count = trackCount)
{
    auto& engine = main.getEngine();

    if (engine.getMaxLoopSamples() <= 0)
        engine.prepareWithDefaults (sampleRate);

    while (engine.getNumTracks() < count)
        engine.addTrack();

    main.getTracks().syncTracksToEngine();
    juce::Random random (42);
    const int samples = (int) sampleRate * loopSeconds;

    for (int t = 0; t < count; ++t)
    {
        LoopEngine::TrackLoad load;
        load.audio.setSize (2, samples);

        for (int c = 0; c < 2; ++c)
        {
            auto* data = load.audio.getWritePointer (c);

            for (int i = 0; i < samples; ++i)
                data[i] = random.nextFloat() * 0.5f - 0.25f;
        }

        load.lengthSamples = samples;
        load.state = LoopEngine::Playing;
        engine.loadTrack (t, std::move (load));
    }
}

// Blocks of silence in, the loops played out, at the pace of a real device.
class AudioThread
{
public:
    explicit AudioThread (LoopEngine& e) : engine (e), thread ([this] { run(); }) {}

    // Blocks as fast as they go (a long take in little time), or at the device's pace.
    void setFast (bool on) { fast = on; }

    ~AudioThread()
    {
        done = true;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
        in.clear();
        const auto period = 1000.0 * blockSize / sampleRate;
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (! done.load())
        {
            out.clear();
            engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, blockSize);

            if (fast.load())
            {
                next = juce::Time::getMillisecondCounterHiRes();
                continue;
            }

            next += period;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0.0)
                std::this_thread::sleep_for (std::chrono::microseconds ((int) (wait * 1000.0)));
        }
    }

    LoopEngine& engine;
    std::atomic<bool> done{false};
    std::atomic<bool> fast{false};
    std::thread thread;
};

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Fires a bound action from another thread 100 ms into the work, as a MIDI binding posts it,
// and notes when it reaches the engine (the action hands the engine a stop request).
class KeyProbe
{
public:
    static constexpr const char* id = "bench.keyProbe";

    KeyProbe (MainComponent& m) : main (m)
    {
        main.getControlBindings().getRegistry().registerTrigger (id, [this]
                                                                 {
                                                                     main.getEngine().requestTrackStop (trackCount - 2);
                                                                     reached = now(); });
    }

    void fire()
    {
        reached = 0.0;
        thread = std::thread ([this]
                              {
                                  std::this_thread::sleep_for (std::chrono::milliseconds (100));
                                  posted = now();
                                  main.getControlBindings().getRegistry().postAction (id, 1.0f); });
    }

    // Message thread, once the work has ended: the time from the post until the engine had it.
    double wait()
    {
        thread.join();

        while (reached.load() == 0.0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        return reached.load() - posted.load();
    }

private:
    MainComponent& main;
    std::atomic<double> posted{0.0}, reached{0.0};
    std::thread thread;
};

// The longest gap between two turns of the message loop from the request until done() holds,
// and the whole time.
std::pair<double, double> stallOf (const std::function<void()>& request, const std::function<bool()>& done,
                                   const std::function<void()>& eachTurn = {})
{
    const auto start = now();
    request();
    auto last = now();

    if (std::getenv ("TAMBO_BENCH_TURNS") != nullptr)
        std::printf ("  request took %.1f ms\n", last - start);
    auto longest = last - start;

    while (! done())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        if (eachTurn != nullptr)
            eachTurn();

        const auto t = now();
        longest = juce::jmax (longest, t - last);

        if (std::getenv ("TAMBO_BENCH_TURNS") != nullptr && t - last > 30.0)
            std::printf ("  turn of %.1f ms ending at %.1f ms\n", t - last, t - start);

        last = t;
    }

    return {longest, last - start};
}

// One action's line.
double runAction (MainComponent& main, KeyProbe& probe, const char* name, const std::function<void()>& request,
                  std::function<bool()> done = {})
{
    auto& loop = main.getLoopDocument();

    if (done == nullptr)
        done = [&loop]
        { return ! loop.isWriting(); };

    probe.fire();
    const auto [stall, total] = stallOf (request, done);
    const auto key = probe.wait();
    std::printf ("action=%s stall_ms=%.1f key_to_engine_ms=%.1f total_ms=%.1f\n", name, stall, key, total);
    std::fflush (stdout);
    return total;
}

juce::int64 plainWriteOf (const juce::File& folder, const juce::File& target)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> files;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        files.emplace_back (file.getFileName(), juce::MemoryBlock());
        file.loadFileAsData (files.back().second);
    }

    const auto start = now();
    target.createDirectory();

    for (auto& [name, bytes] : files)
    {
        const auto file = target.getChildFile (name);

        {
            juce::FileOutputStream out (file, 1 << 20);
            out.write (bytes.getData(), bytes.getSize());
            out.flush();
        }

        syncToDisk (file);
    }

    syncToDisk (target);
    const auto took = now() - start;
    target.deleteRecursively();
    return (juce::int64) took;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ignoreUnused (argc, argv);
    const auto home = juce::File::createTempFile ("tambo_bench_autosave");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    std::printf ("load average: %s\n", loadAverage().toRawUTF8());
    std::printf ("%d tracks x %d s stereo at %.0f Hz\n", trackCount, loopSeconds, sampleRate);

    {
        juce::ScopedJuceInitialiser_GUI gui;
        std::vector<std::string> journal;
        juce::PropertiesFile settings (home.getChildFile ("bench.settings"), makeAppSettingsOptions());
        MainComponent main (true, settings, maintest::fakeBackendFactory (journal));
        auto& loop = main.getLoopDocument();
        auto& engine = main.getEngine();
        fillEngine (main);
        AudioThread audio (engine);
        KeyProbe probe (main);
        const auto library = loopLibraryFolder();
        const auto allEdited = [&]
        {
            for (int t = 0; t < trackCount; ++t)
                loop.noteTrackAudioEdited (t);

            loop.markDirty();
        };

        // A first save of the named loop, unmeasured, so that its folder and the writer's
        // buffers exist as they do after some work.
        loop.setCurrentLoop (library.getChildFile ("Bench/project.xml").getFullPathName());
        loop.saveCurrentProject ({});
        loop.finishBackgroundWrite();

        allEdited();
        const auto saveMs = runAction (main, probe, "save", [&]
                                       { loop.saveCurrentProject ({}); });
        const auto plainMs = (double) plainWriteOf (library.getChildFile ("Bench"), home.getChildFile ("plain"));

        allEdited();
        runAction (main, probe, "saveAs", [&]
                   { loop.saveAsNewProject ("BenchAs", {}); });

        loop.setCurrentLoop (loop.scratchLoopFolder().getChildFile ("project.xml").getFullPathName());
        allEdited();
        bool quit = false;
        runAction (
            main, probe, "quitSave", [&]
            { loop.confirmQuit ([&quit]
                                { quit = true; }); },
            [&]
            { return quit; });

        loop.setCurrentLoop (library.getChildFile ("BenchAs/project.xml").getFullPathName());
        runAction (main, probe, "rename", [&]
                   { loop.renameProject (library.getChildFile ("BenchAs"), "BenchAs", "Renamed"); });

        const auto zip = home.getChildFile ("Shared.zip");
        runAction (main, probe, "share", [&]
                   { loop.stageShare ([&zip] (LoopDocument::StagedShare staged)
                                      { staged.zip.moveFileTo (zip); }); });

        runAction (main, probe, "import", [&]
                   { loop.importZipFrom (juce::URL (zip)); });

        // The import replaced the tracks: the loop plays again, the key probe's tracks included.
        engine.requestPlayAll();
        juce::Thread::sleep (50);

        // growth: the last track records past 300 s, blocks as fast as they go.
        {
            const int track = trackCount - 1;
            engine.requestTrackClear (track);
            juce::Thread::sleep (50);
            audio.setFast (true);
            engine.pressTrack (track);
            const auto target = (int) (sampleRate * 310);
            auto lastTick = now();
            runAction (
                main, probe, "growth", [] {},
                [&]
                {
                    // The status tick, as the program's timer runs it.
                    if (now() - lastTick >= 33.0)
                    {
                        main.runStatusTick();
                        lastTick = now();
                    }

                    return engine.getTrackStatus (track).recordedSamples >= target || now() - lastTick > 60000.0; });
            audio.setFast (false);
            engine.requestTrackStop (track);
        }

        loop.setCurrentLoop (loop.scratchLoopFolder().getChildFile ("project.xml").getFullPathName());
        loop.finishBackgroundWrite();
        engine.setTrackGain (0, 0.8f);
        loop.markDirty();
        runAction (main, probe, "autosave", [&]
                   { loop.autosaveTick(); });

        // open: the 16 x 60 s loop saved first, from the library.
        runAction (main, probe, "open", [&]
                   { loop.loadProject (library.getChildFile ("Bench/project.xml"), true); });

        // restore: a recovery snapshot of the named loop (written unmeasured), restored.
        engine.requestPlayAll();
        engine.setTrackGain (0, 0.7f);
        loop.markDirty();
        loop.autosaveTick();
        loop.finishBackgroundWrite();
        runAction (main, probe, "restore", [&]
                   { loop.restoreFromAutosave (1); });

        // new: New after the 16 x 60 s scratch loop, whose folder is written first (unmeasured).
        loop.setCurrentLoop (loop.scratchLoopFolder().getChildFile ("project.xml").getFullPathName());
        allEdited();
        loop.saveCurrentProject ({});
        loop.finishBackgroundWrite();
        runAction (main, probe, "new", [&]
                   { loop.newScratchLoop(); });

        // openWide: a loop of 18 x 60 s (saved unmeasured, then New) opened into two tracks.
        loop.finishBackgroundWrite();
        fillEngine (main, wideTrackCount);
        loop.setCurrentLoop (library.getChildFile ("Wide/project.xml").getFullPathName());

        for (int t = 0; t < wideTrackCount; ++t)
            loop.noteTrackAudioEdited (t);

        loop.markDirty();
        loop.saveCurrentProject ({});
        loop.finishBackgroundWrite();
        loop.newScratchLoop();
        loop.finishBackgroundWrite();
        runAction (main, probe, "openWide", [&]
                   { loop.loadProject (library.getChildFile ("Wide/project.xml"), true); });

        std::printf ("save_vs_plain_write=%.2f (save %.1f ms, plain write %.1f ms)\n", saveMs / plainMs, saveMs, plainMs);
    }

    std::printf ("load average: %s\n", loadAverage().toRawUTF8());
    home.deleteRecursively();
    return 0;
}
