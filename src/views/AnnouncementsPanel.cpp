/*
 * Shows the announcements as a scrolling column of items under a title, with a changelog button at
 * the bottom. setAnnouncements stores the list and rebuilds one Item per announcement, or a single
 * placeholder item holding emptyText when there are none, places the items in listContent inside
 * the viewport, and lays them out. Each item paints its own title and wrapped message and may own
 * a link button; link clicks and the changelog button both go through openUrl to onOpenUrl. The
 * first paint after each setAnnouncements posts onFirstShown once.
 */
#include "views/AnnouncementsPanel.h"

#include "look/TamboLookAndFeel.h"
#include "views/InfoPanelStyle.h"
#include "views/WebPageLinks.h"

namespace
{
// The height of an item's title row, of its link row, and the gap between items.
constexpr int titleLine = 24, linkLine = 26, itemGap = 18;
const juce::Font messageFont (15.0f);
} // namespace

//==============================================================================
AnnouncementsPanel::Item::Item (const juce::String& t, const juce::String& m, const juce::String& u)
    : title (t), message (m), url (u)
{
    if (url.isNotEmpty())
    {
        // No address of its own: the click goes to the owner, which opens it.
        link = std::make_unique<juce::HyperlinkButton> (linkText, juce::URL());
        // The link keeps this font size rather than being scaled to the button's height.
        link->setFont (juce::Font (15.0f, juce::Font::bold), false, juce::Justification::centredLeft);
        link->setColour (juce::HyperlinkButton::textColourId, tamboColours::accentBlue.brighter (0.25f));
        link->setTooltip (url);
        link->onClick = [this]
        {
            if (onOpen != nullptr)
                onOpen (url);
        };
        addAndMakeVisible (*link);
    }
}

juce::TextLayout AnnouncementsPanel::Item::messageLayout (int width) const
{
    juce::AttributedString text;
    text.append (message, messageFont, juce::Colour (infoPanelStyle::secondaryText));
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // Lays out at a width of at least 1, so a zero-width item still measures.
    layout.createLayout (text, (float) juce::jmax (1, width));
    return layout;
}

int AnnouncementsPanel::Item::getHeightForWidth (int width) const
{
    const auto messageHeight = message.isEmpty() ? 0 : (int) std::ceil (messageLayout (width).getHeight());
    // A titled item whose message lays out 60 high, with a link, is 24 + 60 + 4 + 26 = 114; the
    // placeholder has neither title nor link, so only its message counts.
    return (title.isEmpty() ? 0 : titleLine) + messageHeight + (link != nullptr ? 4 + linkLine : 0);
}

void AnnouncementsPanel::Item::resized()
{
    if (link != nullptr)
    {
        // The link is as wide as its bold text plus 4, at most the item's width, and sits in the
        // link row at the bottom that getHeightForWidth reserved.
        const auto width = (int) std::ceil (juce::Font (15.0f, juce::Font::bold).getStringWidthFloat (linkText)) + 4;
        link->setBounds (0, getHeight() - linkLine, juce::jmin (getWidth(), width), linkLine);
    }
}

void AnnouncementsPanel::Item::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();

    if (title.isNotEmpty())
    {
        g.setColour (juce::Colour (infoPanelStyle::primaryText));
        g.setFont (juce::Font (17.0f, juce::Font::bold));
        g.drawText (title, area.removeFromTop (titleLine), juce::Justification::centredLeft, true);
    }

    if (message.isNotEmpty())
        messageLayout (area.getWidth()).draw (g, area.toFloat());
}

//==============================================================================
AnnouncementsPanel::AnnouncementsPanel()
{
    infoPanelStyle::styleTitle (title, "News", 22.0f);
    addAndMakeVisible (title);

    list.setViewedComponent (&listContent, false);
    list.setScrollBarsShown (true, false);
    addAndMakeVisible (list);

    changelogButton.onClick = [this]
    { openUrl (changelogUrl); };
    changelogButton.setEnabled (false);
    infoPanelStyle::styleCardButton (changelogButton);
    addAndMakeVisible (changelogButton);

    setAnnouncements ({});
}

AnnouncementsPanel::~AnnouncementsPanel()
{
    // Detaches every item first, so listContent no longer holds them when they are destroyed with
    // the panel.
    listContent.removeAllChildren();
}

void AnnouncementsPanel::setServiceOrigin (const juce::String& origin)
{
    changelogUrl = webPages::pageAddress (origin, webPages::changelogPath);
    changelogButton.setEnabled (changelogUrl.isNotEmpty());
}

void AnnouncementsPanel::openUrl (const juce::String& url)
{
    if (onOpenUrl != nullptr && url.isNotEmpty())
        onOpenUrl (url);
}

void AnnouncementsPanel::setAnnouncements (const std::vector<tambo::Announcement>& list_)
{
    // A call with the panel's own stored list skips the copy and only rebuilds.
    if (&list_ != &announcements)
        announcements = list_;

    // The items are detached before they are deleted, so listContent never holds a deleted child.
    listContent.removeAllChildren();
    items.clear();

    if (announcements.empty())
        items.add (std::make_unique<Item> (juce::String(), emptyText, juce::String()));

    for (const auto& a : announcements)
    {
        auto* item = items.add (std::make_unique<Item> (a.title, a.message, a.url));
        item->onOpen = [this] (const juce::String& url)
        { openUrl (url); };
    }

    for (auto* item : items)
        listContent.addAndMakeVisible (item);

    list.setViewPosition (0, 0);
    resized();
    // Scrolls back to the top and rearms the first-shown callback for the new list.
    firstShownPosted = false;
    repaint();
}

juce::String AnnouncementsPanel::getShownText() const
{
    juce::String text;

    for (auto* item : items)
        text << (item->getTitle().isNotEmpty() ? item->getTitle() + "\n" : juce::String()) << item->getMessage() << "\n\n";

    return text;
}

void AnnouncementsPanel::paintContent (juce::Graphics&)
{
    // If no handler is set at this paint, nothing is marked, so a later paint with a handler still
    // posts.
    if (firstShownPosted || onFirstShown == nullptr)
        return;

    firstShownPosted = true;
    juce::Component::SafePointer<AnnouncementsPanel> safe (this);

    // Posted rather than called, so the handler runs outside paint; the safe pointer skips it if
    // the panel was deleted meanwhile.
    juce::MessageManager::callAsync ([safe]
                                     {
        if (safe != nullptr && safe->onFirstShown != nullptr)
            safe->onFirstShown(); });
}

void AnnouncementsPanel::layOutItems()
{
    // The items one under the other; the column keeps clear of the scroll bar when it shows.
    auto width = list.getWidth();
    auto total = 0;

    for (auto* item : items)
        total += item->getHeightForWidth (width) + itemGap;

    if (total > list.getHeight())
        width -= list.getScrollBarThickness();

    auto y = 0;

    for (auto* item : items)
    {
        const auto h = item->getHeightForWidth (width);
        item->setBounds (0, y, juce::jmax (0, width), h);
        y += h + itemGap;
    }

    // The last gap is left off; with no items the content is 0 high.
    listContent.setSize (juce::jmax (0, width), juce::jmax (0, y - itemGap));
}

void AnnouncementsPanel::resized()
{
    auto area = infoPanelStyle::contentArea (getCardBounds());

    title.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 28)));
    area.removeFromTop (juce::jmin (area.getHeight(), 12));

    // The changelog button takes up to 38 at the bottom, at most 170 wide, then a 12-pixel gap;
    // the list gets the rest.
    changelogButton.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 38))
                                   .withWidth (juce::jmin (area.getWidth(), 170)));
    area.removeFromBottom (juce::jmin (area.getHeight(), 12));

    list.setBounds (area);
    layOutItems();
}
