/*
 * Builds the About card's labels and buttons and lays them out top to bottom, plus the separate
 * open-source licences view. setServiceOrigin turns the origin into three page addresses and
 * enables each button only when its address is not empty; every page click goes through openUrl to
 * onOpenUrl. heightFor and resized both use textHeights and the same fixed pieces, so
 * fixedContentHeight (30 + 4 + 12 + 34 + 20 + 8 + 34 = 142) must keep matching the takes in
 * resized. LicencesComponent loads its long text once, on first being shown.
 */
#include "views/AboutPanel.h"

#include "online/HttpRequest.h"
#include "views/InfoPanelStyle.h"
#include "views/OpenSourceCredits.h"
#include "views/WebPageLinks.h"

namespace
{
// What the content holds besides the two texts: the name, the link row, the credits button and
// the gaps between them.
constexpr int fixedContentHeight = 30 + 4 + 12 + 34 + 20 + 8 + 34;

// The height a label needs to draw its text whole at this width: its wrapped lines (the look
// draws a label onto as many lines as its height holds) and its border.
int wrappedLabelHeight (const juce::Label& label, int width)
{
    const auto border = label.getBorderSize();
    const auto font = label.getFont();
    juce::GlyphArrangement glyphs;
    // The wrap width leaves out the label's left and right border and is kept at 1 or more, so a
    // zero or negative width still lays out.
    glyphs.addJustifiedText (font, label.getText(), 0.0f, 0.0f, (float) juce::jmax (1, width - border.getLeftAndRight()),
                             juce::Justification::left);
    // Lines are the measured text height over the font height, rounded, never below 1: a box 50
    // tall in a 16-pixel font gives 3.125, so 3 lines.
    const auto lines = juce::jmax (1, juce::roundToInt (glyphs.getBoundingBox (0, -1, true).getHeight() / font.getHeight()));
    // A text with line breaks is drawn as measured here; one without is broken into lines by the
    // look's own fitting, which may need a line more.
    const auto spare = label.getText().containsAnyOf ("\r\n") ? 0 : 1;
    // With those 3 lines and no line break, spare is 1, so 4 × 16 = 64 plus the top and bottom
    // border.
    return (int) std::ceil ((float) (lines + spare) * font.getHeight()) + border.getTopAndBottom();
}
} // namespace

AboutPanel::AboutPanel()
{
    infoPanelStyle::styleTitle (name, "Tambourwhirl", 24.0f);
    addAndMakeVisible (name);

    infoPanelStyle::styleNote (version,
                               "Version " + tambo::getAppVersionText() + "\nA live-looping instrument made by the Tambourwhirl developers." + "\nFree software under the GNU General Public License v3.0.",
                               14.0f);
    // A scale of 1 stops the label from squeezing its text narrower, so long text wraps instead,
    // which is the height wrappedLabelHeight measures.
    version.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (version);

    websiteButton.onClick = [this]
    { openUrl (websiteUrl); };
    licenceButton.onClick = [this]
    { openUrl (eulaUrl); };
    privacyButton.onClick = [this]
    { openUrl (privacyUrl); };

    for (auto* b : {&websiteButton, &licenceButton, &privacyButton})
    {
        infoPanelStyle::styleCardButton (*b);
        addAndMakeVisible (b);
    }

    infoPanelStyle::styleNote (creditsLine, openSourceCredits::getCreditsLine(), 13.5f);
    creditsLine.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (creditsLine);

    creditsButton.onClick = [this]
    {
        if (onShowLicences != nullptr)
            onShowLicences();
    };
    infoPanelStyle::styleCardButton (creditsButton);
    addAndMakeVisible (creditsButton);

    // Sets the three addresses and button states from an empty origin, so the card starts as it
    // would with no origin given.
    setServiceOrigin ({});
}

void AboutPanel::setServiceOrigin (const juce::String& origin)
{
    websiteUrl = webPages::pageAddress (origin, webPages::websitePath);
    eulaUrl = webPages::pageAddress (origin, webPages::eulaPath);
    privacyUrl = webPages::pageAddress (origin, webPages::privacyPath);

    websiteButton.setEnabled (websiteUrl.isNotEmpty());
    licenceButton.setEnabled (eulaUrl.isNotEmpty());
    privacyButton.setEnabled (privacyUrl.isNotEmpty());
}

void AboutPanel::openUrl (const juce::String& url)
{
    // Without a handler or an address the click does nothing.
    if (onOpenUrl != nullptr && url.isNotEmpty())
        onOpenUrl (url);
}

std::pair<int, int> AboutPanel::textHeights (int contentWidth) const
{
    // The floors of 62 and 40 keep each text's room from shrinking below those heights when a wide
    // panel needs fewer lines.
    return {juce::jmax (62, wrappedLabelHeight (version, contentWidth)), juce::jmax (40, wrappedLabelHeight (creditsLine, contentWidth))};
}

int AboutPanel::heightFor (int width) const
{
    // Any height gives the width and the margins the card keeps around its content.
    constexpr int anyHeight = 1000;
    const auto content = infoPanelStyle::contentArea (getCardBounds (width, anyHeight));
    const auto [versionHeight, creditsHeight] = textHeights (content.getWidth());
    // The margins are anyHeight less the content's height: with content 952 tall and text heights
    // 62 and 40, this gives 142 + 62 + 40 + 48 = 292.
    return fixedContentHeight + versionHeight + creditsHeight + anyHeight - content.getHeight();
}

void AboutPanel::resized()
{
    auto area = infoPanelStyle::contentArea (getCardBounds());
    const auto [versionHeight, creditsHeight] = textHeights (area.getWidth());
    // Each piece is clamped to what is left, so a panel too short for everything gives zero-high
    // pieces at the bottom rather than negative ones.
    auto take = [&area] (int height)
    { return area.removeFromTop (juce::jmin (area.getHeight(), height)); };

    name.setBounds (take (30));
    take (4);
    version.setBounds (take (versionHeight));
    take (12);

    auto row = take (34);
    auto place = [&row] (juce::Component& c)
    { c.setBounds (row.removeFromLeft (juce::jmin (row.getWidth(), 110))); };
    place (websiteButton);
    row.removeFromLeft (juce::jmin (row.getWidth(), 10));
    place (licenceButton);
    row.removeFromLeft (juce::jmin (row.getWidth(), 10));
    place (privacyButton);

    take (20);
    creditsLine.setBounds (take (creditsHeight));
    take (8);
    // The credits button keeps the left edge and is at most 200 wide.
    creditsButton.setBounds (take (34).withWidth (juce::jmin (area.getWidth(), 200)));
}

void AboutPanel::paintContent (juce::Graphics& g)
{
    const auto content = infoPanelStyle::contentArea (getCardBounds());
    g.setColour (juce::Colour (0x22ffffff));
    g.fillRect (content.getX(), creditsLine.getY() - 10, content.getWidth(), 1);
}

//==============================================================================
LicencesComponent::LicencesComponent()
{
    infoPanelStyle::styleTitle (title, "Open-source licences", 18.0f);
    addAndMakeVisible (title);

    infoPanelStyle::makeReadOnlyText (text);
    text.setPopupMenuEnabled (false);
    text.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.5f, juce::Font::plain));
    text.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff10151d));
    text.setColour (juce::TextEditor::textColourId, juce::Colour (infoPanelStyle::secondaryText));
    text.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x22ffffff));
    addAndMakeVisible (text);
}

void LicencesComponent::visibilityChanged()
{
    // Fills the text only the first time the view becomes visible; later shows and hides keep it.
    if (filled || ! isVisible())
        return;

    filled = true;
    // The text is set without a change message.
    text.setText (openSourceCredits::getCreditsText(), false);
}

void LicencesComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d1016));
}

void LicencesComponent::resized()
{
    // A 16-pixel margin, the title up to 26 high, an 8-pixel gap, and the rest for the text.
    auto area = getLocalBounds().reduced (16);
    title.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 26)));
    area.removeFromTop (juce::jmin (area.getHeight(), 8));
    text.setBounds (area);
}
