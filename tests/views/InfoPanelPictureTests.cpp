// The information pages rendered as they sit in the Settings dialog's Help tab (520 x 472),
// with a few exact pixels checked; written as PNG files when TAMBO_VIEW_PICTURES names a folder.
#include "views/AboutPanel.h"
#include "views/AnnouncementsPanel.h"
#include "views/FeedbackPanel.h"
#include "views/PadGridComponent.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

using viewtest::DefaultLook;

namespace
{
constexpr int pageWidth = 520, pageHeight = 472;

juce::Image shoot (juce::Component& c)
{
    return viewtest::onBackground (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f));
}

// The strongest value of a measure over the pixels of an area: text is anti-aliased, so its
// strongest pixel tells its colour.
float strongest (const juce::Image& image, juce::Rectangle<int> area, float (*measure) (juce::Colour))
{
    auto best = -1.0e9f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, measure (image.getPixelAt (x, y)));
    return best;
}

float redness (juce::Colour c)
{
    return (float) c.getRed() - (float) c.getGreen();
}
float brightness (juce::Colour c)
{
    return c.getBrightness();
}
} // namespace

TEST (InfoPanelPictures, NewsWithTwoItems)
{
    DefaultLook look;
    AnnouncementsPanel news;
    news.setServiceOrigin ("https://updates.example.org");
    news.setSize (pageWidth, pageHeight);
    news.setAnnouncements ({{"v449", "Version 0.449 is out",
                             "Overdubs can be undone one layer at a time, and the pad grid remembers its kit.",
                             "https://updates.example.org/news/0.449"},
                            {"survey", "Tell us how you loop", "A two-minute survey about the gear you play with. No account needed.", {}}});

    const auto shot = shoot (news);
    // The first title in the near-white title colour, the message line under it in the dimmer
    // grey, its link under that in the accent.
    const auto item = news.getLocalArea (&news.getItem (0), news.getItem (0).getLocalBounds());
    const auto titleRow = item.withHeight (20);
    const auto messageRow = item.withTrimmedTop (26).withHeight (14);
    const auto linkRow = news.getLocalArea (news.getItem (0).getLink(), news.getItem (0).getLink()->getLocalBounds());
    EXPECT_GT (strongest (shot, titleRow, brightness), 0.93f);
    EXPECT_LT (strongest (shot, messageRow, brightness), 0.8f);
    EXPECT_GT (strongest (shot, messageRow, brightness), 0.5f);
    EXPECT_GT (strongest (shot, linkRow, [] (juce::Colour c) { return (float) c.getBlue() - (float) c.getRed(); }), 60.0f);
    viewtest::writePicture (shot, "news_two_items");

    AnnouncementsPanel empty;
    empty.setSize (pageWidth, pageHeight);
    viewtest::writePicture (shoot (empty), "news_empty_no_origin");
}

TEST (InfoPanelPictures, FeedbackInEachState)
{
    DefaultLook look;
    juce::Image sheet (juce::Image::ARGB, pageWidth * 2, pageHeight * 2, true);
    juce::Graphics g (sheet);

    for (int state = 0; state < 4; ++state)
    {
        FeedbackPanel panel;
        panel.setSize (pageWidth, pageHeight);
        panel.getMessageEditor().setText ("The second loop drifts after a few minutes when the first one is muted.", true);
        panel.getConsentToggle().setToggleState (true, juce::sendNotificationSync);
        panel.getEmailEditor().setText ("player@example.org");
        panel.updateControls();

        if (state >= 1)
            panel.setSending();
        if (state == 2)
            panel.showResult (FeedbackPanel::Sent, {});
        if (state == 3)
            panel.showResult (FeedbackPanel::Failed, "Could not reach the server. Check your connection and try again.");

        const auto shot = shoot (panel);

        // The outcome line: red only when the send failed.
        if (state >= 2)
            EXPECT_EQ (strongest (shot, panel.getResultLine().getBounds(), redness) > 60.0f, state == 3) << state;

        g.drawImageAt (shot, (state % 2) * pageWidth, (state / 2) * pageHeight);
        viewtest::writePicture (shot, "feedback_state_" + juce::String (state));
    }

    viewtest::writePicture (sheet, "feedback_each_state");
}

TEST (InfoPanelPictures, AboutAndLicences)
{
    DefaultLook look;
    AboutPanel about;
    about.setServiceOrigin ("https://updates.example.org");
    about.setSize (pageWidth, pageHeight);
    const auto shot = shoot (about);

    // The divider 10 px above the credits line is lighter than the card just above it.
    const auto lineY = about.getCreditsLine().getY() - 10;
    EXPECT_GT (shot.getPixelAt (200, lineY).getBrightness(), shot.getPixelAt (200, lineY - 2).getBrightness());
    viewtest::writePicture (shot, "about");

    AboutPanel offline;
    offline.setSize (pageWidth, pageHeight);
    viewtest::writePicture (shoot (offline), "about_no_origin");

    LicencesComponent licences;
    licences.setVisible (true);
    licences.setSize (pageWidth, pageHeight - 40);
    const auto credits = licences.createComponentSnapshot (licences.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (credits.getPixelAt (4, 4), juce::Colour (0xff0d1016));
    viewtest::writePicture (credits, "licences");
}

// Every button on the three cards is seen as a button before the pointer finds it: its face
// stands out from the card beside it, on the card's lighter top as on its darker bottom.
TEST (InfoPanelPictures, ButtonsStandOutFromTheCard)
{
    DefaultLook look;
    AnnouncementsPanel news;
    news.setSize (pageWidth, pageHeight);
    news.setAnnouncements ({{"v449", "Version 0.449 is out", "A message.", "https://updates.example.org/news/0.449"}});
    FeedbackPanel editing, sent;
    editing.setSize (pageWidth, pageHeight);
    sent.setSize (pageWidth, pageHeight);
    sent.showResult (FeedbackPanel::Sent, {});
    AboutPanel about;
    about.setSize (pageWidth, pageHeight);

    const std::pair<juce::Component*, juce::Button*> buttons[] = {
        {&news, &news.getChangelogButton()},
        {&editing, &editing.getSendButton()},
        {&sent, &sent.getSendAnotherButton()},
        {&about, &about.getWebsiteButton()},
        {&about, &about.getLicenceButton()},
        {&about, &about.getPrivacyButton()},
        {&about, &about.getCreditsButton()},
    };

    for (const auto& [panel, button] : buttons)
    {
        const auto shot = shoot (*panel);
        const auto b = button->getBounds();
        // A pixel of the face clear of its rounded corners and its text, and one of the card
        // just left of the button.
        const auto face = shot.getPixelAt (b.getX() + 4, b.getCentreY());
        const auto card = shot.getPixelAt (b.getX() - 6, b.getCentreY());
        EXPECT_GE (tamboColours::contrastRatio (face, card), 1.2f) << button->getButtonText();
    }
}
