// The main component built headless on a scripted backend: what construction sets up, what it
// restores from the settings file, and the order of its teardown.
#include "main/MainTestSupport.h"

#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Access = MainComponentTestAccess;
using namespace maintest;

TEST (MainComponent, StartsWithTwoEmptyTracksTheirTilesAndTheirControlIds)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;

    EXPECT_EQ (Access::engine (main).getNumTracks(), 2);
    ASSERT_EQ (Access::tiles (main).size(), 2u);
    EXPECT_EQ (main.getWidth(), 980);
    EXPECT_EQ (main.getHeight(), 760);
    EXPECT_EQ (Access::statusLabel (main).getText(), "Initializing audio...");
    Access::tick (main);
    EXPECT_EQ (Access::tiles (main)[0]->getNumberText(), "1");
    EXPECT_EQ (Access::tiles (main)[1]->getNumberText(), "2");

    const auto ids = Access::controls (main).getRegisteredIds();

    for (auto* id : {"global.stopAll", "global.playAll", "global.toggleFullscreen", "global.toggleSyncRecord",
                     "track.1.tap", "track.1.stop", "track.1.clear", "track.1.muteToggle", "track.1.undo", "track.1.gain",
                     "track.2.tap", "track.2.gain"})
        EXPECT_TRUE (ids.contains (id)) << id;

    EXPECT_FALSE (ids.contains ("track.3.tap"));
    EXPECT_TRUE (log.inOrder ({"Added loop track 1", "Added loop track 2", "Main component created"}));

    // The on-screen log starts hidden but already holds the lines logged before it.
    EXPECT_FALSE (Access::devLogView (main).isVisible());
    EXPECT_TRUE (Access::devLogView (main).getText().contains ("log watch"));

    // Tiles removed down to the engine's count take their control ids with them.
    main.removeLastTrackUi();
    EXPECT_EQ (Access::tiles (main).size(), 1u);
    EXPECT_FALSE (Access::controls (main).getRegisteredIds().contains ("track.2.gain"));
    main.syncTracksToEngine();
    EXPECT_EQ (Access::tiles (main).size(), 2u);
    EXPECT_TRUE (Access::controls (main).getRegisteredIds().contains ("track.2.tap"));
}

TEST (MainComponent, TheStatusTimerAndTheBackgroundRunOnlyOutsideScreenshotMode)
{
    LogWatch log;
    FakeRig screenshot ({}, true);
    EXPECT_FALSE (Access::statusTimerRunning (*screenshot));
    EXPECT_EQ (Access::shader (*screenshot).getContext().getTargetComponent(), nullptr);

    FakeRig program ({}, false);
    EXPECT_TRUE (Access::statusTimerRunning (*program));
    EXPECT_EQ (Access::shader (*program).getContext().getTargetComponent(), program.main.get());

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

        EXPECT_EQ (Access::engine (*rig).getDrumKit(), r.wantKit);
        EXPECT_FLOAT_EQ (Access::padSplitFraction (*rig), r.wantFraction);
        EXPECT_EQ (Access::padSplitOrientation (*rig), r.wantOrientation);
    }
}

TEST (MainComponent, RestoredSwitches)
{
    {
        FakeRig defaults;
        EXPECT_TRUE (Access::syncRecordToggle (*defaults).getToggleState());
        EXPECT_TRUE (Access::engine (*defaults).getSyncRecord());
        EXPECT_FALSE (Access::engine (*defaults).getInputMonitoring());
        EXPECT_FALSE (Access::fpsOverlay (*defaults).isVisible());
        EXPECT_FALSE (Access::immersive (*defaults));
        EXPECT_FALSE (Access::padGridVisible (*defaults));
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
        EXPECT_FALSE (Access::syncRecordToggle (main).getToggleState());
        EXPECT_FALSE (Access::engine (main).getSyncRecord());
        EXPECT_TRUE (Access::engine (main).getInputMonitoring());
        EXPECT_TRUE (Access::fpsOverlay (main).isVisible());
        EXPECT_TRUE (Access::fpsToggle (main).getToggleState());
        EXPECT_TRUE (Access::immersive (main));
        EXPECT_TRUE (Access::padGridVisible (main));
    }

    // Monitoring is restored into the engine only by a backend that owns its device.
    FakeRig hosted ([] (FakeBackend& b)
                    { b.owns = false; },
                    true, stored);
    EXPECT_FALSE (Access::engine (*hosted).getInputMonitoring());
}

namespace
{
// A dialog that notes its deletion in the journal.
struct JournalDialog : juce::DialogWindow
{
    std::vector<std::string>& journal;
    explicit JournalDialog (std::vector<std::string>& j)
        : juce::DialogWindow ("Settings", juce::Colours::black, true, false), journal (j) {}
    ~JournalDialog() override { journal.push_back ("dialog deleted"); }
};
} // namespace

TEST (MainComponent, TeardownDeletesDialogsThenLogsThenClosesTheDeviceBeforeTheRegistryIsDetached)
{
    LogWatch log;
    FakeRig rig;
    auto* main = rig.main.get();
    Access::settingsDialog (*main) = new JournalDialog (rig.journal);
    Access::controls (*main).setLearnTarget ("test.target");

    rig.fake->onCall = [&] (const std::string& call)
    {
        if (call == "disable midi")
        {
            // The engine still hands MIDI to the registry while the inputs are being disabled.
            Access::engine (*main).routeMidiInput (juce::MidiMessage::noteOn (1, 60, 0.8f), "in", "Keys");
            rig.journal.push_back (Access::controls (*main).getLearnTarget().isEmpty() ? "registry reached" : "registry gone");
        }

        if (call == "close")
            rig.journal.push_back (log.contains ("Shutting down audio device") ? "shutdown logged" : "not logged");
    };

    rig.journal.clear();
    rig.main.reset();

    const std::vector<std::string> expected{"dialog deleted", "detach", "disable midi", "registry reached", "close", "shutdown logged"};
    EXPECT_EQ (rig.journal, expected);
}

//==============================================================================
TEST (MainComponent, PrepareTrackForLoadGivesASilentStoppedLoopAndKeepsTheTracksSettings)
{
    FakeRig rig;
    auto& engine = Access::engine (*rig);
    engine.prepareWithDefaults (8000.0);
    const auto maximum = engine.getMaxLoopSamples();
    ASSERT_GT (maximum, 0);

    struct Row
    {
        int length;
        bool ok;
        int wantLength;
    };
    const Row rows[] = {
        {0, false, 0},
        {-5, false, 0},
        {8000, true, 8000},
        {maximum + 1000, true, maximum},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.length);
        engine.clearAllTracks();
        engine.setTrackGain (1, 1.5f);
        engine.setTrackMuted (1, true);
        engine.setTrackMidiInput (1, "keys", 3);
        EXPECT_EQ (rig->prepareTrackForLoad (1, r.length, -2), r.ok);

        const auto t = engine.getTrackStatus (1);
        EXPECT_EQ (t.loopLength, r.wantLength);
        EXPECT_EQ (t.state, r.ok ? LoopEngine::Stopped : LoopEngine::Empty);
        EXPECT_EQ (t.playPosition, 0);
        EXPECT_EQ (t.inputSelector, r.ok ? -2 : -1);
        EXPECT_FLOAT_EQ (t.gain, 1.5f);
        EXPECT_TRUE (t.muted);
        EXPECT_EQ (t.midiInputChannel, 3);
        EXPECT_EQ (engine.getTrackMidiInputDevice (1), "keys");
    }

    // The loop is silent.
    juce::AudioBuffer<float> audio;
    engine.copyTrackAudio (*engine.getTrack (1), 8000, audio);
    EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
}

TEST (MainComponent, PrepareTrackForLoadNeverMakesTheAudioThreadAllocateOrWaitForTheNewBuffers)
{
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "the allocator belongs to the sanitizer in this build";

    FakeRig rig;
    auto& engine = Access::engine (*rig);
    engine.prepareWithDefaults (48000.0);
    constexpr int blockSize = 256;
    const auto loopLength = 120 * 48000;

    std::atomic<bool> done{false};
    std::atomic<long> allocations{0};
    std::atomic<double> longestBlockMs{0.0};
    std::atomic<int> blocks{0};

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
                           in.clear();

                           while (! done.load())
                           {
                               out.clear();
                               const auto start = juce::Time::getMillisecondCounterHiRes();
                               tambo::test::AllocationGuard guard;
                               engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, blockSize);
                               allocations += guard.getAllocations();
                               const auto took = juce::Time::getMillisecondCounterHiRes() - start;

                               if (took > longestBlockMs.load())
                                   longestBlockMs = took;

                               ++blocks;
                           } });

    while (blocks.load() < 10)
        std::this_thread::yield();

    double shortestCallMs = 1.0e9;

    for (int i = 0; i < 3; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (rig->prepareTrackForLoad (i % 2, loopLength, -1));
        shortestCallMs = juce::jmin (shortestCallMs, juce::Time::getMillisecondCounterHiRes() - start);
    }

    done = true;
    audio.join();

    EXPECT_EQ (allocations.load(), 0);
    // Making and zeroing two minutes of buffers takes the call a long time; a block only ever
    // waits for the swap, never for that.
    EXPECT_LT (longestBlockMs.load(), shortestCallMs / 2.0) << "longest block " << longestBlockMs.load() << " ms, shortest call "
                                                            << shortestCallMs << " ms";
    EXPECT_EQ (engine.getTrackStatus (0).loopLength, loopLength);
}

TEST (MainComponent, TrackControlIdsReachTheirTracks)
{
    FakeRig rig;
    auto& engine = Access::engine (*rig);
    auto& controls = Access::controls (*rig);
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
