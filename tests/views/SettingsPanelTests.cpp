#include "project/LoopLibrary.h"
#include "support/TestEnvironment.h"
#include "views/SettingsPanel.h"
#include "views/SettingsTestWidgets.h"
#include "views/ViewTestHelpers.h"

#include <gtest/gtest.h>

namespace juce
{
inline void PrintTo (const Rectangle<int>& r, std::ostream* os)
{
    *os << r.toString();
}
} // namespace juce

namespace
{
using R = juce::Rectangle<int>;
} // namespace

TEST (SettingsPanel, TabsAndPagesWithAndWithoutTheAudioPage)
{
    settingstest::LentWidgets lent;

    {
        viewtest::DefaultLook look;
        SettingsPanel panel (lent.pointers(), true);
        EXPECT_EQ (panel.getTabs().getTabNames(), juce::StringArray ({"Audio", "General", "Loops", "Help"}));
        EXPECT_EQ (panel.getHelpTabs().getTabNames(), juce::StringArray ({"News", "Feedback", "About"}));
        EXPECT_EQ (panel.getHelpTabs().getCurrentTabIndex(), 0);
        EXPECT_EQ (panel.getTabs().getTabBarDepth(), 36);
        EXPECT_EQ (panel.getHelpTabs().getTabBarDepth(), 36);
        EXPECT_EQ (lent.driverSelector.getParentComponent(), &panel.getAudioPage()->getContent());
        EXPECT_EQ (lent.latencyLabel.getParentComponent(), &panel.getAudioPage()->getContent());
        EXPECT_EQ (lent.devLogButton.getParentComponent(), &panel.getGeneralPage().getContent());

        // The loop library page names the library folder and no product shape we do not have.
        EXPECT_EQ (panel.getLibraryPathLabel().getText(), loopLibraryFolder().getFullPathName());

        for (auto* c : panel.getLoopsPage().getContent().getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                EXPECT_FALSE (label->getText().containsIgnoreCase ("plugin")) << label->getText();

        panel.showSwitchingOverlay (true);
        EXPECT_TRUE (panel.getSwitchingOverlay().isVisible());
        EXPECT_EQ (panel.getIndexOfChildComponent (&panel.getSwitchingOverlay()), panel.getNumChildComponents() - 1);
        EXPECT_EQ (panel.getSwitchingOverlay().getText(), "Switching audio...");
        panel.showSwitchingOverlay (false);
        EXPECT_FALSE (panel.getSwitchingOverlay().isVisible());
    }

    // Without the audio page, under another look: General comes first, the audio widgets stay
    // unparented and the cover never shows.
    SettingsPanel panel (lent.pointers(), false);
    EXPECT_EQ (panel.getTabs().getTabNames(), juce::StringArray ({"General", "Loops", "Help"}));
    EXPECT_EQ (panel.getTabs().getCurrentTabIndex(), 0);
    EXPECT_EQ (panel.getTabs().getTabBarDepth(), 32);
    EXPECT_EQ (panel.getAudioPage(), nullptr);
    EXPECT_EQ (lent.driverSelector.getParentComponent(), nullptr);
    EXPECT_EQ (lent.latencyLabel.getParentComponent(), nullptr);
    panel.showSwitchingOverlay (true);
    EXPECT_FALSE (panel.getSwitchingOverlay().isShowing());
    EXPECT_FALSE (panel.getSwitchingOverlay().isVisible());
}

TEST (SettingsPanel, LaysOutEveryPageAtItsFullSize)
{
    viewtest::DefaultLook look;
    settingstest::LentWidgets lent;
    SettingsPanel panel (lent.pointers(), true);
    ASSERT_EQ (panel.getBounds(), R (0, 0, 520, 600));

    EXPECT_EQ (panel.getTabs().getBounds(), R (0, 0, 520, 544));
    EXPECT_EQ (panel.getCloseButton().getBounds(), R (392, 554, 110, 36));
    EXPECT_EQ (panel.getSwitchingOverlay().getBounds(), R (0, 0, 520, 600));

    // Every page is 520 x 508 under a 36 px tab bar: the content fits, no scroll bar.
    const struct
    {
        const char* what;
        juce::Component& widget;
        R expected;
    } audio[] = {
        {"driver caption", lent.driverCaption, {18, 18, 94, 34}},
        {"driver", lent.driverSelector, {122, 18, 380, 34}},
        {"buffer caption", lent.bufferCaption, {18, 62, 94, 34}},
        {"buffer", lent.bufferSelector, {122, 62, 126, 34}},
        {"output", lent.outputSelector, {122, 106, 380, 34}},
        {"input caption", lent.inputCaption, {18, 150, 94, 34}},
        {"input", lent.inputSelector, {122, 150, 380, 34}},
        {"calibrate", lent.calibrateButton, {18, 194, 180, 34}},
        {"calibration", lent.calibrationLabel, {18, 234, 484, 26}},
        {"rescan", lent.rescanButton, {18, 270, 180, 34}},
        {"monitoring", lent.monitoringToggle, {18, 314, 240, 34}},
        {"status", lent.audioStatusLabel, {18, 380, 484, 22}},
        {"latency", lent.latencyLabel, {18, 402, 484, 22}},
        {"tracks/row caption", lent.tracksPerRowCaption, {18, 18, 94, 34}},
        {"tracks/row", lent.tracksPerRowSlider, {122, 18, 134, 34}}, // a stepper: its value and two keys
        {"row height", lent.rowHeightSlider, {122, 62, 380, 34}},
        {"controls", lent.controlsButton, {18, 114, 220, 34}},
        {"sync record", lent.syncRecordToggle, {18, 160, 484, 34}},
        {"usage stats", lent.usageStatsToggle, {18, 202, 484, 34}},
        {"fps", lent.fpsToggle, {18, 244, 484, 34}},
        {"dev log", lent.devLogButton, {18, 286, 200, 34}},
    };

    for (const auto& row : audio)
        EXPECT_EQ (row.widget.getBounds(), row.expected) << row.what;

    EXPECT_EQ (panel.getAudioPage()->getContent().getBounds(), R (0, 0, 520, 490));
    EXPECT_EQ (panel.getGeneralPage().getContent().getBounds(), R (0, 0, 520, 345));

    // The loops page: header, text, path, then the two buttons side by side.
    juce::Array<R> loops;
    for (auto* c : panel.getLoopsPage().getContent().getChildren())
        loops.add (c->getBounds());
    EXPECT_EQ (loops, juce::Array<R> ({R (18, 18, 484, 24), R (18, 48, 484, 48), R (18, 106, 484, 40),
                                       R (18, 156, 170, 34), R (198, 156, 120, 34)}));

    // The about page: the card fills it; the credits sit under a strip with "Back to About".
    panel.showLicences (true);
    EXPECT_FALSE (panel.getAboutPanel().isVisible());
    EXPECT_TRUE (panel.getLicences().isVisible());
    const auto page = panel.getAboutPanel().getParentComponent()->getLocalBounds();
    EXPECT_EQ (panel.getAboutPanel().getBounds(), page);
    EXPECT_EQ (panel.getLicences().getBounds(), page.withTrimmedTop (40));
}

TEST (SettingsPanel, ShrinksInANarrowWindowAndScrolls)
{
    const struct
    {
        int w, h;
        R expected;
    } sizes[] = {
        {980, 760, {0, 0, 520, 600}},
        {780, 400, {0, 0, 520, 600}}, // the wide layout keeps the full size
        {779, 2000, {0, 0, 520, 600}},
        {700, 500, {0, 0, 520, 420}},
        {400, 420, {0, 0, 376, 360}},
        {200, 100, {0, 0, 280, 360}},
    };

    for (const auto& s : sizes)
        EXPECT_EQ (SettingsPanel::sizeForMainWindow (s.w, s.h), s.expected) << s.w << " x " << s.h;

    viewtest::DefaultLook look;
    settingstest::LentWidgets lent;
    SettingsPanel panel (lent.pointers(), true);
    panel.setSize (280, 360);

    // A 268 px high page is shorter than the 490 px audio content: the content scrolls and keeps
    // clear of the scroll bar, and every widget stays inside it. The calibration hint takes a
    // second line here, and the rows under it move down by as much.
    const auto& page = *panel.getAudioPage();
    const auto contentWidth = 280 - page.getViewport().getScrollBarThickness();
    const auto calibrationGrowth = lent.calibrationLabel.getHeight() - 26;
    EXPECT_GT (calibrationGrowth, 0);
    EXPECT_EQ (page.getContent().getBounds(), R (0, 0, contentWidth, 490)); // room to spare below the rows
    EXPECT_EQ (lent.driverSelector.getRight(), contentWidth - 18);
    EXPECT_EQ (lent.latencyLabel.getBounds(), R (18, 402 + calibrationGrowth, contentWidth - 36, 22));
    EXPECT_EQ (panel.getCloseButton().getBounds(), R (152, 314, 110, 36));

    // Narrower than the margins: every width becomes 0, never negative.
    panel.setSize (30, 360);
    for (auto* c : page.getContent().getChildren())
        EXPECT_EQ (c->getWidth(), 0) << c->getName();
    panel.setSize (20, 20);
    EXPECT_EQ (panel.getCloseButton().getBounds(), R (18, 10, 0, 0));
}

TEST (SettingsPanel, BorrowedWidgetsGoBackUnparentedAndANewPanelStartsOnAbout)
{
    viewtest::DefaultLook look;
    settingstest::LentWidgets lent;

    {
        SettingsPanel first (lent.pointers(), true);
        first.getTabs().setCurrentTabIndex (1);
        first.showLicences (true);
    }

    for (auto* c : lent.all())
        EXPECT_EQ (c->getParentComponent(), nullptr) << c->getName();

    SettingsPanel second (lent.pointers(), true);
    EXPECT_TRUE (second.getAboutPanel().isVisible());
    EXPECT_FALSE (second.getLicences().isVisible());
    EXPECT_EQ (lent.syncRecordToggle.getParentComponent(), &second.getGeneralPage().getContent());

    second.getTabs().setCurrentTabIndex (2);
    second.showHelpTab();
    EXPECT_EQ (second.getTabs().getCurrentTabName(), "Help");
    EXPECT_EQ (second.getHelpTabs().getCurrentTabName(), "News");
}

TEST (SettingsPanel, ReportsThroughItsCallbacks)
{
    viewtest::DefaultLook look;
    settingstest::LentWidgets lent;
    SettingsPanel panel (lent.pointers(), true);
    juce::StringArray heard;
    panel.onClose = [&]
    { heard.add ("close"); };
    panel.onOpenUrl = [&] (const juce::String& url)
    { heard.add ("open " + url); };
    panel.onSendFeedback = [&] (const juce::String& m, const juce::String& e, bool consent)
    { heard.add ("send " + m + "|" + e + "|" + juce::String ((int) consent)); };

    panel.getCloseButton().onClick();
    panel.getFeedbackPanel().onSend ("It works", "me@example.org", true);

    // The About links go through the panel's handler once an origin is known.
    panel.setServiceOrigin ("https://updates.example.org");
    auto& about = panel.getAboutPanel();
    about.getWebsiteButton().onClick();

    const juce::StringArray expected{"close", "send It works|me@example.org|1", "open " + about.getWebsiteUrl()};
    EXPECT_EQ (heard, expected);
    EXPECT_TRUE (about.getWebsiteUrl().startsWith ("https://updates.example.org"));

    // The News page tells once it has been seen with its list.
    int newsShown = 0;
    panel.onNewsShown = [&]
    { ++newsShown; };
    panel.setAnnouncements ({{"a1", "Title", "Message", {}}});
    panel.showHelpTab();
    panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return newsShown == 1; }));

    // Unset callbacks are skipped.
    SettingsPanel quiet (lent.pointers(), true);
    quiet.getCloseButton().onClick();
    quiet.getFeedbackPanel().onSend ("x", {}, false);
}

namespace
{
// The characters a label really draws in its text area, as its look draws them (fitted into
// as many lines as the height holds, curtailed with an ellipsis when they do not), white space
// left out; and whether every glyph lies inside that area.
struct DrawnText
{
    juce::String characters;
    bool inside = true;
    juce::StringArray lines; // the characters of each line drawn, white space kept
};

DrawnText drawnText (juce::Label& label)
{
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat();
    const auto font = label.getLookAndFeel().getLabelFont (label);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          label.getJustificationType(), juce::jmax (1, (int) (area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

    DrawnText drawn;

    auto lastBaseline = std::numeric_limits<float>::lowest();

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& g = glyphs.getGlyph (i);

        if (g.getBaselineY() > lastBaseline + 0.5f)
        {
            drawn.lines.add ({});
            lastBaseline = g.getBaselineY();
        }

        drawn.lines.getReference (drawn.lines.size() - 1) += juce::String::charToString (g.getCharacter());

        if (g.isWhitespace())
            continue;

        drawn.characters += juce::String::charToString (g.getCharacter());
        drawn.inside = drawn.inside && area.expanded (0.5f).contains (g.getBounds());
    }

    return drawn;
}

juce::String withoutWhiteSpace (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n");
}
} // namespace

TEST (SettingsPanel, AboutShowsItsVersionAndCreditsWholeAtEverySizeTheDialogTakes)
{
    viewtest::DefaultLook look;
    settingstest::LentWidgets lent;
    SettingsPanel panel (lent.pointers(), true);
    auto& about = panel.getAboutPanel();

    for (const int mainWidth : {200, 320, 420, 560, 700, 779, 1200})
        for (const int mainHeight : {100, 420, 520, 700, 900})
        {
            const auto size = SettingsPanel::sizeForMainWindow (mainWidth, mainHeight);
            panel.setSize (size.getWidth(), size.getHeight());
            SCOPED_TRACE (size.toString());
            ASSERT_TRUE (about.isShowing() || about.isVisible());

            for (auto* label : {&about.getVersionLabel(), &about.getCreditsLine()})
            {
                const auto drawn = drawnText (*label);
                EXPECT_EQ (drawn.characters, withoutWhiteSpace (label->getText()));
                EXPECT_TRUE (drawn.inside);
                // Inside the card, where the view can be scrolled to it.
                EXPECT_TRUE (about.getLocalBounds().contains (label->getBounds())) << label->getBounds().toString();
            }

            EXPECT_TRUE (about.getLocalBounds().contains (about.getCreditsButton().getBounds()));
        }
}

// A Settings dialog in a narrow window is narrower than its texts: the hints take the lines they
// need, the rows under them move down (the page scrolls), and the library path breaks only after
// a separator.
TEST (SettingsPanel, TheNarrowPagesShowTheirHintsWholeAndThePathBreaksAtSeparators)
{
    viewtest::DefaultLook look;
    settingstest::LentWidgets lent;
    // The longest texts the program puts there.
    lent.audioStatusLabel.setText ("JACK: Built-in Audio Analog Stereo, 48000 Hz, 256 samples", juce::dontSendNotification);
    lent.latencyLabel.setText ("Latency: 48000 Hz, 256 samples, round trip 10.7 ms (512 samples)", juce::dontSendNotification);
    SettingsPanel panel (lent.pointers(), true);

    auto& loops = panel.getLoopsPage().getContent();
    juce::Array<juce::Label*> hints{&lent.calibrationLabel, &lent.audioStatusLabel, &lent.latencyLabel};

    for (auto* c : loops.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (c))
            hints.add (label);

    for (const int mainWidth : {300, 415, 560, 779, 1280})
      for (auto* calibration : {"Calibrate latency by playing the output into the mic.", "Calibration failed - the mic couldn't hear the chirp."})
    {
        const auto size = SettingsPanel::sizeForMainWindow (mainWidth, 738);
        lent.calibrationLabel.setText (calibration, juce::dontSendNotification);
        panel.setSize (size.getWidth(), size.getHeight());
        // A hint changes while the dialog is open (the calibration's result): its row follows.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        for (auto* label : hints)
        {
            SCOPED_TRACE (label->getText() + " at " + size.toString());
            const auto drawn = drawnText (*label);
            EXPECT_EQ (drawn.characters, withoutWhiteSpace (label->getText()));
            EXPECT_TRUE (drawn.inside);

            // The rows keep to their page and to themselves.
            auto* page = label->getParentComponent();
            ASSERT_NE (page, nullptr);
            EXPECT_TRUE (page->getLocalBounds().contains (label->getBounds())) << label->getBounds().toString();

            for (auto* other : page->getChildren())
                if (other != label)
                    EXPECT_FALSE (other->getBounds().intersects (label->getBounds())) << other->getName();
        }

        const auto path = drawnText (const_cast<juce::Label&> (panel.getLibraryPathLabel()));
        EXPECT_EQ (path.characters, withoutWhiteSpace (loopLibraryFolder().getFullPathName()));

        for (int i = 0; i + 1 < path.lines.size(); ++i)
            EXPECT_TRUE (path.lines[i].trimEnd().endsWithChar ('/')) << path.lines[i];
    }
}

TEST (SettingsPanel, APathBreaksIntoLinesOnlyAfterItsSeparators)
{
    const juce::Font font (15.0f);
    const auto w = [&font] (const char* text)
    { return font.getStringWidthFloat (text) + 1.0f; }; // the width that just holds the text
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    const struct
    {
        const char* what;
        const char* path;
        float width;
        juce::StringArray lines;
    } rows[] = {
        {"fits", "/home/ann/.config/Tambourwhirl/Loops", w ("/home/ann/.config/Tambourwhirl/Loops"), {"/home/ann/.config/Tambourwhirl/Loops"}},
        {"one break", "/home/ann/.config/Tambourwhirl/Loops", w ("/home/ann/.config/Tambourwhirl/Lo"), {"/home/ann/.config/Tambourwhirl/", "Loops"}},
        {"as many names on a line as fit", "/home/ann/.config/Tambourwhirl/Loops", w ("Tambourwhirl/"), {"/home/ann/", ".config/", "Tambourwhirl/", "Loops"}},
        {"a separator at the end stays on its line", "/a/b/", w ("/a/"), {"/a/", "b/"}},
        {"a name wider than a line is cut, alone", "/home/averyveryverylongname/Loops", w ("/home/"), {"/home/", "", "Loops"}},
        {"nothing", "", 100.0f, {}},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        const auto lines = SettingsPanel::pathLines (r.path, font, r.width);
        ASSERT_EQ (lines.size(), r.lines.size()) << lines.joinIntoString (" | ");

        for (int i = 0; i < lines.size(); ++i)
        {
            EXPECT_LE (font.getStringWidthFloat (lines[i]), r.width);

            if (r.lines[i].isEmpty()) // cut: the name's start and an ellipsis
                EXPECT_TRUE (lines[i].endsWith (ellipsis) && lines[i].length() > 1) << lines[i];
            else
                EXPECT_EQ (lines[i], r.lines[i]);
        }
    }
}
