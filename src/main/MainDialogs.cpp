/*
 * Runs the gear button and its menu, the modal Settings and Controls windows, the scrim behind
 * them, the news feed, feedback and the analytics consent. Each dialog is held in a SafePointer
 * holder and listened to. Hiding a dialog (its close button, a panel's close callback) reaches
 * componentVisibilityChanged, which unhooks it and deletes it on a later turn of the message loop;
 * each close path gives back the scrim count that launchDialog took. openDialogCount keeps the
 * scrim up while any dialog or file-chooser hold remains. Callbacks that can outlive this object
 * (menu items, services, prompts, async deletions) capture a WeakReference and do nothing once it
 * is gone.
 */
#include "main/MainDialogs.h"

#include "base/AppSettings.h"
#include "base/Platform.h"
#include "controls/MidiMappingsPanel.h"
#include "main/DialogRules.h"
#include "main/LoopDialogs.h"
#include "main/MainLook.h"
#include "online/HttpRequest.h"

namespace
{
// The background colour of both dialog windows.
const juce::Colour dialogBackground{0xff181a20};
} // namespace

MainDialogs::MainDialogs (juce::Component& viewToUse, juce::PropertiesFile& settingsToUse, PartLog logTo)
    : view (viewToUse),
      settings (settingsToUse),
      log (std::move (logTo)),
      feedbackService (settingsToUse),
      announcementsService (settingsToUse),
      analytics (settingsToUse)
{
    using namespace mainLook;

    // The scrim starts hidden; showScrim makes it visible and raises it above the view's other
    // children.
    view.addChildComponent (scrim);

    settingsButton.setFlatStyle();
    setIcon (settingsButton, tamboIcons::gear(), headerIconColour);
    settingsButton.showChevron = true;
    settingsButton.setTooltip ("Controls and settings");
    settingsButton.onClick = [this]
    { showGearMenu(); };
    view.addAndMakeVisible (settingsButton);

    controlsButton.setButtonText ("Controls (keys + MIDI)...");
    controlsButton.onClick = [this]
    { showControls(); };

    usageStatsToggle.setButtonText ("Send anonymous usage stats");
    // The toggle starts from the stored analytics state without firing onClick, so building this
    // part neither logs nor changes the setting.
    usageStatsToggle.setToggleState (analytics.isEnabled(), juce::dontSendNotification);
    usageStatsToggle.onClick = [this]
    { usageStatsClicked(); };
}

MainDialogs::~MainDialogs()
{
    closeAll();
}

void MainDialogs::closeAll()
{
    // Listening stops before each delete, so componentBeingDeleted does not run and call hideScrim
    // during teardown.
    for (auto* dialog : {&settingsDialog, &controlsDialog})
    {
        if (auto* window = dialog->getComponent())
        {
            window->removeComponentListener (this);
            delete window;
        }
    }
}

void MainDialogs::startServices()
{
    analytics.trackEvent ("app_open");
    fetchAnnouncements();
    announcementsTimer.callback = [this]
    { fetchAnnouncements(); };
    // 7,200,000 ms is two hours. The callback is set before the timer starts, so the first tick
    // already has it.
    announcementsTimer.startTimer (7200000);
}

//==============================================================================
void MainDialogs::usageStatsClicked()
{
    const auto on = usageStatsToggle.getToggleState();
    analytics.setEnabled (on);
    log (on ? "Analytics on" : "Analytics off");
}

//==============================================================================
juce::PopupMenu MainDialogs::makeGearMenu()
{
    // Menu items run after the asynchronous menu closes, so each action first checks that this
    // part still exists.
    juce::WeakReference<MainDialogs> safeThis (this);
    auto run = [safeThis] (void (MainDialogs::*action)())
    {
        return [safeThis, action]
        {
            if (auto* self = safeThis.get())
                (self->*action)();
        };
    };

    // The unseen count is worked out again from the stored seen ids each time the menu is built,
    // so the news item's text matches the settings at that moment.
    const auto unseen = tambo::countUnseen (announcements, dialogRules::parseSeenIds (settings.getValue (settingsKeys::seenAnnouncements)));
    const bool learning = isLearnMode != nullptr && isLearnMode();

    juce::PopupMenu menu;
    menu.addItem ("Controls (keyboard + MIDI)...", run (&MainDialogs::showControls));
    // The item is ticked while learn mode is on. When chosen, it reads the state again at click
    // time and sets the opposite.
    menu.addItem ("Learn mode (tap a control to bind)", true, learning, [safeThis]
                  {
                      if (auto* self = safeThis.get())
                          callHook (self->setLearnMode, ! (self->isLearnMode != nullptr && self->isLearnMode())); });
    menu.addSeparator();
    menu.addItem (dialogRules::newsMenuText (unseen), run (&MainDialogs::showNews));
    menu.addItem ("Settings...", run (&MainDialogs::showSettings));
    return menu;
}

void MainDialogs::showGearMenu()
{
    makeGearMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton));
}

namespace
{
// A dialog window that takes the native title bar before it is fitted to its content and put on
// the desktop. The framework's own launcher fits the window with its own frame first and puts it
// on the desktop at that size; the window manager's late answer about that first size could then
// leave the content larger by the frame, after any fitting made here.
class NativeDialogWindow final : public juce::DialogWindow
{
public:
    // The DialogWindow arguments are: Escape triggers the close button (true), the window is not
    // put on the desktop yet (false), and the view's approximate scale.
    NativeDialogWindow (const juce::String& title, juce::Colour background, float scale)
        : juce::DialogWindow (title, background, true, false, scale)
    {
        setUsingNativeTitleBar (true);
    }

    // The close button only hides the window; componentVisibilityChanged then schedules its
    // deletion.
    void closeButtonPressed() override { setVisible (false); }
};
} // namespace

void MainDialogs::launchDialog (DialogHolder& holder, std::unique_ptr<juce::Component> content, const juce::String& title, bool resizable)
{
    auto* window = new NativeDialogWindow (title, dialogBackground, juce::Component::getApproximateScaleFactorForComponent (&view));
    // Passing true fits the window to the content's size, which callers set beforehand. The window
    // is then centred on the view and put on the desktop, in that order.
    window->setContentOwned (content.release(), true);
    window->centreAroundComponent (&view, window->getWidth(), window->getHeight());
    window->setResizable (resizable, false);
    window->addToDesktop();
    // With deleteWhenDismissed true, a dismissal deletes the window. That deletion reaches
    // componentBeingDeleted, which clears the holder and releases the scrim.
    window->enterModalState (true, nullptr, true); // deleted when dismissed
    // The holder is set before the listener is added, so the visibility and deletion callbacks can
    // match the window against it.
    holder = window;
    holder->addComponentListener (this);
    showScrim();
}

void MainDialogs::showSettings()
{
    // A second request brings the open window to the front instead of making another.
    if (auto* window = settingsDialog.getComponent())
    {
        window->toFront (true);
        return;
    }

    // The steps run in this order, all before the panel is built from the lent widgets: the
    // opening hook, then the other parts lend their widgets, then this part lends its own toggle
    // and Controls button.
    callHook (onSettingsOpening);

    SettingsPanel::BorrowedWidgets lent;
    callHook (lendSettingsWidgets, lent);
    lendWidgets (lent);

    // With no hook installed, the panel has no Audio page.
    const bool audioPage = offersAudioSettings != nullptr && offersAudioSettings();
    auto panel = std::make_unique<SettingsPanel> (lent, audioPage);

    juce::WeakReference<MainDialogs> safeThis (this);
    panel->onClose = [safeThis]
    {
        if (auto* self = safeThis.get())
            if (auto* window = self->settingsDialog.getComponent())
                window->setVisible (false);
    };
    panel->onSendFeedback = [safeThis] (const juce::String& message, const juce::String& email, bool consent)
    {
        if (auto* self = safeThis.get())
            self->sendFeedback (message, email, consent);
    };
    panel->onNewsShown = [safeThis]
    {
        if (auto* self = safeThis.get())
            self->markAnnouncementsSeen();
    };
    // Links leave the program only as https pages opened without a shell.
    panel->onOpenUrl = [] (const juce::String& url)
    { tambo::platform::openWebPage (url); };
    panel->setServiceOrigin (tambo::getServiceOrigin (settings));
    panel->setAnnouncements (announcements);

    // The panel is sized from the main view's current size before launch, because launchDialog
    // fits the window to its content.
    const auto size = SettingsPanel::sizeForMainWindow (view.getWidth(), view.getHeight());
    panel->setSize (size.getWidth(), size.getHeight());

    launchDialog (settingsDialog, std::move (panel), "Settings", true);
}

void MainDialogs::showControls()
{
    if (auto* window = controlsDialog.getComponent())
    {
        window->toFront (true);
        return;
    }

    // Without the wiring's factory there is nothing to show, and no scrim count is taken.
    if (makeControlsPanel == nullptr)
        return;

    auto panel = makeControlsPanel();

    juce::WeakReference<MainDialogs> safeThis (this);
    // A file chooser opened from the panel keeps the scrim counted until it releases the hold it
    // gets back. Once this part is gone, it gets null.
    panel->holdWhileChoosing = [safeThis]
    {
        auto* self = safeThis.get();
        return self != nullptr ? self->holdScrim() : nullptr;
    };
    panel->onCloseRequested = [safeThis]
    {
        if (auto* self = safeThis.get())
            if (auto* window = self->controlsDialog.getComponent())
                window->setVisible (false);
    };

    launchDialog (controlsDialog, std::move (panel), "Controls", false);
}

void MainDialogs::showScrim()
{
    // Each dialog or hold adds one. The scrim is raised above the view's children every time,
    // without taking focus.
    ++openDialogCount;
    scrim.setVisible (true);
    scrim.toFront (false);
}

std::shared_ptr<void> MainDialogs::holdScrim()
{
    showScrim();
    juce::WeakReference<MainDialogs> safeThis (this);
    // A shared_ptr with no object serves only as a handle: its deleter runs once, when the last
    // copy goes, and gives back one count.
    return std::shared_ptr<void> (nullptr, [safeThis] (void*)
                                  {
                                      if (auto* self = safeThis.get())
                                          self->hideScrim(); });
}

// Takes back one count and hides the scrim when the count reaches zero. If the count is already
// zero, it only hides the scrim and leaves the count at zero.
void MainDialogs::hideScrim()
{
    if (openDialogCount > 0)
    {
        if (--openDialogCount == 0)
            scrim.setVisible (false);
    }
    else if (openDialogCount == 0)
    {
        scrim.setVisible (false);
    }
}

void MainDialogs::componentVisibilityChanged (juce::Component& component)
{
    // Only hiding matters here; showing a dialog is handled by launchDialog.
    if (component.isVisible())
        return;

    if (&component == settingsDialog.getComponent())
        closeDialogAsync (settingsDialog);
    else if (&component == controlsDialog.getComponent())
        closeDialogAsync (controlsDialog);
}

void MainDialogs::componentBeingDeleted (juce::Component& component)
{
    // Only the open dialogs are listened to (closing one stops listening first), so this is one
    // of them, deleted by someone else. Only its Component part is left by now, which the holders,
    // typed for dialog windows, no longer see: the holder that lost its window is the one cleared.
    component.removeComponentListener (this);

    for (auto* holder : {&settingsDialog, &controlsDialog})
        if (holder->getComponent() == nullptr)
            *holder = nullptr;

    hideScrim();
}

void MainDialogs::closeDialogAsync (DialogHolder& holder)
{
    auto* window = holder.getComponent();

    if (window == nullptr)
        return;

    // Listening stops and the holder is cleared first, so the later deletion never reaches
    // componentBeingDeleted to release the scrim a second time. A new dialog of the same kind can
    // also open in the meantime.
    window->removeComponentListener (this);
    holder = nullptr;

    // Never deleted inside its own visibility callback: the deletion waits for the message loop.
    DialogHolder safeWindow (window);
    juce::WeakReference<MainDialogs> safeThis (this);
    juce::MessageManager::callAsync ([safeWindow, safeThis]
                                     {
                                         // If the window was deleted in the meantime, the
                                         // SafePointer is null and the delete does nothing; the
                                         // scrim count is still given back here.
                                         delete safeWindow.getComponent();

                                         if (auto* self = safeThis.get())
                                             self->hideScrim(); });
}

SettingsPanel* MainDialogs::findOpenSettingsPanel()
{
    // Null when no Settings dialog is open, or when its content is not a SettingsPanel.
    if (auto* window = settingsDialog.getComponent())
        return dynamic_cast<SettingsPanel*> (window->getContentComponent());

    return nullptr;
}

void MainDialogs::setSwitchingOverlayShown (bool shown)
{
    if (auto* panel = findOpenSettingsPanel())
        panel->showSwitchingOverlay (shown);
}

//==============================================================================
void MainDialogs::fetchAnnouncements()
{
    juce::WeakReference<MainDialogs> safeThis (this);
    announcementsService.fetch ([safeThis] (std::vector<tambo::Announcement> list)
                                {
                                    if (auto* self = safeThis.get())
                                        self->handleAnnouncements (std::move (list)); });
}

void MainDialogs::handleAnnouncements (std::vector<tambo::Announcement> list)
{
    // The new list replaces the old one whole. An open Settings panel gets it at once, and the
    // badge is recounted.
    announcements = std::move (list);
    countUnseenAnnouncements();

    if (auto* panel = findOpenSettingsPanel())
        panel->setAnnouncements (announcements);
}

void MainDialogs::countUnseenAnnouncements()
{
    const auto seen = dialogRules::parseSeenIds (settings.getValue (settingsKeys::seenAnnouncements));
    const auto unseen = tambo::countUnseen (announcements, seen);

    // The badge is repainted only when the count changes, and a negative count is shown as zero.
    if (unseen != settingsButton.badgeCount)
    {
        settingsButton.badgeCount = juce::jmax (unseen, 0);
        settingsButton.repaint();
    }
}

void MainDialogs::markAnnouncementsSeen()
{
    // An empty feed returns early, so a fetch that brings nothing leaves the stored seen ids as
    // they were.
    if (announcements.empty())
        return;

    // Replaced whole, so ids that left the feed leave the stored list too.
    settings.setValue (settingsKeys::seenAnnouncements, dialogRules::seenIdsText (announcements));
    countUnseenAnnouncements();
}

void MainDialogs::showNews()
{
    // Opens Settings, or brings the open window to the front, then switches to the help tab. The
    // news counts as seen as soon as it is shown.
    showSettings();

    if (auto* panel = findOpenSettingsPanel())
        panel->showHelpTab();

    markAnnouncementsSeen();
}

//==============================================================================
void MainDialogs::sendFeedback (const juce::String& message, const juce::String& email, bool consent)
{
    // A SafePointer lets the result callback, which may arrive after the dialog has closed, tell
    // that the panel is gone.
    juce::Component::SafePointer<SettingsPanel> panel (findOpenSettingsPanel());

    if (panel != nullptr)
        panel->getFeedbackPanel().setSending();

    // The message, email and consent go out together with the platform text in one JSON body.
    const auto json = tambo::buildFeedbackJson (message, tambo::platform::getPlatformText(), email, consent);

    // A result for a Settings dialog closed in the meantime is dropped.
    feedbackService.send (json, [panel] (bool ok, juce::String text)
                          {
                              if (auto* p = panel.getComponent())
                                  p->showFeedbackResult (ok ? FeedbackPanel::Sent : FeedbackPanel::Failed, text); });
}

void MainDialogs::maybeAskUsageConsent()
{
    // The prompt is asked at most once: never after a choice is stored, and never while it is
    // still up.
    if (analytics.isConsentChosen() || consentPrompt != nullptr)
        return;

    juce::WeakReference<MainDialogs> safeThis (this);
    // Any result other than accepted counts as a refusal.
    consentPrompt = &showLoggedPrompt (view, consentPromptContent(), [safeThis] (int result, const juce::String&)
                                            {
                                                if (auto* self = safeThis.get())
                                                    self->answerUsageConsent (result == dialogRules::consent::accepted); },
                                            log);
}

PromptCard::Content MainDialogs::consentPromptContent()
{
    namespace consent = dialogRules::consent;

    // "No thanks" is what Escape, Return and the default button mean; "Sure, send stats" has no
    // key of its own, so only a deliberate press opts in.
    PromptCard::Content content;
    content.icon = PromptCard::Icon::info;
    content.title = consent::title;
    content.message = consent::message();
    content.answers = {{consent::declineButton, consent::declined, juce::KeyPress (juce::KeyPress::returnKey)},
                       {consent::acceptButton, consent::accepted, {}}};
    return content;
}

void MainDialogs::answerUsageConsent (bool accepted)
{
    // A cleared pointer means no consent prompt is up.
    consentPrompt = nullptr;
    analytics.setEnabled (accepted);
    // The Settings toggle follows the answer without firing its onClick, which would log and set
    // analytics again.
    usageStatsToggle.setToggleState (accepted, juce::dontSendNotification);

    // The only event that follows the answer; nothing was sent before it.
    if (accepted)
        analytics.trackEvent ("app_open");
}

void MainDialogs::lendWidgets (SettingsPanel::BorrowedWidgets& lent)
{
    // Both widgets stay owned by this part; the panel only points to them.
    lent.usageStatsToggle = &usageStatsToggle;
    lent.controlsButton = &controlsButton;
}
