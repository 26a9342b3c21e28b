// The Settings dialog as it is seen, one picture per page: written as PNG when
// TAMBO_VIEW_PICTURES names a folder.
#include "support/PictureOutput.h"
#include "views/SettingsTestWidgets.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour dialogColour{0xff181a20};

// The current tab of a bar carries the accent underline; the others do not.
void expectUnderlined (juce::TabbedComponent& tabs, const juce::Image& shot, juce::Point<int> origin)
{
    auto& bar = tabs.getTabbedButtonBar();

    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        const auto b = bar.getTabButton (i)->getBoundsInParent() + bar.getPosition() + origin;
        const auto under = shot.getPixelAt (b.getCentreX(), b.getBottom() - 2);
        EXPECT_EQ (under == juce::Colour (0xff4a8cff), i == tabs.getCurrentTabIndex())
            << tabs.getTabNames()[i] << " " << under.toDisplayString (true);
    }
}
} // namespace

TEST (SettingsPanelPictures, EveryPage)
{
    TamboLookAndFeel lf;
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);

    {
        settingstest::LentWidgets lent;
        SettingsPanel panel (lent.pointers(), true);
        panel.setServiceOrigin ("https://updates.example.org");
        panel.setAnnouncements ({{"a1", "Version 0.449 is out", "Loops now close on the beat you tapped, even at 600 seconds.", "https://updates.example.org/news/0.449"},
                                 {"a2", "Workshop on Saturday", "Bring headphones; we start with two tracks and the pads.", {}}});

        auto shoot = [&] (const juce::String& name)
        {
            const auto shot = tambo::test::snapshotOn (panel, dialogColour);
            expectUnderlined (panel.getTabs(), shot, panel.getTabs().getPosition());
            tambo::test::writePicture (shot, name);
            return shot;
        };

        const char* pages[] = {"settings_audio", "settings_general", "settings_loops"};

        for (int tab = 0; tab < 3; ++tab)
        {
            panel.getTabs().setCurrentTabIndex (tab);
            shoot (pages[tab]);
        }

        panel.showHelpTab();
        const char* helpPages[] = {"settings_help_news", "settings_help_feedback", "settings_help_about"};

        for (int tab = 0; tab < 3; ++tab)
        {
            panel.getHelpTabs().setCurrentTabIndex (tab);
            const auto shot = shoot (helpPages[tab]);
            expectUnderlined (panel.getHelpTabs(), shot, panel.getHelpTabs().getScreenPosition() - panel.getScreenPosition());
        }

        panel.showLicences (true);
        shoot ("settings_help_licences");

        // The cover dims the whole page, tabs and strip included.
        panel.getTabs().setCurrentTabIndex (0);
        const auto plain = tambo::test::snapshotOn (panel, dialogColour);
        panel.showSwitchingOverlay (true);
        const auto covered = tambo::test::snapshotOn (panel, dialogColour);
        const auto close = panel.getCloseButton().getBounds().getCentre();
        EXPECT_LT (covered.getPixelAt (close.x, close.y).getBrightness(), plain.getPixelAt (close.x, close.y).getBrightness());
        tambo::test::writePicture (covered, "settings_switching_audio");
        panel.showSwitchingOverlay (false);

        // The narrowest dialog: the audio page scrolls.
        panel.setSize (280, 360);
        tambo::test::writePicture (tambo::test::snapshotOn (panel, dialogColour), "settings_audio_narrow");
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
