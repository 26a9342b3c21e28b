#pragma once

#include "online/AnnouncementsService.h"
#include "views/TamboPanel.h"

#include <vector>

// The "News" page: the fetched announcements as a scrolling column of items, each a title, its
// message and, when it carries an address, a "Read more" link right under it; "Full changelog"
// at the bottom; a fixed text when there is nothing to show. It opens nothing itself: links go
// to onOpenUrl. Once per filled list, when the page is first painted, it tells its owner that
// the user has seen it. Message thread only.
class AnnouncementsPanel : public TamboPanel
{
public:
    AnnouncementsPanel();
    ~AnnouncementsPanel() override;

    // Opens a link (an https address); set by the owner.
    std::function<void (const juce::String& url)> onOpenUrl;

    // The page was painted for the first time since the list was last set. Posted, so it never
    // runs inside a paint.
    std::function<void()> onFirstShown;

    // Replaces the list, rebuilds the items and their links and re-arms onFirstShown.
    void setAnnouncements (const std::vector<tambo::Announcement>& list);

    // The service origin that the change-log page lives on; "Full changelog" is enabled only
    // with an https origin.
    void setServiceOrigin (const juce::String& origin);

    // The change-log page's address, or empty without an https origin.
    const juce::String& getChangelogUrl() const noexcept { return changelogUrl; }

    static constexpr const char* emptyText = "No announcements right now. The changelog has what's new in each version.";
    static constexpr const char* linkText = "Read more";

    // One announcement (or the empty text): its title, its wrapped message and its link.
    class Item : public juce::Component
    {
    public:
        Item (const juce::String& title, const juce::String& message, const juce::String& url);

        int getHeightForWidth (int width) const;
        const juce::String& getTitle() const noexcept { return title; }
        const juce::String& getMessage() const noexcept { return message; }
        const juce::String& getUrl() const noexcept { return url; }
        // Null without an address.
        juce::HyperlinkButton* getLink() noexcept { return link.get(); }

        std::function<void (const juce::String&)> onOpen;

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        juce::TextLayout messageLayout (int width) const;

        juce::String title, message, url;
        std::unique_ptr<juce::HyperlinkButton> link;
    };

    // The parts, for the owner's tests and pictures.
    int getNumItems() const noexcept { return items.size(); }
    Item& getItem (int index) noexcept { return *items[index]; }
    // Every item's title and message, as "title\nmessage\n\n" one after the other.
    juce::String getShownText() const;
    const juce::Viewport& getList() const noexcept { return list; }
    juce::TextButton& getChangelogButton() noexcept { return changelogButton; }

    void resized() override;

protected:
    void paintContent (juce::Graphics&) override;

private:
    void openUrl (const juce::String& url);
    void layOutItems();

    std::vector<tambo::Announcement> announcements;
    bool firstShownPosted = false;
    juce::String changelogUrl;
    juce::Label title;
    juce::Viewport list;
    juce::Component listContent;
    juce::OwnedArray<Item> items;
    juce::TextButton changelogButton{"Full changelog"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnnouncementsPanel)
};
