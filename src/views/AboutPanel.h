#pragma once

#include "views/TamboPanel.h"

// The "About" card: the product's name, version and attribution, three buttons for the
// product's web pages and one for the open-source credits. It opens nothing itself: the pages go
// to onOpenUrl, the credits request to onShowLicences. The pages live on the service origin the
// owner gives; without an https origin their buttons are disabled. Message thread only.
class AboutPanel : public TamboPanel
{
public:
    AboutPanel();

    // Opens a web page (an https address); set by the owner.
    std::function<void (const juce::String& url)> onOpenUrl;

    // The user asked for the open-source licences; set by the owner.
    std::function<void()> onShowLicences;

    // The origin that "Website", "Licence" and "Privacy" open pages on.
    void setServiceOrigin (const juce::String& origin);

    const juce::String& getWebsiteUrl() const noexcept { return websiteUrl; }
    const juce::String& getEulaUrl() const noexcept { return eulaUrl; }
    const juce::String& getPrivacyUrl() const noexcept { return privacyUrl; }

    // The parts, for the owner's tests and pictures.
    juce::Label& getVersionLabel() noexcept { return version; }
    juce::Label& getCreditsLine() noexcept { return creditsLine; }
    juce::TextButton& getWebsiteButton() noexcept { return websiteButton; }
    juce::TextButton& getLicenceButton() noexcept { return licenceButton; }
    juce::TextButton& getPrivacyButton() noexcept { return privacyButton; }
    juce::TextButton& getCreditsButton() noexcept { return creditsButton; }

    // The height at which everything shows whole at this width: the version lines and the
    // credits line wrap onto as many lines as they need, which a narrow panel must make room for.
    int heightFor (int width) const;

    void resized() override;

protected:
    void paintContent (juce::Graphics&) override;

private:
    void openUrl (const juce::String& url);
    // The heights of the version lines and the credits line in a content area this wide.
    std::pair<int, int> textHeights (int contentWidth) const;

    juce::String websiteUrl, eulaUrl, privacyUrl;
    juce::Label name;
    juce::Label version;
    juce::Label creditsLine;
    juce::TextButton websiteButton{"Website"};
    juce::TextButton licenceButton{"Licence"};
    juce::TextButton privacyButton{"Privacy"};
    juce::TextButton creditsButton{"Open-source licences"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};

// The open-source credits: a scrolling monospaced text with the licence of every component the
// program includes. Read-only; it can be scrolled and selected. The text (some 120 kB, which
// takes the editor over 100 ms to lay out) is filled in when the view is first made visible, so
// a dialog that holds it hidden opens without that wait. Message thread only.
class LicencesComponent : public juce::Component
{
public:
    LicencesComponent();

    const juce::TextEditor& getText() const noexcept { return text; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

private:
    juce::Label title;
    juce::TextEditor text;
    bool filled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LicencesComponent)
};
