#pragma once

#include "online/AnnouncementsService.h"
#include "views/AboutPanel.h"
#include "views/AnnouncementsPanel.h"
#include "views/FeedbackPanel.h"

#include <functional>
#include <memory>
#include <vector>

// The content of the "Settings" dialog: the tabs "Audio", "General", "Loops" and "Help" (with the
// inner tabs "News", "Feedback" and "About") over a strip with "Close".
//
// The audio, layout and toggle widgets on the Audio and General pages belong to the main
// controller, which keeps their texts, values, handlers and settings keys and lends them to the
// panel while the dialog is open: the panel only arranges them, and when it goes they are left
// without a parent, never deleted. The panel reads and writes no setting; it shows the loop
// library folder and reports the user's requests through its callbacks. Message thread only.
class SettingsPanel : public juce::Component, private juce::Value::Listener
{
public:
    // The main controller's widgets, in the order the pages show them. A null pointer is a widget
    // not lent: its place stays empty.
    struct BorrowedWidgets
    {
        juce::Label* driverCaption = nullptr; // "Driver"
        juce::ComboBox* driverSelector = nullptr;
        juce::Label* bufferCaption = nullptr; // "Buffer"
        juce::ComboBox* bufferSelector = nullptr;
        juce::Label* outputCaption = nullptr; // "Output"
        juce::ComboBox* outputSelector = nullptr;
        juce::Label* inputCaption = nullptr; // "Input"
        juce::ComboBox* inputSelector = nullptr;
        juce::Label* tracksPerRowCaption = nullptr; // "Tracks/Row"
        juce::Slider* tracksPerRowSlider = nullptr;
        juce::Label* rowHeightCaption = nullptr; // "Row Height"
        juce::Slider* rowHeightSlider = nullptr;
        juce::TextButton* devLogButton = nullptr;       // "Dev Log"
        juce::ToggleButton* syncRecordToggle = nullptr; // "Sync record (start on first sound)"
        juce::ToggleButton* usageStatsToggle = nullptr; // "Send anonymous usage stats"
        juce::ToggleButton* fpsToggle = nullptr;        // "Show FPS counter"
        juce::Label* audioStatusLabel = nullptr;
        juce::Label* latencyLabel = nullptr;
        juce::TextButton* calibrateButton = nullptr; // "Calibrate Latency"
        juce::Label* calibrationLabel = nullptr;
        juce::TextButton* rescanButton = nullptr;       // "Rescan Devices"
        juce::ToggleButton* monitoringToggle = nullptr; // "Hear input (monitoring)"
        juce::TextButton* controlsButton = nullptr;     // "Controls (keys + MIDI)..."
    };

    // showAudioPage: the backend owns its device or offers audio settings (the program's one
    // backend always does). Without it there is no Audio tab and no switching cover.
    SettingsPanel (const BorrowedWidgets& widgets, bool showAudioPage);
    ~SettingsPanel() override;

    // The size the dialog gets in a main window of this size: 520 x 600, shrunk to the window
    // (never below 280 x 360) when the window is narrower than 780.
    static juce::Rectangle<int> sizeForMainWindow (int mainWidth, int mainHeight);

    // A folder's path as lines that fit the width in the font, each line but the last ending
    // with a separator: a path breaks only between two names. A name too wide for a line of
    // its own is cut at its end with an ellipsis. No lines for an empty path.
    static juce::StringArray pathLines (const juce::String& path, const juce::Font&, float width);

    std::function<void()> onClose;                           // "Close"
    std::function<void (const juce::String& url)> onOpenUrl; // a link of the News or About page
    std::function<void (const juce::String& message, const juce::String& email, bool consent)> onSendFeedback;
    std::function<void()> onNewsShown; // the News page was seen with its current list

    // The service origin that the News and About links are made on; empty switches them off.
    void setServiceOrigin (const juce::String& origin);
    void setAnnouncements (const std::vector<tambo::Announcement>& items);
    void showFeedbackResult (int state, const juce::String& text);
    // Selects "Help" and in it "News", whatever was shown before.
    void showHelpTab();
    // The "Switching audio..." cover over the whole panel during a device change.
    void showSwitchingOverlay (bool shown);
    // The About page shows the open-source credits (true) or the About card (false).
    void showLicences (bool shown);

    // The Feedback page, which the main controller sets to sending when it takes a request.
    FeedbackPanel& getFeedbackPanel() noexcept { return feedbackPanel; }

    // A page whose widgets sit on a content component inside a vertical-only viewport: as high
    // as the page's rows (at least its usual height), and clear of the scroll bar while it shows.
    class ScrollPage : public juce::Component
    {
    public:
        explicit ScrollPage (int contentHeight);
        void resized() override;

        // Lays the rows out on the content as it is sized now; returns the height they need.
        std::function<int()> onLayout;
        juce::Component& getContent() noexcept { return content; }
        const juce::Component& getContent() const noexcept { return content; }
        const juce::Viewport& getViewport() const noexcept { return viewport; }

    private:
        const int contentHeight;
        juce::Component content;
        juce::Viewport viewport;
    };

    class LambdaPage : public juce::Component
    {
    public:
        std::function<void()> onResized;
        void resized() override;
    };

    void paint (juce::Graphics&) override;
    void resized() override;

    // What tests and the pictures look at.
    const juce::TabbedComponent& getTabs() const noexcept { return tabs; }
    juce::TabbedComponent& getTabs() noexcept { return tabs; }
    const juce::TabbedComponent& getHelpTabs() const noexcept { return helpTabs; }
    juce::TabbedComponent& getHelpTabs() noexcept { return helpTabs; }
    const ScrollPage* getAudioPage() const noexcept { return audioPage.get(); }
    const ScrollPage& getGeneralPage() const noexcept { return *generalPage; }
    const ScrollPage& getLoopsPage() const noexcept { return *loopsPage; }
    const juce::Label& getSwitchingOverlay() const noexcept { return switchingOverlay; }
    const juce::Label& getLibraryPathLabel() const noexcept { return libraryPath; }
    const juce::TextButton& getCloseButton() const noexcept { return closeButton; }
    const AboutPanel& getAboutPanel() const noexcept { return aboutPanel; }
    AboutPanel& getAboutPanel() noexcept { return aboutPanel; }
    const LicencesComponent& getLicences() const noexcept { return credits; }

private:
    void openLink (const juce::String& url);
    int layoutAudioPage();
    int layoutGeneralPage();
    int layoutLoopsPage();
    // A hint of the Audio page changed its text (the owner sets it at any time): its row follows.
    void valueChanged (juce::Value&) override;
    void setUpTabs (juce::TabbedComponent&);

    juce::TabbedComponent tabs{juce::TabbedButtonBar::TabsAtTop};
    std::unique_ptr<ScrollPage> audioPage;
    std::unique_ptr<ScrollPage> loopsPage;
    std::unique_ptr<ScrollPage> generalPage;
    FeedbackPanel feedbackPanel;
    AnnouncementsPanel newsPanel;
    LambdaPage aboutPage;
    AboutPanel aboutPanel;
    juce::Viewport aboutView; // scrolls the About card where the page is shorter than it
    LicencesComponent credits;
    juce::TabbedComponent helpTabs{juce::TabbedButtonBar::TabsAtTop};
    juce::TextButton backButton{"Back to About"};
    BorrowedWidgets borrowed;
    juce::Label switchingOverlay;
    juce::TextButton closeButton{"Close"};
    juce::Label libraryHeader, libraryText, libraryPath;
    juce::TextButton openFolderButton{"Open in file browser"};
    juce::TextButton copyPathButton{"Copy path"};
    const bool showAudioPage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
