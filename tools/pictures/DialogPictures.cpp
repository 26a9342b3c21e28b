// Pictures of the dialogs as the main controller opens them (real windows on the test display,
// with the controller's own widgets lent to the Settings pages), for a person to look at. Runs
// only when the environment variable TAMBO_DIALOG_PICTURES names an output folder.
#include "main/DialogsTestSupport.h"

#include "look/TamboLookAndFeel.h"

using namespace maintest;
using namespace dialogstest;

namespace
{
// Gives the empty juce::File when the variable is unset or empty; SetUp compares against that
// value to decide whether to skip.
juce::File pictureFolder()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("TAMBO_DIALOG_PICTURES", {});
    return path.isEmpty() ? juce::File() : juce::File (path);
}

void writePicture (juce::Component& window, const juce::String& name)
{
    pumpFor (150);
    const auto file = pictureFolder().getChildFile (name + ".png");
    // A JUCE FileOutputStream appends to an existing file, so an older picture is deleted for the
    // new PNG to replace it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // A failed ASSERT here returns only from writePicture; the test goes on to its next picture.
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (window.createComponentSnapshot (window.getLocalBounds()), out);
}

struct DialogPictures : WindowTest
{
    void SetUp() override
    {
        // Skipping here leaves the rest of SetUp undone, so no window test starts and no folder is
        // created.
        if (pictureFolder() == juce::File())
            GTEST_SKIP() << "set TAMBO_DIALOG_PICTURES to a folder to render the pictures";

        WindowTest::SetUp();
        pictureFolder().createDirectory();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        // The default look and feel is cleared before the fixture, and so its lookAndFeel member,
        // is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    TamboLookAndFeel lookAndFeel;
};
} // namespace

TEST_F (DialogPictures, SettingsPagesControlsAndConsent)
{
    FakeRig rig;
    auto& main = *rig;

    auto& dialogs = main.getDialogs();
    // One announcement with a link and one without, so the help news picture shows both.
    dialogs.handleAnnouncements ({{"n1", "Pads record with the loop", "What you play on the pads is now part of the take.", "https://example.org/pads"},
                                  {"n2", "Five drum kits", "Step through them with the arrows above the pads.", {}}});
    // The Settings dialog of a narrow window (a phone held upright) first: its pages are
    // narrower than their texts.
    main.setSize (415, 738);
    dialogs.showSettings();
    const char* pages[] = {"audio", "general", "loops"};

    {
        // A SafePointer becomes null once the dialog is deleted, which the wait after onClose
        // relies on.
        juce::Component::SafePointer<juce::DialogWindow> narrow (dialogs.getSettingsDialog());
        auto* panel = settingsPanel (main);
        ASSERT_NE (panel, nullptr);
        // Waits until the panel has been laid out at its width for this narrow window before any
        // picture is taken.
        tambo::test::runMessageLoopUntil ([&] { return panel->getWidth() == 391; });

        for (int i = 0; i < 3; ++i)
        {
            panel->getTabs().setCurrentTabIndex (i);
            writePicture (*narrow, juce::String ("settings-narrow-") + pages[i]);
        }

        panel->onClose();
        // The narrow dialog must be gone before Settings is opened again at the wide size.
        tambo::test::runMessageLoopUntil ([&] { return narrow == nullptr; });
    }

    main.setSize (1280, 800);
    dialogs.showSettings();
    auto* window = dialogs.getSettingsDialog();
    auto* panel = settingsPanel (main);
    ASSERT_NE (panel, nullptr);

    for (int i = 0; i < 3; ++i)
    {
        panel->getTabs().setCurrentTabIndex (i);
        writePicture (*window, juce::String ("settings-") + pages[i]);
    }

    panel->showHelpTab();
    writePicture (*window, "settings-help-news");
    panel->getHelpTabs().setCurrentTabIndex (1);
    writePicture (*window, "settings-help-feedback");
    panel->getHelpTabs().setCurrentTabIndex (2);
    writePicture (*window, "settings-help-about");
    panel->showLicences (true);
    writePicture (*window, "settings-help-licences");
    panel->onClose();
    pumpFor (50);

    // One MIDI binding and two key bindings, so the Controls picture shows both kinds; the MIDI
    // one is passed in as JSON keyed by the action name.
    MidiTrigger kick;
    kick.deviceName = "Pad Controller";
    kick.channel = 10;
    kick.dataByte = 36;
    auto& controls = main.getControlBindings().getRegistry();
    controls.setMidiMappingsFromVar (juce::JSON::parse ("{\"global.stopAll\": " + juce::JSON::toString (kick.toVar(), true) + "}"));
    controls.getKeyboardMappings().set ("global.playAll", KeyTrigger{'P', 0});
    controls.getKeyboardMappings().set ("track.1.tap", KeyTrigger{'1', 2});
    dialogs.showControls();
    writePicture (*dialogs.getControlsDialog(), "controls");
    controlsPanel (main)->onCloseRequested();
    pumpFor (50);

    // The consent prompt comes last, after the Controls dialog has been closed.
    dialogs.maybeAskUsageConsent();
    ASSERT_NE (dialogs.getConsentPrompt(), nullptr);
    writePicture (*dialogs.getConsentPrompt(), "consent");
}
