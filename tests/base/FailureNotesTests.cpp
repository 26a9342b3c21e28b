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
// Notes are looked up by this text, so two texts show that notes with different texts are counted
// apart.
const char* const lostByWorker = "the test's worker lost what it was doing";
const char* const lostElsewhere = "the test's other thread lost what it was doing";

// Gives the count of the first note with this text and kind, or 0 when there is none, so a note
// that never arrived shows as a count of 0.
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
    // Empties anything noted earlier, so the counts below come from this test alone.
    tambo::takeFailureNotes();

    std::vector<std::thread> threads;

    // Four threads of 25 rounds each: threads 0 and 2 fail under the first text and threads 1 and
    // 3 under the second, so each text gets 2 × 25 = 50 out-of-memory notes.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t]
                              {
                                  for (int i = 0; i < 25; ++i)
                                  {
                                      EXPECT_FALSE (tambo::runNotingFailure (t % 2 == 0 ? lostByWorker : lostElsewhere, []
                                                                             { throw std::bad_alloc(); }));
                                      // Work that ends normally returns true and notes nothing, so
                                      // these runs add nothing to the counts.
                                      EXPECT_TRUE (tambo::runNotingFailure (lostByWorker, [] {}));
                                  }
                              });

    for (auto& thread : threads)
        thread.join();

    // An exception other than bad_alloc is noted under the kind other, separately from the
    // out-of-memory note with the same text.
    EXPECT_FALSE (tambo::runNotingFailure (lostByWorker, []
                                           { throw std::runtime_error ("not memory"); }));

    const auto notes = tambo::takeFailureNotes();
    EXPECT_EQ (countOf (notes, lostByWorker, tambo::Failure::outOfMemory), 50);
    EXPECT_EQ (countOf (notes, lostElsewhere, tambo::Failure::outOfMemory), 50);
    EXPECT_EQ (countOf (notes, lostByWorker, tambo::Failure::other), 1);
    EXPECT_TRUE (tambo::takeFailureNotes().empty()) << "taken once";

    // A count above 1 is told as "(n times)" after the text, and a count of 1 adds nothing.
    EXPECT_EQ (tambo::describeFailure ({lostByWorker, tambo::Failure::outOfMemory, 2}),
               "Not enough memory: the test's worker lost what it was doing (2 times)");
    EXPECT_EQ (tambo::describeFailure ({lostElsewhere, tambo::Failure::other, 1}),
               "Unexpected failure: the test's other thread lost what it was doing");
}

// The status tick that runs out of memory, or otherwise fails, while it takes or tells the notes
// tells them at the next tick.
TEST (FailureNotes, NotesWaitForTheNextCallWhenTakingOrTellingThemFails)
{
    // FailingAllocations relies on the counting that AllocationGuard reports; without that
    // counting the test is skipped.
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    tambo::takeFailureNotes();
    tambo::noteFailure (lostByWorker, tambo::Failure::outOfMemory);
    tambo::noteFailure (lostElsewhere, tambo::Failure::other);

    // Allocations fail only on the thread with this name. pthread_getname_np writes at most 16
    // bytes, including the terminating zero, so the buffer holds any name it returns.
    char thisThread[16] = {};
    pthread_getname_np (pthread_self(), thisThread, sizeof (thisThread));
    bool threw = false;

    {
        tambo::test::FailingAllocations failing (thisThread, 0);

        // Taking the notes allocates, and the resulting bad_alloc reaches the caller. Both notes
        // are kept, since the telling below reaches a second note.
        try
        {
            tambo::takeFailureNotes();
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }
    }

    EXPECT_TRUE (threw);

    // Told one by one: the note whose telling failed, and those after it, wait.
    int told = 0;
    threw = false;

    // Notes are told one at a time. The first is told and removed, and the callback throws on the
    // second, so exactly that note is left, with count 1.
    try
    {
        tambo::tellFailureNotes ([&told] (const tambo::FailureNote&)
                                 {
                                     if (++told == 2)
                                         throw std::runtime_error ("the window could not be told");
                                 });
    }
    catch (const std::runtime_error&)
    {
        threw = true;
    }

    EXPECT_TRUE (threw);
    const auto notes = tambo::takeFailureNotes();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].count, 1);
    EXPECT_TRUE (tambo::takeFailureNotes().empty());
}

TEST (FailureNotes, TheLogWriterThatRunsOutOfMemoryLosesThosePassesLinesAndGoesOn)
{
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    // Flushing first makes the lines of earlier tests go to their own file before this file is
    // set.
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
        // Waits up to 10 seconds for the writer's thread, named DevLogWriter, to hit a failing
        // allocation. The 50 ms sleep then gives that pass time to end before the scope closes and
        // allocations succeed again.
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return failing.getFailures() > 0; }, 10000));
        juce::Thread::sleep (50);
    }

    bool noted = false;

    for (const auto& note : tambo::takeFailureNotes())
        noted = noted || (note.kind == tambo::Failure::outOfMemory && juce::String (note.what).contains ("log writer"));

    EXPECT_TRUE (noted);

    // The writer's thread still writes.
    devLog ("written once memory is back");
    // A later line still reaches the file, so the failed pass did not end the writer's thread.
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return file.loadFileAsString().contains ("written once memory is back"); }, 10000));
}

#if defined(__linux__)
// The framework's stopThread cancels a thread whose time ran out; the C library unwinds it and
// ends the whole process when anything on the way swallows that unwinding.
TEST (FailureNotesDeathTest, AThreadCancelledInsideItsBoundaryEndsAloneAndTheProcessGoesOn)
{
    // The threadsafe style starts each child by running the test binary anew, so the child is not
    // a copy of a process that already has other threads.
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

                                                         // Either boundary runs the blocked read. The child
                                                         // exits with 0 only when the join reports
                                                         // PTHREAD_CANCELED and no note was taken, so a
                                                         // cancellation noted as a failure fails the test.
                                                         if (noted)
                                                             tambo::runNotingFailure (lostByWorker, blocked);
                                                         else
                                                             tambo::runCatching (blocked);

                                                         // This line is not reached on cancellation, because
                                                         // the thread ends inside the read and pthread_join
                                                         // then sees PTHREAD_CANCELED instead of this null.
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

    // For each row, the expected bytes are the MemAvailable figure in kB times 1024, for example
    // 2048 kB gives 2097152. The result is 0 when that figure is 0, and -1 when the line is
    // missing, has no number, or the name does not start the line.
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

#if defined(__linux__)
// A container or a service's slice may allow the program far less than the machine has: what
// its control group can still take goes when it is less, read as the system lays the files out
// (a stand-in of them here: creating control groups needs rights a test does not have).
TEST (SystemMemory, AControlGroupsLimitGoesWhenTighterThanTheMachine)
{
    // The meminfo figure of 1048576 kB is 1024 MB, which is what availableMemoryBytes gives when
    // no group is tighter.
    constexpr std::int64_t mb = 1 << 20;
    const juce::String meminfo = "MemTotal: 16000000 kB\nMemAvailable: 1048576 kB\n"; // 1024 MB

    struct Row
    {
        const char* what;
        const char* groups;                                      // proc/self/cgroup
        std::vector<std::pair<const char*, const char*>> files; // under sys/fs/cgroup
        // The available figure is the smaller of the room and meminfo's figure, as in the
        // cpu,memory row, where 2048 MB of room still yields 1024 MB.
        std::int64_t room;                                      // controlGroupRoomBytes
        std::int64_t available;                                 // availableMemoryBytes
    };

    // In the first row the scope's own limit is max, so its parent's 300 MB limit minus 100 MB in
    // use gives 200 MB. In the second row the scope's 150 MB minus 50 MB gives 100 MB, which is
    // below the parent's 200 MB, so the smaller wins.
    const Row rows[] = {
        { "version 2, the parent's limit the tightest", "0::/user.slice/app.scope\n",
          { { "user.slice/app.scope/memory.max", "max\n" }, { "user.slice/app.scope/memory.current", "1048576\n" },
            { "user.slice/memory.max", "314572800\n" }, { "user.slice/memory.current", "104857600\n" } },
          200 * mb, 200 * mb },
        { "version 2, the group's own limit the tightest", "0::/user.slice/app.scope\n",
          { { "user.slice/app.scope/memory.max", "157286400\n" }, { "user.slice/app.scope/memory.current", "52428800\n" },
            { "user.slice/memory.max", "314572800\n" }, { "user.slice/memory.current", "104857600\n" } },
          100 * mb, 100 * mb },
        { "version 2, a container's own group at the root", "0::/\n",
          { { "memory.max", "536870912\n" }, { "memory.current", "134217728\n" } },
          384 * mb, 384 * mb },
        { "version 2, at its limit", "0::/app\n",
          { { "app/memory.max", "104857600\n" }, { "app/memory.current", "104861696\n" } },
          0, 0 },
        { "version 2, no limit anywhere", "0::/user.slice/app.scope\n",
          { { "user.slice/app.scope/memory.max", "max\n" }, { "user.slice/app.scope/memory.current", "1048576\n" } },
          -1, 1024 * mb },
        { "version 1 beside the unified hierarchy", "4:memory:/jobs/one\n1:cpu:/\n0::/\n",
          { { "memory/jobs/one/memory.limit_in_bytes", "9223372036854771712\n" }, { "memory/jobs/one/memory.usage_in_bytes", "5000000\n" },
            { "memory/jobs/memory.limit_in_bytes", "838860800\n" }, { "memory/jobs/memory.usage_in_bytes", "629145600\n" },
            { "memory.max", "1048576\n" }, { "memory.current", "0\n" } },
          200 * mb, 200 * mb },
        { "version 1 with memory among other controllers", "3:cpu,memory:/x\n",
          { { "memory/x/memory.limit_in_bytes", "2147483648\n" }, { "memory/x/memory.usage_in_bytes", "0\n" } },
          2048 * mb, 1024 * mb },
        { "version 1 without a limit", "4:memory:/\n",
          { { "memory/memory.limit_in_bytes", "9223372036854771712\n" }, { "memory/memory.usage_in_bytes", "5000000\n" } },
          -1, 1024 * mb },
        { "no control group file", nullptr, {}, -1, 1024 * mb },
    };

    // Each row builds a fresh folder laid out as proc and sys/fs/cgroup are, and both functions
    // read from that path as their root. In the at-its-limit row, usage exceeds the limit by 4096
    // bytes and the room reads 0, not a negative figure.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto root = tambo::test::freshFolder ("cgroup");
        ASSERT_TRUE (root.getChildFile ("proc/self").createDirectory().wasOk());
        ASSERT_TRUE (root.getChildFile ("proc/meminfo").replaceWithText (meminfo, false, false, "\n"));

        // Without proc/self/cgroup no group is known, so the room is -1 and the available figure
        // is meminfo's.
        if (row.groups != nullptr)
            ASSERT_TRUE (root.getChildFile ("proc/self/cgroup").replaceWithText (row.groups, false, false, "\n"));

        for (const auto& [path, text] : row.files)
        {
            const auto file = root.getChildFile ("sys/fs/cgroup").getChildFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
        }

        const auto path = root.getFullPathName();
        // In the version 1 row, the huge limit of one counts as none, and jobs gives 800 MB minus
        // 600 MB, which is 200 MB. The 1 MB limit at the unified root is not used there.
        EXPECT_EQ (tambo::platform::controlGroupRoomBytes (path.toRawUTF8()), row.room);
        EXPECT_EQ (tambo::platform::availableMemoryBytes (path.toRawUTF8()), row.available);
    }
}
#endif
