#pragma once

#include "base/TamboJuce.h"
#include "look/IconButton.h"
#include "look/ModalScrim.h"
#include "main/PartSupport.h"
#include "online/AnalyticsService.h"
#include "online/AnnouncementsService.h"
#include "online/FeedbackService.h"
#include "views/PromptCard.h"
#include "views/SettingsPanel.h"

#include <functional>
#include <memory>
#include <vector>

class MidiMappingsPanel;

//==============================================================================
// The windows over the main view and the web services behind them: the gear button and its
// menu, the Settings and Controls dialogs with the scrim that dims the view while one is open,
// the news (fetched every two hours, its unseen count on the gear button), feedback, and the
// usage-statistics consent prompt and switch.
//
// The Settings pages show other parts' widgets, lent for as long as the dialog is open
// (lendSettingsWidgets); the Controls dialog's panel is made by the wiring. Message thread.
class MainDialogs : private juce::ComponentListener
{
public:
    // Adds the gear button and the scrim (hidden) to view; dialogs are centred around view.
    MainDialogs (juce::Component& view, juce::PropertiesFile&, PartLog log);
    ~MainDialogs() override;

    //==========================================================================
    // Hooks the wiring installs.
    std::function<void (SettingsPanel::BorrowedWidgets&)> lendSettingsWidgets; // other parts' widgets for the pages
    std::function<void()> onSettingsOpening;                                   // the device selectors refilled first
    std::function<bool()> offersAudioSettings;                                 // the Settings dialog has an Audio page
    std::function<std::unique_ptr<MidiMappingsPanel>()> makeControlsPanel;
    std::function<bool()> isLearnMode;
    std::function<void (bool on)> setLearnMode;

    // "app_open" offered to the analytics, and the news fetched now and every two hours.
    void startServices();
    // Teardown: the open dialogs deleted.
    void closeAll();

    //==========================================================================
    // Gear menu and dialogs.
    void showGearMenu();
    juce::PopupMenu makeGearMenu();
    void showSettings();
    void showControls();
    void showScrim();
    void hideScrim();
    // The scrim counts one more dialog until the returned hold is let go (a file chooser waiting
    // for its answer holds it); a hold let go after this part is gone does nothing.
    std::shared_ptr<void> holdScrim();
    SettingsPanel* findOpenSettingsPanel();
    // Shows or hides the open Settings panel's "Switching audio..." cover.
    void setSwitchingOverlayShown (bool shown);

    // News, feedback and consent.
    void fetchAnnouncements();
    void handleAnnouncements (std::vector<tambo::Announcement> list);
    void countUnseenAnnouncements();
    void markAnnouncementsSeen();
    void showNews();
    void sendFeedback (const juce::String& message, const juce::String& email, bool consent);
    void maybeAskUsageConsent();
    // The consent prompt as maybeAskUsageConsent shows it.
    static PromptCard::Content consentPromptContent();
    void usageStatsClicked();

    //==========================================================================
    // Widgets and windows: lent to the Settings dialog, placed by the view layout, and for the
    // tests.
    void lendWidgets (SettingsPanel::BorrowedWidgets&);
    IconButton& getGearButton() noexcept { return settingsButton; }
    ModalScrim& getScrim() noexcept { return scrim; }
    int getOpenDialogCount() const noexcept { return openDialogCount; }
    juce::DialogWindow* getSettingsDialog() const { return settingsDialog.getComponent(); }
    juce::DialogWindow* getControlsDialog() const { return controlsDialog.getComponent(); }
    PromptLayer* getConsentPrompt() const { return consentPrompt.getComponent(); }
    tambo::AnalyticsService& getAnalytics() noexcept { return analytics; }

private:
    using DialogHolder = juce::Component::SafePointer<juce::DialogWindow>;

    void componentVisibilityChanged (juce::Component&) override;
    // A dialog deleted by anyone else (the framework's modal handling) still gives up its scrim.
    void componentBeingDeleted (juce::Component&) override;
    void closeDialogAsync (DialogHolder& holder);
    void launchDialog (DialogHolder& holder, std::unique_ptr<juce::Component> content, const juce::String& title, bool resizable);
    void answerUsageConsent (bool accepted);

    juce::Component& view;
    juce::PropertiesFile& settings;
    PartLog log;

    IconButton settingsButton;
    ModalScrim scrim;
    int openDialogCount = 0;
    juce::TextButton controlsButton;
    juce::ToggleButton usageStatsToggle;
    DialogHolder settingsDialog;
    DialogHolder controlsDialog;
    juce::Component::SafePointer<PromptLayer> consentPrompt;
    tambo::FeedbackService feedbackService;
    tambo::AnnouncementsService announcementsService;
    std::vector<tambo::Announcement> announcements;
    CallbackTimer announcementsTimer;
    tambo::AnalyticsService analytics;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainDialogs)
    JUCE_DECLARE_NON_COPYABLE (MainDialogs)
};
