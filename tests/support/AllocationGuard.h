#pragma once

#include <cstddef>

namespace tambo::test
{
    // Counts heap allocations and frees made on the constructing thread while it is alive:
    // every operator new / delete form and malloc, calloc, realloc, free, aligned and
    // posix_memalign. Other threads are not counted. Guards may nest; each sees the calls
    // made during its own lifetime.
    //
    //     {
    //         AllocationGuard guard;
    //         engine.processBlock (...);
    //         EXPECT_EQ (guard.getAllocations(), 0);
    //     }
    class AllocationGuard
    {
    public:
        AllocationGuard() noexcept;
        ~AllocationGuard();

        // False in sanitizer builds, where the sanitizer owns the allocator and nothing is counted.
        static bool isCounting() noexcept;

        long getAllocations() const noexcept;
        long getDeallocations() const noexcept;
        // Size of the first allocation seen by this guard (0 when none), to help find it.
        std::size_t getFirstAllocationSize() const noexcept;

        // Bytes of every allocation of 256 KiB or more made on any thread so far (audio chunks,
        // say), whether or not a guard is alive. Always 0 in sanitizer builds.
        static std::size_t getLargeAllocationBytes() noexcept;

        AllocationGuard (const AllocationGuard&) = delete;
        AllocationGuard& operator= (const AllocationGuard&) = delete;

    private:
        long allocationsAtStart, deallocationsAtStart;
        long firstSizeIndex;
    };

    // While alive, every allocation of at least minBytes made on a thread whose name begins with
    // threadName (or, for a null name, on every thread but the one that made it) fails as when
    // memory has run out: operator new throws std::bad_alloc, malloc and the others return
    // null. A thread whose name is longer than 15 characters keeps the name of the thread that
    // started it. One at a time. Fails nothing in sanitizer builds (see
    // AllocationGuard::isCounting).
    class FailingAllocations
    {
    public:
        FailingAllocations (const char* threadName, std::size_t minBytes) noexcept;
        ~FailingAllocations();

        // Allocations failed so far.
        long getFailures() const noexcept;

        FailingAllocations (const FailingAllocations&) = delete;
        FailingAllocations& operator= (const FailingAllocations&) = delete;
    };
}
