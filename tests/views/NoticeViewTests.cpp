/*
 * Tests for the notice view. A new `show` replaces the current message. A failure covered by a
 * success comes back when that success is dismissed or times out. A success hides itself after its
 * set time and reports through `onDismissed`. `heightFor` and `boundsIn` size the notice for its
 * lines and centre it in a row.
 */
#include "views/NoticeView.h"
#include "views/ViewTestHelpers.h"

#include <gtest/gtest.h>

TEST (NoticeView, ShowsReplacesAndIsDismissed)
{
    viewtest::DefaultLook look;
    juce::Component parent;
    parent.setSize (800, 600);
    NoticeView notice;
    // `addChildComponent` adds the notice hidden, which the first expectation relies on.
    parent.addChildComponent (notice);
    EXPECT_FALSE (notice.isVisible());

    notice.show ("Save failed: could not write /x/track-01.wav", NoticeKind::failure);
    EXPECT_TRUE (notice.isVisible());
    EXPECT_TRUE (notice.isFailure());
    notice.show ("Shared to /home/me/Jam.zip", NoticeKind::success);
    EXPECT_EQ (notice.getText(), "Shared to /home/me/Jam.zip");
    EXPECT_FALSE (notice.isFailure());

    // Dismissing the success brings back the failure it covered, which was never dismissed.
    notice.getDismissButton().triggerClick();
    // The dismissal is checked only after the message loop runs for 20 ms, so it may take effect
    // asynchronously.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (notice.isVisible());
    EXPECT_TRUE (notice.isFailure());

    notice.getDismissButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (notice.isVisible());
}

// A success goes after its time and gives its room back; a failure stays, also when it takes
// the place of a success whose time is running.
TEST (NoticeView, ASuccessGoesByItselfAFailureStays)
{
    viewtest::DefaultLook look;
    juce::Component parent;
    parent.setSize (800, 600);
    NoticeView notice;
    parent.addChildComponent (notice);
    // 40 ms lets the success time out well inside the 5000 ms wait below.
    notice.setSuccessMilliseconds (40);
    int roomGivenBack = 0;
    notice.onDismissed = [&roomGivenBack]
    { ++roomGivenBack; };

    // Pumps the message loop in 10 ms slices until the notice hides or the time runs out. With
    // 5000 it returns as soon as the notice hides; with 300 it shows that a failure outlasts the
    // 40 ms success time.
    auto waitWhileShown = [&notice] (int milliseconds)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
             notice.isVisible() && juce::Time::getMillisecondCounter() < end;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };

    notice.show ("Scratch loop saved", NoticeKind::success);
    EXPECT_TRUE (notice.isVisible());
    waitWhileShown (5000);
    EXPECT_FALSE (notice.isVisible());
    EXPECT_EQ (roomGivenBack, 1);

    notice.show ("Shared to /home/me/Jam.zip", NoticeKind::success);
    // The failure replaces the success before its 40 ms are up, so the success's timer must not
    // hide it.
    notice.show ("Rename failed: the loop is not there", NoticeKind::failure);
    waitWhileShown (300);
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (roomGivenBack, 1);
    // A direct `dismiss` gives the room back at once: `roomGivenBack` goes from 1 to 2 without
    // running the loop.
    notice.dismiss();
    EXPECT_EQ (roomGivenBack, 2);

    // A success over a failure not yet dismissed: when it goes, the failure is back, and it
    // stays until dismissed.
    int relaidOut = 0;
    notice.onResized = [&relaidOut]
    { ++relaidOut; };
    notice.show ("Import failed: not a loop zip", NoticeKind::failure);
    notice.show ("Scratch loop saved", NoticeKind::success);
    waitWhileShown (300);
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getText(), "Import failed: not a loop zip");
    EXPECT_TRUE (notice.isFailure());
    // Across the two shows and the failure's return, `onResized` fires exactly once.
    EXPECT_EQ (relaidOut, 1);
    // The failure coming back does not count as giving room back; only the final dismiss brings
    // the count to 3.
    EXPECT_EQ (roomGivenBack, 2);
    notice.dismiss();
    EXPECT_FALSE (notice.isVisible());
    EXPECT_EQ (roomGivenBack, 3);
}

TEST (NoticeView, TakesTheHeightItsLinesNeedCentredInItsRow)
{
    NoticeView notice;
    const auto longText = "Save failed: could not write " + juce::String::repeatedString ("/a-long-folder-name", 12) + "/track-01.wav";

    for (const int width : {120, 320, 800, 1600})
        for (const auto& text : {juce::String ("Short"), longText})
        {
            SCOPED_TRACE (juce::String (width) + " " + text.substring (0, 10));
            notice.show (text, NoticeKind::failure);
            const auto height = notice.heightFor (width);
            const juce::Rectangle<int> row (10, 20, width, height);
            // At width 1600 the row is (10, 20, 1600, h), so the notice is at most 560 wide and
            // centred within a pixel of x 810.
            const auto b = notice.boundsIn (row);
            EXPECT_TRUE (row.contains (b)) << b.toString();
            EXPECT_EQ (b.getHeight(), height);
            EXPECT_LE (b.getWidth(), 560);
            EXPECT_NEAR (b.getCentreX(), row.getCentreX(), 1) << b.toString();

            if (text == "Short")
                EXPECT_EQ (height, 48) << "one line";
            else if (width >= 320)
                EXPECT_GT (height, 60) << "wrapped over lines";
        }

    notice.show (longText, NoticeKind::failure);
    EXPECT_GT (notice.heightFor (320), notice.heightFor (800)) << "more lines where narrower";

    // Three lines of 15 px between paddings of 12: every line counted from its top.
    notice.show ("One\nTwo\nThree", NoticeKind::success);
    // 3 × 15 + 2 × 12 = 69 px is the least height for three explicit lines.
    EXPECT_GE (notice.heightFor (800), 3 * 15 + 2 * 12);
}
