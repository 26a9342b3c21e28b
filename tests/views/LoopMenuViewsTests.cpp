/*
 * Checks the loop menu's pop-ups and button through their constructors, static layout helpers and
 * exposed sliders and keys. The covered parts are the grid density pop-up, the bars pop-up, the
 * loop menu button's chevron, face colour and name fitting, and the card launcher that keeps a
 * pop-up inside its window. Values handed to a pop-up are clamped into its ranges before they are
 * shown, and changes are reported through the callbacks given to the constructor. Key clicks are
 * posted, so tests run the message loop briefly after triggerClick; slider changes use synchronous
 * notification and report at once.
 */
#include "views/LoopMenuViews.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

TEST (LoopMenuViews, GridPopupClampsItsValuesAndOffersPerRowOnlyWhenWide)
{
    struct Row
    {
        int rowHeight;
        int perRow;
        bool wide;
        double shownHeight;
        double shownPerRow;
        int height;
    };
    // Row height is clamped into 230 to 600 and the per-row count into 1 to 12: 700 shows 600, 100
    // shows 230, 20 shows 12 and 0 shows 1. A narrow pop-up hides the per-row slider and is 60
    // high instead of 104.
    const Row rows[] = {
        {700, 4, true, 600.0, 4.0, 104},
        {100, 20, true, 230.0, 12.0, 104},
        {400, 0, true, 400.0, 1.0, 104},
        {400, 4, false, 400.0, 0.0, 60},
    };

    for (const auto& r : rows)
    {
        // The pop-up is 300 wide in every case; the shown per-row value is only checked when its
        // slider is visible.
        GridDensityPopupContent popup (r.rowHeight, 230, 600, 10, r.perRow, 1, 12, r.wide, {}, {});
        EXPECT_EQ (popup.getRowHeightSlider().getValue(), r.shownHeight);
        EXPECT_EQ (popup.getWidth(), 300);
        EXPECT_EQ (popup.getHeight(), r.height);
        EXPECT_EQ (popup.getPerRowSlider().isVisible(), r.wide);

        if (r.wide)
            EXPECT_EQ (popup.getPerRowSlider().getValue(), r.shownPerRow);
    }

    int reportedHeight = 0, reportedPerRow = 0;
    GridDensityPopupContent popup (
        400, 230, 600, 10, 4, 1, 12, true, [&] (int v)
        { reportedHeight = v; },
        [&] (int v)
        { reportedPerRow = v; });
    // sendNotificationSync makes each slider call its callback at once, with no message loop
    // needed.
    popup.getRowHeightSlider().setValue (450.0, juce::sendNotificationSync);
    popup.getPerRowSlider().setValue (6.0, juce::sendNotificationSync);
    EXPECT_EQ (reportedHeight, 450);
    EXPECT_EQ (reportedPerRow, 6);
}

// The per-row count shows what the window gives and offers nothing it cannot: a key that
// would change nothing is disabled and says why; the user's own count is never reported for it.
TEST (LoopMenuViews, GridPopupPerRowOffersOnlyWhatTheWindowGives)
{
    viewtest::DefaultLook look;

    struct Row
    {
        int chosen, room;
        double shown;
        bool countEnabled, moreEnabled, fewerEnabled;
        const char* moreTip;  // what the "+" key says (contained)
        const char* fewerTip; // and the "-" key
    };
    // Chosen 8 with room for 5 shows 5 and disables "+". A tooltip names both limits, or reports a
    // hard limit of 12 or 1. With room for only 1 the whole count is disabled.
    const Row rows[] = {
        {8, 5, 5.0, true, false, true, "More tiles per row: the window has room for no more than 5; the 8 chosen show when it is wider",
         "Fewer tiles per row"},
        {5, 5, 5.0, true, false, true, "More tiles per row: the window has room for no more than 5", "Fewer tiles per row"},
        {4, 5, 4.0, true, true, true, "More tiles per row", "Fewer tiles per row"},
        {12, 12, 12.0, true, false, true, "More tiles per row: 12 is the most", "Fewer tiles per row"},
        {1, 12, 1.0, true, true, false, "More tiles per row", "Fewer tiles per row: 1 is the least"},
        {4, 1, 1.0, false, false, false, "More tiles per row: the window has room for one tile a row; the 4 chosen show when it is wider",
         "Fewer tiles per row: 1 is the least"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.chosen) + " chosen, room for " + juce::String (r.room));
        std::vector<int> reported;
        GridDensityPopupContent popup (400, 230, 600, 10, r.chosen, 1, 12, true, {}, [&reported] (int v)
                                       { reported.push_back (v); });
        // Limiting the room clamps the shown count without reporting anything through the
        // callback.
        popup.setPerRowRoom (r.room);

        auto* more = popup.getPerRowKey (true);
        auto* fewer = popup.getPerRowKey (false);
        ASSERT_TRUE (more != nullptr && fewer != nullptr);
        EXPECT_EQ (popup.getPerRowSlider().getValue(), r.shown);
        EXPECT_EQ (popup.getPerRowSlider().isEnabled(), r.countEnabled);
        EXPECT_EQ (more->isEnabled(), r.moreEnabled);
        EXPECT_EQ (fewer->isEnabled(), r.fewerEnabled);
        EXPECT_EQ (more->getTooltip(), juce::String (r.moreTip));
        EXPECT_EQ (fewer->getTooltip(), juce::String (r.fewerTip));

        // A value past the room (typed, or dragged to) stops at it; a disabled key does nothing.
        popup.getPerRowSlider().setValue (12.0, juce::sendNotificationSync);
        EXPECT_LE (popup.getPerRowSlider().getValue(), (double) r.room);
        // The "+" key is disabled whenever the shown count has reached the room, so this click
        // must not raise it.
        more->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_LE (popup.getPerRowSlider().getValue(), (double) r.room);

        for (auto v : reported)
            EXPECT_LE (v, r.room) << "a count the window cannot give is never reported";
    }

    // Fewer from what is shown is what the user then has; the chosen count comes back with room.
    std::vector<int> reported;
    GridDensityPopupContent popup (400, 230, 600, 10, 8, 1, 12, true, {}, [&reported] (int v)
                                   { reported.push_back (v); });
    popup.setPerRowRoom (5);
    popup.setPerRowRoom (12);
    // The chosen count is kept apart from the shown one, so widening the room brings 8 back and
    // nothing is reported.
    EXPECT_EQ (popup.getPerRowSlider().getValue(), 8.0) << "the chosen count, once the window is wide again";
    EXPECT_TRUE (reported.empty());
    popup.setPerRowRoom (5);
    // From 5 shown, "-" reports 4, and 4 becomes the chosen count: with room for 12 again the
    // slider stays at 4.
    popup.getPerRowKey (false)->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (reported, std::vector<int> ({4}));
    // 4 is now below the room of 5, so "+" is enabled again.
    EXPECT_TRUE (popup.getPerRowKey (true)->isEnabled());
    popup.setPerRowRoom (12);
    EXPECT_EQ (popup.getPerRowSlider().getValue(), 4.0);
}

TEST (LoopMenuViews, BarsPopupClampsItsValuesAndAppliesWithoutClosing)
{
    struct Row
    {
        double bars;
        int beats;
        double shownBars;
        double shownBeats;
    };
    // Bars are clamped into 0.5 to 64 and beats into 1 to 16; a zero beat count shows 4 while a
    // negative one shows 1, and zero bars show 1.
    const Row rows[] = {
        {0.0, 0, 1.0, 4.0},
        {-1.0, -3, 1.0, 1.0},
        {0.3, 20, 0.5, 16.0},
        {100.0, 7, 64.0, 7.0},
        {2.5, 3, 2.5, 3.0},
    };

    for (const auto& r : rows)
    {
        BarsPopupContent popup (r.bars, r.beats, {});
        EXPECT_EQ (popup.getBarsSlider().getValue(), r.shownBars) << r.bars;
        EXPECT_EQ (popup.getBeatsSlider().getValue(), r.shownBeats) << r.beats;
        EXPECT_EQ (popup.getWidth(), 280);
        // The pop-up is 280 x 148 whatever values it is given.
        EXPECT_EQ (popup.getHeight(), 148);
    }

    double appliedBars = 0.0;
    int appliedBeats = 0;
    BarsPopupContent popup (2.5, 3, [&] (double bars, int beats)
                            { appliedBars = bars; appliedBeats = beats; });
    // Apply reports the current bars and beats through the callback; the pop-up is not closed by
    // it.
    popup.getApplyButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (appliedBars, 2.5);
    EXPECT_EQ (appliedBeats, 3);

    // The apply button spans the bottom: 44 px high with a 10 px gap above it at the standard size.
    EXPECT_EQ (popup.getApplyButton().getBounds(), juce::Rectangle<int> (12, 148 - 12 - 44, 280 - 24, 44));
}

TEST (LoopMenuViews, LoopMenuButtonChevronAndFace)
{
    // A 20 px button puts its chevron in all 20 pixels.
    const auto narrow = ProjectPanel::chevronFor (20.0f, 34.0f).getBounds();
    // The chevron is 9 x 5 and centred in a 20 x 34 button: x = (20 - 9) / 2 = 5.5, y = (34 - 5) /
    // 2 = 14.5.
    EXPECT_FLOAT_EQ (narrow.getX(), 5.5f);
    EXPECT_FLOAT_EQ (narrow.getWidth(), 9.0f);
    EXPECT_FLOAT_EQ (narrow.getY(), 14.5f);
    EXPECT_FLOAT_EQ (narrow.getHeight(), 5.0f);

    // A wide one keeps it in the right-most 30 pixels.
    EXPECT_FLOAT_EQ (ProjectPanel::chevronFor (200.0f, 34.0f).getBounds().getX(), 170.0f + 10.5f);

    const juce::Colour base (0xff303846);
    // With both flags false the face is the base colour, with both true it is darker by 0.12, and
    // with only the first true it is brighter by 0.06.
    EXPECT_EQ (ProjectPanel::faceColourFor (base, false, false), base);
    EXPECT_EQ (ProjectPanel::faceColourFor (base, true, true), base.darker (0.12f));
    EXPECT_EQ (ProjectPanel::faceColourFor (base, true, false), base.brighter (0.06f));
    EXPECT_LT (base.darker (0.12f).getBrightness(), base.getBrightness());
    EXPECT_GT (base.brighter (0.06f).getBrightness(), base.getBrightness());

    ProjectPanel button;
    EXPECT_EQ (button.getName(), "Loop menu");
}

TEST (LoopMenuViews, PopupCardsStayInsideTheirWindowAndFollowIt)
{
    viewtest::DefaultLook look;

    // A grid pop-up from a button at the window's right edge, a bars pop-up from a tag near its
    // bottom, from the middle, from the top left corner: inside the 800 x 600 window, at their own
    // size; then inside the window as it shrinks below their size and grows again.
    struct Window : juce::Component
    {
        juce::Component target;
        Window() { addAndMakeVisible (target); }
    };
    // Targets at the right edge, near the bottom, in the middle and at the top-left corner of an
    // 800 x 600 window.
    const juce::Rectangle<int> targets[] = {{760, 8, 36, 36}, {10, 550, 80, 30}, {380, 250, 40, 20}, {0, 0, 10, 10}};

    for (auto targetBounds : targets)
        for (auto size : {juce::Point<int> (300, 104), juce::Point<int> (280, 148)})
        {
            SCOPED_TRACE (targetBounds.toString() + " " + size.toString());
            Window window;
            window.setSize (800, 600);
            window.target.setBounds (targetBounds);
            auto content = std::make_unique<juce::Component>();
            content->setSize (size.x, size.y);
            auto* shownContent = content.get();

            // The SafePointer turns null once the box is deleted, which the end of the loop
            // checks.
            juce::Component::SafePointer<juce::CallOutBox> box (&launchPopupCard (std::move (content), window.target));
            // The box is placed in the target's window rather than on the desktop, so its bounds
            // can be tested against the window.
            ASSERT_EQ (box->getParentComponent(), &window);
            EXPECT_TRUE (box->isCurrentlyModal());
            EXPECT_TRUE (window.getLocalBounds().contains (box->getBounds())) << box->getBounds().toString();
            EXPECT_EQ (shownContent->getWidth(), size.x);
            EXPECT_EQ (shownContent->getHeight(), size.y);

            // Shrunk below the pop-up's size, the window still holds the whole box, and the
            // content gives up width to fit.
            window.setSize (240, 120);
            EXPECT_TRUE (window.getLocalBounds().contains (box->getBounds())) << box->getBounds().toString();
            EXPECT_LT (shownContent->getWidth(), size.x);

            // Grown back, the content regains its full width and the box stays inside.
            window.setSize (800, 600);
            EXPECT_EQ (shownContent->getWidth(), size.x);
            EXPECT_TRUE (window.getLocalBounds().contains (box->getBounds())) << box->getBounds().toString();

            box->dismiss();
            // The box goes away through the message loop, so it must run before the pointer is
            // checked.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
            EXPECT_EQ (box.getComponent(), nullptr);
        }
}

TEST (LoopMenuViews, TheLoopNameStaysOnOneLine)
{
    viewtest::DefaultLook look;
    const auto area = ProjectPanel::nameAreaFor (200.0f, 34.0f);
    // A 12 px inset on the left and the 30 px chevron area on the right leave 200 - 12 - 30 = 158
    // for the name, the width most rows below use.
    EXPECT_EQ (area, juce::Rectangle<float> (12.0f, 0.0f, 200.0f - 12.0f - 30.0f, 34.0f));

    struct Row
    {
        const char* name;
        float width;
        bool whole;
    };
    const Row rows[] = {{"Unsaved loop", 158.0f, true}, {"Sunday jam with the new kit", 158.0f, true},
                        {"A very long loop name that never fits in a narrow window", 158.0f, false}, {"Loop", 10.0f, false}};

    for (const auto& r : rows)
    {
        const auto shown = ProjectPanel::nameAsShown (r.name, r.width);
        // Short and medium names fit whole at 158 px, a long name is shortened, and even "Loop"
        // does not fit in 10 px.
        EXPECT_EQ (shown.text == r.name, r.whole) << r.name;
        // Readable capitals, however long the name.
        EXPECT_GE (capHeightOf (juce::Font (shown.fontHeight)), readableCapHeight) << r.name;
        // Within the width, or where not even a letter fits, the ellipsis alone.
        const auto ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
        // The width is measured with the same font height and horizontal scale the name is drawn
        // with.
        EXPECT_TRUE (juce::Font (shown.fontHeight).withHorizontalScale (shown.horizontalScale).getStringWidthFloat (shown.text) <= r.width
                     || shown.text == ellipsis)
            << shown.text;
    }

    ProjectPanel panel;
    panel.setLoopName ("Sunday jam", juce::Colours::white);
    EXPECT_EQ (panel.getLoopName(), "Sunday jam");
}

TEST (LoopMenuViews, StepperKeysSitBesideTheirValue)
{
    viewtest::DefaultLook look;
    BarsPopupContent bars (2.0, 4, {});

    for (auto* slider : {&bars.getBarsSlider(), &bars.getBeatsSlider()})
    {
        juce::Component *dec = nullptr, *inc = nullptr;
        juce::Label* value = nullptr;
        // The keys and the value label are found among the slider's children: a button named "+"
        // is the increment key, any other button the decrement key.
        for (auto* child : slider->getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child))
                (b->getName() == "+" ? inc : dec) = b;
            else if (auto* l = dynamic_cast<juce::Label*> (child))
                value = l;
        }

        ASSERT_NE (dec, nullptr);
        ASSERT_NE (inc, nullptr);
        ASSERT_NE (value, nullptr);
        // Keys of at most 40 px right after the value, "-" before "+", never a wide bar.
        EXPECT_LE (dec->getWidth(), 40);
        EXPECT_LE (inc->getWidth(), 40);
        EXPECT_GE (dec->getWidth(), 24);
        // The "-" key starts no more than 10 px after the value's right edge, and "+" must end
        // within the slider.
        EXPECT_LE (dec->getX() - value->getRight(), 10);
        EXPECT_LT (dec->getX(), inc->getX());
        EXPECT_LE (inc->getRight(), slider->getWidth());
    }
}
