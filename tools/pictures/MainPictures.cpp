// The loop menu and the pop-ups over the main view.
#include "main/ShownMain.h"

#include "views/LoopMenuViews.h"

#include <gtest/gtest.h>

using maintest::ShownMain;

TEST (MainPictures, TheLoopMenuAndThePopups)
{
    ShownMain shown;
    auto& main = shown.main;

    // Opened as the program opens them: inside the view, where a snapshot of it holds them.
    main.getLoopMenu().showLoopMenu();
    shown.picture ("main-loop-menu", false);
    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    auto pictureOfCallOut = [&shown] (std::function<juce::CallOutBox*()> open, const char* name)
    {
        auto* box = open();
        ASSERT_NE (box, nullptr);
        shown.picture (name);
        box->dismiss();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    pictureOfCallOut ([&main]
                      {
                          main.getTracks().showTagTempoPopup (0);
                          return main.getTracks().getTagTempoCallOut();
                      },
                      "main-bars-popup");
    pictureOfCallOut ([&main]() -> juce::CallOutBox*
                      {
                          main.getViewLayout().showGridDensityPopup();

                          for (auto* c : main.getChildren())
                              if (auto* box = dynamic_cast<juce::CallOutBox*> (c))
                                  return box;

                          return nullptr;
                      },
                      "main-grid-popup");
}
