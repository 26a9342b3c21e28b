#include "engine/LatencyCalibrator.h"

#include <cmath>
#include <complex>
#include <vector>

bool LatencyCalibrator::start (double rate)
{
    if (! (rate > 0.0))
        return false;

    sampleRate = rate;
    const int n = juce::jmax (1, (int) (rate * 0.04));
    const int fade = juce::jmax (1, (int) (rate * 0.005));

    testSignal.setSize (1, n);
    auto* chirp = testSignal.getWritePointer (0);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        double envelope = 1.0;

        if (i < fade)
            envelope = (double) i / (double) fade;
        else if (i >= n - fade)
            envelope = (double) (n - 1 - i) / (double) fade;

        // The frequency rises linearly from 500 Hz to 5 kHz; the phase advances before the sine.
        phase += juce::MathConstants<double>::twoPi * (500.0 + 4500.0 * (double) i / (double) n) / rate;
        chirp[i] = (float) (0.5 * std::sin (phase) * juce::jmax (envelope, 0.0));
    }

    capture.setSize (1, juce::jmax (1, (int) (rate * 0.6)));
    capture.clear();

    playPosition = 0;
    capturePosition.store (0);
    state.store (measuring);
    return true;
}

void LatencyCalibrator::processBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept
{
    const bool haveChirp = testSignal.getNumChannels() > 0 && testSignal.getNumSamples() > 0;
    const bool haveCapture = capture.getNumChannels() > 0 && capture.getNumSamples() > 0;
    int32_t capturedSoFar = capturePosition.load();

    if (haveChirp && haveCapture)
    {
        const auto* chirp = testSignal.getReadPointer (0);
        const int chirpLength = testSignal.getNumSamples();
        auto* captured = capture.getWritePointer (0);
        const int captureLength = capture.getNumSamples();

        for (int k = 0; k < numSamples; ++k)
        {
            if (playPosition < chirpLength)
            {
                const float v = chirp[playPosition++];

                if (outputs != nullptr)
                    for (int c = 0; c < numOutputs; ++c)
                        if (outputs[c] != nullptr)
                            outputs[c][k] = v;
            }

            if (capturedSoFar < captureLength)
            {
                float sum = 0.0f;

                if (inputs != nullptr)
                    for (int c = 0; c < numInputs; ++c)
                        if (inputs[c] != nullptr)
                            sum += inputs[c][k];

                captured[capturedSoFar++] = sum;
            }
        }

        capturePosition.store (capturedSoFar);
    }

    if (! haveChirp || ! haveCapture || capturedSoFar >= capture.getNumSamples())
        state.store (captureComplete);
}

LatencyCalibrationResult LatencyCalibrator::analyse() const
{
    if (! (sampleRate > 0.0) || testSignal.getNumChannels() == 0 || capture.getNumChannels() == 0)
        return {};

    return analyseSignals (testSignal.getReadPointer (0), testSignal.getNumSamples(),
                           capture.getReadPointer (0), capture.getNumSamples());
}

namespace
{
    double correlationAt (const float* chirp, int n, const float* captured, int lag) noexcept
    {
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += (double) captured[lag + i] * (double) chirp[i];

        return sum;
    }

    double sumOfSquares (const float* data, int count) noexcept
    {
        double sum = 0.0;

        for (int i = 0; i < count; ++i)
            sum += (double) data[i] * (double) data[i];

        return sum;
    }
}

LatencyCalibrationResult LatencyCalibrator::analyseSignals (const float* chirp, int n, const float* captured, int m)
{
    if (chirp == nullptr || captured == nullptr || n <= 0 || n >= m)
        return {};

    const double chirpEnergy = sumOfSquares (chirp, n);
    const double captureEnergy = sumOfSquares (captured, m);
    const int numLags = m - n + 1;

    int bestLag = 0;
    double best = 0.0;

    // A silent capture (or chirp) correlates to exactly 0 at every lag: the first lag wins.
    if (chirpEnergy > 0.0 && captureEnergy > 0.0)
    {
        // A direct correlation over every lag costs lags x chirp length multiply-adds, which at
        // 192 kHz stalls the window for seconds. The FFT finds the few lags near the peak; those
        // are then correlated exactly in double, in lag order, so the chosen lag (first of the
        // largest magnitudes) and its value are the ones the direct sum gives. Every correlation
        // term stays inside the capture (lag + i <= m - 1), so an FFT of the capture's own size
        // (rounded up to a power of two) needs no padding against wrap-around.
        int order = 1;

        while ((1 << order) < m)
            ++order;

        const int fftSize = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> spectrum ((size_t) fftSize * 2, 0.0f);
        std::vector<float> chirpSpectrum ((size_t) fftSize * 2, 0.0f);
        std::copy (captured, captured + m, spectrum.begin());
        std::copy (chirp, chirp + n, chirpSpectrum.begin());

        fft.performRealOnlyForwardTransform (spectrum.data(), true);
        fft.performRealOnlyForwardTransform (chirpSpectrum.data(), true);

        for (int k = 0; k <= fftSize / 2; ++k)
        {
            const std::complex<float> a (spectrum[(size_t) (2 * k)], spectrum[(size_t) (2 * k + 1)]);
            const std::complex<float> b (chirpSpectrum[(size_t) (2 * k)], chirpSpectrum[(size_t) (2 * k + 1)]);
            const auto product = a * std::conj (b);
            spectrum[(size_t) (2 * k)] = product.real();
            spectrum[(size_t) (2 * k + 1)] = product.imag();
        }

        fft.performRealOnlyInverseTransform (spectrum.data());

        float largest = 0.0f;

        for (int j = 0; j < numLags; ++j)
            largest = juce::jmax (largest, std::abs (spectrum[(size_t) j]));

        // Float rounding in the transforms stays far below this margin, so the exact maximum is
        // always among the candidates.
        const double margin = 1.0e-3 * (double) largest + 1.0e-5 * std::sqrt (chirpEnergy * captureEnergy);
        const double threshold = (double) largest - margin;

        // A chirp that was heard gives one narrow peak: a handful of lags come near the top. A
        // capture without one (a flat line, say, from a DC offset with nothing connected) has
        // lags all alike; settling which of them is first would mean correlating every one, and
        // none of them would be trusted anyway. It is refused as heard nothing.
        std::vector<int> candidates;
        constexpr size_t maxCandidates = 256;

        for (int j = 0; j < numLags && candidates.size() <= maxCandidates; ++j)
            if ((double) std::abs (spectrum[(size_t) j]) >= threshold)
                candidates.push_back (j);

        if (candidates.size() > maxCandidates)
            return {};

        auto consider = [&] (int lag)
        {
            const double c = correlationAt (chirp, n, captured, lag);

            if (std::abs (c) > std::abs (best))
            {
                best = c;
                bestLag = lag;
            }
        };

        // Lags in ascending order, a later one winning only when strictly larger: the first of
        // the largest magnitudes, as a sweep over every lag would choose.
        for (auto j : candidates)
            consider (j);
    }

    LatencyCalibrationResult result;
    const double root = std::sqrt (chirpEnergy * sumOfSquares (captured + bestLag, n));
    result.confidence = root > 0.0 ? std::abs (best) / root : 0.0;
    result.succeeded = result.confidence >= minimumConfidence && bestLag > 0;
    result.latencySamples = result.succeeded ? bestLag : 0;
    return result;
}
