/*
 * Tests the input guards against fixed cases. oneLine escapes control characters, and checkXml and
 * checkJsonNesting scan raw text for depth, element count and declarations. parseJson refuses deep
 * text without touching its result, and readWholeFile reads only regular files within a size
 * bound. Error cases are matched on a fragment of the returned message.
 */
#include "base/InputGuards.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tambo;

namespace
{
    // Passes the guard the UTF-8 bytes and their count, using the default limits unless others are
    // given.
    juce::Result checkXmlText (const juce::String& text, guards::XmlLimits limits = {})
    {
        return guards::checkXml (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
    }

    // For example, nested ("[", "]", 2) gives "[[]]": depth opens followed by as many closes.
    juce::String nested (const char* open, const char* close, int depth)
    {
        return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
    }

    // Returns a path under the guards folder, which is created, with any old file of that name
    // removed.
    juce::File freshFile (const juce::String& name)
    {
        auto file = test::getTestHome().getChildFile ("guards").getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        return file;
    }
}

TEST (OneLine, LineBreaksAndControlCharactersBecomeEscapes)
{
    struct Case { juce::String text; juce::String expected; };
    const Case cases[] = {
        { "plain text stays", "plain text stays" },
        { "a\nb", "a\\nb" },
        { "a\r\nb", "a\\r\\nb" },
        { "tab\there", "tab\\there" },
        { juce::String ("bell") + juce::String::charToString (7), "bell\\x07" },
        { juce::String ("esc") + juce::String::charToString (27) + "[2J", "esc\\x1b[2J" },
        { juce::String ("del") + juce::String::charToString (127), "del\\x7f" },
        { juce::String ("next") + juce::String::charToString (0x85) + "line", "next\\x85line" },
        { juce::String ("ls") + juce::String::charToString (0x2028) + "ps" + juce::String::charToString (0x2029), "ls\\u2028ps\\u2029" },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xab")), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xab")) },
    };

    for (auto& c : cases)
        EXPECT_EQ (oneLine (c.text), c.expected) << c.expected;
}

TEST (XmlGuard, RefusesDeclarationsDeepNestingAndTooManyElements)
{
    struct Case { juce::String text; const char* errorPart; };
    // The first case passes because a DOCTYPE inside a comment or CDATA is skipped, as is a >
    // inside a quoted attribute. A lowercase doctype and an ENTITY declaration inside an element
    // are both refused under the DOCTYPE message.
    const Case cases[] = {
        { "<?xml version=\"1.0\"?>\n<!-- a comment <!DOCTYPE x> -->\n<a b=\"1 > 0\"><![CDATA[<!DOCTYPE y>]]><c/></a>", nullptr },
        { "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", "DOCTYPE" },
        { "<!doctype a SYSTEM \"/dev/zero\"><a/>", "DOCTYPE" },
        { "<a><!ENTITY e \"x\"></a>", "DOCTYPE" },
        { nested ("<a>", "</a>", 16), nullptr },
        { nested ("<a>", "</a>", 17), "nested deeper than 16" },
        { nested ("<a x='>'>", "</a>", 17), "nested deeper than 16" },
        { "<r>" + juce::String::repeatedString ("<t/>", 99) + "</r>", nullptr },
        { "<r>" + juce::String::repeatedString ("<t/>", 100) + "</r>", "more than 100 elements" },
    };

    for (auto& c : cases)
    {
        // The limits are a depth of 16 and 100 elements: the root plus 99 children makes 100 and
        // passes, while the root plus 100 makes 101 and fails.
        auto result = checkXmlText (c.text, { 16, 100 });

        if (c.errorPart == nullptr)
            EXPECT_TRUE (result.wasOk()) << c.text << ": " << result.getErrorMessage();
        else
            EXPECT_TRUE (result.getErrorMessage().contains (c.errorPart)) << c.text << ": " << result.getErrorMessage();
    }

    // 30,000 levels, which overflow the parser's stack: refused by one pass over the text.
    EXPECT_TRUE (checkXmlText (nested ("<a>", "</a>", 30000)).failed());
}

TEST (JsonGuard, BoundsNestingOutsideStringsBeforeParsing)
{
    struct Case { juce::String text; bool ok; };
    // With a limit of 8, brackets inside strings are not counted, whether they follow an escaped
    // quote, sit in single quotes or are in a string that is never closed.
    const Case cases[] = {
        { nested ("[", "]", 8), true },
        { nested ("[", "]", 9), false },
        { nested ("{\"a\":", "}", 9) + "1", false },
        { "{\"s\": \"" + juce::String::repeatedString ("[", 50) + "\"}", true },
        { "{\"s\": \"\\\"" + juce::String::repeatedString ("[", 50) + "\"}", true },
        { "['\"" + juce::String::repeatedString ("{", 50) + "']", true },
        { "[\"unterminated " + juce::String::repeatedString ("[", 50), true },
    };

    for (auto& c : cases)
        EXPECT_EQ (guards::checkJsonNesting (c.text, 8).wasOk(), c.ok) << c.text;

    // 100,000 nested arrays (200 KB) overflow the framework's parser; here they fail cleanly.
    juce::var result ("untouched");
    // On failure the result keeps its earlier value, and on success it holds the parsed tree.
    auto parsed = guards::parseJson (nested ("[", "]", 100000), 32, result);
    EXPECT_TRUE (parsed.failed());
    EXPECT_EQ (result.toString(), "untouched");
    EXPECT_TRUE (guards::parseJson ("{\"a\": [1, {\"b\": 2}]}", 32, result).wasOk());
    EXPECT_EQ ((int) result["a"][1]["b"], 2);
}

TEST (FileGuard, ReadsOnlyRegularFilesWithinTheBound)
{
    auto regular = freshFile ("regular.txt");
    ASSERT_TRUE (regular.replaceWithText ("0123456789"));
    auto fifo = freshFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryBlock data;
    // A bound equal to the file's size, 10 bytes, is accepted.
    EXPECT_TRUE (guards::readWholeFile (regular, 10, data).wasOk());
    EXPECT_EQ (data.toString(), "0123456789");
    EXPECT_TRUE (guards::isRegularFile (regular));

    struct Case { juce::File file; juce::int64 maxBytes; const char* errorPart; };
    const Case cases[] = {
        { regular, 9, "file larger than 9 bytes" },
        { fifo, 100, "not a regular file" },               // would wait for a writer forever
        { regular.getParentDirectory(), 100, "not a regular file" },
        { freshFile ("missing"), 100, "could not open" },
    };

    for (auto& c : cases)
    {
        // Each message starts with the reason and ends with the full path, and data is emptied
        // even though it held the earlier 10 bytes.
        auto result = guards::readWholeFile (c.file, c.maxBytes, data);
        EXPECT_TRUE (result.getErrorMessage().startsWith (c.errorPart)) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().endsWith (c.file.getFullPathName())) << result.getErrorMessage();
        EXPECT_EQ (data.getSize(), 0u);
    }

    EXPECT_FALSE (guards::isRegularFile (fifo));
    EXPECT_FALSE (guards::isRegularFile (regular.getParentDirectory()));
}
