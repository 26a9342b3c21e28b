// Measures the memory a track holds, as the process's resident set grows (RSS, from
// /proc/self/statm), at 48 kHz stereo:
//
//   empty_track_mb=<RSS growth per empty track>
//   recorded_track_overhead_mb=<RSS per track holding an 8 s stereo take, minus its audio>
//
// Sixteen tracks are added to an engine that has one, then an 8 s take is recorded into each of
// them through the block, as a device would play it in (faster than real time; the engine's
// chunk keeping is done after every block, as its worker does in time). Goal (reported, not
// enforced): an empty track at most 5 MB, a recorded track at most its audio + 5 MB.

#include "BenchSupport.h"
#include "engine/LoopEngine.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int numTracks = 16;
    constexpr double takeSeconds = 8.0;

    // The engine's chunk keeping until what was given back is freed.
    void settle (LoopEngine& engine)
    {
        for (int i = 0; i < 200; ++i)
            engine.keepTrackChunks();
    }

    struct Device
    {
        std::vector<float> in[2], out[2];
        const float* inputs[2];
        float* outputs[2];
        long now = 0;

        Device()
        {
            for (int c = 0; c < 2; ++c)
            {
                in[c].resize ((size_t) block);
                out[c].resize ((size_t) block);
                inputs[c] = in[c].data();
                outputs[c] = out[c].data();
            }
        }

        void run (LoopEngine& engine)
        {
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < block; ++k)
                    in[c][(size_t) k] = (float) ((now + k) * (c + 3) % 1999) / 4000.0f + 0.1f;

            for (auto& channel : out)
                std::fill (channel.begin(), channel.end(), 0.0f);

            engine.processBlock (inputs, 2, outputs, 2, block);
            engine.keepTrackChunks();
            now += block;
        }
    };
}

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("# load at the start: %s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());

    LoopEngine engine;
    engine.prepare (rate, block, 2);
    engine.addTrack();
    engine.prepareLoopBuffers (false);
    engine.setSyncRecord (false);
    settle (engine);

    const double base = tambo::bench::residentMegabytes();

    for (int i = 0; i < numTracks; ++i)
        engine.addTrack();

    settle (engine);
    const double withEmpty = tambo::bench::residentMegabytes();

    Device device;
    int loopSamples = 0;

    for (int i = 1; i <= numTracks; ++i)
    {
        auto& track = *engine.getTrack (i);
        track.mainButtonRequest = true;

        while (track.state.load() != LoopEngine::Recording || track.recordedSamples.load() < (int) (rate * takeSeconds))
            device.run (engine);

        track.mainButtonRequest = true;
        device.run (engine);
        // Stopped, so that no bar shapes the next take.
        track.stopRequest = true;
        device.run (engine);
        loopSamples += track.loopLength.load();
    }

    settle (engine);
    const double withRecorded = tambo::bench::residentMegabytes();
    const double audioMb = (double) loopSamples * 2.0 * sizeof (float) / 1048576.0 / numTracks;

    std::printf ("# rss %.1f MB with one track, %.1f MB with %d more empty, %.1f MB with them recorded (%.2f s each on average)\n",
                 base, withEmpty, numTracks, withRecorded, (double) loopSamples / numTracks / rate);
    std::printf ("# engine's own count of track audio: %.1f MB\n", (double) engine.getTrackAudioBytes() / 1048576.0);
    std::printf ("empty_track_mb=%.2f\n", (withEmpty - base) / numTracks);
    std::printf ("recorded_track_overhead_mb=%.2f\n", (withRecorded - base) / numTracks - audioMb);
    std::printf ("# load at the end: %s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());
    return 0;
}
