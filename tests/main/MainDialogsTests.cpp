// The main controller's settings toggles, on-screen log and latency calibration on the scripted
// backend; its dialogs, gear menu, news badge, feedback and consent prompt as real windows on the
// test display, with the online services pointed at a loopback server.
#include "main/DialogsTestSupport.h"

#include "controls/ControlsFile.h"
#include "engine/DrumKits.h"
#include "look/TamboLookAndFeel.h"
#include "main/DialogRules.h"
#include "main/MainLook.h"

using namespace maintest;
using namespace dialogstest;
using tambo::test::LoopbackHttpServer;

namespace
{
std::unique_ptr<MainComponent> mainOnSettings (juce::PropertiesFile& settings, std::vector<std::string>& journal)
{
    return std::make_unique<MainComponent> (true, settings, fakeBackendFactory (journal));
}

juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    juce::PopupMenu::MenuItemIterator it (menu);

    while (it.next())
        texts.add (it.getItem().isSeparator ? juce::String ("-") : it.getItem().text);

    return texts;
}

bool learnItemTicked (const juce::PopupMenu& menu)
{
    juce::PopupMenu::MenuItemIterator it (menu);

    while (it.next())
        if (it.getItem().text.startsWith ("Learn mode"))
            return it.getItem().isTicked;

    return false;
}

// The feed the loopback server hands out: items a, b and c (or the ids given).
juce::String feedOf (const juce::StringArray& ids)
{
    juce::StringArray items;

    for (const auto& id : ids)
        items.add ("{\"id\": \"" + id + "\", \"title\": \"Item " + id + "\", \"message\": \"About " + id + ".\"}");

    return "{\"announcements\": [" + items.joinIntoString (", ") + "]}";
}

// The text buttons of a window, left to right.
std::vector<juce::TextButton*> buttonsOf (juce::Component& window)
{
    std::vector<juce::TextButton*> buttons;

    for (auto* child : window.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.push_back (b);

    std::sort (buttons.begin(), buttons.end(), [] (auto* x, auto* y)
               { return x->getX() < y->getX(); });
    return buttons;
}

juce::TextButton* buttonNamed (juce::Component& window, const juce::String& text)
{
    for (auto* b : buttonsOf (window))
        if (b->getButtonText() == text)
            return b;

    return nullptr;
}

// A key as the window's peer hands it over (the windows keep their handlers protected).
bool press (juce::Component& window, int keyCode)
{
    return window.keyPressed (juce::KeyPress (keyCode));
}

void closeAsTheWindowManagerDoes (juce::Component& window)
{
    window.userTriedToCloseWindow();
}

bool waitUntilGone (const juce::Component::SafePointer<juce::DialogWindow>& window)
{
    return tambo::test::runMessageLoopUntil ([&]
                                             { return window == nullptr; });
}
} // namespace

//==============================================================================
TEST (MainDialogs, TogglesSetTheEngineTheirKeysAndTheLogAndComeBackAtTheNextStart)
{
    LogWatch log;
    FakeRig rig ([] (FakeBackend& b)
                 { b.owns = false; });
    auto& main = *rig;
    auto& settings = rig.scratch.settings;
    auto& engine = main.getEngine();

    // Sync record starts on without a stored key; a click turns it off.
    ASSERT_TRUE (settingsWidgets (main).syncRecordToggle->getToggleState());
    click (*settingsWidgets (main).syncRecordToggle);
    EXPECT_FALSE (engine.getSyncRecord());
    EXPECT_TRUE (settings.containsKey (settingsKeys::syncRecord));
    EXPECT_FALSE (settings.getBoolValue (settingsKeys::syncRecord, true));
    EXPECT_TRUE (log.contains ("Sync record off"));

    // Its control id flips the same switch while no dialog shows it.
    main.getControlBindings().getRegistry().invokeAction ("global.toggleSyncRecord", 1.0f);
    EXPECT_TRUE (settingsWidgets (main).syncRecordToggle->getToggleState());
    EXPECT_TRUE (engine.getSyncRecord());
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::syncRecord, false));
    EXPECT_EQ (log.count ("Sync record on"), 1);

    // A click sets monitoring even on a backend that does not own its device.
    click (*settingsWidgets (main).monitoringToggle);
    EXPECT_TRUE (engine.getInputMonitoring());
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::inputMonitoring, false));
    EXPECT_TRUE (log.contains ("Input monitoring on"));

    click (*settingsWidgets (main).fpsToggle);
    EXPECT_TRUE (main.getViewLayout().getFpsOverlay().isVisible());
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::showFpsOverlay, false));

    click (*settingsWidgets (main).usageStatsToggle);
    EXPECT_TRUE (main.getDialogs().getAnalytics().isEnabled());
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::analyticsEnabled, false));
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::analyticsConsentChosen, false));
    EXPECT_TRUE (log.contains ("Analytics on"));
    click (*settingsWidgets (main).usageStatsToggle);
    EXPECT_FALSE (settings.getBoolValue (settingsKeys::analyticsEnabled, true));
    EXPECT_TRUE (log.contains ("Analytics off"));

    // Every choice is in the file the moment it is made.
    juce::PropertiesFile onDisk (settings.getFile(), makeAppSettingsOptions());
    EXPECT_TRUE (onDisk.getBoolValue (settingsKeys::showFpsOverlay, false));
    EXPECT_TRUE (onDisk.getBoolValue (settingsKeys::inputMonitoring, false));

    rig.main.reset();
    std::vector<std::string> journal;
    auto again = mainOnSettings (settings, journal);
    EXPECT_TRUE (settingsWidgets (*again).syncRecordToggle->getToggleState());
    EXPECT_TRUE (settingsWidgets (*again).monitoringToggle->getToggleState());
    EXPECT_TRUE (again->getEngine().getInputMonitoring());
    EXPECT_TRUE (again->getViewLayout().getFpsOverlay().isVisible());
    EXPECT_FALSE (settingsWidgets (*again).usageStatsToggle->getToggleState());
}

TEST (MainDialogs, TheDevLogFollowsTheLogOnlyWhileItShows)
{
    FakeRig rig;
    auto& main = *rig;
    auto view = [&main]
    { return main.getViewLayout().getDevLogView(); };

    // Lines of this run alone: the recent log outlives a test.
    const auto token = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    const auto whileHidden = "logged while hidden " + token;
    const auto whileShown = "logged while shown " + token;
    const auto afterHiding = "logged after hiding " + token;

    // Switched off, there is no view at all (a text editor listens to every mouse event).
    main.log (whileHidden);
    EXPECT_EQ (view(), nullptr);

    // Shown, it has the text it last received until the next line arrives.
    click (*settingsWidgets (main).devLogButton);
    ASSERT_NE (view(), nullptr);
    EXPECT_TRUE (view()->isVisible());
    EXPECT_TRUE (main.getViewLayout().getDevLogLabel().isVisible());
    EXPECT_FALSE (view()->getText().contains (whileHidden));

    main.log (whileShown);
    EXPECT_TRUE (view()->getText().contains (whileHidden));
    EXPECT_TRUE (view()->getText().contains (whileShown));

    // A part's line reaches it the same way.
    main.getViewLayout().stepDrumKit (1);
    EXPECT_TRUE (view()->getText().trimEnd().endsWith ("Drum kit: " + getDrumKitName (main.getEngine().getDrumKit())));

    click (*settingsWidgets (main).devLogButton);
    EXPECT_EQ (view(), nullptr);
    EXPECT_FALSE (main.getViewLayout().getDevLogLabel().isVisible());
    main.log (afterHiding);

    click (*settingsWidgets (main).devLogButton);
    ASSERT_NE (view(), nullptr);
    EXPECT_TRUE (view()->getText().contains (whileShown));
    EXPECT_FALSE (view()->getText().contains (afterHiding));
}

//==============================================================================
TEST (MainDialogs, CalibrationStoresOnlyATrustedResultUnderTheOpenDevice)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& settings = rig.scratch.settings;
    auto& engine = main.getEngine();
    auto& calibrator = main.getAudioSetup().getCalibrator();
    auto& label = *settingsWidgets (main).calibrationLabel;

    main.getAudioSetup().startLatencyCalibration();
    EXPECT_EQ (label.getText(), "No audio device running.");
    EXPECT_EQ (calibrator.state.load(), LatencyCalibrator::idle);

    engine.prepareWithDefaults (48000.0);
    engine.setRoundTripLatency (300);

    // What the audio thread would have captured: the chirp after `delay` samples, over noise.
    juce::Random random (7);
    auto measure = [&] (int delay, float chirpGain, float noise)
    {
        click (*settingsWidgets (main).calibrateButton);
        ASSERT_EQ (calibrator.state.load(), LatencyCalibrator::measuring);
        EXPECT_FALSE (settingsWidgets (main).calibrateButton->isEnabled());
        EXPECT_EQ (label.getText(), "Measuring... keep the mic near the speaker.");
        EXPECT_EQ (label.findColour (juce::Label::textColourId), mainLook::captionColour);

        // Another start while it measures changes nothing.
        main.getAudioSetup().startLatencyCalibration();
        EXPECT_EQ (calibrator.state.load(), LatencyCalibrator::measuring);

        auto* capture = calibrator.capture.getWritePointer (0);

        for (int i = 0; i < calibrator.capture.getNumSamples(); ++i)
            capture[i] = noise * (random.nextFloat() * 2.0f - 1.0f);

        calibrator.capture.addFrom (0, delay, calibrator.testSignal, 0, 0, calibrator.testSignal.getNumSamples(), chirpGain);
        calibrator.state = LatencyCalibrator::captureComplete;
        main.runStatusTick();

        EXPECT_EQ (calibrator.state.load(), LatencyCalibrator::idle);
        EXPECT_TRUE (settingsWidgets (main).calibrateButton->isEnabled());
    };

    measure (480, 0.5f, 0.0f);
    EXPECT_EQ (label.getText(), "Measured latency: 10.0 ms (480 samples)");
    EXPECT_EQ (label.findColour (juce::Label::textColourId), tamboColours::succeeded);
    EXPECT_DOUBLE_EQ (settings.getDoubleValue ("latencyCalMs_system"), 10.0);
    EXPECT_EQ (engine.getRoundTripLatency(), 480);
    EXPECT_TRUE (log.contains ("Latency calibration: 10.0 ms, confidence 1.00"));
    EXPECT_EQ (main.getAudioSetup().savedLatencySamples ("system", 44100.0), 441);

    // Silence, and a chirp lost in noise: the good value stays, in the engine and in the file.
    struct Failure
    {
        float chirpGain, noise;
    };

    for (const auto& f : {Failure{0.0f, 0.0f}, Failure{0.02f, 0.5f}})
    {
        measure (240, f.chirpGain, f.noise);
        EXPECT_EQ (label.getText(), "Calibration failed - the mic couldn't hear the chirp.");
        EXPECT_EQ (label.findColour (juce::Label::textColourId), tamboColours::failed);
        EXPECT_DOUBLE_EQ (settings.getDoubleValue ("latencyCalMs_system"), 10.0);
        EXPECT_EQ (engine.getRoundTripLatency(), 480);
    }

    EXPECT_TRUE (log.contains ("Latency calibration failed (confidence 0.00)"));

    // A result that arrives after a device change belongs to the device open now.
    rig.fake->deviceName = "USB Box";
    measure (240, 1.0f, 0.0f);
    EXPECT_DOUBLE_EQ (settings.getDoubleValue ("latencyCalMs_USB Box"), 5.0);
    EXPECT_DOUBLE_EQ (settings.getDoubleValue ("latencyCalMs_system"), 10.0);

    // What the host asks at every device start.
    ASSERT_NE (rig.fake->savedLatencyProvider, nullptr);
    EXPECT_EQ (rig.fake->savedLatencyProvider ("USB Box", 48000.0), 240);
    EXPECT_EQ (main.getAudioSetup().savedLatencySamples ("never calibrated", 48000.0), 0);
    EXPECT_EQ (main.getAudioSetup().savedLatencySamples ({}, 48000.0), 0);
    EXPECT_EQ (main.getAudioSetup().savedLatencySamples ("system", 0.0), 0);
    settings.setValue ("latencyCalMs_damaged", "-4.5");
    EXPECT_EQ (main.getAudioSetup().savedLatencySamples ("damaged", 48000.0), 0);
}

//==============================================================================
using MainDialogWindows = WindowTest;

TEST_F (MainDialogWindows, SettingsAndControlsOpenOnceCoverTheViewAndCloseEveryWay)
{
    FakeRig rig;
    auto& main = *rig;
    main.setSize (700, 500);

    main.getDialogs().showSettings();
    juce::Component::SafePointer<juce::DialogWindow> settingsWindow (main.getDialogs().getSettingsDialog());
    ASSERT_NE (settingsWindow, nullptr);
    EXPECT_EQ (settingsWindow->getName(), "Settings");
    auto* panel = settingsPanel (main);
    ASSERT_NE (panel, nullptr);

    // A narrow main window keeps the panel's width and shortens it, also once the window
    // manager has taken the window (which it does in its own time on a busy machine).
    tambo::test::runMessageLoopUntil ([&] { return panel->getWidth() == 520 && panel->getHeight() == 420; });
    pumpFor (100);
    EXPECT_EQ (panel->getWidth(), 520);
    EXPECT_EQ (panel->getHeight(), 420);
    EXPECT_EQ (panel->getTabs().getTabNames(), juce::StringArray ({"Audio", "General", "Loops", "Help"}));

    // The controller's own widgets sit on the pages while the dialog is open, refilled.
    EXPECT_TRUE (panel->isParentOf (settingsWidgets (main).driverSelector));
    EXPECT_EQ (settingsWidgets (main).driverSelector->getText(), "JACK");
    EXPECT_TRUE (panel->isParentOf (settingsWidgets (main).calibrateButton));
    panel->getTabs().setCurrentTabIndex (1);
    EXPECT_TRUE (panel->isParentOf (settingsWidgets (main).syncRecordToggle));
    EXPECT_EQ (main.getDialogs().getOpenDialogCount(), 1);
    EXPECT_TRUE (main.getDialogs().getScrim().isVisible());

    main.getDialogs().showSettings();
    EXPECT_EQ (main.getDialogs().getSettingsDialog(), settingsWindow.getComponent());
    EXPECT_EQ (main.getDialogs().getOpenDialogCount(), 1);

    // The Controls dialog from the Settings page, on top of it.
    click (*settingsWidgets (main).controlsButton);
    juce::Component::SafePointer<juce::DialogWindow> controlsWindow (main.getDialogs().getControlsDialog());
    ASSERT_NE (controlsWindow, nullptr);
    EXPECT_EQ (controlsWindow->getName(), "Controls");
    ASSERT_NE (controlsPanel (main), nullptr);
    tambo::test::runMessageLoopUntil ([&] { return controlsPanel (main)->getBounds() == juce::Rectangle<int> (0, 0, 560, 420); });
    EXPECT_EQ (controlsPanel (main)->getBounds(), juce::Rectangle<int> (0, 0, 560, 420));
    main.getDialogs().showControls();
    EXPECT_EQ (main.getDialogs().getControlsDialog(), controlsWindow.getComponent());
    EXPECT_EQ (main.getDialogs().getOpenDialogCount(), 2);

    // "Close" on the Settings panel: the Controls dialog still covers the view.
    panel->onClose();
    ASSERT_TRUE (waitUntilGone (settingsWindow));
    EXPECT_EQ (main.getDialogs().getSettingsDialog(), nullptr);
    EXPECT_EQ (main.getDialogs().getOpenDialogCount(), 1);
    EXPECT_TRUE (main.getDialogs().getScrim().isVisible());
    EXPECT_EQ (settingsWidgets (main).driverSelector->getParentComponent(), nullptr);

    // Escape in the Controls dialog.
    press (*controlsWindow, juce::KeyPress::escapeKey);
    ASSERT_TRUE (waitUntilGone (controlsWindow));
    EXPECT_EQ (main.getDialogs().getOpenDialogCount(), 0);
    EXPECT_FALSE (main.getDialogs().getScrim().isVisible());

    // The window's own close button, and the Controls panel's "Close".
    main.getDialogs().showSettings();
    settingsWindow = main.getDialogs().getSettingsDialog();
    closeAsTheWindowManagerDoes (*settingsWindow);
    ASSERT_TRUE (waitUntilGone (settingsWindow));
    main.getDialogs().showControls();
    controlsWindow = main.getDialogs().getControlsDialog();
    controlsPanel (main)->onCloseRequested();
    ASSERT_TRUE (waitUntilGone (controlsWindow));
    EXPECT_EQ (main.getDialogs().getOpenDialogCount(), 0);
    EXPECT_FALSE (main.getDialogs().getScrim().isVisible());

    // A dialog the framework dismisses on its own still gives up its share of the scrim.
    main.getDialogs().showSettings();
    settingsWindow = main.getDialogs().getSettingsDialog();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    ASSERT_TRUE (waitUntilGone (settingsWindow));
    pumpFor (50);
    EXPECT_EQ (main.getDialogs().getSettingsDialog(), nullptr);
    EXPECT_EQ (main.getDialogs().getOpenDialogCount(), 0);
    EXPECT_FALSE (main.getDialogs().getScrim().isVisible());

    // Dialogs still open when the main component goes are deleted with it, before its device
    // is closed.
    main.getDialogs().showSettings();
    settingsWindow = main.getDialogs().getSettingsDialog();
    bool goneAtDetach = false;
    rig.fake->onCall = [&] (const std::string& call)
    {
        if (call == "detach")
            goneAtDetach = settingsWindow == nullptr;
    };
    rig.main.reset();
    EXPECT_EQ (settingsWindow, nullptr);
    EXPECT_TRUE (goneAtDetach);
}

TEST_F (MainDialogWindows, TheControlsDialogStoresBothTablesWheneverItChangesThem)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& settings = rig.scratch.settings;

    MidiMappings midi;
    MidiTrigger pad;
    pad.channel = 10;
    pad.dataByte = 36;
    midi.set ("track.1.tap", pad);
    KeyboardMappings keys;
    keys.set ("global.playAll", KeyTrigger{'P', 0});
    keys.set ("global.stopAll", KeyTrigger{'S', 2});

    const juce::TemporaryFile file (".json");
    ASSERT_TRUE (controlsFile::write (file.getFile(), midi, keys));

    main.getDialogs().showControls();
    auto* panel = controlsPanel (main);
    ASSERT_NE (panel, nullptr);
    panel->importControls (juce::URL (file.getFile()));

    EXPECT_EQ (settings.getValue (settingsKeys::midiMappings), midi.toJsonString());
    EXPECT_EQ (settings.getValue (settingsKeys::keyboardMappings), keys.toJsonString());
    EXPECT_EQ (log.count ("Controls updated"), 1);

    // The next start binds the same controls.
    rig.main.reset();
    std::vector<std::string> journal;
    auto again = mainOnSettings (settings, journal);
    EXPECT_TRUE (again->getControlBindings().getRegistry().getMidiMappings() == midi);
    EXPECT_TRUE (again->getControlBindings().getRegistry().getKeyboardMappings() == keys);
}

TEST_F (MainDialogWindows, TheBadgeCountsUnseenNewsAndOpeningTheNewsClearsIt)
{
    LoopbackHttpServer server;
    ASSERT_TRUE (server.isListening());
    server.setResponse (200, feedOf ({"a", "b", "c"}));
    auto rig = rigWithOrigin (server.getOrigin(), [] (juce::PropertiesFile& s)
                              { s.setValue (settingsKeys::seenAnnouncements, "b"); });
    auto& main = **rig;
    auto& badge = main.getDialogs().getGearButton().badgeCount;

    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return badge == 2; },
                                                   20000));
    EXPECT_EQ (requestsTo (server, "/announcements.json").size(), 1u);
    EXPECT_EQ (menuTexts (main.getDialogs().makeGearMenu()),
               juce::StringArray ({"Controls (keyboard + MIDI)...", "Learn mode (tap a control to bind)", "-", "News (2 new)...", "Settings..."}));
    EXPECT_FALSE (learnItemTicked (main.getDialogs().makeGearMenu()));
    main.getControlBindings().setLearnMode (true);
    EXPECT_TRUE (learnItemTicked (main.getDialogs().makeGearMenu()));
    main.getControlBindings().setLearnMode (false);

    main.getDialogs().showNews();
    auto* panel = settingsPanel (main);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getTabs().getCurrentTabName(), "Help");
    EXPECT_EQ (panel->getHelpTabs().getCurrentTabName(), "News");
    EXPECT_EQ (rig->scratch.settings.getValue (settingsKeys::seenAnnouncements), "a\nb\nc");
    EXPECT_EQ (badge, 0);
    EXPECT_EQ (menuTexts (main.getDialogs().makeGearMenu())[3], "News...");

    // A later feed: the one new item counts; ids that left the feed leave the seen list when
    // the news is seen again.
    main.getDialogs().handleAnnouncements (tambo::parseAnnouncements (feedOf ({"c", "d"}), "linux", "0.448"));
    EXPECT_EQ (badge, 1);
    main.getDialogs().markAnnouncementsSeen();
    EXPECT_EQ (rig->scratch.settings.getValue (settingsKeys::seenAnnouncements), "c\nd");
    EXPECT_EQ (badge, 0);

    // An empty feed stores nothing.
    main.getDialogs().handleAnnouncements ({});
    main.getDialogs().markAnnouncementsSeen();
    EXPECT_EQ (rig->scratch.settings.getValue (settingsKeys::seenAnnouncements), "c\nd");
}

TEST_F (MainDialogWindows, FeedbackReachesTheServerWithThisSystemsPlatformAndNothingGoesWithoutAnOrigin)
{
    struct Row
    {
        bool withOrigin;
        FeedbackPanel::SendState state;
        juce::String text;
    };
    const Row rows[] = {
        {true, FeedbackPanel::Sent, tambo::feedbackTexts::sent},
        {false, FeedbackPanel::Failed, tambo::feedbackTexts::unreachable},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.withOrigin ? "with an origin" : "without an origin");
        LoopbackHttpServer server;
        ASSERT_TRUE (server.isListening());
        server.setResponse (200, "{}");
        auto rig = rigWithOrigin (r.withOrigin ? server.getOrigin() : juce::String());
        auto& main = **rig;

        main.getDialogs().showSettings();
        auto* panel = settingsPanel (main);
        ASSERT_NE (panel, nullptr);
        auto& feedback = panel->getFeedbackPanel();
        feedback.getMessageEditor().setText ("The loops line up nicely");
        pumpFor (20);
        click (feedback.getSendButton());

        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                       { return feedback.getState() == FeedbackPanel::Sent || feedback.getState() == FeedbackPanel::Failed; },
                                                       20000));
        EXPECT_EQ (feedback.getState(), r.state);
        EXPECT_EQ (feedback.getResultText(), r.text);

        if (r.withOrigin)
        {
            const auto sent = requestsTo (server, "/v1/feedback");
            ASSERT_EQ (sent.size(), 1u);
            const auto json = juce::JSON::parse (sent[0].getBodyText());
            EXPECT_EQ (json.getProperty ("message", {}).toString(), "The loops line up nicely");
            EXPECT_EQ (json.getProperty ("context", {}).getProperty ("platform", {}).toString(), "linux");
        }
        else
        {
            pumpFor (100);
            EXPECT_EQ (server.getNumConnections(), 0);
        }
    }
}

TEST_F (MainDialogWindows, ConsentIsAskedOnceAndOnlySureSendStatsTurnsThemOn)
{
    struct Row
    {
        const char* answer;
        std::function<void (PromptLayer&)> give;
        bool on;
    };
    const Row rows[] = {
        {"Escape", [] (PromptLayer& p)
         { press (p.getCard(), juce::KeyPress::escapeKey); },
         false},
        {"Return", [] (PromptLayer& p)
         { press (p.getCard(), juce::KeyPress::returnKey); },
         false},
        {"No thanks", [] (PromptLayer& p)
         { buttonNamed (p.getCard(), "No thanks")->triggerClick(); },
         false},
        {"Sure, send stats", [] (PromptLayer& p)
         { buttonNamed (p.getCard(), "Sure, send stats")->triggerClick(); },
         true},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.answer);
        LoopbackHttpServer server;
        ASSERT_TRUE (server.isListening());
        server.setResponse (200, "{}");
        auto rig = rigWithOrigin (server.getOrigin());
        auto& main = **rig;
        auto& settings = rig->scratch.settings;

        main.getDialogs().maybeAskUsageConsent();
        auto* prompt = main.getDialogs().getConsentPrompt();
        ASSERT_NE (prompt, nullptr);
        EXPECT_TRUE (prompt->isCurrentlyModal());
        EXPECT_EQ (prompt->getName(), "Help improve Tambourwhirl?");
        EXPECT_EQ (prompt->getDescription(), dialogRules::consent::message());
        // Over the whole main view, dimming it, the card in its middle.
        EXPECT_EQ (prompt->getParentComponent(), &main);
        EXPECT_EQ (prompt->getBounds(), main.getLocalBounds());
        EXPECT_EQ (prompt->getCard().getBounds().getCentre(), main.getLocalBounds().getCentre());

        // Read left to right: the opt-in first, the default "No thanks" last.
        const auto buttons = buttonsOf (prompt->getCard());
        ASSERT_EQ (buttons.size(), 2u);
        EXPECT_EQ (buttons[0]->getButtonText(), "Sure, send stats");
        EXPECT_EQ (buttons[1]->getButtonText(), "No thanks");

        // Asking twice shows no second prompt, and nothing is sent while the question waits.
        main.getDialogs().maybeAskUsageConsent();
        pumpFor (200);
        EXPECT_EQ (main.getDialogs().getConsentPrompt(), prompt);
        EXPECT_TRUE (requestsTo (server, "/v1/events").empty());
        EXPECT_FALSE (settings.containsKey (settingsKeys::analyticsConsentChosen));

        r.give (*prompt);
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                       { return main.getDialogs().getConsentPrompt() == nullptr; }));
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

        EXPECT_EQ (main.getDialogs().getAnalytics().isEnabled(), r.on);
        EXPECT_EQ (settingsWidgets (main).usageStatsToggle->getToggleState(), r.on);
        EXPECT_TRUE (settings.getBoolValue (settingsKeys::analyticsConsentChosen, false));
        EXPECT_EQ (settings.getBoolValue (settingsKeys::analyticsEnabled, ! r.on), r.on);

        if (r.on)
        {
            ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                           { return ! requestsTo (server, "/v1/events").empty(); },
                                                           20000));
            const auto events = requestsTo (server, "/v1/events");
            ASSERT_EQ (events.size(), 1u);
            EXPECT_EQ (juce::JSON::parse (events[0].getBodyText()).getProperty ("event", {}).toString(), "app_open");
        }
        else
        {
            pumpFor (300);
            EXPECT_TRUE (requestsTo (server, "/v1/events").empty());
        }

        // Never asked again: not now, not at the next start.
        main.getDialogs().maybeAskUsageConsent();
        EXPECT_EQ (main.getDialogs().getConsentPrompt(), nullptr);
        rig->main.reset();
        std::vector<std::string> journal;
        auto again = mainOnSettings (settings, journal);
        again->getDialogs().maybeAskUsageConsent();
        EXPECT_EQ (again->getDialogs().getConsentPrompt(), nullptr);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}

TEST_F (MainDialogWindows, TheSettingsLinksAreMadeOnTheConfiguredOriginOnly)
{
    // An https origin on a loopback port that refuses connections: the news fetch fails at once.
    const tambo::test::ClosedLoopbackPort closed;
    const auto origin = "https://127.0.0.1:" + juce::String (closed.getPort());

    for (const auto& configured : {origin, juce::String()})
    {
        SCOPED_TRACE (configured);
        auto rig = rigWithOrigin (configured);
        auto& main = **rig;
        main.getDialogs().showSettings();
        auto* panel = settingsPanel (main);
        ASSERT_NE (panel, nullptr);

        const auto& about = panel->getAboutPanel();
        EXPECT_EQ (about.getWebsiteUrl().startsWith (origin + "/"), configured.isNotEmpty()) << about.getWebsiteUrl();
        EXPECT_EQ (about.getPrivacyUrl().startsWith (origin + "/"), configured.isNotEmpty());
        EXPECT_EQ (about.getEulaUrl().isEmpty(), configured.isEmpty());
    }
}

TEST_F (MainDialogWindows, ADeviceChoiceOnTheOpenAudioPageRunsBehindTheSwitchingCover)
{
    FakeRig rig ([] (FakeBackend& b)
                 { b.outputs = {"system", "other"}; });
    auto& main = *rig;
    main.getDialogs().showSettings();
    auto* panel = settingsPanel (main);
    ASSERT_NE (panel, nullptr);
    auto& cover = panel->getSwitchingOverlay();

    settingsWidgets (main).outputSelector->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (cover.isVisible());
    EXPECT_EQ (rig.fake->output, "system");

    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return rig.fake->output == "other"; }));
    pumpFor (20);
    EXPECT_FALSE (cover.isVisible());
}

// A file chooser is a dialog like the others: the view is dimmed behind it until it answers, is
// replaced by another, or goes with its owner.
TEST_F (MainDialogWindows, TheFileChoosersDimTheViewUntilTheyAnswer)
{
    FakeRig rig;
    auto& main = *rig;
    main.setSize (800, 600);
    auto& dialogs = main.getDialogs();
    const bool fallback = ! juce::FileChooser::isPlatformDialogAvailable();

    // "Import from zip...": dimmed while it waits; a second one replaces it, still dimmed once.
    main.getLoopMenu().chooseZipToImport();
    EXPECT_EQ (dialogs.getOpenDialogCount(), 1);
    EXPECT_TRUE (dialogs.getScrim().isVisible());
    main.getLoopMenu().chooseZipToImport();
    EXPECT_EQ (dialogs.getOpenDialogCount(), 1);

    if (fallback)
    {
        // Cancelled in the framework's window: the view comes back.
        auto* box = openChooserBox();
        ASSERT_NE (box, nullptr);
        box->exitModalState (0);
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return dialogs.getOpenDialogCount() == 0; }));
        EXPECT_FALSE (dialogs.getScrim().isVisible());
        EXPECT_EQ (openChooserBox(), nullptr);
    }

    // The Controls dialog's "Export...": dimmed by both while it waits, by the dialog after.
    dialogs.showControls();
    ASSERT_NE (controlsPanel (main), nullptr);
    const auto before = dialogs.getOpenDialogCount();
    auto* exportButton = buttonNamed (*controlsPanel (main), "Export...");
    ASSERT_NE (exportButton, nullptr);
    click (*exportButton);
    EXPECT_EQ (dialogs.getOpenDialogCount(), before + 1);

    if (fallback)
    {
        auto* box = openChooserBox();
        ASSERT_NE (box, nullptr);
        box->exitModalState (0);
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return dialogs.getOpenDialogCount() == before; }));
        EXPECT_TRUE (dialogs.getScrim().isVisible());
    }

    // A chooser still open when the program closes gives its share back on the way out.
    main.getLoopMenu().chooseZipToImport();
    rig.main.reset();
    pumpFor (50);
}
