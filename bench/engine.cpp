// Times LoopEngine::processBlock in realistic states and prints, per scenario, the block time's
// median, p99, p99.9 and maximum as a fraction of the block's deadline (block length / rate):
//
//   scenario=<name> rate=<Hz> block=<samples> blocks=<n> median=<f> p99=<f> p999=<f> max=<f>
//
// Targets (reported, not enforced): playing16 at 64-sample blocks under 0.10 at p99.9; no single
// block of clear600, commit600 or clearAll16x60 above 0.50 of a 64-sample deadline, neither the
// block that takes the request nor any of the <name>_following blocks, which do the zeroing and
// adding that the request left for later. The structural changes made from the message thread
// while a device thread runs the blocks (addTrack, snapshotCopy), a take growing past 300 s on
// chunks the engine's worker appends and then cleared (growth), and the second overdub
// press on a long loop (doubleCommit600) keep every block under 0.50 as well; replaying 16 tracks
// of 10,000 recorded MIDI events each (midiScan16x10k) stays under 0.10 at p99.9. The live scene
// (full16_pads_midi, and full16_pads_midi_96k at 96 kHz) stays under 0.10 at p99.9 with no block
// above 0.50: sixteen loops, four overdubbing, input monitoring, pads hit eight times a second
// from the message thread, MIDI notes played in from an input thread and recorded by the
// overdubbing tracks, every track replaying its MIDI to an output, blocks paced at the device rate.
// full16_pads_midi_fastest_of_5 (and _96k) plays the live scene with its pad hits (on the beat,
// with the loops' own MIDI) and notes at fixed blocks five times and keeps each block's fastest
// time: the engine's own cost at every block, without the machine's slow moments.
// noise_floor (and noise_floor_96k) is no engine at all: fixed arithmetic of about the live
// scene's median cost, paced the same way, to show how much of a tail is the machine's;
// noise_floor_growth does the same at the growth scenario's pace, block count and median cost.
// device_change plays sixteen 60 s stereo loops (a layer each, four overdubbing) at the device
// rate and makes a driver change that keeps them; commit_long_layer commits a 600 s layer (the
// press that starts the next pass) while fifteen loops play. Each reports the blocks from the
// change on (20 s and 8 s of them; <name>_before: the 2 s before) and targets p99.9 under 0.10
// with no block above 0.50; device_change_fastest_of_5 and commit_long_layer_fastest_of_5 make
// the change five times after the same block and keep each block's fastest time, targeting no
// block above 0.10. device_change also reports apart the blocks in which its sixteen loops,
// being in phase, enter new memory pages (device_change_entering_pages, every 16th block) and
// the others (device_change_other_blocks): on a quiet virtual machine a page's first touch in a
// while is slow, and these blocks were the tail. Each also prints the process's resident memory
// before the change and at the end; device_change_600s keeps one 600 s loop with its layer, which
// must hold no second copy;
// device_change_to_mono changes to a device of one output, so that the blocks copy the sixteen
// loops to one channel a slice at a time (and the stereo chunks' memory then goes back), with
// the same targets; device_change_to_mono_fastest_of_5 keeps each block's fastest of five runs.
// Each of these says how long the change held the message thread (goal: under 50 ms) and the
// engine worker's processor time (goals: under 0.05 of a core while the loops play, under 0.25
// during a copy). read_ahead_side_by_side plays device_change and device_change_to_mono with
// the worker's read-ahead of the pages the blocks reach next on and off, interleaved.
// Each scenario also says how many blocks took over 0.3 and over 0.5 of the deadline; growth,
// device_change and commit_long_layer say for each block over 0.3 whether its thread took a page
// fault, waited (a lock; how long for the engine lock) or was put off its CPU, and its thread's
// CPU time in the block (near the block's time with none of those: the time went to the block's
// own work or was taken from the CPU where the thread cannot see).

#include "engine/ChunkMemory.h"
#include "engine/EngineTestAccess.h"
#include "BenchSupport.h"
#include "engine/LoopEngine.h"
#include "engine/MidiOutputSink.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr double rate = 48000.0;

    struct Device
    {
        Device (int blockSize, int numInputs = 2, int numOutputs = 2, double deviceRate = rate)
            : block (blockSize), sampleRate (deviceRate), inputs ((size_t) numInputs, std::vector<float> ((size_t) blockSize)),
              outputs ((size_t) numOutputs, std::vector<float> ((size_t) blockSize))
        {
            for (auto& c : inputs)
                inputPointers.push_back (c.data());
            for (auto& c : outputs)
                outputPointers.push_back (c.data());
        }

        // One block with fresh input noise; returns its time in seconds.
        double run (LoopEngine& engine)
        {
            for (auto& c : inputs)
                for (auto& s : c)
                {
                    seed = seed * 1664525u + 1013904223u;
                    s = (float) ((int) (seed >> 16) % 2001 - 1000) * 0.0002f;
                }

            for (auto& c : outputs)
                std::fill (c.begin(), c.end(), 0.0f);

            const auto start = Clock::now();
            {
                // Taken here first (it is re-entrant) only to tell the wait for it apart.
                const juce::ScopedLock sl (EngineTestAccess::engineLock (engine));
                longestLockWait = std::max (longestLockWait, std::chrono::duration<double> (Clock::now() - start).count());
                engine.processBlock (inputPointers.data(), (int) inputPointers.size(), outputPointers.data(),
                                     (int) outputPointers.size(), block);
            }
            return std::chrono::duration<double> (Clock::now() - start).count();
        }

        double deadline() const { return block / sampleRate; }

        int block;
        double sampleRate;
        unsigned seed = 12345;
        double longestLockWait = 0.0;
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<const float*> inputPointers;
        std::vector<float*> outputPointers;
    };

    void report (const char* name, int block, std::vector<double> times, double blockRate = rate)
    {
        if (times.empty())
            return;

        const double slowTime = 0.3 * block / blockRate, lateTime = 0.5 * block / blockRate;
        std::printf ("# %s: %ld block(s) over 0.3 of the deadline, %ld over 0.5\n", name,
                     (long) std::count_if (times.begin(), times.end(), [&] (double t) { return t > slowTime; }),
                     (long) std::count_if (times.begin(), times.end(), [&] (double t) { return t > lateTime; }));

        std::sort (times.begin(), times.end());
        const double deadline = block / blockRate;
        auto at = [&] (double q) { return times[std::min (times.size() - 1, (size_t) (q * (double) (times.size() - 1) + 0.5))] / deadline; };

        std::printf ("scenario=%s rate=%.0f block=%d blocks=%zu median=%.4f p99=%.4f p999=%.4f max=%.4f\n",
                     name, blockRate, block, times.size(), at (0.5), at (0.99), at (0.999), times.back() / deadline);
        std::fflush (stdout);
    }

    // A closed loop of the given length, filled with a signal, as the loop loader leaves it;
    // with a layer, an overdub pass is written on top (paged in, as a real pass would be).
    void loadLoop (LoopEngine& engine, int index, int length, int state, bool withLayer, int position = 0)
    {
        LoopEngine::TrackLoad load;
        load.lengthSamples = length;
        load.state = state;
        load.playPosition = position;
        load.audio.setSize (2, length);

        for (int c = 0; c < 2; ++c)
        {
            auto* loop = load.audio.getWritePointer (c);
            for (int x = 0; x < length; ++x)
                loop[x] = (float) ((x * 31 + c * 7) % 1000) * 0.0001f;
        }

        engine.loadTrack (index, std::move (load));

        if (! withLayer)
            return;

        const juce::ScopedLock sl (EngineTestAccess::engineLock (engine));
        auto& t = *engine.getTrack (index);
        EngineTestAccess::settleTrackBuffers (engine, t);

        for (int c = 0; c < 2; ++c)
            for (int x = 0; x < length; ++x)
                t.audio.setLayerSample (c, x, (float) ((x * 17 + c) % 1000) * 0.0001f);

        t.layerHasAudio = true;
    }

    std::unique_ptr<LoopEngine> makeEngine (int numTracks, int block, double engineRate = rate)
    {
        auto engine = std::make_unique<LoopEngine>();
        engine->prepare (engineRate, block, 2);
        for (int i = 0; i < numTracks; ++i)
            engine->addTrack();
        engine->prepareLoopBuffers (false);
        engine->setRoundTripLatency (2 * block + 96);
        return engine;
    }

    void playing16 (int block)
    {
        auto engine = makeEngine (16, block);
        engine->setInputMonitoring (true);

        for (int i = 0; i < 16; ++i)
        {
            loadLoop (*engine, i, (int) (rate * (2.0 + 0.5 * i)), LoopEngine::Playing, false);
            engine->getTrack (i)->inputSelector = i % 3 == 0 ? -2 : -1;
        }

        for (int i : { 1, 5, 9, 13 })
            engine->getTrack (i)->state = LoopEngine::Overdub;

        Device device (block);
        const int numBlocks = (int) (rate * 30.0) / block; // 30 s of audio

        for (int i = 0; i < 200; ++i)
            device.run (*engine);

        std::vector<double> times;
        times.reserve ((size_t) numBlocks);
        for (int i = 0; i < numBlocks; ++i)
            times.push_back (device.run (*engine));

        char name[64];
        std::snprintf (name, sizeof (name), "playing16_overdub4");
        report (name, block, times);
    }

    // The worst block of a request that touches long buffers, repeated a few times: the block
    // that takes the request, and apart from it the blocks after it (where work the request left
    // for later is done a slice at a time), up to followingSeconds of audio.
    template <typename Setup, typename Request>
    void worstBlock (const char* name, int numTracks, Setup setup, Request request, double followingSeconds = 6.0)
    {
        const int block = 64;
        std::vector<double> times, following;

        for (int repeat = 0; repeat < 3; ++repeat)
        {
            auto engine = makeEngine (numTracks, block);
            setup (*engine);
            Device device (block);

            for (int i = 0; i < 50; ++i)
                device.run (*engine);

            request (*engine);
            times.push_back (device.run (*engine));

            for (int i = 0; i < (int) (rate * followingSeconds) / block; ++i)
                following.push_back (device.run (*engine));
        }

        report (name, block, times);
        report ((juce::String (name) + "_following").toRawUTF8(), block, following);
    }

    // A device thread runs blocks at a real device's pace while `work` runs on this thread (the
    // message thread); returns every block's time, any wait for the engine lock included. The
    // device runs alone for a moment before and after the work.
    std::vector<double> runDeviceWhile (LoopEngine& engine, Device& device, const std::function<void()>& work)
    {
        std::atomic<bool> stop { false };
        // Made and touched before the device starts: the device thread takes no page fault of
        // the bench's own.
        std::vector<double> times ((size_t) 1 << 20, 0.0);
        size_t numTimes = 0;

        std::thread audio ([&]
        {
            tambo::bench::useDevicePriority();
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (device.deadline()));
            auto next = Clock::now();

            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);

            while (! stop.load() && numTimes < times.size())
            {
                times[numTimes++] = device.run (engine);
                next += period;
                std::this_thread::sleep_until (next);
            }

            getrusage (RUSAGE_THREAD, &after);
            std::printf ("# device thread: %ld page fault(s), %ld involuntary switch(es)\n",
                         after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt,
                         after.ru_nivcsw - before.ru_nivcsw);
        });

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        work();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        stop = true;
        audio.join();
        times.resize (numTimes);
        return times;
    }

    // Sixteen loops (of 2 to 9.5 s unless a length is given), four of them overdubbing.
    std::unique_ptr<LoopEngine> makePlayingEngine (int block, double loopSeconds = 0.0, bool withLayer = false)
    {
        auto engine = makeEngine (16, block);

        for (int i = 0; i < 16; ++i)
            loadLoop (*engine, i, (int) (rate * (loopSeconds > 0.0 ? loopSeconds : 2.0 + 0.5 * i)),
                      i % 4 == 1 ? LoopEngine::Overdub : LoopEngine::Playing, withLayer);

        return engine;
    }

    // Tracks added (and removed again) while sixteen play and four overdub.
    void addTrackScenario()
    {
        const int block = 64;
        auto engine = makePlayingEngine (block);
        Device device (block);

        const auto times = runDeviceWhile (*engine, device, [&]
        {
            for (int i = 0; i < 8; ++i)
            {
                engine->addTrack();
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            for (int i = 0; i < 8; ++i)
            {
                engine->removeLastTrack();
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });

        report ("addTrack", block, times);
    }

    // Saving: every track's audio copied out while sixteen 60 s loops play.
    void snapshotCopy()
    {
        const int block = 64;
        auto engine = makePlayingEngine (block, 60.0, true);
        Device device (block);
        juce::AudioBuffer<float> copy;

        const auto times = runDeviceWhile (*engine, device, [&]
        {
            for (int i = 0; i < 16; ++i)
                engine->copyTrackAudio (*engine->getTrack (i), engine->getTrackStatus (i).loopLength, copy);
        });

        report ("snapshotCopy", block, times);
    }

    // The second overdub press on a 600 s loop while the pass handed over by the first is still
    // being added in. The first pass crosses the loop start, so it spans the whole loop.
    void doubleCommit600()
    {
        const int block = 64;
        const int length = (int) (rate * 600.0);
        std::vector<double> times, following;

        for (int repeat = 0; repeat < 3; ++repeat)
        {
            auto engine = makeEngine (1, block);
            loadLoop (*engine, 0, length, LoopEngine::Playing, true, length - 70 * block);
            Device device (block);

            for (int i = 0; i < 50; ++i)
                device.run (*engine);

            engine->pressTrack (0); // hands the layer over; overdub starts
            for (int i = 0; i < 100; ++i)
                device.run (*engine);

            engine->pressTrack (0); // back to Playing
            device.run (*engine);
            engine->pressTrack (0); // hands the new pass over while the first is being added in
            times.push_back (device.run (*engine));

            for (int i = 0; i < (int) (rate * 6.0) / block; ++i)
                following.push_back (device.run (*engine));
        }

        report ("doubleCommit600", block, times);
        report ("doubleCommit600_following", block, following);
    }

    // An output that takes whatever the sender hands it.
    class NullMidiOutputs final : public MidiOutputProvider
    {
    public:
        juce::StringArray getAvailableIdentifiers() override { return { "bench" }; }

        std::unique_ptr<MidiOutputSink> open (const juce::String&) override
        {
            struct Sink final : MidiOutputSink
            {
                void sendNow (const juce::uint8*, int, const MidiSendTime&) override {}
                juce::String getDeviceIdentifier() const override { return "bench"; }
            };

            return std::make_unique<Sink>();
        }
    };

    // Sixteen playing tracks replaying 10,000 recorded events each (a controller stream with
    // notes in it, and a note that sounds over every loop end) to a MIDI output.
    void midiScan16x10k()
    {
        const int block = 64;
        auto engine = makeEngine (16, block);
        engine->setMidiOutputProvider (std::make_unique<NullMidiOutputs>());

        for (int i = 0; i < 16; ++i)
        {
            const int length = (int) (rate * (2.0 + 0.5 * i));
            const int channel = 1 + i % 16;
            LoopEngine::TrackLoad load;
            load.lengthSamples = length;
            load.state = LoopEngine::Playing;
            load.midiOutputDevice = "bench";

            for (int e = 0; e < 9999; ++e)
            {
                const double time = (double) e * (double) length / 10000.0;
                const int note = 36 + (e / 50) % 60;

                if (e % 50 == 0)
                    load.midi.addEvent (juce::MidiMessage::noteOn (channel, note, 0.8f), time);
                else if (e % 50 == 25)
                    load.midi.addEvent (juce::MidiMessage::noteOff (channel, note), time);
                else
                    load.midi.addEvent (juce::MidiMessage::controllerEvent (channel, 1, e % 128), time);
            }

            load.midi.addEvent (juce::MidiMessage::noteOn (channel, 100, 0.8f), length - 10);
            engine->loadTrack (i, std::move (load));
        }

        // 30 s of audio, the blocks back to back as in playing16, on a thread at a device's
        // priority.
        Device device (block);
        const int numBlocks = (int) (rate * 30.0) / block;
        std::vector<double> times;
        times.reserve ((size_t) numBlocks);

        std::thread audio ([&]
        {
            tambo::bench::useDevicePriority();

            for (int i = 0; i < 200; ++i)
                device.run (*engine);

            for (int i = 0; i < numBlocks; ++i)
                times.push_back (device.run (*engine));
        });

        audio.join();
        report ("midiScan16x10k", block, times);
    }

    // The live scene: sixteen loops of 2 to 9.5 s, four overdubbing, input monitoring on; the
    // message thread hits a pad eight times a second; an input thread plays notes (a note every
    // 60 ms, each held 40 ms) that the overdubbing tracks record; every track replays its MIDI
    // (a note every 125 ms of its loop, loaded with it) to an output. 30 s paced at the device
    // rate.
    std::unique_ptr<LoopEngine> makeLiveScene (int block, double sceneRate)
    {
        auto engine = makeEngine (16, block, sceneRate);
        engine->setMidiOutputProvider (std::make_unique<NullMidiOutputs>());
        engine->setInputMonitoring (true);
        engine->setRoundTripLatency (2 * block + 96);

        for (int i = 0; i < 16; ++i)
        {
            const int length = (int) (sceneRate * (2.0 + 0.5 * i));
            LoopEngine::TrackLoad load;
            load.lengthSamples = length;
            load.state = i % 4 == 1 ? LoopEngine::Overdub : LoopEngine::Playing;
            load.inputSelector = i % 3 == 0 ? -2 : -1;
            load.midiOutputDevice = "bench";
            load.midiInputDevice = i % 4 == 1 ? "bench-in" : "";
            load.audio.setSize (2, length);

            for (int c = 0; c < 2; ++c)
            {
                auto* loop = load.audio.getWritePointer (c);
                for (int x = 0; x < length; ++x)
                    loop[x] = (float) ((x * 31 + c * 7) % 1000) * 0.0001f;
            }

            const int step = (int) (sceneRate * 0.125);
            for (int t = 0, n = 0; t + step / 2 < length; t += step, ++n)
            {
                const int note = 36 + (n * 7 + i) % 48;
                load.midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, note, 0.8f), t);
                load.midi.addEvent (juce::MidiMessage::noteOff (1 + i % 16, note), t + step / 2);
            }

            engine->loadTrack (i, std::move (load));
        }

        return engine;
    }

    void full16PadsMidi (const char* name, double sceneRate)
    {
        const int block = 64;
        auto engine = makeLiveScene (block, sceneRate);
        Device device (block, 2, 2, sceneRate);
        const double seconds = 30.0;

        const auto times = runDeviceWhile (*engine, device, [&]
        {
            std::atomic<bool> playing { true };

            std::thread keyboard ([&]
            {
                for (int n = 0; playing.load(); ++n)
                {
                    const int note = 48 + n % 24;
                    engine->routeMidiInput (juce::MidiMessage::noteOn (1, note, 0.7f), "bench-in", "Bench In");
                    std::this_thread::sleep_for (std::chrono::milliseconds (40));
                    engine->routeMidiInput (juce::MidiMessage::noteOff (1, note), "bench-in", "Bench In");
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                }
            });

            const auto start = Clock::now();
            auto next = start;

            for (int hit = 0; Clock::now() - start < std::chrono::duration<double> (seconds); ++hit)
            {
                engine->triggerPad (hit % 16, 0.8f);
                next += std::chrono::milliseconds (125);
                std::this_thread::sleep_until (next);
            }

            playing = false;
            keyboard.join();
        });

        report (name, block, times, sceneRate);
    }

    // The live scene with its pad hits and MIDI notes at fixed blocks, played several times from
    // the start, each block keeping its fastest time of the runs: what the engine itself costs
    // at each block, with the machine's slow moments (which fall on different blocks each run)
    // left out. A tail here is the engine's own; a tail only in the paced scene is the machine's.
    void full16PadsMidiFastestOf (const char* name, double sceneRate, int runs)
    {
        const int block = 64;
        const double seconds = 20.0;
        const int numBlocks = (int) (sceneRate * seconds) / block;
        const double blocksPerSecond = sceneRate / block;
        std::vector<double> fastest ((size_t) numBlocks, 1.0e9);
        std::vector<int> events ((size_t) numBlocks, 0); // 1 pad hit, 2 note on, 4 note off

        for (int k = 0; k < numBlocks; ++k)
        {
            // Whether a beat of the period (from the offset on, both in seconds) falls in block k.
            const auto at = [&] (double period, double offset)
            {
                const double first = offset * blocksPerSecond, every = period * blocksPerSecond;
                return k >= first && std::floor ((k - first) / every) != std::floor ((k - 1 - first) / every);
            };
            events[(size_t) k] = (at (0.125, 0.0) ? 1 : 0) | (at (0.060, 0.0) ? 2 : 0) | (at (0.060, 0.040) ? 4 : 0);
        }

        for (int run = 0; run < runs; ++run)
        {
            auto engine = makeLiveScene (block, sceneRate);
            Device device (block, 2, 2, sceneRate);
            std::vector<double> times ((size_t) numBlocks, 0.0);

            std::thread audio ([&]
            {
                tambo::bench::useDevicePriority();
                const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (device.deadline()));
                auto next = Clock::now();
                int hit = 0, note = 0;

                for (int k = 0; k < numBlocks; ++k)
                {
                    const int e = events[(size_t) k];
                    if (e & 1)
                        engine->triggerPad (hit++ % 16, 0.8f);
                    if (e & 2)
                        engine->routeMidiInput (juce::MidiMessage::noteOn (1, 48 + note % 24, 0.7f), "bench-in", "Bench In");
                    if (e & 4)
                        engine->routeMidiInput (juce::MidiMessage::noteOff (1, 48 + note++ % 24), "bench-in", "Bench In");

                    times[(size_t) k] = device.run (*engine);
                    next += period;
                    std::this_thread::sleep_until (next);
                }
            });

            audio.join();

            for (size_t k = 0; k < fastest.size(); ++k)
                fastest[k] = std::min (fastest[k], times[k]);
        }

        // The slowest blocks of the engine's own cost, with what happened in them.
        std::vector<size_t> order (fastest.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::partial_sort (order.begin(), order.begin() + 12, order.end(), [&] (size_t a, size_t b) { return fastest[a] > fastest[b]; });
        const double deadline = block / sceneRate;
        for (size_t j = 0; j < 12; ++j)
            std::printf ("# %s: block %zu (%.3f s) %.4f of the deadline%s%s%s\n", name, order[j], (double) order[j] / blocksPerSecond,
                         fastest[order[j]] / deadline, events[order[j]] & 1 ? ", pad hit" : "", events[order[j]] & 2 ? ", note on" : "",
                         events[order[j]] & 4 ? ", note off" : "");

        report (name, block, fastest, sceneRate);
    }

    // The machine's own noise for the live scene: the same pacing and about the scene's median
    // work (fixed arithmetic on a small buffer, no engine), so that a tail of the scene can be
    // told apart from the machine's.
    // With a speed-up, blocks come that many times faster than the device's, for as many
    // seconds of blocks (noise_floor_growth: the growth scenario's pace, count and about its
    // median work).
    // With touchChunks, another thread meanwhile makes stereo track chunks as fast as the growth
    // scenario's worker does (new memory, every page written) and holds them to the end: the
    // machine's answer to the memory work alone, without an engine.
    void noiseFloor (const char* name, double sceneRate, double seconds = 30.0, double speedUp = 1.0, int repeats = 20,
                     bool touchChunks = false)
    {
        const int block = 64;
        const double deadline = block / sceneRate;
        const int numBlocks = (int) (sceneRate * seconds) / block;
        std::vector<double> times ((size_t) numBlocks, 0.0);
        std::vector<float> a (4096, 1.0f), b (4096, 0.5f);
        std::atomic<bool> done { false };

        std::thread toucher ([&]
        {
            std::vector<std::unique_ptr<TrackAudio::Chunk>> chunks;
            chunks.reserve (4096);
            const auto period = std::chrono::duration<double> (TrackAudio::chunkFrames / sceneRate / speedUp);
            auto next = Clock::now();

            while (touchChunks && ! done.load() && chunks.size() < chunks.capacity())
            {
                chunks.push_back (std::make_unique<TrackAudio::Chunk> (2));
                next += std::chrono::duration_cast<Clock::duration> (period);
                std::this_thread::sleep_until (next);
            }
        });

        std::thread audio ([&]
        {
            tambo::bench::useDevicePriority();
            auto next = Clock::now();

            for (auto& t : times)
            {
                const auto start = Clock::now();

                for (int r = 0; r < repeats; ++r)
                    for (size_t k = 0; k < a.size(); ++k)
                        a[k] = a[k] * 0.999f + b[k];

                t = std::chrono::duration<double> (Clock::now() - start).count();
                next += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (deadline / speedUp));
                std::this_thread::sleep_until (next);
            }
        });

        audio.join();
        done = true;
        toucher.join();
        std::printf ("# noise floor result %.3f\n", (double) a[5]);
        report (name, block, times, sceneRate);
    }

    // A scene paced at the device rate, with `change` made on this thread (the message thread)
    // once the device has run secondsBefore: the blocks from then on for secondsAfter are
    // reported, and the blocks over 0.3 of the deadline say what kept them (as growth does). With
    // more than one run, the scene is played that many times on fresh engines, the change
    // always after the same block, and each block keeps its fastest time: the engine's own cost,
    // without the machine's slow moments, which fall on different blocks each run.
    // With pageEvery, the loops are in phase and enter new 4 KB pages together every that many
    // blocks: those blocks and the others are also reported apart (<name>_entering_pages,
    // <name>_other_blocks).
    // Each run also says how long the change held the message thread, how long the blocks took
    // to copy the loops to another channel count (0 when there was nothing to copy), and the
    // engine worker's processor time (worker_cpu_cores: seconds of it per second) before the
    // change, during the copy and after it, with the pages it read ahead. With readAhead false
    // the worker reads nothing ahead (to show what the read-ahead gains).
    double threadCpuSeconds (juce::Thread::ThreadID thread)
    {
        clockid_t clock {};
        timespec now {};

        if (thread == nullptr || pthread_getcpuclockid ((pthread_t) thread, &clock) != 0 || clock_gettime (clock, &now) != 0)
            return 0.0;

        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    }

    bool copiesAreDone (LoopEngine& engine)
    {
        for (int i = 0; i < engine.getNumTracks(); ++i)
        {
            const auto& audio = engine.getTrack (i)->audio;

            if (audio.getPublishedConversionChannels() != 0 || audio.getPublishedChannels() != engine.getTrackChannels())
                return false;
        }

        return true;
    }

    void changeWhilePlaying (const char* name, const std::function<std::unique_ptr<LoopEngine>()>& makeScene,
                             const std::function<void (LoopEngine&)>& change, double secondsBefore, double secondsAfter,
                             int runs, int pageEvery = 0, bool readAhead = true)
    {
        const int block = 64;
        const double deadline = block / rate;
        const int blocksBefore = (int) (rate * secondsBefore) / block;
        const int blocksAfter = (int) (rate * secondsAfter) / block;
        std::vector<double> fastest ((size_t) blocksAfter, 1.0e9), before;

        for (int run = 0; run < runs; ++run)
        {
            auto engine = makeScene();
            EngineTestAccess::setPagesAhead (*engine, readAhead);
            const auto worker = EngineTestAccess::workerThreadId (*engine);
            Device device (block);
            struct SlowBlock { int index; double time, cpu, lockWait; long faults, waits, preemptions; };
            std::array<SlowBlock, 32> slowBlocks {};
            size_t numSlowBlocks = 0;
            // Made and touched before the device starts: the device thread takes no page fault of
            // the bench's own.
            std::vector<double> times ((size_t) (blocksBefore + blocksAfter), 0.0);
            std::atomic<bool> changeDue { false }, changeDone { false };
            double changeSeconds = 0.0;
            int blocksDuringChange = 0;
            long deviceFaults = 0;

            std::thread audio ([&]
            {
                tambo::bench::useDevicePriority();
                const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (deadline));
                auto next = Clock::now();
                rusage start {}, end {};
                getrusage (RUSAGE_THREAD, &start);

                for (int k = 0; k < (int) times.size(); ++k)
                {
                    if (k == blocksBefore)
                        changeDue = true;

                    rusage blockBefore {}, blockAfter {};
                    timespec cpuBefore {}, cpuAfter {};
                    getrusage (RUSAGE_THREAD, &blockBefore);
                    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
                    const double waitedBefore = device.longestLockWait;
                    device.longestLockWait = 0.0;
                    const double time = device.run (*engine);
                    const double lockWait = device.longestLockWait;
                    device.longestLockWait = std::max (waitedBefore, lockWait);
                    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
                    getrusage (RUSAGE_THREAD, &blockAfter);
                    times[(size_t) k] = time;

                    if (k >= blocksBefore && ! changeDone.load())
                        ++blocksDuringChange;

                    if (k >= blocksBefore && time > 0.3 * deadline && numSlowBlocks < slowBlocks.size())
                    {
                        const double cpu = (double) (cpuAfter.tv_sec - cpuBefore.tv_sec) + 1.0e-9 * (double) (cpuAfter.tv_nsec - cpuBefore.tv_nsec);
                        slowBlocks[numSlowBlocks++] = { k - blocksBefore, time / deadline, cpu / deadline, lockWait / deadline,
                                                        blockAfter.ru_minflt - blockBefore.ru_minflt, blockAfter.ru_nvcsw - blockBefore.ru_nvcsw,
                                                        blockAfter.ru_nivcsw - blockBefore.ru_nivcsw };
                    }

                    next += period;
                    std::this_thread::sleep_until (next);
                }

                getrusage (RUSAGE_THREAD, &end);
                deviceFaults = end.ru_minflt + end.ru_majflt - start.ru_minflt - start.ru_majflt;
            });

            const double workerAtStart = threadCpuSeconds (worker);
            const auto sceneStart = Clock::now();

            while (! changeDue.load())
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            const auto residentBefore = tambo::bench::residentMegabytes();
            const double workerAtChange = threadCpuSeconds (worker);
            const auto pagesAtChange = EngineTestAccess::pagesReadAhead (*engine);
            const auto changeStart = Clock::now();
            change (*engine);
            changeSeconds = std::chrono::duration<double> (Clock::now() - changeStart).count();
            changeDone = true;

            // The copy to another channel count, as the blocks make it.
            const auto copyEndLimit = changeStart + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (secondsAfter));

            while (! copiesAreDone (*engine) && Clock::now() < copyEndLimit)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            const auto copyEnd = Clock::now();
            const double workerAtCopyEnd = threadCpuSeconds (worker);
            const auto pagesAtCopyEnd = EngineTestAccess::pagesReadAhead (*engine);
            audio.join();
            const auto sceneEnd = Clock::now();
            const double workerAtEnd = threadCpuSeconds (worker);
            const auto pagesAtEnd = EngineTestAccess::pagesReadAhead (*engine);

            const double beforeSeconds = std::chrono::duration<double> (changeStart - sceneStart).count();
            const double copySeconds = std::chrono::duration<double> (copyEnd - changeStart).count();
            const double afterSeconds = std::chrono::duration<double> (sceneEnd - copyEnd).count();
            std::printf ("# %s: message_thread_hold_ms=%.1f copy_s=%.2f read_ahead=%s worker_cpu_cores_before=%.3f worker_cpu_cores_copy=%.3f worker_cpu_cores_after=%.3f pages_read_ahead_copy=%llu pages_read_ahead_after=%llu\n",
                         name, 1000.0 * changeSeconds, copySeconds, readAhead ? "on" : "off",
                         (workerAtChange - workerAtStart) / std::max (1.0e-3, beforeSeconds),
                         copySeconds > 1.0e-3 ? (workerAtCopyEnd - workerAtChange) / copySeconds : 0.0,
                         (workerAtEnd - workerAtCopyEnd) / std::max (1.0e-3, afterSeconds),
                         (unsigned long long) (pagesAtCopyEnd - pagesAtChange), (unsigned long long) (pagesAtEnd - pagesAtCopyEnd));
            std::printf ("# %s: the change took %.1f ms on the message thread (%d block(s) meanwhile); device thread %ld page fault(s); longest wait for the lock %.4f of the deadline\n",
                         name, 1000.0 * changeSeconds, blocksDuringChange, deviceFaults, device.longestLockWait / deadline);
            std::printf ("# %s: resident %.0f MB before the change, %.0f MB %.0f s after it (the loops still playing)\n",
                         name, residentBefore, tambo::bench::residentMegabytes(), secondsAfter);
            for (size_t j = 0; j < numSlowBlocks; ++j)
                std::printf ("# %s: slow block %d after the change (%.3f s): %.3f of the deadline, waited for the lock %.3f, its thread's CPU time %.3f, %ld fault(s), %ld wait(s), %ld preemption(s)\n",
                             name, slowBlocks[j].index, slowBlocks[j].index * deadline, slowBlocks[j].time, slowBlocks[j].lockWait,
                             slowBlocks[j].cpu, slowBlocks[j].faults, slowBlocks[j].waits, slowBlocks[j].preemptions);

            before.insert (before.end(), times.begin(), times.begin() + blocksBefore);

            for (int k = 0; k < blocksAfter; ++k)
                fastest[(size_t) k] = std::min (fastest[(size_t) k], times[(size_t) (blocksBefore + k)]);

            if (runs == 1)
            {
                report ((juce::String (name) + "_before").toRawUTF8(), block, before);
                report (name, block, std::vector<double> (times.begin() + blocksBefore, times.end()));

                if (pageEvery > 0)
                {
                    std::vector<double> entering, other;

                    for (size_t k = (size_t) blocksBefore; k < times.size(); ++k)
                        (k % (size_t) pageEvery == 0 ? entering : other).push_back (times[k]);

                    report ((juce::String (name) + "_entering_pages").toRawUTF8(), block, entering);
                    report ((juce::String (name) + "_other_blocks").toRawUTF8(), block, other);
                }

                return;
            }

            // The next run takes its memory as the first did.
            engine.reset();
            ChunkMemory::shared().release (0, std::numeric_limits<std::size_t>::max());
        }

        const auto worst = (size_t) (std::max_element (fastest.begin(), fastest.end()) - fastest.begin());
        std::printf ("# %s: the engine's own worst block %zu after the change (%.3f s)\n", name, worst, (double) worst * deadline);
        report (name, block, fastest);
    }

    // A driver or output change that keeps the loops, made while sixteen 60 s stereo loops (with
    // a layer each, four overdubbing) play: the device already runs when the loops are kept.
    void deviceChange (int runs)
    {
        // (The loops start together and are as long: they enter new pages every 1024 samples.)
        changeWhilePlaying (runs > 1 ? "device_change_fastest_of_5" : "device_change",
                            [] { return makePlayingEngine (64, 60.0, true); },
                            [] (LoopEngine& engine) { engine.prepareLoopBuffers (true); },
                            2.0, 20.0, runs, 1024 / 64);
    }

    // The same loops kept on a device of one output: the blocks copy them to one channel a
    // slice at a time, and the stereo chunks' memory then goes back.
    void deviceChangeToMono (int runs, bool readAhead = true, const char* name = nullptr)
    {
        changeWhilePlaying (name != nullptr ? name : runs > 1 ? "device_change_to_mono_fastest_of_5" : "device_change_to_mono",
                            [] { return makePlayingEngine (64, 60.0, true); },
                            [] (LoopEngine& engine)
                            {
                                engine.prepare (rate, 64, 1);
                                engine.prepareLoopBuffers (true);
                            },
                            2.0, 20.0, runs, 0, readAhead);
    }

    // The worker's read-ahead on and off, side by side in one run: the device change at the
    // same channel count (sixteen loops that simply play on) three times each, interleaved, and
    // the change to one output once each.
    void readAheadSideBySide()
    {
        for (int i = 0; i < 3; ++i)
        {
            for (bool on : { i % 2 == 0, i % 2 != 0 })
                changeWhilePlaying (on ? "device_change_read_ahead_on" : "device_change_read_ahead_off",
                                    [] { return makePlayingEngine (64, 60.0, true); },
                                    [] (LoopEngine& engine) { engine.prepareLoopBuffers (true); },
                                    2.0, 20.0, 1, 0, on);
        }

        deviceChangeToMono (1, true, "device_change_to_mono_read_ahead_on");
        deviceChangeToMono (1, false, "device_change_to_mono_read_ahead_off");
    }

    // The same change keeping one 600 s stereo loop with a layer: what it holds resident after.
    void deviceChangeLongLoop()
    {
        changeWhilePlaying ("device_change_600s",
                            []
                            {
                                auto engine = makeEngine (1, 64);
                                loadLoop (*engine, 0, (int) (rate * 600.0), LoopEngine::Playing, true);
                                return engine;
                            },
                            [] (LoopEngine& engine) { engine.prepareLoopBuffers (true); },
                            2.0, 5.0, 1);
    }

    // A 600 s layer committed (the press that starts the next overdub pass) while fifteen loops
    // of 2.5 to 9.5 s play.
    void commitLongLayer (int runs)
    {
        changeWhilePlaying (runs > 1 ? "commit_long_layer_fastest_of_5" : "commit_long_layer",
                            []
                            {
                                auto engine = makeEngine (16, 64);
                                loadLoop (*engine, 0, (int) (rate * 600.0), LoopEngine::Playing, true);

                                for (int i = 1; i < 16; ++i)
                                    loadLoop (*engine, i, (int) (rate * (2.0 + 0.5 * i)), LoopEngine::Playing, false);

                                return engine;
                            },
                            [] (LoopEngine& engine) { engine.pressTrack (0); },
                            2.0, 8.0, runs);
    }

    // withTake false (playing15_growth_pace): the same blocks with the fifteen loops playing and
    // nothing recorded, to tell the take's growth from the playing tracks and the machine.
    // With more than one run (growth_fastest_of_5), the take is recorded and cleared that many
    // times on fresh engines and each block keeps its fastest time: the engine's own worst block,
    // without the machine's slow moments, which fall on different blocks each run. (The engine's
    // worker makes chunks at its own pace, so a block may meet a chunk's arrival in one run and
    // not another: what this leaves out is the machine's and the worker's timing.)
    void growth (bool withTake = true, int runs = 1)
    {
        const char* name = runs > 1 ? "growth_fastest_of_5" : withTake ? "growth" : "playing15_growth_pace";
        // A take recorded past 300 s at 8 times real speed while the engine's worker appends
        // chunks ahead of it, then cleared: the worker takes the chunks back and keeps their
        // memory (15 tracks still play). The message thread does nothing here: no timer grows anything any
        // more. Every block counts, those after the clear too (growth_after_clear).
        const int block = 64;
        const double speedUp = 8.0;
        const double seconds = 320.0;
        const double afterClearSeconds = 8.0;

        std::vector<double> fastest;

        for (int run = 0; run < runs; ++run)
        {
            auto engine = makeEngine (16, block);
            engine->setSyncRecord (false);

            for (int i = 1; i < 16; ++i)
                loadLoop (*engine, i, (int) (rate * 4.0), LoopEngine::Playing, false);

            // Free-mode record on track 0 while the others play would need a bar; let it start first.
            for (int i = 1; i < 16; ++i)
                engine->getTrack (i)->state = LoopEngine::Stopped;

            engine->getTrack (0)->mainButtonRequest = withTake;
            Device device (block);
            device.run (*engine);

            for (int i = 1; i < 16; ++i)
                engine->getTrack (i)->state = LoopEngine::Playing;

            const int numBlocks = (int) (rate * seconds) / block;
            const int clearBlocks = (int) (rate * afterClearSeconds) / block;
            const auto period = std::chrono::duration<double> (device.deadline() / speedUp);
            // Made and touched before the device starts: the device thread takes no page fault of
            // the bench's own.
            std::vector<double> times ((size_t) numBlocks, 0.0), afterClear ((size_t) clearBlocks, 0.0);
            int recorded = 0, capacity = 0;
            long deviceFaults = 0, deviceSwitches = 0;
            struct SlowBlock { int index; double time, cpu; long faults, waits, preemptions; };
            std::array<SlowBlock, 64> slowBlocks {};
            size_t numSlowBlocks = 0;
            int worstBlock = 0;
            std::size_t bytesBeforeClear = 0;

            std::thread audio ([&]
            {
                tambo::bench::useDevicePriority();
                auto next = Clock::now();
                rusage before {}, after {};
                getrusage (RUSAGE_THREAD, &before);
                double worst = 0.0;

                for (int i = 0; i < numBlocks + clearBlocks; ++i)
                {
                    if (i == numBlocks)
                    {
                        recorded = engine->getTrack (0)->recordedSamples.load();
                        capacity = engine->getTrack (0)->audio.getPublishedCapacity();
                        engine->getTrack (0)->clearRequest = true;
                    }

                    rusage blockBefore {}, blockAfter {};
                    timespec cpuBefore {}, cpuAfter {};
                    getrusage (RUSAGE_THREAD, &blockBefore);
                    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
                    const double time = device.run (*engine);
                    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
                    getrusage (RUSAGE_THREAD, &blockAfter);
                    (i < numBlocks ? times[(size_t) i] : afterClear[(size_t) (i - numBlocks)]) = time;

                    // What kept a slow block: its own page faults, a wait (a voluntary switch: a
                    // lock), being put off the CPU (an involuntary switch), or none of these, where
                    // the thread's own CPU time tells work from time the machine took away.
                    if (time > 0.3 * device.deadline() && numSlowBlocks < slowBlocks.size())
                    {
                        const double cpu = (double) (cpuAfter.tv_sec - cpuBefore.tv_sec) + 1.0e-9 * (double) (cpuAfter.tv_nsec - cpuBefore.tv_nsec);
                        slowBlocks[numSlowBlocks++] = { i, time / device.deadline(), cpu / device.deadline(),
                                                        blockAfter.ru_minflt - blockBefore.ru_minflt, blockAfter.ru_nvcsw - blockBefore.ru_nvcsw,
                                                        blockAfter.ru_nivcsw - blockBefore.ru_nivcsw };
                    }

                    if (time > worst)
                    {
                        worst = time;
                        worstBlock = i;
                    }

                    next += std::chrono::duration_cast<Clock::duration> (period);
                    std::this_thread::sleep_until (next);
                }

                getrusage (RUSAGE_THREAD, &after);
                deviceFaults = after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt;
                deviceSwitches = after.ru_nivcsw - before.ru_nivcsw;
            });

            // (Read while the take records, from this thread, as the status timer would.)
            while (withTake && engine->getTrack (0)->recordedSamples.load() < (int) (rate * (seconds - 1.0)))
                std::this_thread::sleep_for (std::chrono::milliseconds (100));

            bytesBeforeClear = engine->getTrackAudioBytes();
            audio.join();

            std::printf ("# %s: recorded %d samples (%.0f s) into %d of capacity; track audio %.1f MB before the clear, %.1f MB %.0f s after it; longest wait for the lock %.4f of the deadline\n",
                         name, recorded, recorded / rate, capacity, (double) bytesBeforeClear / 1048576.0,
                         (double) engine->getTrackAudioBytes() / 1048576.0, afterClearSeconds / speedUp,
                         device.longestLockWait / device.deadline());
            std::printf ("# %s: chunk memory kept free (other tracks play) %.1f MB, mapped %.1f MB\n",
                         name, (double) ChunkMemory::shared().getFreeResidentBytes() / 1048576.0,
                         (double) ChunkMemory::shared().getMappedBytes() / 1048576.0);
            std::printf ("# %s: device thread %ld page fault(s), %ld involuntary switch(es); worst block %d of %d (%.1f s of the take%s)\n",
                         name, deviceFaults, deviceSwitches, worstBlock, numBlocks + clearBlocks, worstBlock * block / rate,
                         worstBlock >= numBlocks ? ", after the clear" : "");
            for (size_t k = 0; k < numSlowBlocks; ++k)
                std::printf ("# %s: slow block %d (%s): %.3f of the deadline, its thread's CPU time %.3f, %ld fault(s), %ld wait(s), %ld preemption(s)\n",
                             name, slowBlocks[k].index, slowBlocks[k].index >= numBlocks ? "after the clear" : "recording", slowBlocks[k].time,
                             slowBlocks[k].cpu, slowBlocks[k].faults, slowBlocks[k].waits, slowBlocks[k].preemptions);

            std::vector<double> all (times);
            all.insert (all.end(), afterClear.begin(), afterClear.end());

            if (runs == 1)
            {
                report (name, block, all);
                report ((juce::String (name) + "_recording").toRawUTF8(), block, times);
                report ((juce::String (name) + "_after_clear").toRawUTF8(), block, afterClear);
                return;
            }

            fastest.resize (all.size(), 1.0e9);
            for (size_t k = 0; k < all.size(); ++k)
                fastest[k] = std::min (fastest[k], all[k]);

            // The next run takes its memory as the first did, its pages touched again.
            engine.reset();
            ChunkMemory::shared().release (0, std::numeric_limits<std::size_t>::max());
        }

        const auto worst = (size_t) (std::max_element (fastest.begin(), fastest.end()) - fastest.begin());
        const int recordingBlocks = (int) (rate * seconds) / block;
        std::printf ("# %s: the engine's own worst block %zu (%s)\n", name, worst, (int) worst >= recordingBlocks ? "after the clear" : "recording");
        report (name, block, fastest);
    }
}

// With an argument, runs only the scenarios whose name starts with it ("clear", "growth", ...);
// an argument ending in '$' runs the one scenario of that name ("device_change$").
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String only (argc > 1 ? argv[1] : "");
    auto wanted = [&only] (const char* name)
    {
        return only.isEmpty() || (only.endsWithChar ('$') ? juce::String (name) == only.dropLastCharacters (1)
                                                           : juce::String (name).startsWith (only));
    };
    std::printf ("# load at the start: %s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());

    if (wanted ("playing16"))
        for (int block : { 64, 128, 512 })
            playing16 (block);

    const int maxSamples = (int) (rate * 600.0);
    const int sixty = (int) (rate * 60.0);

    if (wanted ("clear600"))
    worstBlock ("clear600", 1,
                [&] (LoopEngine& e) { loadLoop (e, 0, maxSamples, LoopEngine::Playing, true); },
                [] (LoopEngine& e) { e.getTrack (0)->clearRequest = true; });

    if (wanted ("commit600"))
    worstBlock ("commit600", 1,
                [&] (LoopEngine& e) { loadLoop (e, 0, maxSamples, LoopEngine::Playing, true); },
                [] (LoopEngine& e) { e.getTrack (0)->mainButtonRequest = true; });

    if (wanted ("clearAll16x60"))
    worstBlock ("clearAll16x60", 16,
                [&] (LoopEngine& e) { for (int i = 0; i < 16; ++i) loadLoop (e, i, sixty, LoopEngine::Playing, true); },
                [] (LoopEngine& e) { e.requestClearAll(); });

    if (wanted ("growth"))
        growth();

    if (wanted ("playing15_growth_pace"))
        growth (false);

    if (wanted ("growth_fastest_of_5"))
        growth (true, 5);

    if (wanted ("addTrack"))
        addTrackScenario();

    if (wanted ("doubleCommit600"))
        doubleCommit600();

    if (wanted ("midiScan16x10k"))
        midiScan16x10k();

    if (wanted ("snapshotCopy"))
        snapshotCopy();

    if (wanted ("full16_pads_midi"))
        full16PadsMidi ("full16_pads_midi", rate);

    if (wanted ("full16_pads_midi_96k"))
        full16PadsMidi ("full16_pads_midi_96k", 96000.0);

    if (wanted ("full16_pads_midi_fastest_of_5"))
        full16PadsMidiFastestOf ("full16_pads_midi_fastest_of_5", rate, 5);

    if (wanted ("full16_pads_midi_96k_fastest_of_5"))
        full16PadsMidiFastestOf ("full16_pads_midi_96k_fastest_of_5", 96000.0, 5);

    if (wanted ("device_change"))
        deviceChange (1);

    if (wanted ("device_change_fastest_of_5"))
        deviceChange (5);

    if (wanted ("device_change_600s"))
        deviceChangeLongLoop();

    if (wanted ("device_change_to_mono"))
        deviceChangeToMono (1);

    if (wanted ("device_change_to_mono_fastest_of_5"))
        deviceChangeToMono (5);

    if (wanted ("read_ahead_side_by_side"))
        readAheadSideBySide();

    if (wanted ("commit_long_layer"))
        commitLongLayer (1);

    if (wanted ("commit_long_layer_fastest_of_5"))
        commitLongLayer (5);

    if (wanted ("noise_floor"))
    {
        noiseFloor ("noise_floor", rate);
        noiseFloor ("noise_floor_96k", 96000.0);
    }

    if (wanted ("noise_floor_growth"))
    {
        noiseFloor ("noise_floor_growth", rate, 328.0, 8.0, 7);
        noiseFloor ("noise_floor_growth_chunks", rate, 328.0, 8.0, 7, true);
    }

    std::printf ("# load at the end: %s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());

    return 0;
}
