// The child process of the engine's out-of-memory test: an engine, with its own worker thread
// making the tracks' chunks, records a long take in an address space limited to a little more
// than it uses, as a machine that has run out of memory leaves a program. Blocks are stepped as
// fast as the worker keeps up (a device would wait for it in real time).
//
//   tambo_engine_memory_child <headroom in MB>
//
// Exits 0 when the take closed at what it held with MemoryLimitReached and played it, and the
// worker then gave a later take its room again; otherwise:
//   2 the limit could not be set       3 the take stood still in Recording (no worker kept it)
//   4 it closed another way            5 the later take got no room        6 it never closed

#include "helpers/ProcessMemory.h"
#include "engine/LoopEngine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 1024;

struct Device
{
    explicit Device (LoopEngine& e) : engine (e)
    {
        for (auto& channel : inputs)
            channel.assign (block, 0.0f);

        for (auto& channel : outputs)
            channel.assign (block, 0.0f);
    }

    void step()
    {
        for (int c = 0; c < 2; ++c)
        {
            for (int k = 0; k < block; ++k)
                inputs[(size_t) c][(size_t) k] = (float) ((now + k) % 4099) / 8192.0f + 0.25f * (float) c;

            std::fill (outputs[(size_t) c].begin(), outputs[(size_t) c].end(), 0.0f);
        }

        const float* in[] = { inputs[0].data(), inputs[1].data() };
        float* out[] = { outputs[0].data(), outputs[1].data() };
        engine.processBlock (in, 2, out, 2, block);
        now += block;
    }

    // Steps while the track records, each block once the worker has given the take room for
    // it, as a device running in real time would find it. False when the worker stood still.
    bool recordWhileItGrows (LoopEngine::Track& track, int maxBlocks)
    {
        for (int i = 0; i < maxBlocks && track.state.load() == LoopEngine::Recording; ++i)
        {
            for (int waited = 0; track.getCapacity() < track.recordedSamples.load() + 2 * block && ! track.roomRefused.load(); ++waited)
            {
                if (waited > 5000)
                    return false;

                juce::Thread::sleep (1);
            }

            step();
        }

        return true;
    }

    LoopEngine& engine;
    std::vector<float> inputs[2], outputs[2];
    long now = 0;
};
} // namespace

int main (int argc, char** argv)
{
    const long long headroom = (argc > 1 ? std::atoll (argv[1]) : 96) << 20;

    juce::ScopedJuceInitialiser_GUI gui;
    LoopEngine engine;
    engine.prepare (rate, block, 2);
    engine.addTrack();
    engine.addTrack();
    engine.prepareLoopBuffers (false);
    engine.setSyncRecord (false);
    Device device (engine);
    auto& first = *engine.getTrack (0);
    auto& second = *engine.getTrack (1);

    // A short take first, so that every thread has made what it makes once.
    first.mainButtonRequest = true;
    device.step();
    device.recordWhileItGrows (first, 200);
    first.clearRequest = true;
    device.step();

    for (int i = 0; i < 50; ++i)
        engine.keepTrackChunks();

    const auto used = killtest::virtualMemoryBytes();
    const rlimit limit { (rlim_t) (used + headroom), RLIM_INFINITY };

    if (used <= 0 || setrlimit (RLIMIT_AS, &limit) != 0)
        return 2;

    std::fputs ("ready\n", stdout);
    std::fflush (stdout);

    // The take that runs out of memory.
    first.lastEvent = 0;
    first.mainButtonRequest = true;
    device.step();

    if (! device.recordWhileItGrows (first, (int) (rate * 600 / block)))
        return 3;

    if (first.state.load() == LoopEngine::Recording)
        return 6;

    if (const int event = first.lastEvent.exchange (0);
        first.state.load() != LoopEngine::Playing || event != LoopEngine::MemoryLimitReached || first.loopLength.load() != first.getCapacity())
    {
        std::fprintf (stderr, "state %d, event %d, length %d, capacity %d\n", first.state.load(), event, first.loopLength.load(), first.getCapacity());
        return 4;
    }

    std::fprintf (stderr, "the take closed at %.2f s\n", first.loopLength.load() / rate);

    // Cleared, its memory is there for the next take: the worker still makes room.
    first.clearRequest = true;
    device.step();
    const int emptyCapacity = second.getCapacity();
    second.mainButtonRequest = true;
    device.step();

    if (! device.recordWhileItGrows (second, (int) (rate * 20 / block)) || second.state.load() != LoopEngine::Recording
        || second.getCapacity() <= emptyCapacity + (int) rate * 10)
        return 5;

    return 0;
}
