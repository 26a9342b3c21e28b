// Memory short for real: the loop document saves and opens loops in a child process
// whose address space is limited to a little more than it uses (tests/helpers/LoopMemoryChild.cpp
// says what each exit code means).

#include "helpers/KillChild.h"
#include "support/AllocationGuard.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (LoopMemory, ASaveNeedsNoCopyOfTheTakesAndALoadThatRunsOutOfAddressSpaceIsTold)
{
    // A sanitizer maps its own shadow memory: a limited address space is not one it can run in.
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    const auto home = tambo::test::getTestHome().getChildFile ("loop-memory-child");
    home.deleteRecursively();
    ASSERT_TRUE (home.createDirectory());

    const auto status = killtest::runChildWithin ({TAMBO_LOOP_MEMORY_CHILD, home.getFullPathName().toStdString()}, 120000);
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
