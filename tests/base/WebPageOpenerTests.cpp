/*
 * Tests that the web page opener accepts only plain https addresses and starts xdg-open without a
 * shell. isOpenableWebAddress and makeWebPageCommand must agree on every case: an accepted address
 * gives xdg-open with the address as its one argument, and a refused address gives an empty
 * command. openWebPage is then run against a recording script named xdg-open placed first on PATH.
 */
#include "base/Platform.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <cstdlib>

using namespace tambo;

TEST (WebPageOpener, AcceptsOnlyPlainHttpsAddresses)
{
    struct Case
    {
        juce::String address;
        bool accepted;
    };

    // Refused cases are any scheme but lowercase https, a leading blank, no host, a port without a
    // host, user info before @, blanks, line breaks, tabs, backslashes and a 3000-character path.
    const Case cases[] = {
        {"https://updates.example.org", true},
        {"https://updates.example.org/changelog", true},
        {"https://updates.example.org:8443/a?b=c&d=e#f", true},
        {"https://example.org/a;b$(c)`d`|e", true}, // harmless: no shell ever reads it
        {"", false},
        {"http://updates.example.org/", false},
        {"HTTPS://updates.example.org/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {" https://updates.example.org/", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://:443/", false},
        {"https://trusted.example.org@elsewhere.example/", false},
        {"https://updates.example.org/a b", false},
        {"https://updates.example.org/a\nb", false},
        {"https://updates.example.org/a\tb", false},
        {"https://updates.example.org/\\..\\", false},
        {"https://updates.example.org/" + juce::String::repeatedString ("a", 3000), false},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (platform::isOpenableWebAddress (c.address), c.accepted) << c.address;

        const auto command = platform::makeWebPageCommand (c.address);

        if (c.accepted)
            EXPECT_EQ (command, juce::StringArray (juce::String ("xdg-open"), c.address));
        else
            EXPECT_TRUE (command.isEmpty()) << c.address;
    }
}

// A stand-in "xdg-open" first on PATH records the arguments it was started with. An address full
// of shell syntax reaches it as one argument, to the letter, and nothing in it is run.
TEST (WebPageOpener, StartsTheOpenerWithoutAShell)
{
    platform::TemporaryFolder folder ("tambo_opener");
    ASSERT_TRUE (folder.exists());
    const auto dir = folder.getFolder();
    const auto record = dir.getChildFile ("arguments.txt");
    const auto pwned = dir.getChildFile ("pwned");

    auto opener = dir.getChildFile ("xdg-open");
    // The script writes its argument count and then each argument, one per line, to a .part file
    // and renames it, so the wait below never sees a half-written record.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.getFullPathName() + ".part' && mv '" + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    // A shell reading this address would run touch on the pwned file through the semicolon, $(...)
    // or backticks, yet the check still accepts it.
    const auto address = "https://example.org/a;touch${IFS}" + pwned.getFullPathName() + "&b=$(touch${IFS}" + pwned.getFullPathName() + ")|`touch${IFS}" + pwned.getFullPathName() + "`";
    ASSERT_TRUE (platform::isOpenableWebAddress (address));

    // The stand-in comes first on PATH for as long as this guard lives.
    struct PathGuard
    {
        // Restores PATH when the block ends, so later tests find the usual opener.
        juce::String old{std::getenv ("PATH")};
        explicit PathGuard (const juce::File& first) { setenv ("PATH", (first.getFullPathName() + ":" + old).toRawUTF8(), 1); }
        ~PathGuard() { setenv ("PATH", old.toRawUTF8(), 1); }
    };

    bool started = false, recorded = false;
    juce::StringArray arguments;
    {
        PathGuard path (dir);
        started = platform::openWebPage (address);
        recorded = test::runMessageLoopUntil ([&]
                                              { return record.existsAsFile(); },
                                              10000);
        record.readLines (arguments);
        EXPECT_FALSE (platform::openWebPage ("http://example.org/")) << "refused before anything starts";
    }

    ASSERT_TRUE (started);
    ASSERT_TRUE (recorded);
    // The first recorded line is $#, which shows the address arrived as exactly one unchanged
    // argument.
    EXPECT_EQ (arguments[0], "1");
    EXPECT_EQ (arguments[1], address);
    EXPECT_FALSE (pwned.exists());
}
