// Audio start and the device selectors: the audio setup built alone on a scripted backend for
// failures and device lists, and the whole main component on the real host with a JACK server
// (scripts/test starts one with the dummy driver).
#include "main/MainTestSupport.h"

#include "engine/ChunkMemory.h"
#include "engine/HostFakeDevice.h"
#include "engine/HostSavedChoice.h"
#include "engine/StandaloneAudioHost.h"

#include <gtest/gtest.h>

using namespace maintest;

namespace
{
// The audio setup alone on a fake backend, with what its hooks were told.
struct AudioRig
{
    std::vector<std::string> journal;
    FakeBackend* fake = nullptr;
    ScratchSettings scratch;
    LoopEngine engine;
    juce::Component view;
    std::unique_ptr<AudioSetup> audio;
    std::vector<bool> warnings;    // onWarningChanged, in order
    std::vector<bool> midiRefills; // onTrackMidiChanged's restoreSaved, in order
    int settingsShown = 0, starts = 0;

    explicit AudioRig (std::function<void (FakeBackend&)> setUp = {})
    {
        audio = std::make_unique<AudioSetup> (view, engine, scratch.settings, fakeBackendFactory (journal, std::move (setUp), &fake),
                                              logLine, logLine);
        audio->onWarningChanged = [this] (bool shown)
        { warnings.push_back (shown); };
        audio->onTrackMidiChanged = [this] (bool restoreSaved)
        { midiRefills.push_back (restoreSaved); };
        audio->onShowSettings = [this]
        { ++settingsShown; };
        audio->onStarted = [this]
        { ++starts; };
    }

    AudioSetup* operator->() { return audio.get(); }

    SettingsPanel::BorrowedWidgets widgets()
    {
        SettingsPanel::BorrowedWidgets lent;
        audio->lendWidgets (lent);
        return lent;
    }
};

// Starts audio the way the main window does; true when the ready callback ran.
bool startLikeTheWindow (AudioSetup& audio)
{
    bool ready = false;
    audio.requestMicrophonePermission ([&ready]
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
    AudioRig rig ([] (FakeBackend& b)
                  { b.initialiseError = "no device found"; });
    const auto widgets = rig.widgets();

    EXPECT_TRUE (startLikeTheWindow (*rig.audio));
    EXPECT_EQ (widgets.audioStatusLabel->getText(), "Audio init failed: no device found");
    EXPECT_TRUE (log.inOrder ({"Requesting microphone permission", "Microphone permission granted",
                               "Initialising audio device manager with 32 input channel(s) and 2 output channel(s)",
                               "Audio init failed: no device found", "Audio callback registered",
                               "Audio config warning: no audio device is running"}));

    // The callback is attached all the same; nothing that needs a device was done, and no loop
    // is restored.
    EXPECT_TRUE (journalHas (rig.journal, "attach"));
    EXPECT_FALSE (journalHas (rig.journal, "enable midi"));
    EXPECT_EQ (rig.starts, 0);
    EXPECT_EQ (widgets.driverSelector->getNumItems(), 0);
    EXPECT_TRUE (rig->isWarningShown());
    EXPECT_EQ (rig.warnings, std::vector<bool> ({true}));
    EXPECT_EQ (rig->getWarningBanner().getButtonText(),
               "Audio setup needed: no audio device is running. Tap here to open Settings.");
    EXPECT_TRUE (rig.scratch.settings.getValue (settingsKeys::lastSeenDeviceList).startsWith ("audioOut:system;audioIn:system;"));

    // The next status tick says what runs.
    rig->updateStatusLines();
    EXPECT_EQ (widgets.audioStatusLabel->getText(), "Audio device not running");
    EXPECT_EQ (widgets.latencyLabel->getText(), "Latency: waiting for audio device");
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
        AudioRig rig ([&] (FakeBackend& b)
                      {
                          b.deviceName = r.device;
                          b.output = r.output;
                          b.owns = r.owns;

                          if (! r.inputs)
                              b.activeInputs.clear(); });

        rig->updateAudioSetupWarning();
        EXPECT_EQ (rig->isWarningShown(), shown);
        EXPECT_EQ (rig->getWarningBanner().getButtonText(),
                   shown ? "Audio setup needed: " + problems + ". Tap here to open Settings." : juce::String());

        // Every call that finds problems logs them again, while the banner stays shown; the
        // layout hears only of the change.
        rig->updateAudioSetupWarning();
        EXPECT_EQ (log.count ("Audio config warning: " + problems), shown ? 2 : 0);
        EXPECT_EQ (rig->isWarningShown(), shown);
        EXPECT_EQ (rig.warnings, shown ? std::vector<bool> ({true}) : std::vector<bool>());
    }
}

TEST (MainAudio, SelectorsShowTheBackendsDevicesAndSizes)
{
    AudioRig rig ([] (FakeBackend& b)
                  {
                      b.drivers = { "ALSA", "JACK", "", "Dummy" };
                      b.bufferSize = 441;
                      b.outputs = { "system", "other" };
                      b.output = "other"; });
    ASSERT_TRUE (startLikeTheWindow (*rig.audio));
    const auto widgets = rig.widgets();

    auto& drivers = *widgets.driverSelector;
    EXPECT_EQ (drivers.getNumItems(), 3);
    EXPECT_EQ (drivers.indexOfItemId (3), -1);
    EXPECT_EQ (drivers.getItemText (drivers.indexOfItemId (4)), "Dummy");
    EXPECT_EQ (drivers.getSelectedId(), 2);

    auto& buffers = *widgets.bufferSelector;
    EXPECT_EQ (buffers.getNumItems(), 6);
    EXPECT_EQ (buffers.getItemText (buffers.indexOfItemId (4)), "480");
    EXPECT_EQ (buffers.getText(), "441");
    EXPECT_EQ (buffers.getSelectedId(), 0);

    EXPECT_EQ (widgets.outputSelector->getSelectedId(), 2);
    EXPECT_EQ (widgets.inputSelector->getText(), "system");
    EXPECT_TRUE (journalHas (rig.journal, "enable midi"));
    EXPECT_EQ (rig.starts, 1);
    EXPECT_EQ (rig.midiRefills, std::vector<bool> ({true}));
}

TEST (MainAudio, ChoicesThatChangeNothingDoNothing)
{
    AudioRig rig;
    ASSERT_TRUE (startLikeTheWindow (*rig.audio));
    rig.journal.clear();
    const auto widgets = rig.widgets();

    auto choose = [] (juce::ComboBox* box, const juce::String& text)
    { box->setText (text, juce::dontSendNotification); };

    {
        LogWatch log;
        choose (widgets.driverSelector, "JACK");
        rig->selectAudioDriver();
        choose (widgets.driverSelector, "");
        rig->selectAudioDriver();
        choose (widgets.bufferSelector, "Buffer");
        rig->selectBufferSize();
        choose (widgets.bufferSelector, "256");
        rig->selectBufferSize();
        choose (widgets.outputSelector, "system");
        rig->selectOutputDevice();
        choose (widgets.inputSelector, "");
        rig->selectInputDevice();

        EXPECT_TRUE (rig.journal.empty());
        EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");
    }

    LogWatch log;
    choose (widgets.bufferSelector, "512");
    rig->selectBufferSize();
    EXPECT_TRUE (journalHas (rig.journal, "buffer 512"));
    EXPECT_EQ (rig.scratch.settings.getIntValue (settingsKeys::bufferSize), 512);
    EXPECT_TRUE (log.contains ("Buffer size accepted: 512 samples, 10.67 ms"));
    EXPECT_EQ (widgets.bufferSelector->getSelectedId(), 5);

    choose (widgets.driverSelector, "ALSA");
    rig->selectAudioDriver();
    EXPECT_TRUE (journalHas (rig.journal, "driver ALSA"));
    EXPECT_EQ (rig.scratch.settings.getValue (settingsKeys::audioDriver), "ALSA");
    EXPECT_TRUE (log.contains ("Selecting audio driver: ALSA"));

    // A choice made in the selector itself applies at once while no Settings dialog is open.
    auto& outputs = *widgets.outputSelector;
    rig.fake->outputs.add ("other");
    rig->populateOutputSelector();
    outputs.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.fake->output, "other");
    EXPECT_EQ (rig.scratch.settings.getValue (settingsKeys::outputDevice), "other");
    EXPECT_TRUE (log.inOrder ({"Selecting output device: other", "Output device changed"}));

    rig->getToneButton().setToggleState (true, juce::dontSendNotification);
    rig->toneButtonClicked();
    EXPECT_TRUE (rig.fake->tone);
    EXPECT_TRUE (log.contains ("Tone enabled"));
}

TEST (MainAudio, AnOutputChangeKeepsTheLoopsWhereTheyArePlayingOn)
{
    // The new device already runs: the loop goes on where it was, in the storage it was in, and
    // nothing is made for it (a copy held the block off for seconds with long loops).
    AudioRig rig;
    ASSERT_TRUE (startLikeTheWindow (*rig.audio));
    auto& engine = rig.engine;
    engine.prepare (48000.0, 64, 2);
    engine.addTrack();
    engine.prepareLoopBuffers (false);

    LoopEngine::TrackLoad load;
    load.lengthSamples = 200000;
    load.state = LoopEngine::Playing;
    load.audio.setSize (2, load.lengthSamples);
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < load.lengthSamples; ++x)
            load.audio.setSample (c, x, (float) ((x * (c + 7)) % 1000) * 0.0005f);
    ASSERT_TRUE (engine.loadTrack (0, std::move (load)));

    std::vector<float> left (64), right (64);
    float* outputs[2] = { left.data(), right.data() };
    auto block = [&]
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        engine.processBlock (nullptr, 0, outputs, 2, 64);
    };

    for (int i = 0; i < 100; ++i)
        block();

    // (The engine's worker keeps a few chunks ready: done now, so that it makes none meanwhile.)
    engine.keepTrackChunks();
    const auto position = engine.getTrackStatus (0).playPosition;
    const auto made = ChunkMemory::shared().getTakenBytes();
    rig.fake->outputs.add ("other");
    rig->populateOutputSelector();
    LogWatch log;
    rig.widgets().outputSelector->setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (rig.fake->output, "other");

    EXPECT_TRUE (log.contains ("Prepared loop buffer: " + juce::String (engine.getNumTracks()) + " track(s), 2 channel(s), 600 seconds max, loops preserved"));
    EXPECT_EQ (ChunkMemory::shared().getTakenBytes(), made);
    EXPECT_EQ (engine.getTrackStatus (0).playPosition, position);
    EXPECT_EQ (engine.getTrackStatus (0).state, (int) LoopEngine::Playing);

    block();
    EXPECT_EQ (left[5], (float) (((position + 5) * 7) % 1000) * 0.0005f);
    EXPECT_EQ (right[5], (float) (((position + 5) * 8) % 1000) * 0.0005f);
}

TEST (MainAudio, AChangedDeviceListIsReportedOnceAndStored)
{
    AudioRig rig;
    auto& settings = rig.scratch.settings;

    {
        // The first run has nothing to compare with.
        LogWatch log;
        ASSERT_TRUE (startLikeTheWindow (*rig.audio));
        EXPECT_FALSE (log.contains ("Device list changed since last run"));
    }

    const auto first = settings.getValue (settingsKeys::lastSeenDeviceList);
    ASSERT_TRUE (first.startsWith ("audioOut:system;audioIn:system;midiIn:"));

    // A later start on a system with one more output.
    rig.fake->outputs.add ("another client");
    LogWatch log;
    ASSERT_TRUE (startLikeTheWindow (*rig.audio));
    const auto now = settings.getValue (settingsKeys::lastSeenDeviceList);
    EXPECT_TRUE (now.startsWith ("audioOut:another client|system;"));
    EXPECT_TRUE (log.inOrder ({"Device list changed since last run", "  was: " + first, "  now: " + now}));

    // Settings opens once the start is over; the stored list is the new one, so the same devices
    // report nothing again.
    EXPECT_EQ (rig.settingsShown, 0);
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return rig.settingsShown == 1; }));
    rig->checkDeviceListChanged();
    tambo::test::runMessageLoopUntil ([]
                                      { return false; },
                                      50);
    EXPECT_EQ (log.count ("Device list changed since last run"), 1);
    EXPECT_EQ (rig.settingsShown, 1);
}

TEST (MainAudio, MidiDeviceChangesReachTheInputsAndOutputs)
{
    AudioRig rig;
    rig->handleMidiDeviceListChanged();
    EXPECT_TRUE (journalHas (rig.journal, "enable midi"));
    EXPECT_EQ (rig.midiRefills, std::vector<bool> ({false})) << "the tiles keep what the engine holds";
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
        ASSERT_TRUE (startLikeTheWindow (first->getAudioSetup()));
        EXPECT_EQ (settingsWidgets (*first).inputSelector->getText(), "TW null source");
    }

    jack.graph.push_back (tambo::test::jackPort ("Music Player:output_FL", true, false));
    jack.graph.push_back (tambo::test::jackPort ("Music Player:output_FR", true, false));

    LogWatch log;
    auto second = std::make_unique<MainComponent> (true, scratch.settings, hostOnFakeJack (jack));
    ASSERT_TRUE (startLikeTheWindow (second->getAudioSetup()));
    EXPECT_TRUE (log.contains ("Input selector populated: pw-play/tw-sine, TW null sink, TW null source, Music Player"));
    EXPECT_FALSE (log.contains ("Device list changed since last run")) << log.lines().joinIntoString ("\n");
}

TEST (MainAudio, AnInputThatGoesAwayBringsTheBannerAndRefusesTakesFromIt)
{
    tambo::test::FakeJackDriver jack;
    ScratchSettings scratch;
    auto main = std::make_unique<MainComponent> (true, scratch.settings, hostOnFakeJack (jack));
    ASSERT_TRUE (startLikeTheWindow (main->getAudioSetup()));
    ASSERT_FALSE (main->getAudioSetup().isWarningShown());
    auto& engine = main->getEngine();
    ASSERT_GE (engine.getNumTracks(), 2);

    // The virtual source goes: the JACK device restarts without inputs.
    jack.setGraph ({tambo::test::jackPort ("TW null sink:playback_FL", false, true),
                    tambo::test::jackPort ("TW null sink:monitor_FL", true, false)});
    jack.type->lastDevice->loseInputs();
    jack.type->announceChange();

    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return main->getAudioSetup().isWarningShown(); }));
    EXPECT_EQ (main->getAudioSetup().getWarningBanner().getButtonText(),
               "Audio setup needed: no input to record from. Tap here to open Settings.");
    EXPECT_EQ (settingsWidgets (*main).inputSelector->getText(), juce::String());
    EXPECT_EQ (settingsWidgets (*main).inputSelector->getNumItems(), 1); // the sink's monitor, never chosen by itself

    // A take from the source that went is refused; a track that records MIDI only still starts.
    LogWatch log;
    main->getTracks().tapTrack (0);
    EXPECT_TRUE (log.contains ("Loop 1: recording refused, no input to record from"));
    EXPECT_FALSE (engine.getTrack (0)->mainButtonRequest.load());

    engine.setTrackInputSelector (1, inputSelectors::noInput);
    main->getTracks().tapTrack (1);
    EXPECT_TRUE (engine.getTrack (1)->mainButtonRequest.load());
}

// A device that never had an input (an output-only card) records pads and MIDI: a tap starts a
// take there as on a track set to no audio input. Once a device had inputs and lost them by
// itself, a take from them is refused until inputs come back or another device is chosen.
TEST (MainAudio, ADeviceWithoutInputsRecordsPadsWhileInputsThatWentAreRefused)
{
    FakeRig rig ([] (FakeBackend& b)
                 {
                     b.inputs.clear();
                     b.input = {};
                     b.activeInputs.clear(); });
    auto& main = *rig;
    auto& engine = main.getEngine();
    ASSERT_TRUE (startLikeTheWindow (main.getAudioSetup()));
    ASSERT_GE (engine.getNumTracks(), 2);
    EXPECT_EQ (main.getAudioSetup().getWarningBanner().getButtonText(),
               "Audio setup needed: no input to record from. Tap here to open Settings.");

    auto tap = [&] (int index)
    {
        engine.getTrack (index)->mainButtonRequest = false;
        main.getTracks().tapTrack (index);
        return engine.getTrack (index)->mainButtonRequest.load();
    };

    LogWatch log;
    EXPECT_TRUE (tap (0)) << "the pads and MIDI are recorded";
    EXPECT_FALSE (log.contains ("recording refused"));

    // Inputs come, then go by themselves (an interface unplugged).
    rig.fake->activeInputs = {"capture_1", "capture_2"};
    rig.fake->onDeviceChanged();
    EXPECT_TRUE (tap (0));
    rig.fake->activeInputs.clear();
    rig.fake->onDeviceChanged();
    EXPECT_FALSE (tap (0));
    EXPECT_TRUE (log.contains ("Loop 1: recording refused, no input to record from"));
    engine.setTrackInputSelector (1, inputSelectors::noInput);
    EXPECT_TRUE (tap (1)) << "a track set to no audio input still records";

    // A device chosen afresh is taken as it is.
    auto widgets = settingsWidgets (main);
    widgets.driverSelector->setText ("ALSA", juce::dontSendNotification);
    main.getAudioSetup().selectAudioDriver();
    EXPECT_TRUE (tap (0));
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
    ASSERT_TRUE (startLikeTheWindow (main->getAudioSetup()));
    const auto widgets = settingsWidgets (*main);

    EXPECT_TRUE (log.inOrder ({"Requesting microphone permission", "Microphone permission granted",
                               "Initialising audio device manager with 32 input channel(s) and 2 output channel(s)",
                               "Audio device manager initialised", "Audio settings populated: drivers ALSA, JACK",
                               "Audio callback registered"}))
        << log.lines().joinIntoString ("\n");

    EXPECT_EQ (widgets.driverSelector->getText(), "JACK");
    EXPECT_EQ (widgets.outputSelector->getText(), "system");
    EXPECT_TRUE (widgets.bufferSelector->getText().getIntValue() > 0);
    EXPECT_TRUE (scratch.settings.getValue (settingsKeys::lastSeenDeviceList).startsWith ("audioOut:"));
    EXPECT_TRUE (scratch.settings.getValue (settingsKeys::lastSeenDeviceList).contains ("system"));

    // The status timer reports the running device once the engine has it.
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return widgets.audioStatusLabel->getText().startsWith ("Audio running: "); },
                                                   5000))
        << widgets.audioStatusLabel->getText();
    EXPECT_TRUE (widgets.latencyLabel->getText().contains (" callback buffer, round-trip "));

    main.reset();
    EXPECT_TRUE (log.inOrder ({"Shutting down audio device"}));
}
