// Running out of memory for real: the engine records in a child process whose address space is
// limited to a little more than it uses (tests/helpers/EngineMemoryChild.cpp says what each exit
// code means).

#include "helpers/KillChild.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

TEST (OutOfMemory, ATakeThatRunsOutOfAddressSpaceClosesAtWhatItHoldsAndTheWorkerGoesOn)
{
    // A sanitizer maps its own shadow memory: a limited address space is not one it can run in.
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    const auto status = killtest::runChildWithin ({TAMBO_ENGINE_MEMORY_CHILD, "96"}, 120000);
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
