/*
 * Tests for StandaloneAudioHost, run against a device manager that holds only fake device types,
 * so settings restore, device start, the audio callback and its logging are checked without a
 * sound system. Each test builds a FakeHost from chosen saved settings and calls initialise. It
 * then attaches the callback to start the fake device and feeds blocks through runBlock or the
 * host's callback directly. Logged lines land in the rig's `lines` array. Those written on the
 * audio thread show up only once the message loop runs or deliverAudioThreadLog is called.
 */
#include "HostRig.h"

#include "base/AppSettings.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>

using tambo::test::FakeAudioDeviceType;

namespace
{
    // A host whose device manager knows only fake device types, so driver choice, device start
    // and the callback run without any sound system.
    struct FakeHost : tambo::test::HostRig
    {
        // The default settings name the "Fake" driver, so a plain FakeHost opens it. The HostRig
        // base is built first, so the settings file and log capture exist before any type is
        // added.
        explicit FakeHost (const Saved& saved = { { settingsKeys::audioDriver, "Fake" } }) : HostRig (saved)
        {
            // Added first, so `fake` points at this type: one output and two inputs.
            addType (std::make_unique<FakeAudioDeviceType> ("Fake", juce::StringArray { "Fake Out" }, juce::StringArray { "Fake In", "Fake In 2" }));
            // Has inputs but no outputs. The driver-choice test expects a saved choice of it to be
            // reported unavailable.
            addType (std::make_unique<FakeAudioDeviceType> ("NoOutputs", juce::StringArray {}, juce::StringArray { "Mic" }));
        }

        // Only the first type's devices are reachable here, because addType sets `fake` once.
        tambo::test::FakeAudioDevice* device() const { return fake->lastDevice; }

        // Returns -1 when the line was never logged, as juce::StringArray::indexOf does.
        int indexOf (const juce::String& line) const { return lines.indexOf (line); }
    };

    // Comparing one joined string checks order and count together, and a failing EXPECT_EQ prints
    // both whole logs.
    juce::String joined (const juce::StringArray& lines)
    {
        return lines.joinIntoString ("\n");
    }

    // Runs one block through the host as a device would, with the given inputs.
    void runBlock (StandaloneAudioHost& host, juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out)
    {
        // The output buffer's length is passed as the block size, so `in` must hold at least that
        // many samples.
        host.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), in.getNumChannels(), out.getArrayOfWritePointers(),
                                               out.getNumChannels(), out.getNumSamples(), {});
    }
}

// Whatever the saved driver, the host ends on "Fake" with "Fake Out". Only the log shows whether
// the saved choice was restored or the preferred driver was looked for instead. An empty saved
// name writes no "Saved ..." line.
TEST (HostTests, DriverChoiceFromSettings)
{
    struct Case
    {
        const char* savedDriver;
        juce::StringArray expectedLines;
    };

    // No JACK or ALSA type exists in this manager, so the preferred driver is missing and the
    // framework's choice (the first type with devices) stays.
    const Case cases[] = {
        { "Fake", { "Restoring audio driver: Fake" } },
        { "NoOutputs", { "Saved audio driver unavailable: NoOutputs", "Preferred audio driver unavailable: ALSA" } },
        { "Gone", { "Saved audio driver unavailable: Gone", "Preferred audio driver unavailable: ALSA" } },
        { "", { "Preferred audio driver unavailable: ALSA" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.savedDriver);
        FakeHost fake ({ { settingsKeys::audioDriver, juce::String (c.savedDriver) } });

        // An empty string is the host's report of success.
        EXPECT_EQ (fake.host.initialise (32), juce::String());
        EXPECT_EQ (joined (fake.lines), joined (c.expectedLines));
        EXPECT_EQ (fake.host.getCurrentDriverName(), "Fake");
        EXPECT_EQ (fake.host.getCurrentDeviceName(), "Fake Out");
    }
}

TEST (HostTests, InitialiseUsesSavedDevicesAndPreparesTheEngine)
{
    // The saved input is not among the type's inputs, so the first listed input, "Fake In", is
    // expected in its place.
    FakeHost fake ({ { settingsKeys::audioDriver, "Fake" },
                     { settingsKeys::outputDevice, "Fake Out" },
                     { settingsKeys::inputDevice, "Unplugged Mic" }, // no longer listed: the default input
                     { settingsKeys::bufferSize, 512 } });

    ASSERT_EQ (fake.host.initialise (32), juce::String());
    EXPECT_EQ (fake.host.getOutputDeviceName(), "Fake Out");
    EXPECT_EQ (fake.host.getInputDeviceName(), "Fake In");
    EXPECT_EQ (fake.host.getBufferSize(), 512);
    EXPECT_EQ (fake.host.getSampleRate(), 48000.0);
    EXPECT_EQ (fake.engine.getSampleRate(), 48000.0);
    EXPECT_EQ (fake.engine.getBlockSize(), 512);
    EXPECT_GT (fake.engine.getMaxLoopSamples(), 0);   // loop buffers prepared

    // The extra parentheses keep the braced list's comma from splitting the macro's arguments. The
    // one-element list below needs none.
    EXPECT_EQ (joined (fake.host.getAvailableDriverNames()), joined ((juce::StringArray { "Fake", "NoOutputs" })));
    EXPECT_EQ (joined (fake.host.getOutputDeviceNames()), joined (juce::StringArray { "Fake Out" }));
    EXPECT_EQ (joined (fake.host.getInputDeviceNames()), joined ((juce::StringArray { "Fake In", "Fake In 2" })));

    // Setters apply one field and report the framework's verdict.
    EXPECT_EQ (fake.host.setInputDevice ("Fake In 2"), juce::String());
    EXPECT_EQ (fake.host.getInputDeviceName(), "Fake In 2");
    EXPECT_EQ (fake.host.setBufferSize (256), juce::String());
    EXPECT_EQ (fake.host.getBufferSize(), 256);

    fake.lines.clear();
    fake.host.logSelectedSetup();
    // The callback latency follows the buffer size just set: 256 / 48000 s = 5.33 ms.
    EXPECT_EQ (joined (fake.lines), joined ((juce::StringArray { "Selected audio driver: Fake", "Selected output device: Fake Out",
                                                "Selected input device: Fake In 2", "Selected sample rate: 48000 Hz",
                                                "Selected buffer size: 256 samples", "Selected callback latency: 5.33 ms",
                                                "Selected channel mode: input default, output default",
                                                "Open device: Fake Out, active inputs 3, active outputs 2, callback latency 5.33 ms, x-runs -1" })));

    fake.lines.clear();
    fake.host.logAvailableDrivers();
    // A driver with no outputs is listed as "(none)" rather than leaving the line empty.
    EXPECT_EQ (joined (fake.lines), joined ((juce::StringArray { "Available audio drivers: Fake, NoOutputs", "Driver Fake outputs: Fake Out",
                                                "Driver Fake inputs: Fake In, Fake In 2", "Driver NoOutputs outputs: (none)",
                                                "Driver NoOutputs inputs: Mic" })));
}

TEST (HostTests, DeviceStartTakesLatencyPreparesAndStopResets)
{
    FakeHost fake;
    ASSERT_EQ (fake.host.initialise (32), juce::String());
    fake.lines.clear();

    // 256 in + 480 block + 256 out.
    fake.host.attachAudioCallback();
    // 256 + 480 + 256 = 992 samples, and 992 / 48000 s = 20.7 ms, as the start line shows.
    EXPECT_EQ (fake.engine.getRoundTripLatency(), 992);
    EXPECT_EQ (fake.engine.getSampleRate(), 48000.0);
    EXPECT_EQ (fake.engine.getBlockSize(), 480);
    EXPECT_EQ (joined (fake.lines), joined ((juce::StringArray { "Audio device starting: Fake Out, 48000 Hz, block 480, round-trip latency 992 samples (20.7 ms)",
                                                "Device inputs: 3 active of 3 (In A, In B, )",
                                                "Device outputs: 2 active of 2 (Left, Right)" })));
    // The device reports an empty name for its third input, and the host lists it as "Input 3".
    EXPECT_EQ (joined (fake.host.getActiveInputChannelNames()), joined ((juce::StringArray { "In A", "In B", "Input 3" })));

    fake.lines.clear();
    fake.host.detachAudioCallback();
    EXPECT_EQ (joined (fake.lines), joined (juce::StringArray { "Audio device stopped" }));
    // Stopping the device puts the engine back to no rate and no block size.
    EXPECT_EQ (fake.engine.getSampleRate(), 0.0);
    EXPECT_EQ (fake.engine.getBlockSize(), 0);

    // A calibrated latency saved for this device replaces the device's own report.
    juce::String askedName;
    double askedRate = 0.0;
    // The provider is asked with the device name and rate. Any nonzero answer replaces the
    // device's own latency and also sets the engine's pad delay.
    fake.host.savedLatencyProvider = [&] (const juce::String& name, const double& rate)
    {
        askedName = name;
        askedRate = rate;
        return 500;
    };
    fake.host.attachAudioCallback();
    EXPECT_EQ (askedName, "Fake Out");
    EXPECT_EQ (askedRate, 48000.0);
    EXPECT_EQ (fake.engine.getRoundTripLatency(), 500);
    EXPECT_EQ (fake.engine.getPadDelaySamples(), 500);

    fake.host.detachAudioCallback();
    // A provider answering 0 means no saved value, so the device's 992 comes back.
    fake.host.savedLatencyProvider = [] (const juce::String&, const double&) { return 0; };
    fake.host.attachAudioCallback();
    EXPECT_EQ (fake.engine.getRoundTripLatency(), 992);
}

TEST (HostTests, FirstCallbackAndInputCheckLinesReachTheMessageThread)
{

    struct Case
    {
        // Each input channel holds one constant value for every sample. 0.1 reads as 20·log10(0.1)
        // = -20 dB, and silence as the -120 dB floor. A NaN channel also shows -120 dB, yet
        // differs from its partner on every sample.
        float in1, in2;
        const char* expected;
    };
    // Two seconds at 48 kHz of each pair of constant inputs.
    const Case cases[] = {
        { 0.0f, 0.0f, "Input 1/2 check: both silent, can't tell, 0 of 96000 samples differ, level 1 -120.0 dB, 2 -120.0 dB" },
        { 0.1f, 0.1f, "Input 1/2 check: IDENTICAL (one signal copied to both), 0 of 96000 samples differ, level 1 -20.0 dB, 2 -20.0 dB" },
        { 0.1f, 0.0f, "Input 1/2 check: different, 96000 of 96000 samples differ, level 1 -20.0 dB, 2 -120.0 dB" },
        { 0.0f, std::nanf (""), "Input 1/2 check: different, 96000 of 96000 samples differ, level 1 -120.0 dB, 2 -120.0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        FakeHost fake;
        ASSERT_EQ (fake.host.initialise (32), juce::String());
        fake.host.attachAudioCallback();
        fake.lines.clear();

        // 200 blocks of 480 give 96000 samples, the two seconds at 48 kHz the check needs.
        juce::AudioBuffer<float> in (2, 480), out (2, 480);
        juce::FloatVectorOperations::fill (in.getWritePointer (0), c.in1, 480);
        juce::FloatVectorOperations::fill (in.getWritePointer (1), c.in2, 480);

        for (int block = 0; block < 200; ++block)   // 96000 samples exactly
            runBlock (fake.host, in, out);

        // Nothing reaches onLog from the audio thread itself.
        EXPECT_TRUE (fake.lines.isEmpty());
        // Waits for the message loop to hand over both lines from the audio thread.
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return fake.lines.size() >= 2; }, 10000));
        EXPECT_EQ (fake.lines[0], "First audio callback: 2 input ch, 2 output ch, 480 samples/block");

        EXPECT_EQ (fake.lines[1], c.expected);

        // Both lines are written once per device start.
        for (int block = 0; block < 300; ++block)
            runBlock (fake.host, in, out);
        // Flushes whatever is pending without the message loop. The count stays 2, so 300 more
        // blocks added no line.
        fake.host.deliverAudioThreadLog();
        EXPECT_EQ (fake.lines.size(), 2);
    }
}

// The lines of a device start come from the audio thread and are collected by a timer; it runs
// from the start until they came, not for the whole life of the program.
TEST (HostTests, TheAudioThreadsLinesAreCollectedOnlyUntilTheyCame)
{
    FakeHost fake;
    ASSERT_EQ (fake.host.initialise (32), juce::String());
    // After the device stops, nothing is left for the collecting timer to wait for.
    fake.host.detachAudioCallback();
    EXPECT_FALSE (fake.host.isCollectingAudioThreadLines());

    auto collectedAll = [&fake]
    {
        return tambo::test::runMessageLoopUntil ([&fake] { return ! fake.host.isCollectingAudioThreadLines(); }, 10000);
    };

    // One input: the first callback's line, and no input check to wait for.
    fake.host.attachAudioCallback();
    EXPECT_TRUE (fake.host.isCollectingAudioThreadLines());
    fake.lines.clear();
    juce::AudioBuffer<float> mono (1, 480), out (2, 480);
    mono.clear();
    // One mono block is enough, because with a single input there is no input check.
    runBlock (fake.host, mono, out);
    ASSERT_TRUE (collectedAll());
    EXPECT_EQ (fake.lines, juce::StringArray { "First audio callback: 1 input ch, 2 output ch, 480 samples/block" });

    // Two inputs: until the check's line too.
    fake.host.detachAudioCallback();
    fake.host.attachAudioCallback();
    EXPECT_TRUE (fake.host.isCollectingAudioThreadLines());
    juce::AudioBuffer<float> stereo (2, 480);
    stereo.clear();

    for (int block = 0; block < 100; ++block)
        runBlock (fake.host, stereo, out);

    // Runs the message loop for a while with a predicate that never holds, giving the timer time
    // to run. After 100 blocks, 48000 samples or one second, the check is still unfinished.
    tambo::test::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (fake.host.isCollectingAudioThreadLines()) << "the check takes two seconds of audio";

    for (int block = 0; block < 100; ++block)
        runBlock (fake.host, stereo, out);

    ASSERT_TRUE (collectedAll());
    // The check's line comes last, after the first-callback line.
    EXPECT_TRUE (fake.lines[fake.lines.size() - 1].startsWith ("Input 1/2 check: both silent"));

    // A device that stops before its first block leaves nothing to wait for.
    fake.host.detachAudioCallback();
    fake.host.attachAudioCallback();
    // Attaching and detaching with no block between must leave collection switched off.
    fake.host.detachAudioCallback();
    EXPECT_TRUE (collectedAll());
}

TEST (HostTests, BlockThatLogsDoesNotAllocate)
{
    FakeHost fake;
    ASSERT_EQ (fake.host.initialise (32), juce::String());
    fake.host.attachAudioCallback();
    // The tone is switched on so its generation runs inside the guarded blocks too.
    fake.host.setTestToneEnabled (true);

    fake.lines.clear();

    juce::AudioBuffer<float> in (2, 480), out (2, 480);
    in.clear();
    // The pointer arrays are built before the loop, so only the host's call runs inside each
    // guard.
    const float* inputs[] = { in.getReadPointer (0), in.getReadPointer (1) };
    float* outputs[] = { out.getWritePointer (0), out.getWritePointer (1) };

    // The first block logs the first-callback line, the 200th completes the input check.
    for (int block = 0; block < 200; ++block)
    {
        // A guard per block ties any allocation to the block that made it, including block 0's
        // first-callback line and block 199's check line.
        tambo::test::AllocationGuard guard;
        fake.host.audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, 480, {});
        ASSERT_EQ (guard.getAllocations(), 0) << "block " << block << ", first size " << guard.getFirstAllocationSize();
    }

    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return fake.lines.size() >= 2; }, 10000));
    EXPECT_TRUE (fake.lines[0].startsWith ("First audio callback"));
    EXPECT_TRUE (fake.lines[1].startsWith ("Input 1/2 check: both silent"));
}

TEST (HostTests, TestToneReplacesTheLoopsAndTheCalibratorReplacesBoth)
{
    FakeHost fake;
    ASSERT_EQ (fake.host.initialise (32), juce::String());
    fake.host.attachAudioCallback();

    const int blockSize = 480;
    juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
    in.clear();

    // Leftovers in the output buffers are cleared before anything plays.
    juce::FloatVectorOperations::fill (out.getWritePointer (0), 0.7f, blockSize);
    runBlock (fake.host, in, out);
    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);

    // One second of tone: 220 Hz, peak 0.12, the same on every output.
    fake.host.setTestToneEnabled (true);
    EXPECT_TRUE (fake.host.isTestToneEnabled());
    std::vector<float> tone;
    // 100 blocks of 480 is one second, so a 220 Hz tone crosses zero upward about 220 times.
    for (int block = 0; block < 100; ++block)
    {
        runBlock (fake.host, in, out);
        for (int k = 0; k < blockSize; ++k)
        {
            ASSERT_EQ (out.getSample (0, k), out.getSample (1, k));
            tone.push_back (out.getSample (0, k));
        }
    }

    float peak = 0.0f;
    int upwardCrossings = 0;
    for (size_t i = 0; i < tone.size(); ++i)
    {
        peak = std::max (peak, std::abs (tone[i]));
        if (i > 0 && tone[i - 1] < 0.0f && tone[i] >= 0.0f)
            ++upwardCrossings;
        // The expected sine starts at phase zero on the first block after enabling, with sample i
        // at time i / 48000 s.
        ASSERT_NEAR (tone[i], 0.12 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) i / 48000.0), 1.0e-4);
    }
    EXPECT_NEAR (peak, 0.12f, 1.0e-4f);
    EXPECT_NEAR (upwardCrossings, 220, 1);

    // While measuring, the calibrator owns the outputs: the chirp plays, the tone does not.
    ASSERT_TRUE (fake.calibrator.start (48000.0));
    runBlock (fake.host, in, out);
    for (int k = 0; k < blockSize; ++k)
        ASSERT_EQ (out.getSample (1, k), fake.calibrator.testSignal.getSample (0, k));
    // The calibrator captured one full block of 480 samples.
    EXPECT_EQ (fake.calibrator.capturePosition.load(), blockSize);

    // This loop has no round limit, so it runs until the calibrator leaves its measuring state.
    while (fake.calibrator.state.load() == LatencyCalibrator::measuring)
        runBlock (fake.host, in, out);
    EXPECT_EQ (fake.calibrator.state.load(), LatencyCalibrator::captureComplete);

    // Once the measurement is over the tone is back.
    runBlock (fake.host, in, out);
    // The magnitude is near 0.12, the tone's peak, so the tone plays again.
    EXPECT_NEAR (out.getMagnitude (0, blockSize), 0.12f, 0.01f);
}
