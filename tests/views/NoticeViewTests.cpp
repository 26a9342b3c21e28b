#include "views/NoticeView.h"
#include "views/ViewTestHelpers.h"

#include <gtest/gtest.h>

TEST (NoticeView, ShowsReplacesAndIsDismissed)
{
    viewtest::DefaultLook look;
    juce::Component parent;
    parent.setSize (800, 600);
    NoticeView notice;
    parent.addChildComponent (notice);
    EXPECT_FALSE (notice.isVisible());

    notice.show ("Save failed: could not write /x/track-01.wav", true);
    EXPECT_TRUE (notice.isVisible());
    EXPECT_TRUE (notice.isFailure());
    notice.show ("Shared to /home/me/Jam.zip", false);
    EXPECT_EQ (notice.getText(), "Shared to /home/me/Jam.zip");
    EXPECT_FALSE (notice.isFailure());

    notice.getDismissButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (notice.isVisible());
}

TEST (NoticeView, FitsItsTextInsideTheAreaAtAnyWidth)
{
    NoticeView notice;
    const auto longText = "Save failed: could not write " + juce::String::repeatedString ("/a-long-folder-name", 12) + "/track-01.wav";

    for (const int width : {120, 320, 800, 1600})
        for (const auto& text : {juce::String ("Short"), longText})
        {
            SCOPED_TRACE (juce::String (width) + " " + text.substring (0, 10));
            notice.show (text, true);
            const juce::Rectangle<int> area (0, 0, width, 900);
            const auto b = notice.boundsIn (area);
            EXPECT_TRUE (area.contains (b)) << b.toString();
            EXPECT_LE (b.getWidth(), 560);
            EXPECT_EQ (b.getCentreX(), area.getCentreX()) << b.toString();

            if (width >= 320 && text == longText)
                EXPECT_GT (b.getHeight(), 60) << "wrapped over lines";
        }
}
