// What the main view opens and lays over itself, at the window sizes people use: the pop-ups
// (call-outs and menus), the loop's name on its button, the failure notice, and the controls
// that the layout leaves nothing to do.
#include "main/LoopsTestSupport.h"
#include "main/MainRules.h"
#include "main/ShownMain.h"

#include "base/FailureNotes.h"
#include "views/LoopMenuViews.h"

#include <gtest/gtest.h>

using namespace maintest;

namespace
{
struct WindowSize
{
    int width, height;
    const char* name;
};

// The desktop sizes and the phone presets as the window is in logical pixels.
const WindowSize usualSizes[] = {
    {700, 560, "700x560"},         {800, 600, "800x600"},          {1280, 800, "1280x800"},
    {1920, 1080, "1920x1080"},     {415, 738, "phone portrait"},   {1063, 490, "phone landscape"},
};

// Every pop-up that is open: a call-out or a menu, on the desktop or inside the view.
juce::Array<juce::Component*> openPopups (juce::Component& view)
{
    juce::Array<juce::Component*> found;

    auto consider = [&found] (juce::Component* c)
    {
        if (c != nullptr && c->isVisible() && (dynamic_cast<juce::CallOutBox*> (c) != nullptr || c->getName() == "menu"))
            found.add (c);
    };

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        consider (desktop.getComponent (i));

    for (auto* c : view.getChildren())
        consider (c);

    return found;
}

void closePopups()
{
    juce::PopupMenu::dismissAllActiveMenus();

    for (int i = juce::ModalComponentManager::getInstance()->getNumModalComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::ModalComponentManager::getInstance()->getModalComponent (i)))
            box->dismiss();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}
} // namespace

TEST (MainPopups, EveryPopUpStaysInsideTheWindowAtEverySize)
{
    MAINTEST_NEEDS_DISPLAY();

    ShownMain shown;
    auto& main = shown.main;

    struct Opener
    {
        const char* name;
        std::function<void()> open;
    };
    const Opener openers[] = {
        {"grid", [&main] { main.getViewLayout().showGridDensityPopup(); }},
        {"bars", [&main] { main.getTracks().showTagTempoPopup (1); }},
        {"loop menu", [&main] { main.getLoopMenu().showLoopMenu(); }},
        {"gear menu", [&main] { main.getDialogs().showGearMenu(); }},
        {"source selector", [&main] { tile (main, 1).getSourceSelector().showPopup(); }},
    };

    for (const auto& size : usualSizes)
    {
        main.setSize (size.width, size.height);

        for (const auto& opener : openers)
        {
            SCOPED_TRACE (juce::String (size.name) + ", " + opener.name);
            // Looked at at once: a menu whose window is not on the screen closes itself soon.
            opener.open();

            const auto popups = openPopups (main);
            ASSERT_EQ (popups.size(), 1);
            EXPECT_TRUE (main.getScreenBounds().contains (popups[0]->getScreenBounds()))
                << popups[0]->getScreenBounds().toString() << " in " << main.getScreenBounds().toString();

            closePopups();
            ASSERT_TRUE (openPopups (main).isEmpty());
        }
    }
}

TEST (MainPopups, APopUpFollowsTheWindowWhenItShrinks)
{
    ShownMain shown;
    auto& main = shown.main;
    main.setSize (1280, 800);
    main.getViewLayout().showGridDensityPopup();

    const auto popups = openPopups (main);
    ASSERT_EQ (popups.size(), 1);
    ASSERT_EQ (popups[0]->getParentComponent(), &main) << "inside the window";

    main.setSize (360, 500);
    EXPECT_TRUE (main.getLocalBounds().contains (popups[0]->getBounds())) << popups[0]->getBounds().toString();
    closePopups();
}

TEST (MainPopups, TheLoopNameIsOneLineCutWithAnEllipsisAtEveryWidth)
{
    loopstest::freshLoopsHome();
    ShownMain shown;
    auto& main = shown.main;
    const auto name = "A very long loop name " + juce::String::repeatedString ("and on ", 10) + "till ends";
    ASSERT_EQ (name.length(), 101);
    const auto project = loopstest::writeLoop (loopLibraryFolder().getChildFile (name), {9600});
    bool loaded = false;
    main.getLoopDocument().loadProject (project, true, [&loaded] (bool ok) { loaded = ok; });
    main.getLoopDocument().finishBackgroundWrite();
    ASSERT_TRUE (loaded);

    auto& button = main.getLoopMenu().getButton();
    EXPECT_EQ (button.getLoopName(), name);

    for (const auto& size : usualSizes)
    {
        SCOPED_TRACE (size.name);
        main.setSize (size.width, size.height);

        const auto area = ProjectPanel::nameAreaFor ((float) button.getWidth(), (float) button.getHeight());
        const auto shownName = ProjectPanel::nameAsShown (name, area.getWidth());
        EXPECT_TRUE (shownName.text.endsWithChar (0x2026) || shownName.text.endsWith ("...")) << shownName.text;
        EXPECT_LE (juce::Font (shownName.fontHeight).withHorizontalScale (shownName.horizontalScale).getStringWidthFloat (shownName.text),
                   area.getWidth());

        // No other widget shows the name, wrapped over lines.
        for (auto* c : main.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c); label != nullptr && label->isVisible())
                EXPECT_NE (label->getText(), name);
    }
}

TEST (MainPopups, TheNoticeCoversNoControlStaysAndFitsItsText)
{
    ShownMain shown;
    auto& main = shown.main;
    auto& notice = main.getNotice();
    const auto longText = "Save failed: could not write " + juce::String::repeatedString ("/a-long-folder-name", 9) + "/track-01.wav";

    struct Row
    {
        int width, height;
        bool immersive;
        const char* text; // "short", "long", or "noted": a failure a thread noted, told by the status tick
    };
    const juce::String shortText ("Rename failed: the loop is not there");
    const Row rows[] = {
        {980, 760, false, "short"}, {980, 760, false, "long"}, {800, 600, false, "long"},
        {415, 738, false, "long"},  {1920, 1080, true, "long"}, {1063, 490, false, "short"},
        {800, 600, false, "noted"}, {415, 738, false, "noted"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.width) + "x" + juce::String (r.height) + " " + r.text);
        main.getViewLayout().setFullscreen (r.immersive);
        main.setSize (r.width, r.height);
        const auto tracksAlone = main.getTracks().getViewport().getBounds();

        if (juce::String (r.text) == "noted")
        {
            tambo::takeFailureNotes();
            tambo::noteFailure ("the take being recorded closed at what it holds", tambo::Failure::outOfMemory);
            main.runStatusTick();
        }
        else
        {
            main.getLoopDocument().onNotice (juce::String (r.text) == "long" ? longText : shortText, NoticeKind::failure);
        }

        ASSERT_TRUE (notice.isVisible());

        const auto problems = shown.overlaps();
        EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
        EXPECT_GE (notice.getHeight(), notice.heightFor (notice.getWidth())) << "the whole text shows";

        // It stays through the status ticks until it is dismissed, and gives its room back.
        main.runStatusTick();
        EXPECT_TRUE (notice.isVisible());
        notice.getDismissButton().triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_FALSE (notice.isVisible());
        EXPECT_EQ (main.getTracks().getViewport().getBounds(), tracksAlone);
    }

    // Another notice takes the place of the one shown.
    main.getViewLayout().setFullscreen (false);
    main.setSize (980, 760);
    main.getLoopDocument().onNotice (longText, NoticeKind::failure);
    main.getLoopDocument().onNotice ("Shared to /home/me/Jam.zip", NoticeKind::success);
    EXPECT_EQ (notice.getText(), "Shared to /home/me/Jam.zip");
    EXPECT_TRUE (shown.overlaps().isEmpty());
}

TEST (MainPopups, APadControlThatCannotMoveThePadsIsDisabledAndSaysWhy)
{
    LogWatch log;
    ShownMain shown;
    auto& main = shown.main;
    auto& layout = main.getViewLayout();
    auto& pads = layout.getPadGrid();
    auto& stack = pads.getStackButton();
    auto& side = pads.getSideBySideButton();
    settingsWidgets (main).devLogButton->setToggleState (true, juce::dontSendNotification);
    layout.setDevLogVisible (true);

    // Too short for pads above or below the tracks with the log open: they stand beside them.
    for (int turns = 0; turns < 3 && layout.getPadSide() != mainRules::padsLeft; ++turns)
        layout.togglePadSide();

    main.setSize (980, 620);
    ASSERT_EQ (layout.getPadSide(), mainRules::padsLeft);
    EXPECT_FALSE (stack.isEnabled());
    EXPECT_TRUE (stack.getTooltip().contains ("too short")) << stack.getTooltip();
    EXPECT_TRUE (side.isEnabled());

    // Chosen above, shown on the left: the side button still swaps left and right.
    layout.togglePadStack();
    ASSERT_EQ (layout.getPadSide(), mainRules::padsTop);
    EXPECT_LT (pads.getRight(), main.getTracks().getViewport().getX());
    side.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_GT (pads.getX(), main.getTracks().getViewport().getRight());
    EXPECT_TRUE (log.contains ("Pads: Right"));

    // With room, the stack button moves the pads under the tracks again.
    main.setSize (980, 1100);
    EXPECT_TRUE (stack.isEnabled());
    EXPECT_EQ (stack.getTooltip(), "Stack pads vertically (swap top / bottom)");
    stack.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_GT (pads.getY(), main.getTracks().getViewport().getBottom());

    // A splitter that cannot change the pads' share, and the per-row count of a window that
    // shows one tile per row, are shown disabled too.
    auto& splitter = layout.getPadSplitter();
    auto& perRow = *settingsWidgets (main).tracksPerRowSlider;
    EXPECT_TRUE (splitter.isEnabled() && perRow.isEnabled());
    layout.togglePadSide();
    main.setSize (400, 400);
    EXPECT_FALSE (splitter.isEnabled());
    EXPECT_FALSE (perRow.isEnabled());
    EXPECT_TRUE (perRow.getTooltip().isNotEmpty());

    // Too narrow for pads beside the tracks: they stand below them, and the side button says why.
    main.setSize (390, 844);
    EXPECT_GT (pads.getY(), main.getTracks().getViewport().getBottom());
    EXPECT_FALSE (side.isEnabled());
    EXPECT_TRUE (side.getTooltip().contains ("too narrow")) << side.getTooltip();
}

// Below the width where fewer tiles fit, the grid pop-up's "Per row" shows how many a row really
// holds and offers no more, saying why; the count the user chose stays stored and comes back
// (on the grid and in the open pop-up) when the window is wide again.
TEST (MainPopups, ThePerRowCountShowsWhatTheWindowGivesAndKeepsTheChoice)
{
    ShownMain shown;
    auto& main = shown.main;
    auto& settings = shown.rig.scratch.settings;
    main.getTracks().setTrackCount (12);
    main.setSize (1920, 1080);
    settingsWidgets (main).tracksPerRowSlider->setValue (8, juce::sendNotificationSync);

    auto tilesInFirstRow = [&main]
    {
        int n = 0;

        for (int i = 0; i < main.getTracks().getNumTiles(); ++i)
            n += tile (main, i).getY() == tile (main, 0).getY() ? 1 : 0;

        return n;
    };
    ASSERT_EQ (tilesInFirstRow(), 8);

    main.setSize (800, 600);
    const auto given = tilesInFirstRow();
    ASSERT_LT (given, 8);
    main.getViewLayout().showGridDensityPopup();

    GridDensityPopupContent* popup = nullptr;

    for (auto* c : openPopups (main))
        for (auto* child : c->getChildren())
            if (auto* content = dynamic_cast<GridDensityPopupContent*> (child))
                popup = content;

    ASSERT_NE (popup, nullptr);
    auto* more = popup->getPerRowKey (true);
    ASSERT_NE (more, nullptr);
    EXPECT_EQ (popup->getPerRowSlider().getValue(), (double) given);
    EXPECT_FALSE (more->isEnabled());
    EXPECT_EQ (more->getTooltip(), "More tiles per row: the window has room for no more than " + juce::String (given) + "; the 8 chosen show when it is wider");
    EXPECT_TRUE (popup->getPerRowKey (false)->isEnabled());
    EXPECT_EQ (settings.getIntValue (settingsKeys::tracksPerRow), 8) << "the narrow window stores nothing";

    main.setSize (1920, 1080);
    EXPECT_EQ (tilesInFirstRow(), 8);
    EXPECT_EQ (popup->getPerRowSlider().getValue(), 8.0);
    EXPECT_TRUE (more->isEnabled());
    EXPECT_EQ (settings.getIntValue (settingsKeys::tracksPerRow), 8);
    closePopups();
}
