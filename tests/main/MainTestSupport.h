#pragma once

#include "base/AppSettings.h"
#include "base/DevLog.h"
#include "main/MainComponent.h"
#include "support/TestEnvironment.h"

#include <memory>
#include <string>
#include <vector>

// Reaches into the main component for the tests' checks.
struct MainComponentTestAccess
{
    static LoopEngine& engine (MainComponent& m) { return m.engine; }
    static ControlRegistry& controls (MainComponent& m) { return m.controls; }
    static std::vector<std::unique_ptr<TrackControlComponent>>& tiles (MainComponent& m) { return m.trackControls; }
    static juce::Label& statusLabel (MainComponent& m) { return m.statusLabel; }
    static juce::Label& latencyLabel (MainComponent& m) { return m.latencyLabel; }
    static juce::ComboBox& driverSelector (MainComponent& m) { return m.driverSelector; }
    static juce::ComboBox& bufferSelector (MainComponent& m) { return m.bufferSelector; }
    static juce::ComboBox& outputSelector (MainComponent& m) { return m.outputSelector; }
    static juce::ComboBox& inputSelector (MainComponent& m) { return m.inputSelector; }
    static juce::TextButton& audioWarningBanner (MainComponent& m) { return m.audioWarningBanner; }
    static bool audioWarningVisible (MainComponent& m) { return m.audioWarningVisible; }
    static juce::TextButton& toneButton (MainComponent& m) { return m.toneButton; }
    static int padSplitOrientation (MainComponent& m) { return m.padSplitOrientation; }
    static float padSplitFraction (MainComponent& m) { return m.padSplitFraction; }
    static bool padGridVisible (MainComponent& m) { return m.padGridVisible; }
    static bool immersive (MainComponent& m) { return m.immersive; }
    static juce::Label& titleLabel (MainComponent& m) { return m.titleLabel; }
    static InputActivityStrip& inputActivity (MainComponent& m) { return m.inputActivity; }
    static juce::ToggleButton& syncRecordToggle (MainComponent& m) { return m.syncRecordToggle; }
    static juce::ToggleButton& fpsToggle (MainComponent& m) { return m.fpsToggle; }
    static FpsOverlay& fpsOverlay (MainComponent& m) { return m.fpsOverlay; }
    static juce::TextEditor& devLogView (MainComponent& m) { return m.devLogView; }
    static juce::Viewport& tracksViewport (MainComponent& m) { return m.tracksViewport; }
    static bool statusTimerRunning (MainComponent& m) { return m.isTimerRunning(); }
    static ShaderBackground& shader (MainComponent& m) { return m.shaderBackground; }
    static juce::Component::SafePointer<juce::DialogWindow>& settingsDialog (MainComponent& m) { return m.settingsDialog; }
    static void tick (MainComponent& m) { m.timerCallback(); }

    // Tracks and controls.
    static bool learnMode (MainComponent& m) { return m.learnMode; }
    static juce::TextButton& learnBanner (MainComponent& m) { return m.learnBanner; }
    static PadGridComponent& padGrid (MainComponent& m) { return m.padGrid; }
    static IconButton& stopAllButton (MainComponent& m) { return m.stopAllButton; }
    static IconButton& playAllButton (MainComponent& m) { return m.playAllButton; }
    static IconButton& fullscreenButton (MainComponent& m) { return m.fullscreenButton; }

    // Layout, bars tagging and the loop menu.
    static SplitterBar& padSplitter (MainComponent& m) { return m.padSplitter; }
    static juce::Rectangle<int> padSplitArea (MainComponent& m) { return m.padSplitArea; }
    static IconButton& gridButton (MainComponent& m) { return m.gridButton; }
    static IconButton& padsButton (MainComponent& m) { return m.padsButton; }
    static ProjectPanel& projectPanel (MainComponent& m) { return m.projectPanel; }
    static juce::TextButton& devLogButton (MainComponent& m) { return m.devLogButton; }
    static juce::Slider& tracksPerRowSlider (MainComponent& m) { return m.tracksPerRowSlider; }
    static juce::Slider& rowHeightSlider (MainComponent& m) { return m.rowHeightSlider; }
    static AddTrackPanel& addTrackPanel (MainComponent& m) { return m.addTrackPanel; }
    static void setShaderEnabled (MainComponent& m, bool on) { m.shaderEnabled = on; }
    static juce::CallOutBox* tagTempoCallOut (MainComponent& m) { return m.tagTempoCallOut.getComponent(); }
    static juce::String& currentProjectPath (MainComponent& m) { return m.currentProjectPath; }
    static juce::PopupMenu buildProjectMenu (MainComponent& m) { return m.buildProjectMenu(); }
    static juce::PopupMenu buildLibraryMenu (MainComponent& m) { return m.buildLibraryMenu(); }
    static void importZipFrom (MainComponent& m, const juce::URL& chosen) { m.importZipFrom (chosen); }
    static MainComponent::StagedShare stageShare (MainComponent& m) { return m.stageShare(); }
    static void deliverSharedZip (MainComponent& m, const juce::File& staged, const juce::File& destination)
    {
        m.deliverSharedZip (staged, destination);
    }
};

// For a test that opens windows of its own (call-out boxes, alerts): they need the X display
// that scripts/test provides. Without one the test is skipped, or fails in a run that promises
// one (TAMBO_TEST_REQUIRE_DEVICES).
#define MAINTEST_NEEDS_DISPLAY()                                                                               \
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())                                   \
    {                                                                                                          \
        if (juce::SystemStats::getEnvironmentVariable ("TAMBO_TEST_REQUIRE_DEVICES", {}).isNotEmpty())         \
            FAIL() << "no X display (DISPLAY unset), but this run needs one (scripts/test starts Xvfb)";     \
        else                                                                                                   \
            GTEST_SKIP() << "no X display: this test opens windows of its own";                              \
    }

namespace maintest
{
// A settings file of the test's own, in a fresh folder that goes with it.
struct ScratchSettings
{
    juce::TemporaryFile file{".settings"};
    juce::PropertiesFile settings{file.getFile(), makeAppSettingsOptions()};
};

// The log lines written from its construction on, without their time prefix.
class LogWatch
{
public:
    LogWatch()
    {
        marker = "log watch " + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        devLog (marker);
    }

    juce::StringArray lines() const
    {
        juce::StringArray result;
        bool after = false;
        const juce::ScopedLock sl (recentLogLock());

        for (const auto& line : recentLogLines())
        {
            const auto text = line.fromFirstOccurrenceOf ("  ", false, false);

            if (after)
                result.add (text);
            else if (text == marker)
                after = true;
        }

        return result;
    }

    bool contains (const juce::String& line) const { return lines().contains (line); }

    // The lines appear in this order (others may come between them).
    bool inOrder (const juce::StringArray& wanted) const
    {
        const auto all = lines();
        int from = 0;

        for (const auto& w : wanted)
        {
            from = all.indexOf (w, false, from);

            if (from < 0)
                return false;

            ++from;
        }

        return true;
    }

    int count (const juce::String& line) const
    {
        int n = 0;

        for (const auto& l : lines())
            n += l == line ? 1 : 0;

        return n;
    }

private:
    juce::String marker;
};

// A backend whose devices and answers the test sets, and which keeps a journal of the calls
// that matter for the order of start and teardown.
class FakeBackend : public AudioBackend
{
public:
    std::vector<std::string>& journal;
    explicit FakeBackend (std::vector<std::string>& journalToUse)
        : journal (journalToUse) {}

    juce::String initialiseError;
    bool owns = true;
    juce::StringArray drivers{"ALSA", "JACK"};
    juce::String driver{"JACK"};
    juce::StringArray outputs{"system"}, inputs{"system"};
    juce::String output{"system"}, input{"system"};
    juce::String deviceName{"system"};
    juce::StringArray activeInputs{"capture_1", "capture_2"};
    int bufferSize = 256;
    double sampleRate = 48000.0;
    bool tone = false;
    std::function<void (const std::string&)> onCall;

    void note (const std::string& call)
    {
        journal.push_back (call);

        if (onCall != nullptr)
            onCall (call);
    }

    bool ownsAudioDevice() override { return owns; }
    bool offersAudioSettings() override { return owns; }
    bool reservedCapability() override { return false; }
    bool isPluginHosted() override { return false; }
    juce::String initialise (int inputChannels) override
    {
        note ("initialise " + std::to_string (inputChannels));

        if (initialiseError.isNotEmpty())
            deviceName = {};

        return initialiseError;
    }
    void attachAudioCallback() override { note ("attach"); }
    void detachAudioCallback() override { note ("detach"); }
    void closeAudioDevice() override { note ("close"); }
    void restartLastAudioDevice() override {}
    void rescanDevices() override { note ("rescan"); }
    void enableAllMidiInputs() override { note ("enable midi"); }
    void disableAllMidiInputs() override { note ("disable midi"); }
    void logAvailableDrivers() override {}
    void logSelectedSetup() override {}
    juce::StringArray getAvailableDriverNames() override { return drivers; }
    juce::String getCurrentDriverName() override { return driver; }
    void setDriver (const juce::String& name) override
    {
        note ("driver " + name.toStdString());
        driver = name;
    }
    juce::StringArray getOutputDeviceNames() override { return outputs; }
    juce::StringArray getInputDeviceNames() override { return inputs; }
    juce::String getOutputDeviceName() override { return output; }
    juce::String getInputDeviceName() override { return input; }
    juce::String setOutputDevice (const juce::String& name) override
    {
        output = name;
        return {};
    }
    juce::String setInputDevice (const juce::String& name) override
    {
        input = name;
        return {};
    }
    int getBufferSize() override { return bufferSize; }
    double getSampleRate() override { return sampleRate; }
    juce::String setBufferSize (int samples) override
    {
        note ("buffer " + std::to_string (samples));
        bufferSize = samples;
        return {};
    }
    void setTestToneEnabled (bool on) override { tone = on; }
    bool isTestToneEnabled() override { return tone; }
    juce::String getCurrentDeviceName() override { return deviceName; }
    juce::StringArray getActiveInputChannelNames() override { return activeInputs; }
};

// A main component on a fake backend; the backend stays reachable through `fake`.
struct FakeRig
{
    std::vector<std::string> journal;
    FakeBackend* fake = nullptr;
    ScratchSettings scratch;
    std::function<void (FakeBackend&)> setUp;
    std::unique_ptr<MainComponent> main;

    explicit FakeRig (std::function<void (FakeBackend&)> setUpBackend = {}, bool forScreenshot = true,
                      std::function<void (juce::PropertiesFile&)> setUpSettings = {})
        : setUp (std::move (setUpBackend))
    {
        if (setUpSettings != nullptr)
            setUpSettings (scratch.settings);

        main = std::make_unique<MainComponent> (forScreenshot, scratch.settings,
                                                [this] (LoopEngine&, LatencyCalibrator&, juce::PropertiesFile&)
                                                {
                                                    auto b = std::make_unique<FakeBackend> (journal);
                                                    fake = b.get();

                                                    if (setUp != nullptr)
                                                        setUp (*b);

                                                    return std::unique_ptr<AudioBackend> (std::move (b));
                                                });
    }

    MainComponent& operator*() { return *main; }
    MainComponent* operator->() { return main.get(); }
};
} // namespace maintest
