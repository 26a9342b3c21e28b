/*
 * Drives the news, feedback and About pages and the open-source credits through their getters,
 * clicks and callbacks. Each test checks text, enabled and visible states, layout rectangles and
 * the addresses handed to the open handlers. A click is posted and a text change is reported by a
 * posted message, so the helpers run the message loop briefly before a test reads any result. The
 * feedback tests share a fixture that sizes the page and records every send request; the panel
 * never moves itself to Sending, its owner does. The credits tests match the generated text
 * against each component's block and run readelf on the built program to find every library it
 * needs.
 */
#include "views/AboutPanel.h"
#include "views/AnnouncementsPanel.h"
#include "views/FeedbackPanel.h"
#include "views/OpenSourceCredits.h"
#include "support/TestEnvironment.h"
#include "ProgramFile.h"
#include "ViewTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// The https origin that the link tests build their addresses from; the panels drop a trailing
// slash and surrounding spaces, as the tests passing origin + "/" show.
const juce::String origin = "https://updates.example.org";

// A click as the user makes it: posted, and ignored by a disabled button.
void click (juce::Button& button)
{
    button.triggerClick();
    // The posted click reaches the button's handlers only while the loop runs, so results are read
    // after 20 ms of dispatching.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

void paint (juce::Component& c)
{
    // The snapshot is thrown away; only what painting sets off matters, such as the news panel
    // posting its first-shown callback.
    c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// The editor reports a change through a posted message, as it does for typing.
void typeInto (juce::TextEditor& editor, const juce::String& text)
{
    // Passing true asks the editor to send its change message, which listeners only see once the
    // loop below has run.
    editor.setText (text, true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Only the middle item carries a link, so the tests can check that unlinked items get no link
// button and the linked one opens its own address.
std::vector<tambo::Announcement> threeItemsSecondWithLink()
{
    return {{"a", "First", "One message.", {}},
            {"b", "Second", "Two message.", "https://updates.example.org/news/2"},
            {"c", "Third", "Three message.", {}}};
}
} // namespace

//==============================================================================
TEST (NewsPanel, EmptyListAndChangelogLink)
{
    AnnouncementsPanel panel;
    panel.setSize (520, 500);
    juce::StringArray opened;

    // With no announcements the panel still shows one item holding emptyText, followed by the same
    // blank line that follows each real item.
    EXPECT_EQ (panel.getShownText(), juce::String (AnnouncementsPanel::emptyText) + "\n\n");
    ASSERT_EQ (panel.getNumItems(), 1);
    EXPECT_EQ (panel.getItem (0).getLink(), nullptr);
    EXPECT_TRUE (panel.getChangelogButton().isVisible());

    // No origin, or one that is not https: nothing to open, the button is off.
    for (auto o : {juce::String(), juce::String ("http://127.0.0.1:8080"), juce::String ("not an origin")})
    {
        // Each of these origins must disable the changelog button and leave its address empty,
        // while the button itself stays visible.
        panel.setServiceOrigin (o);
        EXPECT_FALSE (panel.getChangelogButton().isEnabled()) << o;
        EXPECT_TRUE (panel.getChangelogUrl().isEmpty()) << o;
    }

    // Unset handler: the click does nothing.
    panel.setServiceOrigin (origin + "/");
    // The handler is only assigned after this click, so nothing from it can land in opened; the
    // click must simply do nothing.
    click (panel.getChangelogButton());

    panel.onOpenUrl = [&] (const juce::String& url)
    { opened.add (url); };
    click (panel.getChangelogButton());
    // The changelog address is the origin with its trailing slash dropped and "/changelog"
    // appended.
    EXPECT_EQ (opened, juce::StringArray ("https://updates.example.org/changelog"));
}

TEST (NewsPanel, ItemsWithOneLink)
{
    AnnouncementsPanel panel;
    panel.setSize (520, 500);
    juce::StringArray opened;
    panel.onOpenUrl = [&] (const juce::String& url)
    { opened.add (url); };
    panel.setAnnouncements (threeItemsSecondWithLink());

    // Each item shows as its title, a newline, its message and a blank line.
    EXPECT_EQ (panel.getShownText(), "First\nOne message.\n\nSecond\nTwo message.\n\nThird\nThree message.\n\n");
    ASSERT_EQ (panel.getNumItems(), 3);
    EXPECT_EQ (panel.getItem (0).getLink(), nullptr);
    EXPECT_EQ (panel.getItem (2).getLink(), nullptr);

    // The second item's link right under its own text, reading "Read more", the address in
    // its tooltip; the items one under the other in the list above "Full changelog".
    auto& second = panel.getItem (1);
    auto* link = second.getLink();
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (link->getButtonText(), "Read more");
    EXPECT_EQ (link->getTooltip(), "https://updates.example.org/news/2");
    EXPECT_TRUE (link->isVisible());
    // The link sits at the item's bottom edge, and a top below 24 keeps it clear of the title row.
    EXPECT_EQ (link->getBottom(), second.getHeight());
    EXPECT_GT (link->getY(), 24);
    EXPECT_GT (panel.getItem (2).getY(), second.getBottom());
    EXPECT_GT (second.getY(), panel.getItem (0).getBottom());

    const auto changelog = panel.getChangelogButton().getBounds();
    // With a page 500 high the button's top is 500 - 50 - 38 = 412, which sets the bottom of the
    // list.
    EXPECT_EQ (changelog, juce::Rectangle<int> (28, 500 - 50 - 38, 170, 38));
    // The list spans the content width, 520 - 2 * 28 = 464, from y 68 down to 12 px above the
    // changelog button: 412 - 12 - 68 = 332 high.
    EXPECT_EQ (panel.getList().getBounds(), juce::Rectangle<int> (28, 68, 464, changelog.getY() - 12 - 68));

    click (*link);
    EXPECT_EQ (opened, juce::StringArray ("https://updates.example.org/news/2"));

    // A new list replaces the items and their links.
    panel.setAnnouncements ({});
    // Replacing the list with an empty one goes back to the single empty-text item, and the old
    // link is gone.
    ASSERT_EQ (panel.getNumItems(), 1);
    EXPECT_EQ (panel.getItem (0).getLink(), nullptr);
    EXPECT_EQ (panel.getShownText(), juce::String (AnnouncementsPanel::emptyText) + "\n\n");
}

TEST (NewsPanel, FirstShownOncePerList)
{
    // Held by pointer so the panel can be destroyed while a posted call is still waiting in the
    // queue.
    auto panel = std::make_unique<AnnouncementsPanel>();
    panel->setSize (400, 400);
    int shown = 0;
    auto settle = []
    { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); };

    // Not set at the first paint: nothing posted, the next paint tries again.
    paint (*panel);
    // No handler is set yet, so this paint leaves nothing armed to fire later; the first paint
    // after the handler is set must still post.
    settle();
    panel->onFirstShown = [&]
    { ++shown; };
    paint (*panel);
    paint (*panel);
    // Two paints, yet the count reaches only 1 once the loop runs, so a list posts its callback at
    // most once.
    EXPECT_EQ (shown, 0) << "posted, never run inside a paint";
    settle();
    EXPECT_EQ (shown, 1);

    paint (*panel);
    settle();
    EXPECT_EQ (shown, 1);

    // The same list again re-arms it.
    panel->setAnnouncements (threeItemsSecondWithLink());
    paint (*panel);
    settle();
    EXPECT_EQ (shown, 2);

    // A panel gone before the posted call runs: nothing happens.
    panel->setAnnouncements ({});
    paint (*panel);
    // Destroyed after paint has posted the call but before the loop runs; the count staying at 2
    // shows the posted call does nothing once the panel is gone.
    panel.reset();
    settle();
    EXPECT_EQ (shown, 2);
}

//==============================================================================
namespace
{
// The arguments of the last onSend call and how many calls came; a calls value of 0 proves that no
// send went out.
struct SendRecord
{
    int calls = 0;
    juce::String message, email;
    bool consent = false;
};

// A page of the size it has in the Settings dialog, whose send requests are recorded.
struct FeedbackPanelTest : ::testing::Test
{
    FeedbackPanel panel;
    SendRecord sent;

    // Every test starts from a page 520 x 500 whose send requests go into sent.
    FeedbackPanelTest()
    {
        panel.setSize (520, 500);
        panel.onSend = [this] (const juce::String& m, const juce::String& e, bool c)
        {
            ++sent.calls;
            sent.message = m;
            sent.email = e;
            sent.consent = c;
        };
    }
};
} // namespace

TEST_F (FeedbackPanelTest, SendsOnlyATrimmedMessage)
{

    // Whitespace alone counts as no message, so the send button stays disabled and a click on it
    // is ignored.
    typeInto (panel.getMessageEditor(), "  \n\t \n ");
    EXPECT_FALSE (panel.hasMessage());
    EXPECT_FALSE (panel.getSendButton().isEnabled());
    click (panel.getSendButton());
    EXPECT_EQ (sent.calls, 0);

    // Toggle off: a filled e-mail field is hidden and not sent.
    typeInto (panel.getMessageEditor(), "\n  The loop drifts.\nSometimes.  \n");
    typeInto (panel.getEmailEditor(), "me@example.org");
    EXPECT_TRUE (panel.getSendButton().isEnabled());
    EXPECT_FALSE (panel.getEmailEditor().isVisible());
    click (panel.getSendButton());
    EXPECT_EQ (sent.calls, 1);
    // The leading newline and spaces and the trailing ones are trimmed, but the newline inside the
    // message is kept.
    EXPECT_EQ (sent.message, "The loop drifts.\nSometimes.");
    // While the consent toggle is off, the e-mail field is hidden and sends an empty address, even
    // though it holds text.
    EXPECT_EQ (sent.email, "");
    EXPECT_FALSE (sent.consent);
    // After onSend the page stays in Editing until its owner calls setSending.
    EXPECT_EQ (panel.getState(), FeedbackPanel::Editing) << "the owner sets Sending";

    // Toggle on: the e-mail field shows between the toggle and the button, and goes out trimmed.
    click (panel.getConsentToggle());
    EXPECT_TRUE (panel.getEmailEditor().isVisible());
    // Turning consent on pushes the send button down: the field sits 8 px below the toggle and the
    // button 12 px below the field.
    EXPECT_EQ (panel.getEmailEditor().getY(), panel.getConsentToggle().getBottom() + 8);
    EXPECT_EQ (panel.getSendButton().getY(), panel.getEmailEditor().getBottom() + 12);
    typeInto (panel.getEmailEditor(), "  me@example.org ");
    click (panel.getSendButton());
    EXPECT_EQ (sent.calls, 2);
    EXPECT_EQ (sent.email, "me@example.org");
    EXPECT_TRUE (sent.consent);
}

TEST_F (FeedbackPanelTest, StatesDecideWhatShows)
{
    typeInto (panel.getMessageEditor(), "Pads feel late.");
    click (panel.getConsentToggle());
    typeInto (panel.getEmailEditor(), "me@example.org");

    juce::Component* form[] = {&panel.getMessageEditor(), &panel.getConsentToggle(), &panel.getEmailEditor(),
                               &panel.getSendButton()};

    // Sending keeps every form control visible but disabled, so the button ignores the click and
    // no second send starts.
    panel.setSending();
    EXPECT_EQ (panel.getState(), FeedbackPanel::Sending);
    for (auto* c : form)
    {
        EXPECT_TRUE (c->isVisible());
        EXPECT_FALSE (c->isEnabled());
    }
    EXPECT_EQ (panel.getSendButton().getButtonText(), "Sending...");
    EXPECT_FALSE (panel.getResultLine().isVisible());
    click (panel.getSendButton());
    EXPECT_EQ (sent.calls, 0);

    // One call to showResult: the state passed as a plain number, the text given and the text,
    // label colour and state expected after it.
    struct Outcome
    {
        int state;
        juce::String given, shown;
        juce::uint32 colour;
        FeedbackPanel::SendState expected;
    };

    // An empty text falls back to sentFallback or failedFallback; the last row passes 1, which
    // ends as Failed showing the given text.
    const Outcome outcomes[] = {
        {2, {}, FeedbackPanel::sentFallback, 0xff5ad19a, FeedbackPanel::Sent},
        {2, "Thanks - your feedback was sent.", "Thanks - your feedback was sent.", 0xff5ad19a, FeedbackPanel::Sent},
        {3, {}, FeedbackPanel::failedFallback, 0xffe98080, FeedbackPanel::Failed},
        {3, "Could not send your feedback (server returned 503). Please try again later.",
         "Could not send your feedback (server returned 503). Please try again later.", 0xffe98080, FeedbackPanel::Failed},
        {1, "odd", "odd", 0xffe98080, FeedbackPanel::Failed}, // never left spinning
    };

    for (const auto& o : outcomes)
    {
        // Each row starts from Sending, so whatever state the row before it left behind does not
        // matter.
        panel.setSending();
        panel.showResult (o.state, o.given);
        const auto sentOk = o.expected == FeedbackPanel::Sent;

        EXPECT_EQ (panel.getState(), o.expected);
        EXPECT_EQ (panel.getResultText(), o.shown);
        EXPECT_EQ (panel.getResultLine().getText(), o.shown);
        EXPECT_EQ (panel.getResultLine().findColour (juce::Label::textColourId), juce::Colour (o.colour));
        EXPECT_TRUE (panel.getResultLine().isVisible());
        EXPECT_EQ (panel.getTitle().getText(), sentOk ? "Thanks" : "Send feedback");
        EXPECT_EQ (panel.getSendAnotherButton().isVisible(), sentOk);

        for (auto* c : form)
        {
            // On success the form hides and only "Send another" is offered; on failure the form
            // stays, and either way every control is enabled again.
            EXPECT_EQ (c->isVisible(), ! sentOk);
            EXPECT_TRUE (c->isEnabled());
        }

        if (sentOk)
        {
            // After a success the result line takes the form's place at y 68, 60 high, and "Send
            // another" starts right below it at 68 + 60 = 128.
            EXPECT_EQ (panel.getResultLine().getBounds(), juce::Rectangle<int> (28, 68, 464, 60));
            EXPECT_EQ (panel.getSendAnotherButton().getBounds(), juce::Rectangle<int> (28, 128, 150, 38));
        }
        else
        {
            // Below the still-filled form, just above the button, and sendable again.
            EXPECT_EQ (panel.getResultLine().getBottom() + 12, panel.getSendButton().getY());
            EXPECT_EQ (panel.getMessageEditor().getText(), "Pads feel late.");
            EXPECT_EQ (panel.getSendButton().getButtonText(), "Send feedback");
            // The failed form keeps its message and e-mail, so sending again carries the same
            // values.
            click (panel.getSendButton());
            EXPECT_EQ (sent.message, "Pads feel late.");
            EXPECT_EQ (sent.email, "me@example.org");
        }
    }

    // "Send another" after a success clears the form.
    panel.showResult (FeedbackPanel::Sent, {});
    // "Send another" empties the message and e-mail, turns consent off and hides the result, so
    // the send button is disabled again.
    click (panel.getSendAnotherButton());
    EXPECT_EQ (panel.getState(), FeedbackPanel::Editing);
    EXPECT_TRUE (panel.getMessageEditor().isEmpty());
    EXPECT_TRUE (panel.getEmailEditor().isEmpty());
    EXPECT_FALSE (panel.getConsentToggle().getToggleState());
    EXPECT_FALSE (panel.getEmailEditor().isVisible());
    EXPECT_FALSE (panel.getResultLine().isVisible());
    EXPECT_TRUE (panel.getResultText().isEmpty());
    EXPECT_FALSE (panel.getSendButton().isEnabled());
}

//==============================================================================
TEST (AboutPanel, LinksOpenPagesOnAnHttpsOrigin)
{
    AboutPanel panel;
    panel.setSize (520, 500);
    juce::StringArray opened;
    int licencesAsked = 0;
    // The three links that depend on the origin; the credits button opens the licences and works
    // without one.
    juce::Button* links[] = {&panel.getWebsiteButton(), &panel.getLicenceButton(), &panel.getPrivacyButton()};

    EXPECT_TRUE (panel.getVersionLabel().getText().startsWith ("Version 0.448\n"));
    EXPECT_EQ (panel.getCreditsLine().getText(), openSourceCredits::getCreditsLine());

    // Unset handlers: nothing happens.
    click (panel.getCreditsButton());
    panel.setServiceOrigin (origin);
    for (auto* b : links)
        click (*b);

    panel.onOpenUrl = [&] (const juce::String& url)
    { opened.add (url); };
    panel.onShowLicences = [&]
    { ++licencesAsked; };

    for (auto o : {juce::String(), juce::String ("http://127.0.0.1:8080"), juce::String ("ftp://updates.example.org")})
    {
        // Empty, plain http and ftp origins all disable the three links, and clicks on them open
        // nothing.
        panel.setServiceOrigin (o);
        for (auto* b : links)
        {
            EXPECT_FALSE (b->isEnabled()) << o;
            click (*b);
        }
    }
    EXPECT_TRUE (opened.isEmpty());

    // Surrounding spaces and the trailing slash are trimmed: the website opens the origin with one
    // slash, and the other two links open eula.html and privacy.html under it.
    panel.setServiceOrigin (" " + origin + "/ ");
    for (auto* b : links)
    {
        EXPECT_TRUE (b->isEnabled());
        click (*b);
    }
    EXPECT_EQ (opened, juce::StringArray ("https://updates.example.org/", "https://updates.example.org/eula.html",
                                          "https://updates.example.org/privacy.html"));

    click (panel.getCreditsButton());
    EXPECT_EQ (licencesAsked, 1);
}

TEST (AboutPanel, NarrowLinkRowShrinksFromTheRight)
{
    AboutPanel panel;

    // Content 250 wide: 110, gap 10, 110, gap 10 and what is left. The version lines wrap onto
    // five lines there, and the credits line onto four and a spare one.
    panel.setSize (306, 500);
    EXPECT_EQ (panel.getWebsiteButton().getBounds(), juce::Rectangle<int> (28, 146, 110, 34));
    EXPECT_EQ (panel.getLicenceButton().getBounds(), juce::Rectangle<int> (148, 146, 110, 34));
    // The privacy button gets what is left of the row: 250 - 110 - 10 - 110 - 10 = 10 px, starting
    // at 28 + 240 = 268.
    EXPECT_EQ (panel.getPrivacyButton().getBounds(), juce::Rectangle<int> (268, 146, 10, 34));
    EXPECT_EQ (panel.getCreditsLine().getBounds(), juce::Rectangle<int> (28, 200, 250, 70));
    // The credits button sits 8 px below the credits line: 200 + 70 + 8 = 278.
    EXPECT_EQ (panel.getCreditsButton().getBounds(), juce::Rectangle<int> (28, 278, 200, 34));

    panel.setSize (200, 500);
    // The content is only 200 - 56 = 144 wide here, so the room left for privacy is negative and
    // its width stops at 0.
    EXPECT_EQ (panel.getPrivacyButton().getWidth(), 0);
}

//==============================================================================
TEST (OpenSourceCredits, TextHoldsEveryComponentWithItsLicence)
{
    const auto text = openSourceCredits::getCreditsText();
    const auto equals = juce::String::repeatedString ("=", 64);
    const auto dashes = juce::String::repeatedString ("-", 64);

    // The text opens with a fixed sentence and a row of 64 "=" signs, and ends with that same row.
    EXPECT_TRUE (text.startsWith ("The open-source components below are included under their own licences.\n\n" + equals + "\n"));
    EXPECT_TRUE (text.endsWith ("\n" + equals));

    int from = 0;
    for (const auto& c : openSourceCredits::getComponents())
    {
        const auto licence = openSourceCredits::getLicenceText (c.licenceFile);
        // Each licence file must hold over 500 characters, so a blank or stub file fails here.
        ASSERT_GT (licence.length(), 500) << c.licenceFile;

        // Each block: a row of "=" signs, the name, a row of dashes, the licence name, the notices
        // one per line, then the licence with its trailing whitespace dropped.
        const auto heading = equals + "\n" + c.name + "\n" + dashes + "\n" + c.licenceName + "\n\n" + c.notices.joinIntoString ("\n") + "\n\n" + licence.trimEnd() + "\n";
        // Searching from the last match checks both that the block is there and that it comes in
        // the same order as getComponents.
        const auto at = text.indexOf (from, heading);
        EXPECT_GE (at, from) << c.name << ": missing or out of order";
        // jmax keeps the last position when indexOf returns -1, so one missing block does not
        // restart the search for the next.
        from = juce::jmax (from, at);

        // The credits line must name each component followed by a comma, or by ")." for the last
        // one.
        EXPECT_TRUE (openSourceCredits::getCreditsLine().contains (c.name + ",") || openSourceCredits::getCreditsLine().contains (c.name + ")."))
            << c.name;
    }

    EXPECT_TRUE (openSourceCredits::getLicenceText ("gpl-3.0.txt").contains ("GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"));
    // An unknown licence file gives empty text.
    EXPECT_TRUE (openSourceCredits::getLicenceText ("no-such-file.txt").isEmpty());

    LicencesComponent view;
    // The view fills its text only when first made visible; hiding and showing it again leaves the
    // same text.
    EXPECT_TRUE (view.getText().isEmpty()) << "filled when first shown";
    view.setVisible (true);
    EXPECT_EQ (view.getText().getText(), text);
    EXPECT_TRUE (view.getText().isReadOnly());
    view.setVisible (false);
    view.setVisible (true);
    EXPECT_EQ (view.getText().getText(), text);
}

// The credits stay true to the build: every shared library that the program names in its
// dynamic section is credited, apart from the C and C++ runtime of the system.
TEST (OpenSourceCredits, CoverEveryLibraryTheProgramLinks)
{
    juce::ChildProcess readelf;
    // With -d, readelf prints the dynamic section; -W keeps long library names on one line. This
    // needs readelf on the path and the built program at TAMBO_PROGRAM_FILE.
    ASSERT_TRUE (readelf.start (juce::StringArray (juce::String ("readelf"), juce::String ("-d"), juce::String ("-W"),
                                                   juce::String (TAMBO_PROGRAM_FILE))));
    const auto output = readelf.readAllProcessOutput();
    ASSERT_EQ (readelf.getExitCode(), 0u) << output;

    // These are matched as prefixes, so versioned names such as "libc.so." followed by a number
    // count as runtime.
    const juce::StringArray runtime{"libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "libpthread.so",
                                    "libdl.so", "librt.so", "ld-linux-x86-64.so", "ld-linux-aarch64.so"};
    juce::StringArray needed, uncredited;

    for (auto line : juce::StringArray::fromLines (output))
    {
        if (! line.contains ("(NEEDED)"))
            continue;

        // The library name is the text between the first "[" on the line and the next "]".
        const auto library = line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
        needed.add (library);

        const auto isRuntime = std::any_of (runtime.begin(), runtime.end(),
                                            [&] (const juce::String& r)
                                            { return library.startsWith (r); });

        if (! isRuntime && ! openSourceCredits::creditsLibraryFile (library))
            uncredited.add (library);
    }

    // Finding libcurl also shows that the NEEDED lines were parsed at all, so an empty uncredited
    // list means something.
    EXPECT_TRUE (needed.contains ("libcurl.so.4")) << needed.joinIntoString (" ");
    EXPECT_TRUE (uncredited.isEmpty()) << "not credited: " << uncredited.joinIntoString (" ");

    EXPECT_TRUE (openSourceCredits::creditsLibraryFile ("libFLAC.so.12"));
    EXPECT_TRUE (openSourceCredits::creditsLibraryFile ("libvorbisfile.so.3"));
    // A name that merely begins with a credited library's name is not credited, and neither is an
    // unrelated library.
    EXPECT_FALSE (openSourceCredits::creditsLibraryFile ("libFLACX.so.1"));
    EXPECT_FALSE (openSourceCredits::creditsLibraryFile ("libssl.so.3"));
}
