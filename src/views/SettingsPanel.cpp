/*
 * Builds the settings panel's pages and lays them out. The constructor puts the borrowed widgets
 * and the panel's own loop-library labels and buttons on scroll pages, adds the help tabs, and
 * sets each page's onLayout to one of the layout methods. A ScrollPage's resized calls onLayout,
 * which places the rows through a RowStack and returns the height they need; the page then grows
 * its content to that height and lays the rows out again. A text change in an audio hint arrives
 * through valueChanged and runs the audio page's layout again. The destructor stops listening and
 * takes the borrowed widgets off the tabs and pages, leaving them without a parent.
 */
#include "views/SettingsPanel.h"

#include "base/Platform.h"
#include "look/TamboLookAndFeel.h"
#include "project/LoopLibrary.h"

namespace
{
// The fill of the panel and of every tab page, so the tabs and the panel show one surface.
const juce::Colour panelColour{0xff181a20};

// Rows taken from the top of a page's content, 18 px in from every edge; every gap, height and
// width is cut to what is left, so a page too small for its rows gets empty rows, never
// negative ones. It also counts the height the rows would need uncut.
class RowStack
{
public:
    // For a 300 x 100 content the rows come from (18, 18, 264, 64); a content narrower than 36 px
    // gets a width of 0.
    explicit RowStack (const juce::Component& content)
        : area (18, 18, juce::jmax (content.getWidth() - 36, 0), juce::jmax (content.getHeight() - 36, 0))
    {
    }

    juce::Rectangle<int> take (int gap, int height, int maxWidth = std::numeric_limits<int>::max())
    {
        // This counts the uncut gap and height even once the area is used up, so neededHeight is
        // what taller content would need. For an area 64 high, take (0, 34) then take (10, 34)
        // gives rows 34 and 20 high, but neededHeight is 18 + 78 + 18 = 114.
        wanted += gap + height;
        area.removeFromTop (gap);
        auto row = area.removeFromTop (height);
        // maxWidth only narrows the row and keeps its left edge; a row already narrower keeps its
        // own width.
        return row.withWidth (juce::jmin (row.getWidth(), maxWidth));
    }

    // Taking rows removes only from the top, so this width stays the same for the whole stack.
    int width() const noexcept { return area.getWidth(); }
    // The content height the rows taken so far need, margins included.
    int neededHeight() const noexcept { return 18 + wanted + 18; }

private:
    juce::Rectangle<int> area;
    int wanted = 0;
};

// A hint's row: its usual height, or what its text needs to show whole at the row's width.
int hintHeight (juce::Label* hint, int width, int usual)
{
    // With no label the usual height is used, so a widget that was not lent still takes its row.
    return hint != nullptr ? labelHeightToShowWhole (*hint, width, usual) : usual;
}

void place (juce::Component* c, juce::Rectangle<int> bounds)
{
    // A widget that was not lent leaves its row empty; the caller has still taken the space for
    // it.
    if (c != nullptr)
        c->setBounds (bounds);
}

// A caption in the left 94 px, then 10 px, then the control.
void placeCaptionRow (juce::Label* caption, juce::Component* control, juce::Rectangle<int> row)
{
    // On a 264 px row the caption gets 94, the gap 10 and the control 160; on a row narrower than
    // 104 the control gets 0.
    place (caption, row.removeFromLeft (94));
    row.removeFromLeft (10);
    place (control, row);
}

void addTo (juce::Component& parent, std::initializer_list<juce::Component*> children)
{
    // Null entries are skipped. The order of the list sets only the children's z-order.
    for (auto* c : children)
        if (c != nullptr)
            parent.addAndMakeVisible (c);
}
} // namespace

//==============================================================================
SettingsPanel::ScrollPage::ScrollPage (int height)
    : contentHeight (height)
{
    // The viewport does not own the content, which is a member of the page.
    viewport.setViewedComponent (&content, false);
    // Only the vertical scroll bar can show; the content is always laid out at the viewport's
    // width.
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport);
}

void SettingsPanel::ScrollPage::resized()
{
    viewport.setBounds (getLocalBounds());

    // The rows at a width, on content as high as they need; the height they took.
    auto layOutAt = [this] (int width)
    {
        // Two passes. With a usual height of 220 and rows needing 300, the first pass sizes the
        // content 220 high and gets 300 back. The second pass sizes it 300 high and gets 300,
        // which fits. The content is never shorter than its usual height.
        auto height = contentHeight;

        for (int pass = 0; pass < 2; ++pass)
        {
            // The content's x and y are kept, so resizing it leaves the viewport's scroll position
            // alone.
            content.setBounds (content.getX(), content.getY(), width, height);
            // Without onLayout the content stays at its usual height.
            const auto needed = onLayout != nullptr ? onLayout() : 0;

            if (needed <= height)
                break;

            height = needed;
        }

        return content.getHeight();
    };

    // A narrower content only needs more height: the scroll bar's room is taken once it shows.
    if (viewport.getHeight() < layOutAt (viewport.getWidth()))
        layOutAt (juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness()));
}

void SettingsPanel::LambdaPage::resized()
{
    if (onResized)
        onResized();
}

//==============================================================================
SettingsPanel::SettingsPanel (const BorrowedWidgets& widgets, bool audioPageShown)
    : borrowed (widgets),
      showAudioPage (audioPageShown)
{
    // These heights are the pages' minimum content heights. With the usual hint heights the
    // General rows need 18 + 302 + 18 = 338, which is under 345.
    loopsPage = std::make_unique<ScrollPage> (220);
    generalPage = std::make_unique<ScrollPage> (345);

    if (showAudioPage)
    {
        // Without the audio page, audioPage stays null; valueChanged and getAudioPage allow for
        // that.
        audioPage = std::make_unique<ScrollPage> (490);
        addTo (audioPage->getContent(),
               {borrowed.driverCaption, borrowed.driverSelector, borrowed.bufferCaption, borrowed.bufferSelector,
                borrowed.outputCaption, borrowed.outputSelector, borrowed.inputCaption, borrowed.inputSelector,
                borrowed.calibrateButton, borrowed.calibrationLabel, borrowed.rescanButton,
                borrowed.monitoringToggle, borrowed.audioStatusLabel, borrowed.latencyLabel});

        switchingOverlay.setText ("Switching audio...", juce::dontSendNotification);
        switchingOverlay.setJustificationType (juce::Justification::centred);
        switchingOverlay.setFont (juce::Font (22.0f));
        switchingOverlay.setColour (juce::Label::backgroundColourId, juce::Colour (0xd0181a20));
        switchingOverlay.setColour (juce::Label::textColourId, juce::Colours::white);
        // Added hidden; only showSwitchingOverlay makes it visible.
        addChildComponent (switchingOverlay);

        audioPage->onLayout = [this]
        { return layoutAudioPage(); };

        // A hint's new text may wrap onto more or fewer lines, so each change runs the audio
        // page's layout again through valueChanged.
        for (auto* hint : {borrowed.calibrationLabel, borrowed.audioStatusLabel, borrowed.latencyLabel})
            if (hint != nullptr)
                hint->getTextValue().addListener (this);
    }

    // The General page gets its children in two groups; the order of the addTo calls sets only
    // z-order, not placement.
    addTo (generalPage->getContent(), {borrowed.tracksPerRowCaption, borrowed.tracksPerRowSlider,
                                       borrowed.rowHeightCaption, borrowed.rowHeightSlider});

    // The loop library.
    libraryHeader.setText ("Loop library", juce::dontSendNotification);
    libraryHeader.setFont (juce::Font (16.0f, juce::Font::bold));
    libraryHeader.setColour (juce::Label::textColourId, juce::Colour (0xfff2f6f8));
    libraryText.setJustificationType (juce::Justification::topLeft);
    libraryText.setMinimumHorizontalScale (1.0f);
    libraryText.setColour (juce::Label::textColourId, juce::Colour (0xffaab2bd));
    libraryText.setText ("Saved loops live in a single shared library folder.", juce::dontSendNotification);
    libraryPath.setJustificationType (juce::Justification::topLeft);
    libraryPath.setMinimumHorizontalScale (1.0f);
    libraryPath.setColour (juce::Label::textColourId, juce::Colour (0xfff2f6f8));
    libraryPath.setColour (juce::Label::backgroundColourId, juce::Colour (0x22000000));
    addTo (loopsPage->getContent(), {&libraryHeader, &libraryText, &libraryPath, &openFolderButton, &copyPathButton});

    openFolderButton.onClick = []
    {
        const auto folder = loopLibraryFolder();
        // The folder is created before it is opened. A folder that already exists is left as it
        // is.
        folder.createDirectory();
        tambo::platform::openFolder (folder);
    };
    copyPathButton.onClick = []
    { juce::SystemClipboard::copyTextToClipboard (loopLibraryFolder().getFullPathName()); };
    loopsPage->onLayout = [this]
    { return layoutLoopsPage(); };

    addTo (generalPage->getContent(), {borrowed.controlsButton, borrowed.syncRecordToggle, borrowed.usageStatsToggle,
                                       borrowed.fpsToggle, borrowed.devLogButton});
    generalPage->onLayout = [this]
    { return layoutGeneralPage(); };

    // About, with the credits behind "Open-source licences".
    aboutView.setViewedComponent (&aboutPanel, false);
    // The vertical bar shows and the card can still scroll vertically when the bar is hidden; the
    // horizontal bar never shows.
    aboutView.setScrollBarsShown (true, false, true, false);
    aboutPage.addAndMakeVisible (aboutView);
    // The credits and the back button start hidden until showLicences (true) swaps them with the
    // About card.
    aboutPage.addChildComponent (credits);
    aboutPage.addChildComponent (backButton);
    aboutPanel.onOpenUrl = [this] (const juce::String& url)
    { openLink (url); };
    aboutPanel.onShowLicences = [this]
    { showLicences (true); };
    backButton.onClick = [this]
    { showLicences (false); };
    aboutPage.onResized = [this]
    {
        const auto page = aboutPage.getLocalBounds();
        aboutView.setBounds (page);

        // The card as high as its text needs at the page's width, else at the width left beside
        // the scroll bar.
        auto width = page.getWidth();

        // The same check as ScrollPage makes. For a 400 x 300 page whose card needs 350 px at 400
        // wide, the card is laid out at 400 minus the scroll bar's thickness.
        if (aboutPanel.heightFor (width) > page.getHeight())
            width = juce::jmax (0, width - aboutView.getScrollBarThickness());

        // The card is at least as high as the page, so it fills a page taller than its text.
        aboutPanel.setBounds (0, 0, width, juce::jmax (page.getHeight(), aboutPanel.heightFor (width)));
        // On a 500 x 300 page the strip is (8, 6, 484, 28), the back button takes its left 150 px,
        // and the credits start at y = 40. jmin keeps a page shorter than 40 px from getting
        // negative sizes.
        auto strip = page.withHeight (juce::jmin (page.getHeight(), 40)).reduced (8, 6);
        backButton.setBounds (strip.removeFromLeft (150));
        credits.setBounds (page.withTrimmedTop (juce::jmin (page.getHeight(), 40)));
    };

    feedbackPanel.onSend = [this] (const juce::String& message, const juce::String& email, bool consent)
    {
        // Each request reaches the owner only when it has set the callback; otherwise it is
        // dropped.
        if (onSendFeedback)
            onSendFeedback (message, email, consent);
    };

    newsPanel.onOpenUrl = [this] (const juce::String& url)
    { openLink (url); };
    newsPanel.onFirstShown = [this]
    {
        if (onNewsShown)
            onNewsShown();
    };

    // The tabs are styled before any page is added. The false passed to each addTab keeps the tabs
    // from deleting pages the panel owns.
    setUpTabs (tabs);

    // Audio comes first when shown, which shifts the other tabs' indices by one.
    if (showAudioPage)
        tabs.addTab ("Audio", panelColour, audioPage.get(), false);

    tabs.addTab ("General", panelColour, generalPage.get(), false);
    tabs.addTab ("Loops", panelColour, loopsPage.get(), false);
    tabs.addTab ("Help", panelColour, &helpTabs, false);
    addAndMakeVisible (tabs);

    setUpTabs (helpTabs);
    helpTabs.addTab ("News", panelColour, &newsPanel, false);
    helpTabs.addTab ("Feedback", panelColour, &feedbackPanel, false);
    helpTabs.addTab ("About", panelColour, &aboutPage, false);
    // News is the inner tab selected at first.
    helpTabs.setCurrentTabIndex (0);

    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    // The cover stays above the tabs and the strip whenever it shows.
    if (showAudioPage)
        switchingOverlay.toFront (false);

    // Sizing the panel runs resized, which lays out the tabs and through them the pages. The size
    // is the full size that sizeForMainWindow gives.
    setSize (520, 600);
}

SettingsPanel::~SettingsPanel()
{
    for (auto* hint : {borrowed.calibrationLabel, borrowed.audioStatusLabel, borrowed.latencyLabel})
        if (hint != nullptr)
            hint->getTextValue().removeListener (this);

    // The borrowed widgets go back to their owner without a parent.
    tabs.clearTabs();
    // Clearing the tabs first takes the pages out of the tab components before the borrowed
    // widgets are removed from them.
    helpTabs.clearTabs();

    // Only the Audio and General pages hold borrowed widgets; the Loops page holds only the
    // panel's own members.
    for (auto* page : {audioPage.get(), generalPage.get()})
        if (page != nullptr)
            page->getContent().removeAllChildren();
}

juce::Rectangle<int> SettingsPanel::sizeForMainWindow (int mainWidth, int mainHeight)
{
    juce::Rectangle<int> size (520, 600);

    // For a 600 x 500 window: width min (max (576, 280), 520) = 520, height min (max (420, 360),
    // 600) = 420. For a 300 x 400 window the result is 280 x 360. At 780 or wider it is always 520
    // x 600, whatever the height.
    if (mainWidth < 780)
        size.setSize (juce::jmin (juce::jmax (mainWidth - 24, 280), size.getWidth()),
                      juce::jmin (juce::jmax (mainHeight - 80, 360), size.getHeight()));

    return size;
}

juce::StringArray SettingsPanel::pathLines (const juce::String& path, const juce::Font& font, float width)
{
    // The names, each with the separator that follows it.
    juce::StringArray pieces;
    int start = 0;

    for (int i = 0; i < path.length(); ++i)
    {
        // Both '/' and the platform separator end a name. "/home/a/b" gives the pieces "/",
        // "home/", "a/" and "b".
        if (path[i] == '/' || path[i] == juce::File::getSeparatorChar())
        {
            pieces.add (path.substring (start, i + 1));
            start = i + 1;
        }
    }

    // The last name keeps no separator. An empty path gives no pieces and so no lines.
    if (start < path.length())
        pieces.add (path.substring (start));

    // A pixel spare: the label breaks a line whose last glyph reaches the edge.
    auto fits = [&] (const juce::String& text)
    { return font.getStringWidthFloat (text) <= width - 1.0f; };

    juce::StringArray lines;
    juce::String line;

    // Greedy filling: each piece joins the current line while the line still fits. Suppose the
    // width fits "/home/" but not "/home/a/", and "a/b" fits. Then the lines are "/home/" and
    // "a/b".
    for (const auto& piece : pieces)
    {
        if (fits (line + piece))
        {
            line += piece;
            continue;
        }

        if (line.isNotEmpty())
            lines.add (line);

        line.clear();

        // A piece too wide on its own becomes its own ellipsized line, and the next piece starts a
        // fresh line.
        if (fits (piece))
            line = piece;
        else
            lines.add (ellipsized (piece, font, width - 1.0f));
    }

    if (line.isNotEmpty())
        lines.add (line);

    return lines;
}

void SettingsPanel::valueChanged (juce::Value&)
{
    // Runs the whole resize, including the scroll bar check, since a hint's new height changes the
    // page's needed height.
    if (audioPage != nullptr)
        audioPage->resized();
}

void SettingsPanel::setUpTabs (juce::TabbedComponent& t)
{
    t.setOutline (0);
    t.setColour (juce::TabbedComponent::backgroundColourId, panelColour);
    t.setColour (juce::TabbedComponent::outlineColourId, juce::Colour (0x22ffffff));
    t.setTabBarDepth (dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel()) != nullptr ? 36 : 32);
}

void SettingsPanel::openLink (const juce::String& url)
{
    // An owner's handler takes the place of opening the page directly.
    if (onOpenUrl)
        onOpenUrl (url);
    else
        tambo::platform::openWebPage (url);
}

void SettingsPanel::setServiceOrigin (const juce::String& origin)
{
    aboutPanel.setServiceOrigin (origin);
    newsPanel.setServiceOrigin (origin);
}

void SettingsPanel::setAnnouncements (const std::vector<tambo::Announcement>& items)
{
    newsPanel.setAnnouncements (items);
}

void SettingsPanel::showFeedbackResult (int state, const juce::String& text)
{
    feedbackPanel.showResult (state, text);
}

void SettingsPanel::showHelpTab()
{
    // The tab is looked up by name because its index depends on the Audio tab: it is 3 with Audio
    // and 2 without.
    const auto help = tabs.getTabNames().indexOf ("Help");

    if (help >= 0)
        tabs.setCurrentTabIndex (help);

    helpTabs.setCurrentTabIndex (0);
}

void SettingsPanel::showSwitchingOverlay (bool shown)
{
    // Without an audio page the cover was never added as a child, so nothing is shown.
    if (! showAudioPage)
        return;

    switchingOverlay.setVisible (shown);

    // Raised each time it shows, so it stays above anything brought to the front since.
    if (shown)
        switchingOverlay.toFront (false);
}

void SettingsPanel::showLicences (bool shown)
{
    // The About card and the credits are swapped as a pair with the back button; they never show
    // together.
    aboutView.setVisible (! shown);
    aboutPanel.setVisible (! shown);
    credits.setVisible (shown);
    backButton.setVisible (shown);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (panelColour);
}

void SettingsPanel::resized()
{
    auto area = getLocalBounds();
    // For a 520 x 600 panel the strip is (18, 554, 484, 36), Close sits at (392, 554, 110, 36),
    // and the tabs get 520 x 544. A panel under 56 px high gives its whole height to the strip.
    auto strip = area.removeFromBottom (juce::jmin (getHeight(), 56)).reduced (18, 10);
    closeButton.setBounds (strip.removeFromRight (110));
    tabs.setBounds (area);
    // The cover spans the whole panel, Close strip included.
    switchingOverlay.setBounds (getLocalBounds());
}

int SettingsPanel::layoutAudioPage()
{
    const auto& w = borrowed;
    // The rows are laid out on the content as ScrollPage has just sized it.
    RowStack rows (audioPage->getContent());

    placeCaptionRow (w.driverCaption, w.driverSelector, rows.take (0, 34));
    // The Buffer row is capped at 230 px, so its selector is at most 230 - 104 = 126 px wide.
    placeCaptionRow (w.bufferCaption, w.bufferSelector, rows.take (10, 34, 230));
    placeCaptionRow (w.outputCaption, w.outputSelector, rows.take (10, 34));
    placeCaptionRow (w.inputCaption, w.inputSelector, rows.take (10, 34));
    place (w.calibrateButton, rows.take (10, 34, 180));
    // A hint's row grows to fit its wrapped text; its usual height is a minimum.
    place (w.calibrationLabel, rows.take (6, hintHeight (w.calibrationLabel, rows.width(), 26)));
    place (w.rescanButton, rows.take (10, 34, 180));
    place (w.monitoringToggle, rows.take (10, 34, 240));
    // A 22 px row left empty that separates the device controls from the two status hints. With
    // the usual hint heights the page needs 18 + 406 + 18 = 442 px.
    rows.take (0, 22);
    place (w.audioStatusLabel, rows.take (10, hintHeight (w.audioStatusLabel, rows.width(), 22)));
    place (w.latencyLabel, rows.take (0, hintHeight (w.latencyLabel, rows.width(), 22)));
    return rows.neededHeight();
}

int SettingsPanel::layoutGeneralPage()
{
    const auto& w = borrowed;
    RowStack rows (generalPage->getContent());

    // The tracks-per-row stepper as wide as its value and its two keys, not the whole row.
    auto tracksRow = rows.take (0, 34);
    // Only a stepper-style slider is narrowed: 104 px for the caption and gap, plus the width its
    // value and buttons need.
    if (w.tracksPerRowSlider != nullptr && w.tracksPerRowSlider->getSliderStyle() == juce::Slider::IncDecButtons)
        tracksRow = tracksRow.withWidth (juce::jmin (tracksRow.getWidth(), 104 + TamboLookAndFeel::stepperWidthFor (*w.tracksPerRowSlider)));
    placeCaptionRow (w.tracksPerRowCaption, w.tracksPerRowSlider, tracksRow);
    placeCaptionRow (w.rowHeightCaption, w.rowHeightSlider, rows.take (10, 34));
    // The larger 18 px gap sets the Controls button apart from the layout sliders above it.
    place (w.controlsButton, rows.take (18, 34, 220));
    place (w.syncRecordToggle, rows.take (12, 34));
    place (w.usageStatsToggle, rows.take (8, 34));
    place (w.fpsToggle, rows.take (8, 34));
    place (w.devLogButton, rows.take (8, 34, 200));
    return rows.neededHeight();
}

int SettingsPanel::layoutLoopsPage()
{
    RowStack rows (loopsPage->getContent());

    libraryHeader.setBounds (rows.take (0, 24));
    libraryText.setBounds (rows.take (6, hintHeight (&libraryText, rows.width(), 48)));

    // The path on as many lines as it needs, broken between names, in a smaller font (down to
    // 11) where a name is wider than a line.
    const auto border = libraryPath.getBorderSize();
    const auto path = loopLibraryFolder().getFullPathName();
    // The label's border is taken off, so lines are measured against the space its text really
    // gets.
    const auto lineWidth = (float) (rows.width() - border.getLeftAndRight());
    auto fontHeight = 15.0f;

    // The font is the smallest height that fits every name followed by its separator, starting at
    // 15. Where the helper finds no height, 11 is used, and pathLines then ellipsizes that name.
    for (const auto& name : juce::StringArray::fromTokens (path, juce::String::charToString (juce::File::getSeparatorChar()), {}))
        fontHeight = juce::jmin (fontHeight, fontHeightToFit (name + juce::File::getSeparatorChar(), false, 15.0f, 11.0f, lineWidth - 1.0f).value_or (11.0f));

    const juce::Font font (fontHeight);
    libraryPath.setFont (font);
    const auto lines = pathLines (path, font, lineWidth);
    libraryPath.setText (lines.joinIntoString ("\n"), juce::dontSendNotification);
    // For three lines at 15 px this is 45 plus the border. The row is never under 40 px.
    const auto pathHeight = (int) std::ceil ((float) lines.size() * font.getHeight()) + border.getTopAndBottom();
    libraryPath.setBounds (rows.take (10, juce::jmax (40, pathHeight)));

    // The two buttons side by side, or one under the other where the row cannot hold both.
    auto buttons = rows.take (10, 34);
    // Open takes 170 px. With a 264 px row, 94 px are left, which is under 130, so Copy moves to a
    // new row 10 px below. With 320 px, 150 are left, and Copy sits 10 px to the right of Open.
    openFolderButton.setBounds (buttons.removeFromLeft (170));

    if (buttons.getWidth() < 10 + 120)
        buttons = rows.take (10, 34);
    else
        buttons.removeFromLeft (10);

    copyPathButton.setBounds (buttons.removeFromLeft (120));
    // The second button row, when taken, is counted in the needed height like any other row.
    return rows.neededHeight();
}
