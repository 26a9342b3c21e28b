// How long the latency analysis holds the message thread at each device rate (it runs there
// when the measurement completes), for a capture that heard the chirp through noise and for a
// flat one (a DC offset, nothing connected). Usage: tambo_bench_calibrator [repeats]
#include "engine/LatencyCalibrator.h"

#include <cstdio>
#include <cstdlib>
#include <random>

int main (int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    std::mt19937 random (1);
    std::normal_distribution<float> noise (0.0f, 0.02f);

    std::printf ("%10s %8s %10s %12s %12s\n", "rate", "capture", "lag", "best ms", "mean ms");

    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (bool flat : { false, true })
        {
            LatencyCalibrator calibrator;
            calibrator.start (rate);
            const int n = calibrator.testSignal.getNumSamples();
            const int m = calibrator.capture.getNumSamples();
            const int lag = flat ? 0 : (int) (rate * 0.02);

            for (int i = 0; i < m; ++i)
                calibrator.capture.setSample (0, i, flat ? 0.3f
                                                         : noise (random) + (i >= lag && i < lag + n ? 0.4f * calibrator.testSignal.getSample (0, i - lag) : 0.0f));

            double best = 1.0e30, total = 0.0;
            int found = 0;

            for (int r = 0; r < repeats; ++r)
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                found = calibrator.analyse().latencySamples;
                const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
                best = std::min (best, elapsed);
                total += elapsed;
            }

            std::printf ("%10.0f %8s %10d %12.2f %12.2f%s\n", rate, flat ? "flat" : "chirp", found, best, total / repeats,
                         found == lag ? "" : "  (wrong lag)");
        }
    }

    return 0;
}
