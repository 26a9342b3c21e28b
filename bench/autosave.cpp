// How long the message thread stalls while the scratch loop is autosaved: 16 tracks of 60 s
// stereo at 48 kHz (about 280 MB of 24-bit WAV), with blocks running on an audio thread.
//   synchronous: the snapshot copy and the writing on the message thread (a plain save of the
//                folder, as the autosave did before it moved to the background);
//   background:  the autosave tick hands both to the writer thread; the stall is the longest
//                time the message thread spends away from its loop (the tick, the outcome, and
//                any gap between two turns of the loop) until the write has ended.
// The goal: the background stall under 50 ms. The machine's load is printed first.
// Usage: tambo_bench_autosave [rounds]
#include "main/MainTestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
constexpr int trackCount = 16;
constexpr int loopSeconds = 60;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().trim();
}

void fillEngine (MainComponent& main)
{
    auto& engine = main.getEngine();
    engine.prepareWithDefaults (sampleRate);

    while (engine.getNumTracks() < trackCount)
        engine.addTrack();

    main.getTracks().syncTracksToEngine();
    juce::Random random (42);
    const int samples = (int) sampleRate * loopSeconds;

    for (int t = 0; t < trackCount; ++t)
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
            next += period;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0.0)
                std::this_thread::sleep_for (std::chrono::microseconds ((int) (wait * 1000.0)));
        }
    }

    LoopEngine& engine;
    std::atomic<bool> done{false};
    std::thread thread;
};

double millisecondsOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// The longest time the message thread is away from its loop, from the tick until the write's
// outcome has been taken; and how long the write took.
std::pair<double, double> backgroundStall (LoopDocument& loop)
{
    loop.markDirty();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto longest = millisecondsOf ([&loop]
                                   { loop.autosaveTick(); });
    auto last = juce::Time::getMillisecondCounterHiRes();

    while (loop.isWriting())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longest = juce::jmax (longest, now - last);
        last = now;
    }

    return {longest, last - start};
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 3;
    const auto home = juce::File::createTempFile ("tambo_bench_autosave");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    std::printf ("load average: %s\n", loadAverage().toRawUTF8());
    std::printf ("autosave of %d tracks x %d s stereo at %.0f Hz\n", trackCount, loopSeconds, sampleRate);

    {
        juce::ScopedJuceInitialiser_GUI gui;
        std::vector<std::string> journal;
        juce::PropertiesFile settings (home.getChildFile ("bench.settings"), makeAppSettingsOptions());
        MainComponent main (true, settings, maintest::fakeBackendFactory (journal));
        auto& loop = main.getLoopDocument();
        fillEngine (main);
        loop.setCurrentLoop (loop.scratchLoopFolder().getChildFile ("project.xml").getFullPathName());
        AudioThread audio (main.getEngine());

        for (int r = 0; r < rounds; ++r)
        {
            const auto ms = millisecondsOf ([&loop]
                                            { loop.saveProjectTo (loop.scratchLoopFolder(), {}, true); });
            std::printf ("synchronous  round %d: message thread stalled %8.1f ms\n", r + 1, ms);
        }

        for (int r = 0; r < rounds; ++r)
        {
            const auto [stall, total] = backgroundStall (loop);
            std::printf ("background   round %d: message thread stalled %8.1f ms (the write took %.1f ms)%s\n", r + 1, stall, total,
                         r == 0 ? ", buffers made" : ", buffers kept");
        }
    }

    std::printf ("load average: %s\n", loadAverage().toRawUTF8());
    home.deleteRecursively();
    return 0;
}
