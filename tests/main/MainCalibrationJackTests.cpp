// "Calibrate Latency" on a real device: the program's own JACK client on the server that
// scripts/test starts with the dummy driver, its first output wired to its first input.
#include "main/DialogsTestSupport.h"

#include "main/DialogRules.h"

#include <set>

using namespace maintest;
using namespace dialogstest;

namespace
{
// What a JACK command-line tool prints; empty when it cannot run.
juce::String runJackTool (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

bool jackServerAnswers()
{
    return runJackTool ({"jack_lsp"}).contains ("system:");
}

// The program's JACK clients now on the server ("Tambourwhirl", "Tambourwhirl-01", ...).
std::set<juce::String> programClients()
{
    std::set<juce::String> clients;

    for (const auto& port : juce::StringArray::fromLines (runJackTool ({"jack_lsp"})))
        if (port.startsWith ("Tambourwhirl"))
            clients.insert (port.upToFirstOccurrenceOf (":", false, false));

    return clients;
}

// Clicks "Calibrate Latency" and waits, as the status timer does, for the result on the label.
juce::String calibrateOnce (MainComponent& main)
{
    const auto widgets = settingsWidgets (main);
    click (*widgets.calibrateButton);
    const auto finished = [&main, &widgets]
    {
        main.runStatusTick();
        const auto text = widgets.calibrationLabel->getText();
        return text.startsWith ("Measured latency") || text.startsWith ("Calibration failed");
    };
    tambo::test::runMessageLoopUntil (finished, 30000);
    return widgets.calibrationLabel->getText();
}
} // namespace

TEST (MainCalibrationJack, MeasuresALoopbackStoresItForTheDeviceAndKeepsItWhenNothingIsHeard)
{
    if (! jackServerAnswers())
    {
        if (devicesRequired())
            FAIL() << "No JACK server answers, but this run needs one (scripts/jack-dummy starts one).";

        GTEST_SKIP() << "No JACK server answers; start one with scripts/jack-dummy to run this test.";
    }

    // Shared with the host's device tests, so that the client that appears is this process's.
    juce::InterProcessLock deviceLock ("TambourwhirlJackDeviceTests");
    ASSERT_TRUE (deviceLock.enter (120000)) << "another test process held the JACK device lock too long";

    LogWatch log;
    ScratchSettings scratch;
    auto& settings = scratch.settings;
    std::unique_ptr<MainComponent> main;
    juce::String client;

    // The lock keeps this suite's own clients apart; a program started outside it (another run
    // on a shared server) may still come or go meanwhile, which only calls for another start.
    for (int attempt = 0; attempt < 5 && client.isEmpty(); ++attempt)
    {
        main.reset();
        const auto before = programClients();
        main = std::make_unique<MainComponent> (true, settings, MainComponent::standaloneHostFactory());
        bool ready = false;
        main->getAudioSetup().requestMicrophonePermission ([&ready]
                                                           { ready = true; });
        ASSERT_TRUE (ready);

        std::set<juce::String> appeared;

        for (const auto& c : programClients())
            if (before.count (c) == 0)
                appeared.insert (c);

        if (appeared.size() == 1)
            client = *appeared.begin();
    }

    ASSERT_TRUE (client.isNotEmpty()) << "could not tell this process's program client from others";

    auto& engine = main->getEngine();
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return engine.getSampleRate() > 0.0; },
                                                   20000));
    const auto rate = engine.getSampleRate();

    // JACK runs a connection that closes a cycle one period late: the loop's round trip is one
    // period. A non-realtime server on a loaded machine may drop a block now and then, so one
    // clean measurement out of three is asked for.
    const int period = engine.getBlockSize();
    runJackTool ({"jack_connect", client + ":out_1", client + ":in_1"});
    const auto wanted = dialogRules::measuredLatencyText (period * 1000.0 / rate, period);
    juce::String shown;

    for (int attempt = 0; attempt < 3 && shown != wanted; ++attempt)
        shown = calibrateOnce (*main);

    EXPECT_EQ (shown, wanted) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (engine.getRoundTripLatency(), period);
    EXPECT_NEAR (settings.getDoubleValue ("latencyCalMs_system"), period * 1000.0 / rate, 1.0e-9);
    EXPECT_EQ (main->getAudioSetup().savedLatencySamples ("system", rate), period);

    // Nothing connected: the program hears only the silent capture ports.
    runJackTool ({"jack_disconnect", client + ":out_1", client + ":in_1"});
    EXPECT_EQ (calibrateOnce (*main), "Calibration failed - the mic couldn't hear the chirp.");
    EXPECT_EQ (engine.getRoundTripLatency(), period);
    EXPECT_NEAR (settings.getDoubleValue ("latencyCalMs_system"), period * 1000.0 / rate, 1.0e-9);

    main.reset();
    deviceLock.exit();
}
