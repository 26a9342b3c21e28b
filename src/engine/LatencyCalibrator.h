#pragma once

#include "base/TamboJuce.h"

#include <atomic>
#include <cstdint>

// What one measurement found. All zero when the analysis could not run.
struct LatencyCalibrationResult
{
    bool succeeded = false;
    int32_t latencySamples = 0;   // the round trip in samples; 0 unless succeeded
    double confidence = 0.0;      // 0..1, normalised correlation at the best lag
};

// Measures the real round trip of the audio device: plays a 40 ms rising chirp (500 Hz to
// 5 kHz) on every output, records the sum of all inputs for 0.6 s from the chirp's first sample,
// and finds the delay at which the recording best matches the chirp.
//
// While `state` is 1 the audio host hands its callback to processBlock instead of the engine.
// The buffers are written by start only while the state is 0 and read by analyse only once it is
// 2, so the audio and message threads never touch them at the same time.
class LatencyCalibrator
{
public:
    enum State : int32_t
    {
        idle = 0,
        measuring = 1,
        captureComplete = 2
    };

    LatencyCalibrator() = default;

    // Builds the chirp, clears the capture and starts measuring. False (nothing changes) when
    // the rate is not above 0. Message thread, only while the state is idle.
    bool start (double rate);

    // Plays the chirp and records the summed inputs; sets the state to captureComplete once the
    // capture is full. Audio thread, while the state is measuring; the outputs arrive cleared.
    // Null channel pointers are skipped. Never allocates.
    void processBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept;

    // Finds the lag with the largest correlation magnitude between capture and chirp (the first
    // one on a tie), its normalised confidence, and whether the lag can be trusted (confidence
    // at least 0.25 and a lag above 0). A capture whose correlation has no clear peak (hundreds
    // of lags alike, as a flat line gives) counts as silence: the zero result. Message thread,
    // once the state is captureComplete; the caller sets the state back to idle.
    LatencyCalibrationResult analyse() const;

    // The same analysis on any pair of signals. Any thread.
    static LatencyCalibrationResult analyseSignals (const float* chirp, int chirpLength, const float* captured, int captureLength);

    static constexpr double minimumConfidence = 0.25;

    double sampleRate = 0.0;                  // the rate of the current measurement
    juce::AudioBuffer<float> testSignal;      // 1 channel, the chirp
    juce::AudioBuffer<float> capture;         // 1 channel, 0.6 s
    std::atomic<int32_t> state { idle };
    std::atomic<int32_t> capturePosition { 0 };
    int32_t playPosition = 0;

    JUCE_DECLARE_NON_COPYABLE (LatencyCalibrator)
};
