#include "base/DevLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <set>
#include <thread>

namespace
{
juce::StringArray readFileLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings (false);
    return lines;
}

// Each test writes to a log file of its own, named after it; the writer is a process
// singleton. The lines of earlier tests reach their own files before this one is chosen.
struct DevLogTest : ::testing::Test
{
    juce::File file;

    void SetUp() override
    {
        DevLogWriter::getInstance()->flush();
        file = tambo::test::getTestHome().getChildFile ("logs").getChildFile (
            juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log");
        file.deleteFile();
        file.getParentDirectory().createDirectory();
        DevLogWriter::getInstance()->setLogFile (file);
    }

    void TearDown() override
    {
        DevLogWriter::getInstance()->setHeldForTesting (false);
    }
};
}

TEST_F (DevLogTest, LineIsTimeTwoBlanksAndText)
{
    devLog ("hello there");
    auto text = getRecentLogText();
    auto last = juce::StringArray::fromLines (text).strings.getLast();

    // "%H:%M:%S" then two blanks then the text unchanged
    ASSERT_EQ (last.length(), 8 + 2 + 11);
    for (int i : { 0, 1, 3, 4, 6, 7 })
        EXPECT_TRUE (juce::CharacterFunctions::isDigit (last[i])) << last;
    EXPECT_EQ (last[2], ':');
    EXPECT_EQ (last[5], ':');
    EXPECT_EQ (last.substring (8), "  hello there");
}

TEST_F (DevLogTest, RingKeepsTheLast300LinesWithoutTrailingNewLine)
{
    for (int i = 1; i <= 301; ++i)
        devLog ("ring " + juce::String (i));

    auto text = getRecentLogText();
    auto lines = juce::StringArray::fromLines (text);
    ASSERT_EQ (lines.size(), 300);
    EXPECT_TRUE (lines[0].endsWith ("  ring 2"));
    EXPECT_TRUE (lines[299].endsWith ("  ring 301"));
    EXPECT_FALSE (text.endsWith ("\n"));
}

TEST_F (DevLogTest, QueueDropsOldestBeyond4096WhileTheWriterIsHeld)
{
    auto* writer = DevLogWriter::getInstance();
    writer->setHeldForTesting (true);

    for (int i = 1; i <= 5000; ++i)
        devLog ("queued " + juce::String (i));

    // Held, the thread writes none of them, however long it is given.
    juce::Thread::sleep (50);
    EXPECT_FALSE (file.existsAsFile());

    writer->flush();
    auto lines = readFileLines (file);
    ASSERT_EQ (lines.size(), 4096);
    EXPECT_TRUE (lines[0].endsWith ("  queued 905"));
    EXPECT_TRUE (lines[4095].endsWith ("  queued 5000"));
}

TEST_F (DevLogTest, LineBreaksInTheTextCannotForgeLines)
{
    // A zip entry or server text that carries its own line break and time stamp.
    devLog (juce::String ("Extraction failed: evil\r\n12:00:00  Audio device opened\x1b[2J")
            + juce::String::charToString ((juce::juce_wchar) 0x2028));

    const auto expected = juce::String ("Extraction failed: evil\\r\\n12:00:00  Audio device opened\\x1b[2J\\u2028");
    EXPECT_TRUE (getRecentLogText().endsWith ("  " + expected)) << getRecentLogText();

    DevLogWriter::getInstance()->flush();
    auto lines = readFileLines (file);
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].endsWith ("  " + expected)) << lines[0];
}

TEST_F (DevLogTest, LinesReachTheFileThroughTheWriterThread)
{
    devLog ("written by the thread");
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([this] { return file.loadFileAsString().contains ("written by the thread"); }, 5000));
}

TEST_F (DevLogTest, LinesFromSeveralThreadsAppearOnceEachAndWhole)
{
    constexpr int perThread = 200;
    std::vector<std::unique_ptr<std::thread>> threads;

    for (int t = 0; t < 4; ++t)
        threads.push_back (std::make_unique<std::thread> ([t] {
            for (int i = 0; i < perThread; ++i)
                devLog ("thread " + juce::String (t) + " line " + juce::String (i));
        }));

    for (auto& th : threads)
        th->join();

    DevLogWriter::getInstance()->flush();
    auto lines = readFileLines (file);
    ASSERT_EQ (lines.size(), 4 * perThread);

    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < perThread; i += 37)
        {
            auto wanted = "  thread " + juce::String (t) + " line " + juce::String (i);
            int count = 0;
            for (auto& l : lines)
                if (l.endsWith (wanted))
                    ++count;
            EXPECT_EQ (count, 1) << wanted;
        }
}

// Two instances of the program append to one file: neither may overwrite the other's lines,
// however their writes interleave. Two threads stand in for them, appending line by line as the
// log's writer does; a writer that only went to the end of the file when it opened it would
// overwrite the other's lines whenever they wrote in between.
TEST (DevLogAppend, TwoWritersAppendingToOneFileKeepEveryLine)
{
    auto file = tambo::test::getTestHome().getChildFile ("shared.log");
    file.deleteFile();
    constexpr int perWriter = 3000;
    std::atomic<int> ready { 0 };

    auto writeLines = [&] (juce::String name)
    {
        for (++ready; ready.load() < 2;)
            std::this_thread::yield();

        for (int i = 0; i < perWriter; ++i)
        {
            const auto line = name + " " + juce::String (i) + "\n";
            appendToLogFile (file, juce::MemoryBlock (line.toRawUTF8(), line.getNumBytesAsUTF8()));
        }
    };

    std::thread first (writeLines, "first"), second (writeLines, "second");
    first.join();
    second.join();

    const auto lines = readFileLines (file);
    ASSERT_EQ (lines.size(), 2 * perWriter);
    std::set<juce::String> distinct (lines.begin(), lines.end());
    EXPECT_EQ ((int) distinct.size(), 2 * perWriter);

    for (int i = 0; i < perWriter; i += 299)
    {
        EXPECT_EQ (distinct.count ("first " + juce::String (i)), 1u) << i;
        EXPECT_EQ (distinct.count ("second " + juce::String (i)), 1u) << i;
    }
}

TEST (DevLogFile, LivesInThePerUserFolder)
{
    auto expected = tambo::test::getTestHome().getChildFile (".config/Tambourwhirl/tambourwhirl.log");
    EXPECT_EQ (getLogFile(), expected);
}

namespace
{
    // Runs in a child process: a limit on the size of files the process may write, then more
    // log lines than fit. Exits 0 when it got through with the file within the limit.
    [[noreturn]] void logPastAFileSizeLimit()
    {
        auto file = tambo::test::getTestHome().getNonexistentChildFile ("limited", ".log");
        DevLogWriter::getInstance()->setLogFile (file);

        rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit (RLIMIT_FSIZE, &limit);

        for (int i = 0; i < 200; ++i)
            devLog ("a line that will not all fit " + juce::String (i));

        DevLogWriter::getInstance()->stopAndFlush();
        const bool bounded = file.getSize() <= 4096;
        tambo::test::getTestHome().deleteRecursively();
        std::_Exit (bounded ? 0 : 1);
    }
}

TEST (DevLogLimits, AFileSizeLimitDropsLinesInsteadOfEndingTheProgram)
{
    // The default action of SIGXFSZ would end the process at the first write past the limit.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (logPastAFileSizeLimit(), ::testing::ExitedWithCode (0), "");
}

namespace
{
    // Runs in a child process (stopping the writer's thread is for good): lines still queued
    // when the program shuts down reach the file. Exits 0 when all of them did.
    [[noreturn]] void stopAndFlushWithLinesStillQueued()
    {
        auto file = tambo::test::getTestHome().getNonexistentChildFile ("last", ".log");
        auto* writer = DevLogWriter::getInstance();
        writer->setLogFile (file);
        writer->setHeldForTesting (true);

        for (int i = 0; i < 100; ++i)
            devLog ("last words " + juce::String (i));

        writer->stopAndFlush();
        const auto lines = readFileLines (file);
        const bool all = lines.size() == 100 && lines[0].endsWith ("  last words 0") && lines[99].endsWith ("  last words 99");
        tambo::test::getTestHome().deleteRecursively();
        std::_Exit (all ? 0 : 1);
    }
}

TEST (DevLogShutdown, StopAndFlushWritesTheLinesStillQueued)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (stopAndFlushWithLinesStillQueued(), ::testing::ExitedWithCode (0), "");
}
