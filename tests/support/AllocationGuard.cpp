/*
 * Sends every C and C++ allocation entry point through noteAllocation before handing it to glibc's
 * internal allocator functions, and every free through noteFree. noteAllocation feeds three
 * consumers: a process-wide sum of large request sizes, the calling thread's counters that
 * AllocationGuard snapshots at construction and subtracts later, and shouldFail, whose settings
 * FailingAllocations writes and then publishes through failArmed. The guards and the failure
 * settings share no state beyond that path.
 */
#include "support/AllocationGuard.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>

// Replaces the global allocation functions of the test runners. Everything forwards to
// glibc's own allocator; the only extra work is a thread-local counter. Sanitizer builds
// bring their own allocator, so there the guard counts nothing (see isCounting).

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define TAMBO_COUNT_ALLOCATIONS 0
#else
 // When 0, none of the replacements below are compiled, so the counters never move: guards report
 // 0, and FailingAllocations stores failArmed as false.
 #define TAMBO_COUNT_ALLOCATIONS 1
#endif

// The internal glibc entry points let the replacements reach the real allocator; calling malloc
// from inside malloc would recurse into itself.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);
    void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
    // guards is the number of guards alive on this thread. allocations and deallocations grow only
    // while it is above zero. sizeIndex is the allocation count at which firstSize gets recorded.
    struct ThreadCounts
    {
        long guards;
        long allocations;
        long deallocations;
        std::size_t firstSize;
        long sizeIndex;
    };

    // Initial-exec gives the counters a fixed offset from the thread pointer, so touching them
    // from inside malloc skips the dynamic TLS lookup.
    __attribute__ ((tls_model ("initial-exec"))) thread_local ThreadCounts counts {};

    // Bytes of every allocation of 256 KiB or more, on any thread, since the process began.
    constexpr std::size_t largeAllocation = (std::size_t) 1 << 18;
    std::atomic<std::size_t> largeBytes { 0 };

    // FailingAllocations: the threads (by name) and the sizes whose allocations fail.
    std::atomic<bool> failArmed { false };
    // 16 bytes matches the kernel's thread-name limit for PR_GET_NAME, 15 characters plus the
    // terminator.
    char failThreadName[16] {}; // empty: every thread but failSpared
    pthread_t failSpared {};
    std::size_t failMinBytes = 0;
    std::atomic<long> failures { 0 };

    // With a min of 1024 and the name "Loader", a 2000-byte request on thread "Loader 2" fails. A
    // 512-byte request there, or one on thread "Audio", passes.
    inline bool shouldFail (std::size_t size) noexcept
    {
        if (! failArmed.load (std::memory_order_acquire) || size < failMinBytes)
            return false;

        if (failThreadName[0] == 0)
        {
            if (pthread_equal (pthread_self(), failSpared))
                return false;
        }
        else
        {
            char name[16] {};

            // This is a prefix match over the stored name's length. If the thread's name can't be
            // read, the allocation passes.
            if (prctl (PR_GET_NAME, name, 0, 0, 0) != 0 || std::strncmp (name, failThreadName, std::strlen (failThreadName)) != 0)
                return false;
        }

        failures.fetch_add (1);
        return true;
    }

    // False when the allocation is to fail.
    inline bool noteAllocation (std::size_t size) noexcept
    {
        if (size >= largeAllocation)
            largeBytes.fetch_add (size, std::memory_order_relaxed);

        // Nested guards share one set of counters; each subtracts its own starting snapshot.
        if (counts.guards > 0)
        {
            // A guard made when allocations is 5 sets sizeIndex to 5, so the size of the sixth
            // allocation on this thread is the one kept.
            if (counts.allocations == counts.sizeIndex)
                counts.firstSize = size;

            ++counts.allocations;
        }

        // The large-byte sum and the counters include allocations that are then made to fail.
        return ! shouldFail (size);
    }

    // A null free is not counted, so free(nullptr) and delete nullptr leave the balance unchanged.
    inline void noteFree (void* p) noexcept
    {
        if (p != nullptr && counts.guards > 0)
            ++counts.deallocations;
    }

    void* allocateOrThrow (std::size_t size)
    {
        // A zero-size request becomes 1 byte so operator new returns a distinct non-null pointer.
        // The counted size stays 0.
        if (noteAllocation (size))
            if (auto* p = __libc_malloc (size == 0 ? 1 : size))
                return p;

        // Reached both for a forced failure and when glibc itself returns null.
        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::size_t alignment)
    {
        if (noteAllocation (size))
            if (auto* p = __libc_memalign (alignment, size == 0 ? 1 : size))
                return p;

        throw std::bad_alloc();
    }
}

#if TAMBO_COUNT_ALLOCATIONS
extern "C"
{
    void* malloc (std::size_t size)
    {
        return noteAllocation (size) ? __libc_malloc (size) : nullptr;
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        // The count records the product of the two arguments.
        return noteAllocation (n * size) ? __libc_calloc (n, size) : nullptr;
    }

    void* realloc (void* p, std::size_t size)
    {
        // realloc counts as one allocation, never as a free.
        return noteAllocation (size) ? __libc_realloc (p, size) : nullptr;
    }

    void free (void* p)
    {
        noteFree (p);
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        return noteAllocation (size) ? __libc_memalign (alignment, size) : nullptr;
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        return noteAllocation (size) ? __libc_memalign (alignment, size) : nullptr;
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        auto* p = noteAllocation (size) ? __libc_memalign (alignment, size) : nullptr;

        // A failed allocation returns ENOMEM, forced or real, and leaves *result untouched.
        if (p == nullptr)
            return 12; // ENOMEM

        *result = p;
        return 0;
    }
}

// Every new form is tallied the same way. The throwing forms raise std::bad_alloc, the nothrow
// forms return null.
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return noteAllocation (size) ? __libc_malloc (size == 0 ? 1 : size) : nullptr; }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return noteAllocation (size) ? __libc_malloc (size == 0 ? 1 : size) : nullptr; }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return noteAllocation (size) ? __libc_memalign ((std::size_t) a, size == 0 ? 1 : size) : nullptr; }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return noteAllocation (size) ? __libc_memalign ((std::size_t) a, size == 0 ? 1 : size) : nullptr; }

// Each delete form ignores the size and alignment it is given, because memalign memory is released
// with the same free.
void operator delete (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { noteFree (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { noteFree (p); __libc_free (p); }
#endif

namespace tambo::test
{
    // The snapshots are taken before guards is raised, so constructing the guard is not counted.
    AllocationGuard::AllocationGuard() noexcept
        : allocationsAtStart (counts.allocations),
          deallocationsAtStart (counts.deallocations),
          firstSizeIndex (counts.allocations)
    {
        ++counts.guards;
        counts.sizeIndex = firstSizeIndex;
        counts.firstSize = 0;
    }

    AllocationGuard::~AllocationGuard()
    {
        --counts.guards;
    }

    long AllocationGuard::getAllocations() const noexcept
    {
        // The counts are the calling thread's, so these getters mean something only on the thread
        // that made the guard.
        return counts.allocations - allocationsAtStart;
    }

    long AllocationGuard::getDeallocations() const noexcept
    {
        return counts.deallocations - deallocationsAtStart;
    }

    bool AllocationGuard::isCounting() noexcept
    {
        return TAMBO_COUNT_ALLOCATIONS != 0;
    }

    std::size_t AllocationGuard::getLargeAllocationBytes() noexcept
    {
        return largeBytes.load (std::memory_order_relaxed);
    }

    std::size_t AllocationGuard::getFirstAllocationSize() const noexcept
    {
        // Returns 0 when nothing was allocated, since firstSize may be stale from an earlier guard
        // otherwise.
        return getAllocations() > 0 ? counts.firstSize : 0;
    }

    FailingAllocations::FailingAllocations (const char* threadName, std::size_t minBytes) noexcept
    {
        // Disarming first keeps other threads from acting on half-rewritten settings. The release
        // store at the end publishes the name, the spared thread and the minimum to any thread
        // whose acquire load sees true.
        failArmed = false;
        std::memset (failThreadName, 0, sizeof (failThreadName));

        if (threadName != nullptr)
            std::strncpy (failThreadName, threadName, sizeof (failThreadName) - 1);

        // Consulted only when the name is empty: the constructing thread is then the one thread
        // whose allocations still succeed.
        failSpared = pthread_self();
        failMinBytes = minBytes;
        failures = 0;
        failArmed.store (TAMBO_COUNT_ALLOCATIONS != 0, std::memory_order_release);
    }

    FailingAllocations::~FailingAllocations()
    {
        // The failure count stays readable after disarming.
        failArmed = false;
    }

    long FailingAllocations::getFailures() const noexcept
    {
        return failures.load();
    }
}
