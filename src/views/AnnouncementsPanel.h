#pragma once

#include "online/AnnouncementsService.h"
#include "views/TamboPanel.h"

#include <vector>

// The "News" page: the fetched announcements as a read-only column of titles and messages, a
// "Details: " link button for each one that carries an address, "Full changelog", and a fixed
// text when there is nothing to show. It opens nothing itself: links go to onOpenUrl. Once per
// filled list, when the page is first painted, it tells its owner that the user has seen it.
// Message thread only.
class AnnouncementsPanel : public TamboPanel
{
public:
    AnnouncementsPanel();

    // Opens a link (an https address); set by the owner.
    std::function<void (const juce::String& url)> onOpenUrl;

    // The page was painted for the first time since the list was last set. Posted, so it never
    // runs inside a paint.
    std::function<void()> onFirstShown;

    // Replaces the list, rebuilds the text and the link buttons and re-arms onFirstShown.
    void setAnnouncements (const std::vector<tambo::Announcement>& list);

    // The service origin that the change-log page lives on; "Full changelog" is enabled only
    // with an https origin.
    void setServiceOrigin (const juce::String& origin);

    // The change-log page's address, or empty without an https origin.
    const juce::String& getChangelogUrl() const noexcept { return changelogUrl; }

    static constexpr const char* emptyText = "No announcements right now. The changelog has what's new in each version.";

    // The parts, for the owner's tests and pictures.
    const juce::TextEditor& getNewsText() const noexcept { return newsText; }
    const juce::OwnedArray<juce::TextButton>& getDetailButtons() const noexcept { return detailButtons; }
    juce::TextButton& getChangelogButton() noexcept { return changelogButton; }

    void resized() override;

protected:
    void paintContent (juce::Graphics&) override;

private:
    void openUrl (const juce::String& url);

    std::vector<tambo::Announcement> items;
    bool firstShownPosted = false;
    juce::String changelogUrl;
    juce::Label title;
    juce::TextEditor newsText;
    juce::OwnedArray<juce::TextButton> detailButtons;
    juce::TextButton changelogButton{"Full changelog"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnnouncementsPanel)
};
