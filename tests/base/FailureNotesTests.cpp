// Failures caught at a thread's boundary are noted without allocating and reach the message
// thread once, counted; the log writer survives running out of memory; the machine's memory
// reading comes from the system's own figure.

#include "base/DevLog.h"
#include "base/FailureNotes.h"
#include "base/SystemMemory.h"
#include "support/AllocationGuard.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>
#include <thread>
#include <vector>

namespace
{
const char* const lostByWorker = "the test's worker lost what it was doing";
const char* const lostElsewhere = "the test's other thread lost what it was doing";

int countOf (const std::vector<tambo::FailureNote>& notes, const char* what, tambo::Failure kind)
{
    for (const auto& note : notes)
        if (note.what == what && note.kind == kind)
            return note.count;

    return 0;
}
} // namespace

TEST (FailureNotes, WhatThreadsCatchReachesTheMessageThreadOnceCountedAndTold)
{
    tambo::takeFailureNotes();

    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t]
                              {
                                  for (int i = 0; i < 25; ++i)
                                  {
                                      EXPECT_FALSE (tambo::runNotingFailure (t % 2 == 0 ? lostByWorker : lostElsewhere, []
                                                                             { throw std::bad_alloc(); }));
                                      EXPECT_TRUE (tambo::runNotingFailure (lostByWorker, [] {}));
                                  }
                              });

    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE (tambo::runNotingFailure (lostByWorker, []
                                           { throw std::runtime_error ("not memory"); }));

    const auto notes = tambo::takeFailureNotes();
    EXPECT_EQ (countOf (notes, lostByWorker, tambo::Failure::outOfMemory), 50);
    EXPECT_EQ (countOf (notes, lostElsewhere, tambo::Failure::outOfMemory), 50);
    EXPECT_EQ (countOf (notes, lostByWorker, tambo::Failure::other), 1);
    EXPECT_TRUE (tambo::takeFailureNotes().empty()) << "taken once";

    EXPECT_EQ (tambo::describeFailure ({lostByWorker, tambo::Failure::outOfMemory, 2}),
               "Not enough memory: the test's worker lost what it was doing (2 times)");
    EXPECT_EQ (tambo::describeFailure ({lostElsewhere, tambo::Failure::other, 1}),
               "Unexpected failure: the test's other thread lost what it was doing");
}

TEST (FailureNotes, TheLogWriterThatRunsOutOfMemoryLosesThosePassesLinesAndGoesOn)
{
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    auto* writer = DevLogWriter::getInstance();
    writer->flush();
    const auto file = tambo::test::getTestHome().getChildFile ("logs").getChildFile ("out-of-memory.log");
    file.deleteFile();
    writer->setLogFile (file);
    tambo::takeFailureNotes();

    {
        // Every allocation of its pass fails on the writer's thread.
        tambo::test::FailingAllocations failing ("DevLogWriter", 0);
        devLog ("lost while memory is short");
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return failing.getFailures() > 0; }, 10000));
        juce::Thread::sleep (50);
    }

    bool noted = false;

    for (const auto& note : tambo::takeFailureNotes())
        noted = noted || (note.kind == tambo::Failure::outOfMemory && juce::String (note.what).contains ("log writer"));

    EXPECT_TRUE (noted);

    // The writer's thread still writes.
    devLog ("written once memory is back");
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return file.loadFileAsString().contains ("written once memory is back"); }, 10000));
}

#if defined(__linux__)
// The framework's stopThread cancels a thread whose time ran out; the C library unwinds it and
// ends the whole process when anything on the way swallows that unwinding.
TEST (FailureNotesDeathTest, AThreadCancelledInsideItsBoundaryEndsAloneAndTheProcessGoesOn)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    for (const bool noting : { false, true })
    {
        EXPECT_EXIT (
            {
                static bool noted;
                noted = noting;
                int pipeEnds[2];

                if (pipe (pipeEnds) != 0)
                    std::_Exit (2);

                pthread_t thread;
                const auto started = pthread_create (&thread, nullptr, [] (void* arg) -> void*
                                                     {
                                                         const int readEnd = *static_cast<int*> (arg);
                                                         char byte = 0;
                                                         auto blocked = [&] { (void) ::read (readEnd, &byte, 1); }; // a cancellation point

                                                         if (noted)
                                                             tambo::runNotingFailure (lostByWorker, blocked);
                                                         else
                                                             tambo::runCatching (blocked);

                                                         return nullptr;
                                                     }, pipeEnds);

                if (started != 0)
                    std::_Exit (2);

                usleep (50 * 1000);
                pthread_cancel (thread);
                void* result = nullptr;
                pthread_join (thread, &result);
                std::_Exit (result == PTHREAD_CANCELED && tambo::takeFailureNotes().empty() ? 0 : 3);
            },
            ::testing::ExitedWithCode (0), "")
            << (noting ? "runNotingFailure" : "runCatching");
    }
}
#endif

TEST (SystemMemory, MemAvailableIsReadFromTheSystemsOwnFigure)
{
    struct Row
    {
        const char* text;
        std::int64_t bytes;
    };

    const Row rows[] = {
        {"MemTotal:       16000000 kB\nMemFree:          100 kB\nMemAvailable:    2048 kB\nBuffers: 1 kB\n", 2048 * 1024},
        {"MemAvailable:0 kB\n", 0},
        {"MemTotal:       16000000 kB\nMemFree:          100 kB\n", -1},
        {"MemAvailable:    kB\n", -1},
        {"XMemAvailable: 5 kB\n", -1},
        {"", -1},
    };

    for (const auto& row : rows)
        EXPECT_EQ (tambo::platform::parseMemAvailable (row.text, std::strlen (row.text)), row.bytes) << row.text;

#if defined(__linux__)
    EXPECT_GT (tambo::platform::availableMemoryBytes(), 0);
#endif
}
