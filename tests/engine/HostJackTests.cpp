// The host on a real device: a JACK server (scripts/jack-dummy starts one with the dummy
// driver). A JACK client of the test's own plays into the program's input ports and records its
// output ports. Many test processes may share one server, so every test's client has a name of
// its own, only ports of this process's clients are connected, and the tests that open the
// program's client take an inter-process lock so that each can tell its client from the others.
#include "engine/HostSavedChoice.h"
#include "engine/StandaloneAudioHost.h"

#include "base/AppSettings.h"
#include "engine/LatencyCalibrator.h"
#include "engine/LoopEngine.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#if TAMBO_TESTS_HAVE_JACK
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <set>
#include <vector>

namespace
{
    void quietJackErrors (const char*) {}

    bool jackServerAnswers()
    {
        jack_set_error_function (quietJackErrors);
        jack_set_info_function (quietJackErrors);
        jack_status_t status {};

        if (auto* client = jack_client_open ("tambo-probe", JackNoStartServer, &status))
        {
            jack_client_close (client);
            return true;
        }

        return false;
    }

    // The median distance between upward zero crossings: the period of a tone, unmoved by the
    // odd block a loaded server drops.
    double medianCrossingInterval (const float* data, int count)
    {
        std::vector<int> intervals;
        int last = -1;

        for (int i = 1; i < count; ++i)
        {
            if (data[i - 1] < 0.0f && data[i] >= 0.0f)
            {
                if (last >= 0)
                    intervals.push_back (i - last);
                last = i;
            }
        }

        if (intervals.empty())
            return 0.0;

        std::nth_element (intervals.begin(), intervals.begin() + (long) intervals.size() / 2, intervals.end());
        return intervals[intervals.size() / 2];
    }

    // The names of every client that has ports and whose name starts with the program's.
    std::set<std::string> programClients (jack_client_t* client)
    {
        std::set<std::string> names;

        if (const char** ports = jack_get_ports (client, "^Tambourwhirl", nullptr, 0))
        {
            for (int i = 0; ports[i] != nullptr; ++i)
            {
                const std::string port (ports[i]);
                names.insert (port.substr (0, port.find (':')));
            }

            jack_free (ports);
        }

        return names;
    }

    // The test's own JACK client: one output that plays a 440 Hz sine of peak 0.3 while
    // `playing`, and one input recorded into a preallocated buffer.
    class TestJackClient
    {
    public:
        TestJackClient()
        {
            static std::atomic<int> counter { 0 };
            const auto wanted = "tambo-test-" + std::to_string (getpid()) + "-" + std::to_string (++counter);
            jack_status_t status {};
            client = jack_client_open (wanted.c_str(), JackNoStartServer, &status);

            if (client == nullptr)
                return;

            name = jack_get_client_name (client);
            rate = (double) jack_get_sample_rate (client);
            recorded.assign ((size_t) (rate * 4.0), 0.0f);
            out = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            in = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            jack_set_process_callback (client, process, this);
            jack_activate (client);
        }

        ~TestJackClient()
        {
            if (client != nullptr)
            {
                jack_deactivate (client);
                jack_client_close (client);
            }
        }

        bool isOpen() const { return client != nullptr; }

        bool connect (const std::string& from, const std::string& to)
        {
            const int result = jack_connect (client, from.c_str(), to.c_str());
            return result == 0 || result == EEXIST;
        }

        void disconnect (const std::string& from, const std::string& to) { jack_disconnect (client, from.c_str(), to.c_str()); }

        void startRecording()
        {
            recordedCount = 0;
            recording = true;
        }

        int getRecordedCount() const { return recordedCount.load(); }

        jack_client_t* client = nullptr;
        std::string name;
        double rate = 0.0;
        std::atomic<bool> playing { false };
        std::atomic<bool> recording { false };
        std::vector<float> recorded;

    private:
        static int process (jack_nframes_t frames, void* arg)
        {
            auto& self = *static_cast<TestJackClient*> (arg);
            auto* o = static_cast<float*> (jack_port_get_buffer (self.out, frames));
            auto* i = static_cast<const float*> (jack_port_get_buffer (self.in, frames));

            for (jack_nframes_t k = 0; k < frames; ++k)
            {
                o[k] = self.playing ? (float) (0.3 * std::sin (self.phase)) : 0.0f;
                self.phase += juce::MathConstants<double>::twoPi * 440.0 / self.rate;
                if (self.phase >= juce::MathConstants<double>::twoPi)
                    self.phase -= juce::MathConstants<double>::twoPi;
            }

            if (self.recording)
            {
                int count = self.recordedCount.load();
                for (jack_nframes_t k = 0; k < frames && count < (int) self.recorded.size(); ++k)
                    self.recorded[(size_t) count++] = i[k];
                self.recordedCount = count;
            }

            return 0;
        }

        jack_port_t* out = nullptr;
        jack_port_t* in = nullptr;
        double phase = 0.0;
        std::atomic<int> recordedCount { 0 };
    };

    // Opens the host on the JACK server and finds the program client that is this process's.
    class HostJackTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! jackServerAnswers())
                GTEST_SKIP() << "No JACK server answers; start one with scripts/jack-dummy to run the device tests.";

            ASSERT_TRUE (deviceLock.enter (120000)) << "another test process held the JACK device lock too long";
            testClient = std::make_unique<TestJackClient>();
            ASSERT_TRUE (testClient->isOpen());

            host.onLog = [this] (const juce::String& line)
            {
                const juce::ScopedLock sl (linesLock);
                lines.add (line);
            };
        }

        void TearDown() override
        {
            host.detachAudioCallback();
            host.closeAudioDevice();
            testClient.reset();
            deviceLock.exit();
        }

        // initialise, then the program's client of this process: the one that appeared.
        void openHost()
        {
            const auto before = programClients (testClient->client);
            ASSERT_EQ (host.initialise (32), juce::String());
            std::set<std::string> appeared;

            for (const auto& name : programClients (testClient->client))
                if (before.count (name) == 0)
                    appeared.insert (name);

            ASSERT_EQ (appeared.size(), 1u) << "could not tell this process's program client from others";
            hostClient = *appeared.begin();
        }

        bool hasLine (const juce::String& line)
        {
            const juce::ScopedLock sl (linesLock);
            return lines.contains (line);
        }

        juce::String allLines()
        {
            const juce::ScopedLock sl (linesLock);
            return lines.joinIntoString ("\n");
        }

        juce::String findLine (const juce::String& start)
        {
            const juce::ScopedLock sl (linesLock);
            for (const auto& line : lines)
                if (line.startsWith (start))
                    return line;
            return {};
        }

        juce::InterProcessLock deviceLock { "TambourwhirlJackDeviceTests" };
        std::unique_ptr<juce::PropertiesFile> settings = tambo::test::makeScratchSettings();
        LoopEngine engine;
        LatencyCalibrator calibrator;
        StandaloneAudioHost host { &engine, &calibrator, tambo::test::savedChoiceFrom (*settings) };
        std::unique_ptr<TestJackClient> testClient;
        std::string hostClient;
        juce::CriticalSection linesLock;
        juce::StringArray lines;
    };
}

TEST_F (HostJackTest, OpensTheSystemDeviceAndRunsTheEngine)
{
    openHost();
    EXPECT_TRUE (hasLine ("Selecting preferred audio driver: JACK"));
    EXPECT_EQ (host.getCurrentDriverName(), "JACK");
    EXPECT_EQ (host.getCurrentDeviceName(), "system");
    EXPECT_EQ (host.getOutputDeviceName(), "system");
    EXPECT_EQ (host.getInputDeviceName(), "system");
    EXPECT_TRUE (host.getOutputDeviceNames().contains ("system"));

    // The server's graph is read: the test's own client is offered, but as a program it is
    // neither chosen nor compared between runs.
    EXPECT_TRUE (host.getInputDeviceNames().contains (juce::String (testClient->name)));
    EXPECT_TRUE (host.getDeviceListSignature().startsWith ("audioOut:system;audioIn:system;midiIn:")) << host.getDeviceListSignature();

    const double rate = (double) jack_get_sample_rate (testClient->client);
    const int period = (int) jack_get_buffer_size (testClient->client);
    EXPECT_EQ (engine.getSampleRate(), rate);
    EXPECT_EQ (engine.getBlockSize(), period);

    host.attachAudioCallback();
    EXPECT_EQ (engine.getSampleRate(), rate);
    EXPECT_EQ (engine.getBlockSize(), period);
    const auto starting = findLine ("Audio device starting: ");
    EXPECT_TRUE (starting.startsWith ("Audio device starting: system, " + juce::String (rate) + " Hz, block " + juce::String (period)
                                      + ", round-trip latency " + juce::String (engine.getRoundTripLatency()) + " samples ("))
        << starting;
    EXPECT_TRUE (hasLine ("Device inputs: 2 active of 2 (capture_1, capture_2)"));
    EXPECT_TRUE (hasLine ("Device outputs: 2 active of 2 (playback_1, playback_2)"));

    const auto firstCallback = "First audio callback: 2 input ch, 2 output ch, " + juce::String (period) + " samples/block";
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return findLine ("First audio callback").isNotEmpty(); }, 30000)) << allLines();
    EXPECT_EQ (findLine ("First audio callback"), firstCallback) << allLines();
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return findLine ("Input 1/2 check: ").isNotEmpty(); }, 30000)) << allLines();
    EXPECT_TRUE (findLine ("Input 1/2 check: ").startsWith ("Input 1/2 check: both silent, can't tell, 0 of "))
        << findLine ("Input 1/2 check: ");

    // JACK runs at the server's period: another size is no error, the server's stays, and the
    // client is not reopened (which would drop connections made to it from outside).
    EXPECT_EQ (host.setBufferSize (period == 512 ? 1024 : 512), juce::String());
    EXPECT_EQ (host.getBufferSize(), period);
    EXPECT_FALSE (hasLine ("Audio device stopped"));

    // The tone on the outputs, recorded by the test's client.
    host.setTestToneEnabled (true);
    ASSERT_TRUE (testClient->connect (hostClient + ":out_2", testClient->name + ":in"));
    testClient->startRecording();
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return testClient->getRecordedCount() >= (int) rate; }, 30000));

    const auto& tone = testClient->recorded;
    float peak = 0.0f;
    for (int i = 0; i < (int) rate; ++i)
        peak = std::max (peak, std::abs (tone[(size_t) i]));
    EXPECT_NEAR (peak, 0.12f, 1.0e-3f);
    EXPECT_NEAR (medianCrossingInterval (tone.data(), (int) rate), rate / 220.0, 1.0);

    // A rescan rebuilds the driver list and reopens the same device.
    host.rescanDevices();
    EXPECT_TRUE (hasLine ("Rescanning audio + MIDI devices"));
    EXPECT_TRUE (hasLine ("Selected audio driver: JACK"));
    EXPECT_EQ (host.getCurrentDeviceName(), "system");
    EXPECT_EQ (engine.getBlockSize(), period);

    {
        const juce::ScopedLock sl (linesLock);
        lines.clear();
    }
    host.detachAudioCallback();
    EXPECT_TRUE (hasLine ("Audio device stopped"));
    EXPECT_EQ (engine.getSampleRate(), 0.0);
    EXPECT_EQ (engine.getBlockSize(), 0);
}

TEST_F (HostJackTest, RecordsWhatIsPlayedIntoItsInputs)
{
    engine.addTrack();
    engine.setSyncRecord (false);   // sync record off: an empty track records at once
    openHost();
    host.attachAudioCallback();
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return findLine ("First audio callback").isNotEmpty(); }, 20000));

    testClient->playing = true;
    ASSERT_TRUE (testClient->connect (testClient->name + ":out", hostClient + ":in_1"));

    // The input meter sees the sine before the take starts.
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return engine.getInputPeak (0) > 0.25f; }, 20000));

    auto* track = engine.getTrack (0);
    track->mainButtonRequest = true;
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return track->recordedSamples.load() >= (int) engine.getSampleRate(); }, 30000));
    track->mainButtonRequest = true;
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return track->state.load() == LoopEngine::Playing; }, 30000));

    const int length = track->loopLength.load();
    ASSERT_GE (length, (int) engine.getSampleRate());
    juce::AudioBuffer<float> loop (track->getNumChannels(), length);
    engine.copyTrackAudio (*track, length, loop);

    // Channel 1 holds the sine (peak 0.3, 440 Hz); channel 2 hears the silent system capture.
    EXPECT_NEAR (loop.getMagnitude (0, 0, length), 0.3f, 0.01f);
    EXPECT_GT (loop.getRMSLevel (0, 0, length), 0.15f);
    EXPECT_NEAR (medianCrossingInterval (loop.getReadPointer (0), length), engine.getSampleRate() / 440.0, 1.0);
    if (loop.getNumChannels() > 1)
        EXPECT_EQ (loop.getMagnitude (1, 0, length), 0.0f);
}

TEST_F (HostJackTest, CalibratorMeasuresALoopback)
{
    openHost();
    host.attachAudioCallback();
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return findLine ("First audio callback").isNotEmpty(); }, 20000));

    // The program's first output straight into its first input. JACK runs a connection that
    // closes a cycle one period late, so the loop's latency is the server's period.
    ASSERT_TRUE (testClient->connect (hostClient + ":out_1", hostClient + ":in_1"));
    const int period = (int) jack_get_buffer_size (testClient->client);

    // A non-realtime server on a loaded machine may drop a block now and then; one clean
    // measurement out of three is asked for.
    LatencyCalibrationResult result;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        ASSERT_TRUE (calibrator.start (engine.getSampleRate()));
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return calibrator.state.load() == LatencyCalibrator::captureComplete; }, 30000));
        result = calibrator.analyse();
        calibrator.state = LatencyCalibrator::idle;

        if (result.succeeded && result.latencySamples == period)
            break;
    }

    EXPECT_TRUE (result.succeeded);
    EXPECT_GT (result.confidence, 0.9);
    EXPECT_EQ (result.latencySamples, period);
}

#endif

TEST (HostNoJackTests, ReportsTheMissingServerWithoutCrashing)
{
   #if TAMBO_TESTS_HAVE_JACK
    if (jackServerAnswers())
        GTEST_SKIP() << "A JACK server is running; this test checks the host without one.";
   #endif

    auto settings = tambo::test::makeScratchSettings();
    settings->setValue (settingsKeys::audioDriver, "JACK");
    LoopEngine engine;
    LatencyCalibrator calibrator;
    juce::StringArray lines;
    {
        StandaloneAudioHost host (&engine, &calibrator, tambo::test::savedChoiceFrom (*settings));
        host.onLog = [&] (const juce::String& line) { lines.add (line); };

        const auto error = host.initialise (32);
        EXPECT_EQ (lines[0], "Saved audio driver unavailable: JACK");
        EXPECT_EQ (lines[1], "Selecting preferred audio driver: ALSA");
        EXPECT_EQ (host.getPreferredDriverName(), "ALSA");

        // JUCE reports no error when the driver simply has no device (a container has no
        // sound card): the host then runs without a device, its loop buffers sized for the
        // working rate, and the main controller shows that audio needs setting up.
        if (host.getCurrentDeviceName().isEmpty())
        {
            EXPECT_EQ (engine.getSampleRate(), 0.0);
            if (error.isEmpty())
                EXPECT_EQ (engine.getMaxLoopSamples(), 48000 * 600);
        }

        host.attachAudioCallback();
        host.logSelectedSetup();
        host.logAvailableDrivers();
        EXPECT_TRUE (lines.contains ("Driver JACK outputs: (none)"));
        host.rescanDevices();
        host.detachAudioCallback();
        host.closeAudioDevice();
    }
}
