#pragma once

#include "main/MainTestSupport.h"
#include "support/LoopbackHttpServer.h"

#include "controls/MidiMappingsPanel.h"
#include "online/HttpRequest.h"
#include "views/SettingsPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dialogstest
{
// Runs the message loop for a while (for checks that something did NOT happen, and to let
// posted calls run).
inline void pumpFor (int ms)
{
    tambo::test::runMessageLoopUntil ([]
                                      { return false; },
                                      ms);
}

// scripts/test promises a display and a JACK server; a run without them there is a failure,
// elsewhere a skip.
inline bool devicesRequired()
{
    return juce::SystemStats::getEnvironmentVariable ("TAMBO_TEST_REQUIRE_DEVICES", {}).isNotEmpty();
}

inline bool displayAvailable()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Tests of windows on the screen: the dialogs and the consent prompt. Each starts without a
// service origin in the environment and ends with no modal window left behind.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv (tambo::serviceOriginEnvironmentVariable);

        if (! displayAvailable())
        {
            if (devicesRequired())
                FAIL() << "No X display, but this run needs one (scripts/test starts Xvfb).";

            GTEST_SKIP() << "No X display; run under scripts/test or xvfb-run.";
        }
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpFor (30);
    }
};

// A main component on the fake backend whose settings point the online services at an origin.
inline std::unique_ptr<maintest::FakeRig> rigWithOrigin (const juce::String& origin,
                                                         std::function<void (juce::PropertiesFile&)> more = {})
{
    return std::make_unique<maintest::FakeRig> (std::function<void (maintest::FakeBackend&)>(), true,
                                                [origin, more] (juce::PropertiesFile& s)
                                                {
                                                    if (origin.isNotEmpty())
                                                        s.setValue (settingsKeys::serviceOrigin, origin);

                                                    if (more != nullptr)
                                                        more (s);
                                                });
}

inline SettingsPanel* settingsPanel (MainComponent& main)
{
    return main.getDialogs().findOpenSettingsPanel();
}

// The framework's own chooser window on the desktop (where no desktop dialog is installed).
inline juce::FileChooserDialogBox* openChooserBox()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
            if (box->isVisible())
                return box;

    return nullptr;
}

inline MidiMappingsPanel* controlsPanel (MainComponent& main)
{
    if (auto* window = main.getDialogs().getControlsDialog())
        return dynamic_cast<MidiMappingsPanel*> (window->getContentComponent());

    return nullptr;
}

// Presses a button the way a click does (the framework posts the click) and lets it run.
inline void click (juce::Button& button)
{
    button.triggerClick();
    pumpFor (20);
}

// The requests the server received at a path.
inline std::vector<tambo::test::RecordedRequest> requestsTo (const tambo::test::LoopbackHttpServer& server, const juce::String& path)
{
    std::vector<tambo::test::RecordedRequest> found;

    for (auto& r : server.getRequests())
        if (r.path == path)
            found.push_back (r);

    return found;
}
} // namespace dialogstest
