#pragma once

#include "base/AppSettings.h"
#include "engine/StandaloneAudioHost.h"

namespace tambo::test
{
// The host's saved choices read from a test's settings file, under the program's keys.
inline std::function<SavedAudioChoice()> savedChoiceFrom (juce::PropertiesFile& settings)
{
    return [&settings]
    {
        SavedAudioChoice saved;
        saved.driver = settings.getValue (settingsKeys::audioDriver);
        saved.outputDevice = settings.getValue (settingsKeys::outputDevice);
        saved.inputDevice = settings.getValue (settingsKeys::inputDevice);
        saved.bufferSize = settings.getIntValue (settingsKeys::bufferSize, settingsDefaults::bufferSize);
        return saved;
    };
}
} // namespace tambo::test
