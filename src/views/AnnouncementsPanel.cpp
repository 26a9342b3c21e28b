#include "views/AnnouncementsPanel.h"

#include "views/InfoPanelStyle.h"
#include "views/WebPageLinks.h"

AnnouncementsPanel::AnnouncementsPanel()
{
    infoPanelStyle::styleTitle (title, "News", 22.0f);
    addAndMakeVisible (title);

    infoPanelStyle::makeReadOnlyText (newsText);
    newsText.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    newsText.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    newsText.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (newsText);

    changelogButton.onClick = [this]
    { openUrl (changelogUrl); };
    changelogButton.setEnabled (false);
    infoPanelStyle::styleCardButton (changelogButton);
    addAndMakeVisible (changelogButton);

    setAnnouncements ({});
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

void AnnouncementsPanel::setAnnouncements (const std::vector<tambo::Announcement>& list)
{
    if (&list != &items)
        items = list;

    newsText.clear();

    if (items.empty())
    {
        newsText.setFont (juce::Font (15.0f));
        newsText.setColour (juce::TextEditor::textColourId, juce::Colour (infoPanelStyle::secondaryText));
        newsText.insertTextAtCaret (emptyText);
    }

    detailButtons.clear();

    for (const auto& item : items)
    {
        newsText.setFont (juce::Font (17.0f, juce::Font::bold));
        newsText.setColour (juce::TextEditor::textColourId, juce::Colour (infoPanelStyle::primaryText));
        newsText.insertTextAtCaret (item.title + "\n");

        newsText.setFont (juce::Font (15.0f));
        newsText.setColour (juce::TextEditor::textColourId, juce::Colour (infoPanelStyle::secondaryText));
        newsText.insertTextAtCaret (item.message + "\n\n");

        if (item.url.isNotEmpty())
        {
            auto* button = detailButtons.add (std::make_unique<juce::TextButton> ("Details: " + item.url));
            button->onClick = [this, url = item.url]
            { openUrl (url); };
            infoPanelStyle::styleCardButton (*button);
            addAndMakeVisible (button);
        }
    }

    newsText.moveCaretToTop (false);
    resized();
    firstShownPosted = false;
    repaint();
}

void AnnouncementsPanel::paintContent (juce::Graphics&)
{
    if (firstShownPosted || onFirstShown == nullptr)
        return;

    firstShownPosted = true;
    juce::Component::SafePointer<AnnouncementsPanel> safe (this);

    juce::MessageManager::callAsync ([safe]
                                     {
        if (safe != nullptr && safe->onFirstShown != nullptr)
            safe->onFirstShown(); });
}

void AnnouncementsPanel::resized()
{
    auto area = infoPanelStyle::contentArea (getCardBounds());

    title.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 28)));
    area.removeFromTop (juce::jmin (area.getHeight(), 12));

    changelogButton.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 38))
                                   .withWidth (juce::jmin (area.getWidth(), 170)));
    area.removeFromBottom (juce::jmin (area.getHeight(), 12));

    for (int i = detailButtons.size(); --i >= 0;)
    {
        detailButtons[i]->setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 38)));
        area.removeFromBottom (juce::jmin (area.getHeight(), 8));
    }

    newsText.setBounds (area);
}
