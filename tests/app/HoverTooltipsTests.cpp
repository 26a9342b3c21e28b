#include "app/HoverTooltips.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

// The tooltip window (and the mouse polling that comes with it) exists while the mouse is over a
// window of the program; moving from one component to the next keeps it.
TEST (HoverTooltips, TheTooltipWindowIsThereOnlyWhileTheMouseIsOverTheProgram)
{
    HoverTooltips tooltips;
    juce::Component window;
    tooltips.watch (window);
    EXPECT_FALSE (tooltips.isActive());

    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &window, &window, now, {}, now, 0, false);

    tooltips.mouseEnter (event);
    EXPECT_TRUE (tooltips.isActive());

    // One component left for another.
    tooltips.mouseExit (event);
    tooltips.mouseEnter (event);
    tambo::test::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_TRUE (tooltips.isActive());

    // Out of the program (nothing of it is under the mouse here).
    tooltips.mouseExit (event);
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&tooltips] { return ! tooltips.isActive(); }));
}
