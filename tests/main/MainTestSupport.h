#pragma once

#include "base/AppSettings.h"
#include "base/DevLog.h"
#include "main/MainComponent.h"
#include "support/TestEnvironment.h"

#include <memory>
#include <string>
#include <vector>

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

// The factory of a fake backend: set up by setUp when given, reachable through *made when given.
inline AudioSetup::BackendFactory fakeBackendFactory (std::vector<std::string>& journal, std::function<void (FakeBackend&)> setUp = {},
                                                      FakeBackend** made = nullptr)
{
    return [&journal, setUp, made] (LoopEngine&, LatencyCalibrator&, juce::PropertiesFile&)
    {
        auto b = std::make_unique<FakeBackend> (journal);

        if (setUp != nullptr)
            setUp (*b);

        if (made != nullptr)
            *made = b.get();

        return std::unique_ptr<AudioBackend> (std::move (b));
    };
}

// A main component on a fake backend; the backend stays reachable through `fake`.
struct FakeRig
{
    std::vector<std::string> journal;
    FakeBackend* fake = nullptr;
    ScratchSettings scratch;
    std::unique_ptr<MainComponent> main;

    explicit FakeRig (std::function<void (FakeBackend&)> setUpBackend = {}, bool forScreenshot = true,
                      std::function<void (juce::PropertiesFile&)> setUpSettings = {})
    {
        if (setUpSettings != nullptr)
            setUpSettings (scratch.settings);

        main = std::make_unique<MainComponent> (forScreenshot, scratch.settings, fakeBackendFactory (journal, std::move (setUpBackend), &fake));
    }

    MainComponent& operator*() { return *main; }
    MainComponent* operator->() { return main.get(); }
};

// The widgets the parts lend to the Settings dialog (selectors, status lines, switches, sliders),
// reached as the dialog reaches them.
inline SettingsPanel::BorrowedWidgets settingsWidgets (MainComponent& main)
{
    SettingsPanel::BorrowedWidgets lent;
    main.getAudioSetup().lendWidgets (lent);
    main.getViewLayout().lendWidgets (lent);
    main.getDialogs().lendWidgets (lent);
    return lent;
}

inline TrackControlComponent& tile (MainComponent& main, int index)
{
    return main.getTracks().getTile (index);
}

// A plain log sink for a part built alone.
inline void logLine (const juce::String& line)
{
    devLog (line);
}
} // namespace maintest
