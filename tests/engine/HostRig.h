#pragma once

#include "engine/HostSavedChoice.h"
#include "engine/StandaloneAudioHost.h"
#include "HostFakeDevice.h"

#include "engine/LatencyCalibrator.h"
#include "engine/LoopEngine.h"
#include "support/TestEnvironment.h"

#include <utility>
#include <vector>

namespace tambo::test
{
// The host on the fake device types a test adds, with a settings file of the test's own and the
// host's log lines collected; the device is closed at the end.
struct HostRig
{
    using Saved = std::vector<std::pair<const char*, juce::var>>;

    // `saved`: what the settings file holds when the host starts.
    explicit HostRig (const Saved& saved)
    {
        for (auto& [key, value] : saved)
            settings->setValue (key, value);

        host.onLog = [this] (const juce::String& line) { lines.add (line); };
    }

    ~HostRig()
    {
        host.detachAudioCallback();
        host.closeAudioDevice();
    }

    // The first type added is the one `fake` names.
    void addType (std::unique_ptr<FakeAudioDeviceType> type)
    {
        if (fake == nullptr)
            fake = type.get();

        host.getDeviceManager().addAudioDeviceType (std::move (type));
    }

    std::unique_ptr<juce::PropertiesFile> settings = makeScratchSettings();
    LoopEngine engine;
    LatencyCalibrator calibrator;
    StandaloneAudioHost host { &engine, &calibrator, savedChoiceFrom (*settings) };
    FakeAudioDeviceType* fake = nullptr; // owned by the device manager
    juce::StringArray lines;
};
} // namespace tambo::test
