#include "main/MainComponent.h"

#include "views/SettingsPanel.h"

void MainComponent::setDevLogVisible (bool visible)
{
    devLogLabel.setVisible (visible);
    devLogView.setVisible (visible);
}

void MainComponent::devLogClicked() {}

void MainComponent::syncRecordClicked() {}

void MainComponent::toggleSyncRecordFromControl() {}

void MainComponent::monitoringClicked() {}

void MainComponent::fpsClicked() {}

void MainComponent::usageStatsClicked() {}

//==============================================================================
void MainComponent::showGearMenu() {}

void MainComponent::showSettings() {}

void MainComponent::showControls() {}

void MainComponent::showScrim() {}

void MainComponent::hideScrim() {}

void MainComponent::componentVisibilityChanged (juce::Component&) {}

void MainComponent::closeDialogAsync (juce::Component::SafePointer<juce::DialogWindow>&) {}

SettingsPanel* MainComponent::findOpenSettingsPanel()
{
    return nullptr;
}

void MainComponent::setSwitchingOverlayShown (bool shown)
{
    if (auto* panel = findOpenSettingsPanel())
        panel->showSwitchingOverlay (shown);
}

void MainComponent::fetchAnnouncements() {}

void MainComponent::handleAnnouncements (std::vector<tambo::Announcement>) {}

void MainComponent::countUnseenAnnouncements() {}

void MainComponent::markAnnouncementsSeen() {}

void MainComponent::showNews() {}

void MainComponent::sendFeedback (const juce::String&, const juce::String&, bool) {}

void MainComponent::maybeAskUsageConsent() {}
