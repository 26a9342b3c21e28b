// Measures MIDI out against the output seam (stand-in outputs that note when each message reaches
// them), with the engine's blocks paced at the device rate (64 samples at 48 kHz) on a thread at a
// device's priority, and prints:
//
//   midi_out_idle_wakeups_per_s=<f>  one output open, its track stopped (nothing playing): how
//                                    often the sender thread wakes, per second (goal < 20)
//   midi_out_busy_cpu_cores=<f>      sixteen tracks on four outputs, each sending in every block:
//                                    the sender thread's processor time per second (goal < 0.05)
//   midi_out_late_p99_ms=<f>         in that scene, each message's sent time minus its due time,
//                                    99th percentile (goal < 1), with the median, the earliest
//                                    (the sender may send up to its tolerance early) and the worst
//
// with the machine's load at the start and the end. Each scene runs TAMBO_BENCH_SECONDS (10 s by
// default) after a settling second. The device's own sending (a driver call per message) is not
// part of it: the stand-in takes a message at once.

#include "engine/EngineTestAccess.h"
#include "BenchSupport.h"
#include "engine/LoopEngine.h"
#include "engine/MidiOutputSink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 64;

    double benchSeconds()
    {
        const char* text = std::getenv ("TAMBO_BENCH_SECONDS");
        const double seconds = text != nullptr ? std::atof (text) : 0.0;
        return seconds > 0.0 ? seconds : 10.0;
    }

    juce::String loadAverage() { return juce::File ("/proc/loadavg").loadFileAsString().trim(); }

    // What reached the stand-in outputs: each message's lateness (sent minus due), in ms.
    struct Arrivals
    {
        explicit Arrivals (size_t room) : lateMs (room) {}

        void add (double late) noexcept
        {
            const auto i = count.fetch_add (1);

            if (i < lateMs.size())
                lateMs[i] = late;
        }

        std::vector<double> lateMs;
        std::atomic<size_t> count { 0 };
        std::atomic<bool> counting { false };
    };

    class StandInOutputs final : public MidiOutputProvider
    {
    public:
        explicit StandInOutputs (Arrivals& a) : arrivals (a) {}

        juce::StringArray getAvailableIdentifiers() override { return { "out 1", "out 2", "out 3", "out 4" }; }

        std::unique_ptr<MidiOutputSink> open (const juce::String& identifier) override
        {
            struct Sink final : MidiOutputSink
            {
                Sink (Arrivals& a, juce::String id) : arrivals (a), identifier (std::move (id)) {}

                void sendNow (const juce::uint8*, int, const MidiSendTime& time) override
                {
                    if (arrivals.counting.load())
                        arrivals.add (juce::Time::getMillisecondCounterHiRes() - time.dueMs);
                }

                juce::String getDeviceIdentifier() const override { return identifier; }

                Arrivals& arrivals;
                juce::String identifier;
            };

            return std::make_unique<Sink> (arrivals, identifier);
        }

        Arrivals& arrivals;
    };

    // Sixteen (or `numTracks`) one-second loops, each with a note on or off in every block,
    // the tracks' notes at different places in the block; track i sends to output i % 4 + 1.
    std::unique_ptr<LoopEngine> makeScene (Arrivals& arrivals, int numTracks, int state)
    {
        auto engine = std::make_unique<LoopEngine>();
        engine->setMidiOutputProvider (std::make_unique<StandInOutputs> (arrivals));
        engine->prepare (rate, block, 2);

        for (int i = 0; i < numTracks; ++i)
            engine->addTrack();

        engine->prepareLoopBuffers (false);
        const int length = (int) rate;

        for (int i = 0; i < numTracks; ++i)
        {
            LoopEngine::TrackLoad load;
            load.lengthSamples = length;
            load.state = state;
            load.midiOutputDevice = "out " + juce::String (i % 4 + 1);
            load.audio.setSize (2, length);
            load.audio.clear();

            for (int b = 0; b < length / block; ++b)
            {
                const double time = b * block + (i * 4) % block;
                const int note = 36 + i;
                load.midi.addEvent (b % 2 == 0 ? juce::MidiMessage::noteOn (1 + i, note, 0.8f) : juce::MidiMessage::noteOff (1 + i, note), time);
            }

            engine->loadTrack (i, std::move (load));
        }

        return engine;
    }

    // Runs blocks at the device's pace for `seconds` on a thread at a device's priority; `atStart`
    // is called on that thread just before the first block that counts.
    template <typename Fn>
    void runBlocks (LoopEngine& engine, double settleSeconds, double seconds, Fn&& atStart)
    {
        std::thread audio ([&]
        {
            tambo::bench::useDevicePriority();
            std::vector<float> in ((size_t) block), outL ((size_t) block), outR ((size_t) block);
            const float* inputs[2] = { in.data(), in.data() };
            float* outputs[2] = { outL.data(), outR.data() };
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / rate));
            const int settleBlocks = (int) (settleSeconds * rate / block);
            const int numBlocks = settleBlocks + (int) (seconds * rate / block);
            auto next = std::chrono::steady_clock::now();

            for (int k = 0; k < numBlocks; ++k)
            {
                if (k == settleBlocks)
                    atStart();

                engine.processBlock (inputs, 2, outputs, 2, block);
                next += period;
                std::this_thread::sleep_until (next);
            }
        });

        audio.join();
    }

    double threadCpuSeconds (juce::Thread::ThreadID thread)
    {
        clockid_t clock {};
        timespec t {};

        if (thread == nullptr || pthread_getcpuclockid ((pthread_t) thread, &clock) != 0 || clock_gettime (clock, &t) != 0)
            return 0.0;

        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    void idleScene (double seconds)
    {
        Arrivals arrivals (16);
        auto engine = makeScene (arrivals, 1, LoopEngine::Stopped);
        juce::uint32 wakeUps = 0;
        double start = 0.0;

        runBlocks (*engine, 1.0, seconds, [&]
        {
            wakeUps = EngineTestAccess::midiSenderWakeUps (*engine);
            start = juce::Time::getMillisecondCounterHiRes();
        });

        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        std::printf ("midi_out_idle_wakeups_per_s=%.1f\n", (EngineTestAccess::midiSenderWakeUps (*engine) - wakeUps) / elapsed);
        std::fflush (stdout);
    }

    void busyScene (double seconds)
    {
        Arrivals arrivals ((size_t) (seconds * 16.0 * rate / block) + 100000);
        auto engine = makeScene (arrivals, 16, LoopEngine::Playing);
        const auto sender = EngineTestAccess::midiSenderThreadId (*engine);
        double cpuStart = 0.0, start = 0.0;
        juce::uint32 wakeUps = 0;

        runBlocks (*engine, 1.0, seconds, [&]
        {
            arrivals.counting = true;
            cpuStart = threadCpuSeconds (sender);
            wakeUps = EngineTestAccess::midiSenderWakeUps (*engine);
            start = juce::Time::getMillisecondCounterHiRes();
        });

        const double cpu = threadCpuSeconds (sender) - cpuStart;
        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        wakeUps = EngineTestAccess::midiSenderWakeUps (*engine) - wakeUps;
        arrivals.counting = false;

        auto late = arrivals.lateMs;
        late.resize (std::min (late.size(), arrivals.count.load()));
        std::sort (late.begin(), late.end());
        auto at = [&late] (double q) { return late.empty() ? 0.0 : late[std::min (late.size() - 1, (size_t) (q * (double) (late.size() - 1) + 0.5))]; };

        std::printf ("# busy: %zu messages in %.1f s (%.0f a second), %.0f sender wake-ups a second\n", late.size(), elapsed,
                     (double) late.size() / elapsed, wakeUps / elapsed);
        std::printf ("midi_out_busy_cpu_cores=%.4f\n", cpu / elapsed);
        std::printf ("midi_out_late_p99_ms=%.3f median_ms=%.3f min_ms=%.3f max_ms=%.3f\n", at (0.99), at (0.5), at (0.0),
                     late.empty() ? 0.0 : late.back());
        std::fflush (stdout);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = benchSeconds();

    std::printf ("# load at the start: %s\n", loadAverage().toRawUTF8());
    idleScene (seconds);
    busyScene (seconds);
    std::printf ("# load at the end: %s\n", loadAverage().toRawUTF8());
    return 0;
}
