// The Settings dialog as it is seen, one picture per page: written as PNG when
// TAMBO_VIEW_PICTURES names a folder.
#include "views/ViewTestHelpers.h"
#include "views/SettingsTestWidgets.h"

#include <gtest/gtest.h>

namespace
{
// The current tab of a bar carries the accent underline; the others do not.
void expectUnderlined (juce::TabbedComponent& tabs, const juce::Image& shot, juce::Point<int> origin)
{
    auto& bar = tabs.getTabbedButtonBar();

    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        // Tab bounds are relative to the bar, so the bar's position and the tabbed component's
        // origin in the shot are added to get snapshot coordinates.
        const auto b = bar.getTabButton (i)->getBoundsInParent() + bar.getPosition() + origin;
        // Samples at the button's centre, two pixels above its bottom edge, where the underline is
        // expected.
        const auto under = shot.getPixelAt (b.getCentreX(), b.getBottom() - 2);
        // An exact colour match must hold for the current tab and fail for every other one.
        EXPECT_EQ (under == juce::Colour (0xff4a8cff), i == tabs.getCurrentTabIndex())
            << tabs.getTabNames()[i] << " " << under.toDisplayString (true);
    }
}
} // namespace

TEST (SettingsPanelPictures, EveryPage)
{
    viewtest::DefaultLook look;

    {
        settingstest::LentWidgets lent;
        SettingsPanel panel (lent.pointers(), true);
        panel.setServiceOrigin ("https://updates.example.org");
        panel.setAnnouncements ({{"a1", "Version 0.449 is out", "Loops now close on the beat you tapped, even at 600 seconds.", "https://updates.example.org/news/0.449"},
                                 {"a2", "Workshop on Saturday", "Bring headphones; we start with two tracks and the pads.", {}}});

        // Snapshots the whole panel, checks the main tab bar's underline, writes the picture, and
        // returns the shot for further checks.
        auto shoot = [&] (const juce::String& name)
        {
            const auto shot = panel.createComponentSnapshot (panel.getLocalBounds());
            expectUnderlined (panel.getTabs(), shot, panel.getTabs().getPosition());
            viewtest::writePicture (shot, name);
            return shot;
        };

        const char* pages[] = {"settings_audio", "settings_general", "settings_loops"};

        for (int tab = 0; tab < 3; ++tab)
        {
            panel.getTabs().setCurrentTabIndex (tab);
            shoot (pages[tab]);
        }

        // Switching to the help tab must not disturb the main tab check that `shoot` repeats on
        // each picture.
        panel.showHelpTab();
        const char* helpPages[] = {"settings_help_news", "settings_help_feedback", "settings_help_about"};

        for (int tab = 0; tab < 3; ++tab)
        {
            panel.getHelpTabs().setCurrentTabIndex (tab);
            const auto shot = shoot (helpPages[tab]);
            // The help tabs are nested deeper inside the panel, so their offset in the shot is the
            // difference of screen positions.
            expectUnderlined (panel.getHelpTabs(), shot, panel.getHelpTabs().getScreenPosition() - panel.getScreenPosition());
        }

        panel.showLicences (true);
        shoot ("settings_help_licences");

        // The cover dims the whole page, tabs and strip included.
        panel.getTabs().setCurrentTabIndex (0);
        // The close button lies outside the tabbed area, so a darker pixel there shows the cover
        // dims the strip too.
        const auto plain = panel.createComponentSnapshot (panel.getLocalBounds());
        panel.showSwitchingOverlay (true);
        const auto covered = panel.createComponentSnapshot (panel.getLocalBounds());
        const auto close = panel.getCloseButton().getBounds().getCentre();
        EXPECT_LT (covered.getPixelAt (close.x, close.y).getBrightness(), plain.getPixelAt (close.x, close.y).getBrightness());
        viewtest::writePicture (covered, "settings_switching_audio");
        panel.showSwitchingOverlay (false);

        // The narrowest dialog: the audio page scrolls; its hints and the library path take the
        // lines they need.
        panel.setSize (280, 360);
        // 280 × 360 is the smallest size `sizeForMainWindow` gives, so the audio page must scroll
        // here.
        viewtest::writePicture (panel.createComponentSnapshot (panel.getLocalBounds()), "settings_audio_narrow");
        panel.getTabs().setCurrentTabIndex (2);
        viewtest::writePicture (panel.createComponentSnapshot (panel.getLocalBounds()), "settings_loops_narrow");
    }
}
