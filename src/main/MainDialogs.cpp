#include "main/MainComponent.h"

#include "base/AppSettings.h"
#include "base/Platform.h"
#include "controls/MidiMappingsPanel.h"
#include "main/DialogRules.h"
#include "online/HttpRequest.h"
#include "views/SettingsPanel.h"

namespace
{
const juce::Colour dialogBackground{0xff181a20};
} // namespace

//==============================================================================
void MainComponent::setDevLogVisible (bool visible)
{
    devLogLabel.setVisible (visible);
    devLogView.setVisible (visible);
}

void MainComponent::devLogClicked()
{
    // The view keeps the text it last had; the next logged line brings it up to date.
    setDevLogVisible (devLogButton.getToggleState());
    resized();
}

void MainComponent::applySyncRecord (bool on)
{
    engine.setSyncRecord (on);
    settings.setValue (settingsKeys::syncRecord, on);
    log (on ? "Sync record on" : "Sync record off");
}

void MainComponent::syncRecordClicked()
{
    applySyncRecord (syncRecordToggle.getToggleState());
}

void MainComponent::toggleSyncRecordFromControl()
{
    const auto on = ! syncRecordToggle.getToggleState();
    syncRecordToggle.setToggleState (on, juce::dontSendNotification);
    applySyncRecord (on);
}

void MainComponent::monitoringClicked()
{
    // A click sets the engine whoever owns the device; only the restore at start asks.
    const auto on = monitoringToggle.getToggleState();
    engine.setInputMonitoring (on);
    settings.setValue (settingsKeys::inputMonitoring, on);
    log (on ? "Input monitoring on" : "Input monitoring off");
}

void MainComponent::fpsClicked()
{
    const auto on = fpsToggle.getToggleState();
    settings.setValue (settingsKeys::showFpsOverlay, on);
    settings.saveIfNeeded();
    fpsOverlay.setVisible (on);
}

void MainComponent::usageStatsClicked()
{
    const auto on = usageStatsToggle.getToggleState();
    analytics.setEnabled (on);
    log (on ? "Analytics on" : "Analytics off");
}

//==============================================================================
juce::PopupMenu MainComponent::makeGearMenu()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    auto run = [safeThis] (void (MainComponent::*action)())
    {
        return [safeThis, action]
        {
            if (auto* self = safeThis.getComponent())
                (self->*action)();
        };
    };

    const auto unseen = tambo::countUnseen (announcements, dialogRules::parseSeenIds (settings.getValue (settingsKeys::seenAnnouncements)));

    juce::PopupMenu menu;
    menu.addItem ("Controls (keyboard + MIDI)...", run (&MainComponent::showControls));
    menu.addItem ("Learn mode (tap a control to bind)", true, learnMode, [safeThis]
                  {
                      if (auto* self = safeThis.getComponent())
                          self->setLearnMode (! self->learnMode); });
    menu.addSeparator();
    menu.addItem (dialogRules::newsMenuText (unseen), run (&MainComponent::showNews));
    menu.addItem ("Settings...", run (&MainComponent::showSettings));
    return menu;
}

void MainComponent::showGearMenu()
{
    makeGearMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton));
}

void MainComponent::launchDialog (juce::Component::SafePointer<juce::DialogWindow>& holder, std::unique_ptr<juce::Component> content,
                                  const juce::String& title, bool resizable)
{
    const auto contentWidth = content->getWidth();
    const auto contentHeight = content->getHeight();

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = dialogBackground;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = resizable;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = this;

    holder = options.launchAsync();

    // The window is fitted to its content before it takes the native title bar, which leaves the
    // content the size of the framework's own frame larger: it gets its own size back here.
    holder->setContentComponentSize (contentWidth, contentHeight);
    holder->centreAroundComponent (this, holder->getWidth(), holder->getHeight());
    holder->addComponentListener (this);
    showScrim();
}

void MainComponent::showSettings()
{
    if (auto* window = settingsDialog.getComponent())
    {
        window->toFront (true);
        return;
    }

    populateDriverAndBufferSelectors();
    populateOutputSelector();
    populateInputSelector();

    SettingsPanel::BorrowedWidgets lent;
    lent.driverCaption = &driverLabel;
    lent.driverSelector = &driverSelector;
    lent.bufferCaption = &bufferLabel;
    lent.bufferSelector = &bufferSelector;
    lent.outputCaption = &outputLabel;
    lent.outputSelector = &outputSelector;
    lent.inputCaption = &inputLabel;
    lent.inputSelector = &inputSelector;
    lent.tracksPerRowCaption = &tracksPerRowLabel;
    lent.tracksPerRowSlider = &tracksPerRowSlider;
    lent.rowHeightCaption = &rowHeightLabel;
    lent.rowHeightSlider = &rowHeightSlider;
    lent.devLogButton = &devLogButton;
    lent.syncRecordToggle = &syncRecordToggle;
    lent.usageStatsToggle = &usageStatsToggle;
    lent.fpsToggle = &fpsToggle;
    lent.audioStatusLabel = &statusLabel;
    lent.latencyLabel = &latencyLabel;
    lent.calibrateButton = &calibrateButton;
    lent.calibrationLabel = &calibrationLabel;
    lent.rescanButton = &rescanButton;
    lent.monitoringToggle = &monitoringToggle;
    lent.controlsButton = &controlsButton;

    auto panel = std::make_unique<SettingsPanel> (lent, backend->ownsAudioDevice() || backend->offersAudioSettings());

    juce::Component::SafePointer<MainComponent> safeThis (this);
    panel->onClose = [safeThis]
    {
        if (auto* self = safeThis.getComponent())
            if (auto* window = self->settingsDialog.getComponent())
                window->setVisible (false);
    };
    panel->onSendFeedback = [safeThis] (const juce::String& message, const juce::String& email, bool consent)
    {
        if (auto* self = safeThis.getComponent())
            self->sendFeedback (message, email, consent);
    };
    panel->onNewsShown = [safeThis]
    {
        if (auto* self = safeThis.getComponent())
            self->markAnnouncementsSeen();
    };
    // Links leave the program only as https pages opened without a shell.
    panel->onOpenUrl = [] (const juce::String& url)
    { tambo::platform::openWebPage (url); };
    panel->setServiceOrigin (tambo::getServiceOrigin (settings));
    panel->setAnnouncements (announcements);

    const auto size = SettingsPanel::sizeForMainWindow (getWidth(), getHeight());
    panel->setSize (size.getWidth(), size.getHeight());

    launchDialog (settingsDialog, std::move (panel), "Settings", true);
}

void MainComponent::showControls()
{
    if (auto* window = controlsDialog.getComponent())
    {
        window->toFront (true);
        return;
    }

    auto panel = std::make_unique<MidiMappingsPanel> (controls);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    panel->onBindingsChanged = [safeThis]
    {
        if (auto* self = safeThis.getComponent())
        {
            self->controls.saveMidiMappings (self->settings, settingsKeys::midiMappings);
            self->controls.saveKeyboardMappings (self->settings, settingsKeys::keyboardMappings);
            self->log ("Controls updated");
        }
    };
    panel->onCloseRequested = [safeThis]
    {
        if (auto* self = safeThis.getComponent())
            if (auto* window = self->controlsDialog.getComponent())
                window->setVisible (false);
    };

    launchDialog (controlsDialog, std::move (panel), "Controls", false);
}

void MainComponent::showScrim()
{
    ++openDialogCount;
    scrim.setVisible (true);
    scrim.toFront (false);
}

void MainComponent::hideScrim()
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

void MainComponent::componentVisibilityChanged (juce::Component& component)
{
    if (component.isVisible())
        return;

    if (&component == settingsDialog.getComponent())
        closeDialogAsync (settingsDialog);
    else if (&component == controlsDialog.getComponent())
        closeDialogAsync (controlsDialog);
}

void MainComponent::componentBeingDeleted (juce::Component& component)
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

void MainComponent::closeDialogAsync (juce::Component::SafePointer<juce::DialogWindow>& holder)
{
    auto* window = holder.getComponent();

    if (window == nullptr)
        return;

    window->removeComponentListener (this);
    holder = nullptr;

    // Never deleted inside its own visibility callback: the deletion waits for the message loop.
    juce::Component::SafePointer<juce::DialogWindow> safeWindow (window);
    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeWindow, safeThis]
                                     {
                                         delete safeWindow.getComponent();

                                         if (auto* self = safeThis.getComponent())
                                             self->hideScrim(); });
}

SettingsPanel* MainComponent::findOpenSettingsPanel()
{
    if (auto* window = settingsDialog.getComponent())
        return dynamic_cast<SettingsPanel*> (window->getContentComponent());

    return nullptr;
}

void MainComponent::setSwitchingOverlayShown (bool shown)
{
    if (auto* panel = findOpenSettingsPanel())
        panel->showSwitchingOverlay (shown);
}

//==============================================================================
void MainComponent::fetchAnnouncements()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    announcementsService.fetch ([safeThis] (std::vector<tambo::Announcement> list)
                                {
                                    if (auto* self = safeThis.getComponent())
                                        self->handleAnnouncements (std::move (list)); });
}

void MainComponent::handleAnnouncements (std::vector<tambo::Announcement> list)
{
    announcements = std::move (list);
    countUnseenAnnouncements();

    if (auto* panel = findOpenSettingsPanel())
        panel->setAnnouncements (announcements);
}

void MainComponent::countUnseenAnnouncements()
{
    const auto seen = dialogRules::parseSeenIds (settings.getValue (settingsKeys::seenAnnouncements));
    const auto unseen = tambo::countUnseen (announcements, seen);

    if (unseen != settingsButton.badgeCount)
    {
        settingsButton.badgeCount = juce::jmax (unseen, 0);
        settingsButton.repaint();
    }
}

void MainComponent::markAnnouncementsSeen()
{
    if (announcements.empty())
        return;

    // Replaced whole, so ids that left the feed leave the stored list too.
    settings.setValue (settingsKeys::seenAnnouncements, dialogRules::seenIdsText (announcements));
    countUnseenAnnouncements();
}

void MainComponent::showNews()
{
    showSettings();

    if (auto* panel = findOpenSettingsPanel())
        panel->showHelpTab();

    markAnnouncementsSeen();
}

//==============================================================================
void MainComponent::sendFeedback (const juce::String& message, const juce::String& email, bool consent)
{
    juce::Component::SafePointer<SettingsPanel> panel (findOpenSettingsPanel());

    if (panel != nullptr)
        panel->getFeedbackPanel().setSending();

    const auto json = tambo::buildFeedbackJson (message, tambo::platform::getPlatformText(), email, consent);

    // A result for a Settings dialog closed in the meantime is dropped.
    feedbackService.send (json, [panel] (bool ok, juce::String text)
                          {
                              if (auto* p = panel.getComponent())
                                  p->showFeedbackResult (ok ? FeedbackPanel::Sent : FeedbackPanel::Failed, text); });
}

void MainComponent::maybeAskUsageConsent()
{
    if (analytics.isConsentChosen() || consentPrompt != nullptr)
        return;

    namespace consent = dialogRules::consent;

    // Built by the look-and-feel with the two buttons in their reading order, then given their
    // answers here: "No thanks" is what Escape, closing the prompt and the default button mean;
    // "Sure, send stats" has no key of its own, so only a deliberate press opts in.
    auto* prompt = getLookAndFeel().createAlertWindow (consent::title, consent::message(), consent::declineButton,
                                                       consent::acceptButton, {}, juce::MessageBoxIconType::InfoIcon, 2, this);

    for (auto* child : prompt->getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            const bool accept = button->getButtonText() == consent::acceptButton;
            button->clearShortcuts();
            button->setCommandToTrigger (nullptr, accept ? consent::accepted : consent::declined, false);

            if (! accept)
                button->addShortcut (juce::KeyPress (juce::KeyPress::escapeKey));
        }
    }

    consentPrompt = prompt;

    juce::Component::SafePointer<MainComponent> safeThis (this);
    prompt->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis] (int result)
                                                                        {
                                                                            if (auto* self = safeThis.getComponent())
                                                                                self->answerUsageConsent (result == consent::accepted); }),
                             true);
}

void MainComponent::answerUsageConsent (bool accepted)
{
    consentPrompt = nullptr;
    analytics.setEnabled (accepted);
    usageStatsToggle.setToggleState (accepted, juce::dontSendNotification);

    // The only event that follows the answer; nothing was sent before it.
    if (accepted)
        analytics.trackEvent ("app_open");
}
