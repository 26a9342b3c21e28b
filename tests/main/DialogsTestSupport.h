#pragma once

#include "main/MainTestSupport.h"
#include "support/LoopbackHttpServer.h"

#include "controls/MidiMappingsPanel.h"
#include "online/HttpRequest.h"
#include "views/SettingsPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Reaches into the main component for the checks of its dialogs, toggles, news and consent.
struct DialogsTestAccess
{
    using Dialog = juce::Component::SafePointer<juce::DialogWindow>;
    static Dialog& settingsDialog (MainComponent& m) { return m.settingsDialog; }
    static Dialog& controlsDialog (MainComponent& m) { return m.controlsDialog; }
    static int openDialogCount (MainComponent& m) { return m.openDialogCount; }
    static ModalScrim& scrim (MainComponent& m) { return m.scrim; }
    static IconButton& gearButton (MainComponent& m) { return m.settingsButton; }
    static juce::PopupMenu gearMenu (MainComponent& m) { return m.makeGearMenu(); }
    static juce::ToggleButton& syncRecordToggle (MainComponent& m) { return m.syncRecordToggle; }
    static juce::ToggleButton& monitoringToggle (MainComponent& m) { return m.monitoringToggle; }
    static juce::ToggleButton& fpsToggle (MainComponent& m) { return m.fpsToggle; }
    static juce::ToggleButton& usageStatsToggle (MainComponent& m) { return m.usageStatsToggle; }
    static juce::TextButton& devLogButton (MainComponent& m) { return m.devLogButton; }
    static juce::Label& devLogLabel (MainComponent& m) { return m.devLogLabel; }
    static juce::TextEditor& devLogView (MainComponent& m) { return m.devLogView; }
    static FpsOverlay& fpsOverlay (MainComponent& m) { return m.fpsOverlay; }
    static juce::TextButton& controlsButton (MainComponent& m) { return m.controlsButton; }
    static juce::TextButton& calibrateButton (MainComponent& m) { return m.calibrateButton; }
    static juce::Label& calibrationLabel (MainComponent& m) { return m.calibrationLabel; }
    static juce::ComboBox& driverSelector (MainComponent& m) { return m.driverSelector; }
    static LatencyCalibrator& calibrator (MainComponent& m) { return m.calibrator; }
    static LoopEngine& engine (MainComponent& m) { return m.engine; }
    static ControlRegistry& controls (MainComponent& m) { return m.controls; }
    static tambo::AnalyticsService& analytics (MainComponent& m) { return m.analytics; }
    static juce::AlertWindow* consentPrompt (MainComponent& m) { return m.consentPrompt.getComponent(); }
};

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
    return main.findOpenSettingsPanel();
}

inline MidiMappingsPanel* controlsPanel (MainComponent& main)
{
    if (auto* window = DialogsTestAccess::controlsDialog (main).getComponent())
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
