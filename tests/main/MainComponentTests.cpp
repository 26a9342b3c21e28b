// The main component built headless on a scripted backend: what construction sets up in its
// parts, what they restore from the settings file, and the order of its teardown.
#include "main/LoopsTestSupport.h"
#include "main/MainTestSupport.h"

#include <gtest/gtest.h>

using namespace maintest;

TEST (MainComponent, StartsWithTwoEmptyTracksTheirTilesAndTheirControlIds)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& tracks = main.getTracks();
    auto& registry = main.getControlBindings().getRegistry();

    EXPECT_EQ (main.getEngine().getNumTracks(), 2);
    ASSERT_EQ (tracks.getNumTiles(), 2);
    EXPECT_EQ (main.getWidth(), 980);
    EXPECT_EQ (main.getHeight(), 760);
    EXPECT_EQ (settingsWidgets (main).audioStatusLabel->getText(), "Initializing audio...");
    main.runStatusTick();
    EXPECT_EQ (tile (main, 0).getNumberText(), "1");
    EXPECT_EQ (tile (main, 1).getNumberText(), "2");

    const auto ids = registry.getRegisteredIds();

    for (auto* id : {"global.stopAll", "global.playAll", "global.toggleFullscreen", "global.toggleSyncRecord",
                     "track.1.tap", "track.1.stop", "track.1.clear", "track.1.muteToggle", "track.1.undo", "track.1.gain",
                     "track.2.tap", "track.2.gain"})
        EXPECT_TRUE (ids.contains (id)) << id;

    EXPECT_FALSE (ids.contains ("track.3.tap"));
    EXPECT_TRUE (log.inOrder ({"Added loop track 1", "Added loop track 2", "Main component created"}));

    // The on-screen log starts switched off, and shows the lines logged before it when it comes.
    EXPECT_EQ (main.getViewLayout().getDevLogView(), nullptr);
    main.getViewLayout().setDevLogVisible (true);
    ASSERT_NE (main.getViewLayout().getDevLogView(), nullptr);
    EXPECT_TRUE (main.getViewLayout().getDevLogView()->getText().contains ("log watch"));
    main.getViewLayout().setDevLogVisible (false);

    // Tiles removed down to the engine's count take their control ids with them.
    tracks.removeLastTrackUi();
    EXPECT_EQ (tracks.getNumTiles(), 1);
    EXPECT_FALSE (registry.getRegisteredIds().contains ("track.2.gain"));
    tracks.syncTracksToEngine();
    EXPECT_EQ (tracks.getNumTiles(), 2);
    EXPECT_TRUE (registry.getRegisteredIds().contains ("track.2.tap"));
}

TEST (MainComponent, TheStatusTimerAndTheBackgroundRunOnlyOutsideScreenshotMode)
{
    LogWatch log;
    FakeRig screenshot ({}, true);
    FakeRig program ({}, false);
    auto statusOf = [] (FakeRig& rig)
    { return settingsWidgets (*rig).audioStatusLabel->getText(); };

    EXPECT_EQ (screenshot->getViewLayout().getShaderBackground().getContext().getTargetComponent(), nullptr);
    EXPECT_EQ (program->getViewLayout().getShaderBackground().getContext().getTargetComponent(), program.main.get());

    // The program's status timer reports the engine (no device here); the screenshot's never ticks.
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return statusOf (program) == "Audio device not running"; }));
    tambo::test::runMessageLoopUntil ([]
                                      { return false; },
                                      150);
    EXPECT_EQ (statusOf (screenshot), "Initializing audio...");

    // Both offered "app_open" and built everything else.
    EXPECT_EQ (log.count ("Main component created"), 2);
}

TEST (MainComponent, RestoredSettingsAreClampedIntoRange)
{
    struct Row
    {
        int kit;
        double fraction;
        int orientation;
        int wantKit;
        float wantFraction;
        int wantOrientation;
    };
    const Row rows[] = {
        {7, 0.9, 5, 4, 0.85f, 3},
        {-2, 0.1, -1, 0, 0.15f, 0},
        {2, 0.5, 1, 2, 0.5f, 1},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.kit);
        FakeRig rig ({}, true, [&] (juce::PropertiesFile& s)
                     {
                         s.setValue (settingsKeys::drumKit, r.kit);
                         s.setValue (settingsKeys::padSplitFraction, r.fraction);
                         s.setValue (settingsKeys::padSplitOrientation, r.orientation); });

        EXPECT_EQ (rig->getEngine().getDrumKit(), r.wantKit);
        EXPECT_FLOAT_EQ (rig->getViewLayout().getPadFraction(), r.wantFraction);
        EXPECT_EQ (rig->getViewLayout().getPadSide(), r.wantOrientation);
    }
}

TEST (MainComponent, RestoredSwitches)
{
    {
        FakeRig defaults;
        EXPECT_TRUE (settingsWidgets (*defaults).syncRecordToggle->getToggleState());
        EXPECT_TRUE (defaults->getEngine().getSyncRecord());
        EXPECT_FALSE (defaults->getEngine().getInputMonitoring());
        EXPECT_FALSE (defaults->getViewLayout().getFpsOverlay().isVisible());
        EXPECT_FALSE (defaults->getViewLayout().isImmersive());
        EXPECT_FALSE (defaults->getViewLayout().isPadGridVisible());
    }

    auto stored = [] (juce::PropertiesFile& s)
    {
        s.setValue (settingsKeys::syncRecord, false);
        s.setValue (settingsKeys::inputMonitoring, true);
        s.setValue (settingsKeys::showFpsOverlay, true);
        s.setValue (settingsKeys::immersiveMode, true);
        s.setValue (settingsKeys::padGridVisible, true);
    };

    {
        FakeRig rig ({}, true, stored);
        auto& main = *rig;
        const auto widgets = settingsWidgets (main);
        EXPECT_FALSE (widgets.syncRecordToggle->getToggleState());
        EXPECT_FALSE (main.getEngine().getSyncRecord());
        EXPECT_TRUE (main.getEngine().getInputMonitoring());
        EXPECT_TRUE (main.getViewLayout().getFpsOverlay().isVisible());
        EXPECT_TRUE (widgets.fpsToggle->getToggleState());
        EXPECT_TRUE (main.getViewLayout().isImmersive());
        EXPECT_TRUE (main.getViewLayout().isPadGridVisible());
        EXPECT_TRUE (main.getViewLayout().getFullscreenButton().getToggleState());
        EXPECT_EQ (main.getViewLayout().getFullscreenButton().getTooltip(), "Exit fullscreen (Esc)");
    }

    // Monitoring is restored into the engine only by a backend that owns its device.
    FakeRig hosted ([] (FakeBackend& b)
                    { b.owns = false; },
                    true, stored);
    EXPECT_FALSE (hosted->getEngine().getInputMonitoring());
}

TEST (MainComponent, TeardownLogsThenClosesTheDeviceBeforeTheRegistryIsDetached)
{
    LogWatch log;
    FakeRig rig;
    auto* main = rig.main.get();
    main->getControlBindings().getRegistry().setLearnTarget ("test.target");

    rig.fake->onCall = [&] (const std::string& call)
    {
        if (call == "disable midi")
        {
            // The engine still hands MIDI to the registry while the inputs are being disabled.
            main->getEngine().routeMidiInput (juce::MidiMessage::noteOn (1, 60, 0.8f), "in", "Keys");
            rig.journal.push_back (main->getControlBindings().getRegistry().getLearnTarget().isEmpty() ? "registry reached" : "registry gone");
        }

        if (call == "close")
            rig.journal.push_back (log.contains ("Shutting down audio device") ? "shutdown logged" : "not logged");
    };

    rig.journal.clear();
    rig.main.reset();

    // Each step once: the parts' own teardown does not close the device again.
    const std::vector<std::string> expected{"detach", "disable midi", "registry reached", "close", "shutdown logged"};
    EXPECT_EQ (rig.journal, expected);
}

TEST (MainComponent, TrackControlIdsReachTheirTracks)
{
    FakeRig rig;
    auto& engine = rig->getEngine();
    auto& controls = rig->getControlBindings().getRegistry();
    engine.prepareWithDefaults (48000.0);

    struct Row
    {
        float value;
        float gain;
    };
    const Row rows[] = {{0.75f, 1.5f}, {1.2f, 2.0f}, {0.0f, 0.0f}, {0.5f, 1.0f}};

    for (const auto& r : rows)
    {
        controls.invokeAction ("track.2.gain", r.value);
        EXPECT_FLOAT_EQ (engine.getTrackStatus (1).gain, r.gain) << r.value;
    }

    controls.invokeAction ("track.1.muteToggle", 1.0f);
    EXPECT_TRUE (engine.getTrackStatus (0).muted);
    EXPECT_FALSE (engine.getTrackStatus (1).muted);

    engine.setSyncRecord (false);
    controls.invokeAction ("track.2.tap", 1.0f);
    juce::AudioBuffer<float> in (2, 512), out (2, 512);
    in.clear();
    out.clear();
    engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512);
    EXPECT_EQ (engine.getTrackStatus (1).state, LoopEngine::Recording);
    EXPECT_EQ (engine.getTrackStatus (0).state, LoopEngine::Empty);
}

TEST (MainComponent, TheWiringCarriesEachPartsNewsToTheOthers)
{
    auto start = [] (MainComponent& main)
    {
        bool ready = false;
        main.getAudioSetup().requestMicrophonePermission ([&ready]
                                                          { ready = true; });
        return ready;
    };

    {
        // A device that runs: the last loop (none yet, so a fresh scratch loop) comes back and
        // its name shows on the loop button.
        loopstest::freshLoopsHome();
        FakeRig rig;
        ASSERT_TRUE (start (*rig));
        EXPECT_TRUE (rig->getLoopDocument().isScratchLoop());
        EXPECT_EQ (rig->getLoopMenu().getButton().getLoopName(), "scratch (autosaves)");
        EXPECT_FALSE (rig->getAudioSetup().getWarningBanner().isVisible());
    }

    FakeRig rig ([] (FakeBackend& b)
                 { b.initialiseError = "no device found"; });
    auto& main = *rig;
    const auto tracksAlone = main.getTracks().getViewport().getBounds();
    ASSERT_TRUE (start (main));

    // The audio setup's banner takes its room in the layout, above the tracks.
    auto& warning = main.getAudioSetup().getWarningBanner();
    EXPECT_TRUE (warning.isVisible());
    EXPECT_FALSE (warning.getBounds().isEmpty());
    EXPECT_FALSE (warning.getBounds().intersects (main.getTracks().getViewport().getBounds()));
    EXPECT_LT (main.getTracks().getViewport().getHeight(), tracksAlone.getHeight());

    // So does learn mode's, and it gives the room back when learn mode ends.
    const auto withWarning = main.getTracks().getViewport().getBounds();
    main.getControlBindings().setLearnMode (true);
    EXPECT_TRUE (main.getControlBindings().getLearnBanner().isVisible());
    EXPECT_LT (main.getTracks().getViewport().getHeight(), withWarning.getHeight());
    main.getControlBindings().setLearnMode (false);
    EXPECT_FALSE (main.getControlBindings().getLearnBanner().isVisible());
    EXPECT_EQ (main.getTracks().getViewport().getBounds(), withWarning);

    // A change made on a tile marks the loop, and the loop button says so.
    EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), "Unsaved loop");
    tile (main, 0).onGainChanged (1.5f);
    EXPECT_FLOAT_EQ (main.getEngine().getTrackStatus (0).gain, 1.5f);
    EXPECT_TRUE (main.getLoopDocument().isDirty());
    EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), "Unsaved loop *");

    // Work the user asked for shows on the loop button until it is done (here it fails, as no
    // device gives the loop a rate), and the name comes back.
    loopstest::freshLoopsHome();
    main.getLoopDocument().saveAsNewProject ("Wired", {});
    EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), juce::String (juce::CharPointer_UTF8 ("Saving\xe2\x80\xa6")));
    main.getLoopDocument().finishBackgroundWrite();
    EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), "Unsaved loop *");
}

// A notice of something done (the scratch loop saved: its title shows no change) takes its row
// for a few seconds and gives it back by itself; a failure keeps it until it is dismissed.
TEST (MainComponent, ASuccessNoticeGoesByItselfAFailureStays)
{
    loopstest::freshLoopsHome();
    FakeRig rig;
    auto& main = *rig;
    auto& loop = main.getLoopDocument();
    auto& notice = main.getNotice();
    notice.setSuccessMilliseconds (60);
    main.setSize (844, 390);
    const auto tracksAlone = main.getTracks().getViewport().getBounds();

    auto waitWhileShown = [&notice] (int milliseconds)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
             notice.isVisible() && juce::Time::getMillisecondCounter() < end;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };

    loop.restoreLastLoop();
    loop.finishBackgroundWrite();
    ASSERT_TRUE (loop.isScratchLoop());
    auto& engine = main.getEngine();
    engine.prepareWithDefaults (48000.0);
    LoopEngine::TrackLoad load;
    load.lengthSamples = 4800;
    load.audio.setSize (2, load.lengthSamples);
    load.audio.clear();
    ASSERT_TRUE (engine.loadTrack (0, std::move (load)));
    loop.noteTrackAudioEdited (0);
    loop.markDirty();
    loop.saveCurrentProject ({});
    loop.finishBackgroundWrite();

    ASSERT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getText(), "Scratch loop saved");
    EXPECT_EQ (notice.getKind(), NoticeKind::success);
    EXPECT_LT (main.getTracks().getViewport().getHeight(), tracksAlone.getHeight()) << "it has its row";
    waitWhileShown (5000);
    EXPECT_FALSE (notice.isVisible());
    EXPECT_EQ (main.getTracks().getViewport().getBounds(), tracksAlone) << "its row is given back";

    // A folder that is not there cannot be renamed: that stays, however long the success's time.
    loop.renameProject (loopLibraryFolder().getChildFile ("Gone"), "Gone", "Gone again");
    loop.finishBackgroundWrite();
    ASSERT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getKind(), NoticeKind::failure);
    waitWhileShown (600);
    main.runStatusTick();
    EXPECT_TRUE (notice.isVisible());
    notice.getDismissButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (notice.isVisible());
}

TEST (MainComponent, TheLoopsFailuresShowOverTheViewUntilDismissed)
{
    FakeRig rig;
    auto& main = *rig;
    auto& loop = main.getLoopDocument();
    EXPECT_FALSE (main.getNotice().isVisible());

    loopstest::freshLoopsHome();
    // A folder that is not there cannot be renamed.
    loop.renameProject (loopLibraryFolder().getChildFile ("Gone"), "Gone", "Gone again");
    loop.finishBackgroundWrite();
    ASSERT_TRUE (main.getNotice().isVisible());
    EXPECT_TRUE (main.getNotice().isFailure());
    EXPECT_EQ (main.getNotice().getParentComponent(), &main);
    EXPECT_TRUE (main.getLocalBounds().contains (main.getNotice().getBounds()));

    main.setSize (420, 600);
    EXPECT_TRUE (main.getLocalBounds().contains (main.getNotice().getBounds()));

    main.getNotice().getDismissButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (main.getNotice().isVisible());
}
