// The loop menu and the pop-ups over the main view.
#include "main/ShownMain.h"

#include "views/LoopMenuViews.h"

#include <gtest/gtest.h>

using maintest::ShownMain;

TEST (MainPictures, TheLoopMenuAndThePopups)
{
    ShownMain shown;
    auto& main = shown.main;

    // Shown inside the view rather than as windows of their own, so that a snapshot holds them.
    main.getLoopMenu().buildProjectMenu().showMenuAsync (juce::PopupMenu::Options()
                                                             .withParentComponent (&main)
                                                             .withTargetComponent (&main.getLoopMenu().getButton()));
    shown.picture ("main-loop-menu", false);
    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    {
        BarsPopupContent bars (2.0, 4, {});
        auto& tag = main.getTracks().getTile (0).getTagButton();
        juce::CallOutBox box (bars, main.getLocalArea (&tag, tag.getLocalBounds()), &main);
        shown.picture ("main-bars-popup");
    }

    {
        GridDensityPopupContent grid (400, 230, 600, 10, 4, 1, 12, true, {}, {});
        auto& button = main.getViewLayout().getGridButton();
        juce::CallOutBox box (grid, button.getBounds(), &main);
        shown.picture ("main-grid-popup");
    }
}
