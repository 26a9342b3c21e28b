/*
 * Checks LatencyCalibrator from start to result. start (rate) builds the chirp in testSignal,
 * sizes the capture buffer and sets state to measuring. processBlock then writes the chirp once to
 * every non-null output while adding every non-null input into capture channel 0, advancing
 * playPosition and capturePosition until the capture is full and state becomes captureComplete.
 * analyse, or the static analyseSignals on raw arrays, returns the lag of the strongest chirp
 * correlation and a normalised confidence. The tests drive it through a simulated loopback and
 * compare the fast analysis with a direct per-lag reference.
 */
#include "engine/LatencyCalibrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    // The plain definition the fast analysis must agree with: every lag, first largest magnitude.
    LatencyCalibrationResult directAnalysis (const float* chirp, int n, const float* capture, int m)
    {
        // A chirp no shorter than the capture leaves no lag to test, so the default-constructed
        // result comes back.
        if (n <= 0 || n >= m)
            return {};

        // The chirp energy is summed in double and becomes the first factor of the normalisation
        // at the end.
        double energy = 0.0;
        for (int i = 0; i < n; ++i)
            energy += (double) chirp[i] * chirp[i];

        int bestLag = 0;
        double best = 0.0;

        // Lags run from 0 to m - n so the chirp window stays inside the capture; at 48 kHz that is
        // 28800 - 1920 = 26880.
        for (int j = 0; j <= m - n; ++j)
        {
            double c = 0.0;
            for (int i = 0; i < n; ++i)
                c += (double) capture[j + i] * (double) chirp[i];

            // Comparing magnitudes lets an inverted path with negative gain win with a negative
            // sum. The strict > keeps the first of equal peaks, and j == 0 seeds best even when
            // every sum is zero.
            if (j == 0 || std::abs (c) > std::abs (best))
            {
                best = c;
                bestLag = j;
            }
        }

        // This is the energy of the capture window under the winning lag only, the second
        // normalisation factor.
        double f = 0.0;
        for (int i = 0; i < n; ++i)
            f += (double) capture[bestLag + i] * capture[bestLag + i];

        LatencyCalibrationResult r;
        // By Cauchy–Schwarz, |best| never exceeds this root, so confidence lies in [0, 1]. A
        // silent capture or chirp makes the root zero, and the confidence becomes 0 instead of a
        // division by zero.
        const double root = std::sqrt (energy * f);
        r.confidence = root > 0.0 ? std::abs (best) / root : 0.0;
        // Lag 0 is refused even at full confidence, because then the input heard the output
        // without delay. Below 0.25 the peak is not trusted.
        r.succeeded = r.confidence >= 0.25 && bestLag > 0;
        r.latencySamples = r.succeeded ? bestLag : 0;
        return r;
    }

    // One simulated device path: sample rate, delay in samples, path gain, noise peak, block size
    // and input count.
    struct LoopbackCase
    {
        double rate;
        int delay;
        float gain;      // negative: the path inverts the polarity
        float noise;     // peak of uniform noise added to each input
        int blockSize;
        int numInputs;
    };

    // Runs a whole measurement through processBlock, block by block as a device would, with the
    // outputs fed back into every input after `delay` samples (split over the inputs), plus noise.
    LatencyCalibrationResult measureThroughLoopback (LatencyCalibrator& calibrator, const LoopbackCase& c, unsigned seed)
    {
        // The noise is seeded per case, so each run hears the same noise.
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-c.noise, c.noise);

        EXPECT_TRUE (calibrator.start (c.rate));
        // The ring holds delay + 2 blocks, so the slot for t = written + k - delay has not been
        // overwritten yet. Reads happen before this block's outputs are stored, so every t must
        // fall in an earlier block, which needs delay ≥ blockSize.
        std::vector<float> line ((size_t) (c.delay + c.blockSize * 2), 0.0f);
        int64_t written = 0;

        juce::AudioBuffer<float> in (c.numInputs, c.blockSize), out (2, c.blockSize);
        int blocks = 0;

        // The block cap ends the loop if the calibrator never leaves measuring, instead of hanging
        // the test.
        while (calibrator.state.load() == LatencyCalibrator::measuring && blocks++ < 100000)
        {
            for (int k = 0; k < c.blockSize; ++k)
            {
                const int64_t t = written + k - c.delay;
                const float heard = t >= 0 ? line[(size_t) (t % (int64_t) line.size())] : 0.0f;

                // Each input gets gain / numInputs, so the summed capture carries the full gain;
                // for example, gain -0.8 over 4 inputs puts -0.2 on each.
                for (int ch = 0; ch < c.numInputs; ++ch)
                    in.setSample (ch, k, c.gain * heard / (float) c.numInputs + noise (random));
            }

            out.clear();
            calibrator.processBlock (in.getArrayOfReadPointers(), c.numInputs, out.getArrayOfWritePointers(), 2, c.blockSize);

            for (int k = 0; k < c.blockSize; ++k)
            {
                // Both outputs must carry the same signal, since only channel 0 is fed back into
                // the line.
                EXPECT_EQ (out.getSample (0, k), out.getSample (1, k));
                line[(size_t) ((written + k) % (int64_t) line.size())] = out.getSample (0, k);
            }

            written += c.blockSize;
        }

        EXPECT_EQ (calibrator.state.load(), LatencyCalibrator::captureComplete);
        // A finished run has filled the capture exactly.
        EXPECT_EQ (calibrator.capturePosition.load(), calibrator.capture.getNumSamples());
        return calibrator.analyse();
    }
}

TEST (CalibratorTests, SizesAndChirpShapeAt48k)
{
    LatencyCalibrator calibrator;
    EXPECT_FALSE (calibrator.start (0.0));
    EXPECT_FALSE (calibrator.start (-44100.0));
    EXPECT_EQ (calibrator.state.load(), LatencyCalibrator::idle);

    ASSERT_TRUE (calibrator.start (48000.0));
    EXPECT_EQ (calibrator.state.load(), LatencyCalibrator::measuring);
    // At 48 kHz the chirp is 1920 samples (40 ms) and the capture 28800 (0.6 s).
    EXPECT_EQ (calibrator.testSignal.getNumSamples(), 1920);
    EXPECT_EQ (calibrator.capture.getNumSamples(), 28800);
    EXPECT_EQ (calibrator.capturePosition.load(), 0);
    EXPECT_EQ (calibrator.playPosition, 0);

    // 240-sample fades at both ends, full level (0.5) in between.
    const auto* chirp = calibrator.testSignal.getReadPointer (0);
    EXPECT_EQ (chirp[0], 0.0f);
    EXPECT_EQ (chirp[1919], 0.0f);
    float peakInFadeIn = 0.0f, peakInBody = 0.0f;

    for (int i = 0; i < 1920; ++i)
    {
        // The linear fade is 0 at samples 0 and 1919 and changes by 1/240 per sample; the 1e-6
        // tolerance allows float rounding.
        const float envelope = i < 240 ? (float) i / 240.0f : (i >= 1680 ? (float) (1919 - i) / 240.0f : 1.0f);
        EXPECT_LE (std::abs (chirp[i]), 0.5f * envelope + 1.0e-6f) << i;

        if (i < 240)
            peakInFadeIn = std::max (peakInFadeIn, std::abs (chirp[i]));
        else if (i < 1680)
            peakInBody = std::max (peakInBody, std::abs (chirp[i]));
    }

    // These peaks show the chirp actually reaches near full level late in the fade-in and 0.5 in
    // the body.
    EXPECT_GT (peakInFadeIn, 0.4f);
    EXPECT_GT (peakInBody, 0.499f);

    // The phase advances before the first sine: sample 1 is sin (2 x phase step) / 240 x 0.5.
    const double step0 = juce::MathConstants<double>::twoPi * 500.0 / 48000.0;
    // The test expects the frequency to start at 500 Hz and rise by 4500 / 1920 Hz per sample, so
    // sample 1 holds two accumulated steps at envelope 1/240.
    const double step1 = juce::MathConstants<double>::twoPi * (500.0 + 4500.0 / 1920.0) / 48000.0;
    EXPECT_NEAR (chirp[1], 0.5 * std::sin (step0 + step1) / 240.0, 1.0e-7);
}

TEST (CalibratorTests, ProcessBlockPlaysChirpOnceAndCapturesSummedInputs)
{
    LatencyCalibrator calibrator;
    ASSERT_TRUE (calibrator.start (48000.0));

    // Three inputs (one missing) carrying 0.1, 0.2 and nothing: the capture holds their sum.
    const int block = 1000;
    std::vector<float> a ((size_t) block, 0.1f), b ((size_t) block, 0.2f);
    // The null entry checks that a missing input channel is skipped rather than read.
    const float* inputs[] = { a.data(), nullptr, b.data() };
    juce::AudioBuffer<float> out (3, block);

    int played = 0;
    // After 28 blocks of 1000 the capture holds 28000 of its 28800 samples, so only the 29th block
    // completes it.
    for (int blockIndex = 0; blockIndex < 29; ++blockIndex)
    {
        out.clear();
        float* outputs[] = { out.getWritePointer (0), nullptr, out.getWritePointer (2) };
        calibrator.processBlock (inputs, 3, outputs, 3, block);

        for (int k = 0; k < block; ++k, ++played)
        {
            // The output is the chirp for the first 1920 samples and silence afterwards, across
            // block boundaries; the first block ends at 1000, inside the chirp.
            const float expected = played < 1920 ? calibrator.testSignal.getSample (0, played) : 0.0f;
            ASSERT_EQ (out.getSample (0, k), expected) << played;
            ASSERT_EQ (out.getSample (2, k), expected) << played;
            // Channel 1 was given a null output pointer, so it stays as cleared.
            ASSERT_EQ (out.getSample (1, k), 0.0f);
        }

        EXPECT_EQ (calibrator.state.load(), blockIndex < 28 ? LatencyCalibrator::measuring : LatencyCalibrator::captureComplete);
    }

    EXPECT_EQ (calibrator.capturePosition.load(), 28800);
    // This is a sparse check, every 997 samples, that the capture holds the sum 0.1 + 0.2.
    for (int i = 0; i < 28800; i += 997)
        EXPECT_FLOAT_EQ (calibrator.capture.getSample (0, i), 0.3f);
}

TEST (CalibratorTests, FindsTheDelayThroughALoopback)
{
    // Rates, block sizes and input counts vary so that delays span block boundaries. The 26000
    // case sits just under the 26880-lag limit at 48 kHz.
    const LoopbackCase cases[] = {
        { 48000.0, 500, 0.5f, 0.01f, 256, 1 },
        { 48000.0, 992, -0.7f, 0.02f, 480, 2 },      // inverted polarity
        { 44100.0, 1234, 0.3f, 0.05f, 441, 2 },
        { 96000.0, 4000, 1.0f, 0.02f, 512, 1 },
        { 192000.0, 10000, -0.8f, 0.01f, 1024, 4 },
        { 48000.0, 26000, 0.4f, 0.01f, 64, 1 },      // close to the longest measurable delay
    };

    unsigned seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, delay " + juce::String (c.delay));
        LatencyCalibrator calibrator;
        const auto result = measureThroughLoopback (calibrator, c, seed++);
        EXPECT_TRUE (result.succeeded);
        EXPECT_EQ (result.latencySamples, c.delay);
        EXPECT_GT (result.confidence, 0.8);
        // The tolerance lets confidence round a hair above 1.
        EXPECT_LE (result.confidence, 1.0 + 1.0e-9);
    }
}

TEST (CalibratorTests, AgreesWithTheDirectCorrelation)
{
    LatencyCalibrator calibrator;
    ASSERT_TRUE (calibrator.start (48000.0));
    const auto* chirp = calibrator.testSignal.getReadPointer (0);
    const int n = calibrator.testSignal.getNumSamples();
    const int m = calibrator.capture.getNumSamples();

    std::mt19937 random (42);
    std::normal_distribution<float> gauss (0.0f, 1.0f);

    // Clean, scaled, noisy and chirp-less captures: every one must give the direct lag and
    // confidence, including the noise-only ones whose peaks lie close together.
    struct Case { int delay; float gain; float noise; };
    // Each delay plus the chirp length must fit in the capture, for example 12000 + 1920 < 28800.
    // The gain-0 cases hold noise alone.
    const Case cases[] = { { 500, 0.25f, 0.0f }, { 700, -1.0f, 0.3f }, { 3000, 0.05f, 0.2f },
                           { 0, 0.0f, 0.5f }, { 0, 0.0f, 1.0f }, { 12000, 0.02f, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("delay " + juce::String (c.delay) + ", noise " + juce::String (c.noise));
        std::vector<float> capture ((size_t) m, 0.0f);
        for (auto& s : capture)
            s = c.noise * gauss (random);
        for (int i = 0; i < n; ++i)
            capture[(size_t) (c.delay + i)] += c.gain * chirp[i];

        const auto fast = LatencyCalibrator::analyseSignals (chirp, n, capture.data(), m);
        const auto direct = directAnalysis (chirp, n, capture.data(), m);
        EXPECT_EQ (fast.succeeded, direct.succeeded);
        EXPECT_EQ (fast.latencySamples, direct.latencySamples);
        // The fast path must reproduce the same double confidence, not merely a close one.
        EXPECT_DOUBLE_EQ (fast.confidence, direct.confidence);
    }

    // The plainest loopback: the chirp delayed by 500 samples and scaled, nothing else.
    std::vector<float> capture ((size_t) m, 0.0f);
    // With no noise, the window under lag 500 is exactly 0.25 × chirp: |best| = 0.25·E and the
    // window energy is 0.0625·E, so confidence = 0.25E / √(0.0625E²) = 1.
    for (int i = 0; i < n; ++i)
        capture[(size_t) (500 + i)] = 0.25f * chirp[i];
    const auto exact = LatencyCalibrator::analyseSignals (chirp, n, capture.data(), m);
    EXPECT_TRUE (exact.succeeded);
    EXPECT_EQ (exact.latencySamples, 500);
    EXPECT_NEAR (exact.confidence, 1.0, 1.0e-9);
}

TEST (CalibratorTests, RefusesSilenceZeroLagAndImpossibleSizes)
{
    LatencyCalibrator calibrator;
    ASSERT_TRUE (calibrator.start (48000.0));
    const auto* chirp = calibrator.testSignal.getReadPointer (0);
    const int n = calibrator.testSignal.getNumSamples();
    const int m = calibrator.capture.getNumSamples();

    // Silence: nothing heard.
    auto silent = calibrator.analyse();
    // A fresh start leaves the capture all zeros, so the normalisation root is zero.
    EXPECT_FALSE (silent.succeeded);
    EXPECT_EQ (silent.latencySamples, 0);
    EXPECT_EQ (silent.confidence, 0.0);

    // The input hears the output without any delay (a loopback inside the driver).
    for (int i = 0; i < n; ++i)
        calibrator.capture.setSample (0, i, 0.8f * chirp[i]);
    // The capture now starts with 0.8 × chirp at lag 0. The correlation is perfect, but the lag-0
    // rule refuses it and reports latency 0.
    auto zeroLag = calibrator.analyse();
    EXPECT_FALSE (zeroLag.succeeded);
    EXPECT_EQ (zeroLag.latencySamples, 0);
    EXPECT_NEAR (zeroLag.confidence, 1.0, 1.0e-9);

    // A flat capture (a DC offset, nothing connected) has no peak at all: it is refused as
    // silence, at every rate, without correlating its lags one by one.
    for (double rate : { 48000.0, 192000.0 })
    {
        LatencyCalibrator flat;
        ASSERT_TRUE (flat.start (rate));
        for (int i = 0; i < flat.capture.getNumSamples(); ++i)
            flat.capture.setSample (0, i, 0.3f + (i % 2 == 0 ? 1.0e-5f : -1.0e-5f));
        const auto result = flat.analyse();
        EXPECT_FALSE (result.succeeded) << rate;
        EXPECT_EQ (result.latencySamples, 0) << rate;
        EXPECT_EQ (result.confidence, 0.0) << rate;
    }

    // A weak peak in loud noise is reported, but not trusted.
    std::mt19937 random (7);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    // The chirp at 0.01 is buried from sample 900 in unit Gaussian noise. A peak exists, but its
    // confidence must stay under the 0.25 threshold.
    for (int i = 0; i < m; ++i)
        calibrator.capture.setSample (0, i, gauss (random) + (i >= 900 && i < 900 + n ? 0.01f * chirp[i - 900] : 0.0f));
    auto noisy = calibrator.analyse();
    EXPECT_FALSE (noisy.succeeded);
    EXPECT_GT (noisy.confidence, 0.0);
    EXPECT_LT (noisy.confidence, 0.25);

    // No rate, or a capture no longer than the chirp: the zero result.
    LatencyCalibrator neverStarted;
    // Without start there is no rate and nothing to correlate.
    auto none = neverStarted.analyse();
    EXPECT_FALSE (none.succeeded);
    EXPECT_EQ (none.confidence, 0.0);
    // Passing the chirp as its own capture makes n == m, which takes the early return.
    auto tooShort = LatencyCalibrator::analyseSignals (chirp, n, chirp, n);
    EXPECT_FALSE (tooShort.succeeded);
    EXPECT_EQ (tooShort.confidence, 0.0);
}
