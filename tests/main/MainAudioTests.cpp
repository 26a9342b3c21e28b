// Audio start and the device selectors: on a scripted backend for failures and device lists, and
// on the real host with a JACK server (scripts/test starts one with the dummy driver).
#include "main/MainTestSupport.h"

#include "engine/HostFakeDevice.h"
#include "engine/HostSavedChoice.h"
#include "engine/StandaloneAudioHost.h"

#include <gtest/gtest.h>

using Access = MainComponentTestAccess;
using namespace maintest;

namespace
{
// Starts audio the way the main window does; true when the ready callback ran.
bool startLikeTheWindow (MainComponent& main)
{
    bool ready = false;
    main.requestMicrophonePermission ([&ready]
                                      { ready = true; });
    return ready;
}

bool journalHas (const std::vector<std::string>& journal, const std::string& call)
{
    return std::find (journal.begin(), journal.end(), call) != journal.end();
}
} // namespace

TEST (MainAudio, AFailedStartReportsItselfAndStillHandsOver)
{
    LogWatch log;
    FakeRig rig ([] (FakeBackend& b)
                 { b.initialiseError = "no device found"; });
    auto& main = *rig;

    EXPECT_TRUE (startLikeTheWindow (main));
    EXPECT_EQ (Access::statusLabel (main).getText(), "Audio init failed: no device found");
    EXPECT_TRUE (log.inOrder ({"Requesting microphone permission", "Microphone permission granted",
                               "Initialising audio device manager with 32 input channel(s) and 2 output channel(s)",
                               "Audio init failed: no device found", "Audio callback registered",
                               "Audio config warning: no audio device is running"}));

    // The callback is attached all the same; nothing that needs a device was done.
    EXPECT_TRUE (journalHas (rig.journal, "attach"));
    EXPECT_FALSE (journalHas (rig.journal, "enable midi"));
    EXPECT_EQ (Access::driverSelector (main).getNumItems(), 0);
    EXPECT_TRUE (Access::audioWarningVisible (main));
    EXPECT_EQ (Access::audioWarningBanner (main).getButtonText(),
               "Audio setup needed: no audio device is running. Tap here to open Settings.");
    EXPECT_TRUE (rig.scratch.settings.getValue (settingsKeys::lastSeenDeviceList).startsWith ("audioOut:system;audioIn:system;"));

    // The next status tick says what runs.
    Access::tick (main);
    EXPECT_EQ (Access::statusLabel (main).getText(), "Audio device not running");
    EXPECT_EQ (Access::latencyLabel (main).getText(), "Latency: waiting for audio device");
}

TEST (MainAudio, TheBannerNamesEverySetupProblem)
{
    struct Row
    {
        const char* device;
        const char* output;
        bool inputs;
        bool owns;
        const char* problems;
    };
    const Row rows[] = {
        {"system", "system", true, true, ""},
        {"system", "system", false, true, "no input to record from"},
        {"system", "", false, true, "no output selected, no input to record from"},
        {"", "", false, true, "no audio device is running"},
        {"", "", false, false, ""}, // a backend that does not own its device says nothing
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.problems);
        const juce::String problems (r.problems);
        const bool shown = problems.isNotEmpty();
        LogWatch log;
        FakeRig rig ([&] (FakeBackend& b)
                     {
                         b.deviceName = r.device;
                         b.output = r.output;
                         b.owns = r.owns;

                         if (! r.inputs)
                             b.activeInputs.clear(); });

        rig->updateAudioSetupWarning();
        EXPECT_EQ (Access::audioWarningVisible (*rig), shown);
        EXPECT_EQ (Access::audioWarningBanner (*rig).getButtonText(),
                   shown ? "Audio setup needed: " + problems + ". Tap here to open Settings." : juce::String());

        // Every call that finds problems logs them again, while the banner stays shown.
        rig->updateAudioSetupWarning();
        EXPECT_EQ (log.count ("Audio config warning: " + problems), shown ? 2 : 0);
        EXPECT_EQ (Access::audioWarningVisible (*rig), shown);
    }
}

TEST (MainAudio, SelectorsShowTheBackendsDevicesAndSizes)
{
    FakeRig rig ([] (FakeBackend& b)
                 {
                     b.drivers = { "ALSA", "JACK", "", "Dummy" };
                     b.bufferSize = 441;
                     b.outputs = { "system", "other" };
                     b.output = "other"; });
    auto& main = *rig;
    ASSERT_TRUE (startLikeTheWindow (main));

    auto& drivers = Access::driverSelector (main);
    EXPECT_EQ (drivers.getNumItems(), 3);
    EXPECT_EQ (drivers.indexOfItemId (3), -1);
    EXPECT_EQ (drivers.getItemText (drivers.indexOfItemId (4)), "Dummy");
    EXPECT_EQ (drivers.getSelectedId(), 2);

    auto& buffers = Access::bufferSelector (main);
    EXPECT_EQ (buffers.getNumItems(), 6);
    EXPECT_EQ (buffers.getItemText (buffers.indexOfItemId (4)), "480");
    EXPECT_EQ (buffers.getText(), "441");
    EXPECT_EQ (buffers.getSelectedId(), 0);

    EXPECT_EQ (Access::outputSelector (main).getSelectedId(), 2);
    EXPECT_EQ (Access::inputSelector (main).getText(), "system");
    EXPECT_TRUE (journalHas (rig.journal, "enable midi"));
}

TEST (MainAudio, ChoicesThatChangeNothingDoNothing)
{
    FakeRig rig;
    auto& main = *rig;
    ASSERT_TRUE (startLikeTheWindow (main));
    rig.journal.clear();

    auto choose = [] (juce::ComboBox& box, const juce::String& text)
    { box.setText (text, juce::dontSendNotification); };

    {
        LogWatch log;
        choose (Access::driverSelector (main), "JACK");
        main.selectAudioDriver();
        choose (Access::driverSelector (main), "");
        main.selectAudioDriver();
        choose (Access::bufferSelector (main), "Buffer");
        main.selectBufferSize();
        choose (Access::bufferSelector (main), "256");
        main.selectBufferSize();
        choose (Access::outputSelector (main), "system");
        main.selectOutputDevice();
        choose (Access::inputSelector (main), "");
        main.selectInputDevice();

        EXPECT_TRUE (rig.journal.empty());
        EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");
    }

    LogWatch log;
    choose (Access::bufferSelector (main), "512");
    main.selectBufferSize();
    EXPECT_TRUE (journalHas (rig.journal, "buffer 512"));
    EXPECT_EQ (rig.scratch.settings.getIntValue (settingsKeys::bufferSize), 512);
    EXPECT_TRUE (log.contains ("Buffer size accepted: 512 samples, 10.67 ms"));
    EXPECT_EQ (Access::bufferSelector (main).getSelectedId(), 5);

    choose (Access::driverSelector (main), "ALSA");
    main.selectAudioDriver();
    EXPECT_TRUE (journalHas (rig.journal, "driver ALSA"));
    EXPECT_EQ (rig.scratch.settings.getValue (settingsKeys::audioDriver), "ALSA");
    EXPECT_TRUE (log.contains ("Selecting audio driver: ALSA"));

    // A choice made in the selector itself applies at once while no Settings dialog is open.
    auto& outputs = Access::outputSelector (main);
    rig.fake->outputs.add ("other");
    main.populateOutputSelector();
    outputs.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.fake->output, "other");
    EXPECT_EQ (rig.scratch.settings.getValue (settingsKeys::outputDevice), "other");
    EXPECT_TRUE (log.inOrder ({"Selecting output device: other", "Output device changed"}));

    Access::toneButton (main).setToggleState (true, juce::dontSendNotification);
    main.toneButtonClicked();
    EXPECT_TRUE (rig.fake->tone);
    EXPECT_TRUE (log.contains ("Tone enabled"));
}

TEST (MainAudio, AChangedDeviceListIsReportedOnceAndStored)
{
    FakeRig rig;
    auto& main = *rig;
    auto& settings = rig.scratch.settings;

    {
        // The first run has nothing to compare with.
        LogWatch log;
        ASSERT_TRUE (startLikeTheWindow (main));
        EXPECT_FALSE (log.contains ("Device list changed since last run"));
    }

    const auto first = settings.getValue (settingsKeys::lastSeenDeviceList);
    ASSERT_TRUE (first.startsWith ("audioOut:system;audioIn:system;midiIn:"));

    // A later start on a system with one more output.
    rig.fake->outputs.add ("another client");
    LogWatch log;
    ASSERT_TRUE (startLikeTheWindow (main));
    const auto now = settings.getValue (settingsKeys::lastSeenDeviceList);
    EXPECT_TRUE (now.startsWith ("audioOut:another client|system;"));
    EXPECT_TRUE (log.inOrder ({"Device list changed since last run", "  was: " + first, "  now: " + now}));

    // The stored list is the new one, so the same devices report nothing again, even after the
    // posted Settings call has run.
    tambo::test::runMessageLoopUntil ([]
                                      { return false; },
                                      50);
    main.checkDeviceListChanged();
    EXPECT_EQ (log.count ("Device list changed since last run"), 1);
}

TEST (MainAudio, MidiDeviceChangesReachTheInputsAndOutputs)
{
    FakeRig rig;
    rig.journal.clear();
    rig->handleMidiDeviceListChanged();
    EXPECT_TRUE (journalHas (rig.journal, "enable midi"));
}

//==============================================================================
namespace
{
// The program's own host on a fake "JACK" driver over the graph that `jack` holds (a desktop
// server's: a player, a null sink and a virtual source).
MainComponent::BackendFactory hostOnFakeJack (tambo::test::FakeJackDriver& jack)
{
    return [&jack] (LoopEngine& engine, LatencyCalibrator& calibrator, juce::PropertiesFile& settings) -> std::unique_ptr<AudioBackend>
    {
        auto host = std::make_unique<StandaloneAudioHost> (&engine, &calibrator, tambo::test::savedChoiceFrom (settings));
        host->getDeviceManager().addAudioDeviceType (jack.makeType());
        host->probes.jackGraph = [&jack]
        { return std::optional (jack.graph); };
        return host;
    };
}
} // namespace

TEST (MainAudio, AProgramThatStartsBetweenTwoRunsOpensNoSettings)
{
    tambo::test::FakeJackDriver jack;
    ScratchSettings scratch;
    {
        auto first = std::make_unique<MainComponent> (true, scratch.settings, hostOnFakeJack (jack));
        ASSERT_TRUE (startLikeTheWindow (*first));
        EXPECT_EQ (Access::inputSelector (*first).getText(), "TW null source");
    }

    jack.graph.push_back (tambo::test::jackPort ("Music Player:output_FL", true, false));
    jack.graph.push_back (tambo::test::jackPort ("Music Player:output_FR", true, false));

    LogWatch log;
    auto second = std::make_unique<MainComponent> (true, scratch.settings, hostOnFakeJack (jack));
    ASSERT_TRUE (startLikeTheWindow (*second));
    EXPECT_TRUE (log.contains ("Input selector populated: pw-play/tw-sine, TW null sink, TW null source, Music Player"));
    EXPECT_FALSE (log.contains ("Device list changed since last run")) << log.lines().joinIntoString ("\n");
}

TEST (MainAudio, AnInputThatGoesAwayBringsTheBannerAndRefusesTakesFromIt)
{
    tambo::test::FakeJackDriver jack;
    ScratchSettings scratch;
    auto main = std::make_unique<MainComponent> (true, scratch.settings, hostOnFakeJack (jack));
    ASSERT_TRUE (startLikeTheWindow (*main));
    ASSERT_FALSE (Access::audioWarningVisible (*main));
    auto& engine = Access::engine (*main);
    ASSERT_GE (engine.getNumTracks(), 2);

    // The virtual source goes: the JACK device restarts without inputs.
    jack.setGraph ({tambo::test::jackPort ("TW null sink:playback_FL", false, true),
                    tambo::test::jackPort ("TW null sink:monitor_FL", true, false)});
    jack.type->lastDevice->loseInputs();
    jack.type->announceChange();

    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return Access::audioWarningVisible (*main); }));
    EXPECT_EQ (Access::audioWarningBanner (*main).getButtonText(),
               "Audio setup needed: no input to record from. Tap here to open Settings.");
    EXPECT_EQ (Access::inputSelector (*main).getText(), juce::String());
    EXPECT_EQ (Access::inputSelector (*main).getNumItems(), 1); // the sink's monitor, never chosen by itself

    // A take from the source that went is refused; a track that records MIDI only still starts.
    LogWatch log;
    main->tapTrack (0);
    EXPECT_TRUE (log.contains ("Loop 1: recording refused, no input to record from"));
    EXPECT_FALSE (engine.getTrack (0)->mainButtonRequest.load());

    engine.setTrackInputSelector (1, inputSelectors::noInput);
    main->tapTrack (1);
    EXPECT_TRUE (engine.getTrack (1)->mainButtonRequest.load());
}

namespace
{
bool jackServerAnswers()
{
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

    if (jack == nullptr)
        return false;

    jack->scanForDevices();
    return ! jack->getDeviceNames (false).isEmpty();
}

// scripts/test promises a JACK server; a run without one there is a failure, elsewhere a skip.
bool devicesRequired()
{
    return juce::SystemStats::getEnvironmentVariable ("TAMBO_TEST_REQUIRE_DEVICES", {}).isNotEmpty();
}
} // namespace

TEST (MainAudio, StartsOnTheJackServerAndRunsTheEngine)
{
    if (! jackServerAnswers())
    {
        if (devicesRequired())
            FAIL() << "No JACK server answers, but this run needs one (scripts/jack-dummy starts one).";

        GTEST_SKIP() << "No JACK server answers; start one with scripts/jack-dummy to run this test.";
    }

    // The host's device tests tell their program client from others by its name: no other may
    // come or go meanwhile.
    juce::InterProcessLock deviceLock ("TambourwhirlJackDeviceTests");
    ASSERT_TRUE (deviceLock.enter (120000));

    LogWatch log;
    ScratchSettings scratch;
    auto main = std::make_unique<MainComponent> (false, scratch.settings, MainComponent::standaloneHostFactory());
    ASSERT_TRUE (startLikeTheWindow (*main));

    EXPECT_TRUE (log.inOrder ({"Requesting microphone permission", "Microphone permission granted",
                               "Initialising audio device manager with 32 input channel(s) and 2 output channel(s)",
                               "Audio device manager initialised", "Audio settings populated: drivers ALSA, JACK",
                               "Audio callback registered"}))
        << log.lines().joinIntoString ("\n");

    EXPECT_EQ (Access::driverSelector (*main).getText(), "JACK");
    EXPECT_EQ (Access::outputSelector (*main).getText(), "system");
    EXPECT_TRUE (Access::bufferSelector (*main).getText().getIntValue() > 0);
    EXPECT_TRUE (scratch.settings.getValue (settingsKeys::lastSeenDeviceList).startsWith ("audioOut:"));
    EXPECT_TRUE (scratch.settings.getValue (settingsKeys::lastSeenDeviceList).contains ("system"));

    // The status timer reports the running device once the engine has it.
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return Access::statusLabel (*main).getText().startsWith ("Audio running: "); },
                                                   5000))
        << Access::statusLabel (*main).getText();
    EXPECT_TRUE (Access::latencyLabel (*main).getText().contains (" callback buffer, round-trip "));

    main.reset();
    EXPECT_TRUE (log.inOrder ({"Shutting down audio device"}));
}
