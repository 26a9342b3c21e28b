#include "support/AllocationGuard.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions of the test runners. Everything forwards to
// glibc's own allocator; the only extra work is a thread-local counter. Sanitizer builds
// bring their own allocator, so there the guard counts nothing (see isCounting).

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define TAMBO_COUNT_ALLOCATIONS 0
#else
 #define TAMBO_COUNT_ALLOCATIONS 1
#endif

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
    struct ThreadCounts
    {
        long guards;
        long allocations;
        long deallocations;
        std::size_t firstSize;
        long sizeIndex;
    };

    __attribute__ ((tls_model ("initial-exec"))) thread_local ThreadCounts counts {};

    // Bytes of every allocation of 256 KiB or more, on any thread, since the process began.
    constexpr std::size_t largeAllocation = (std::size_t) 1 << 18;
    std::atomic<std::size_t> largeBytes { 0 };

    inline void noteAllocation (std::size_t size) noexcept
    {
        if (size >= largeAllocation)
            largeBytes.fetch_add (size, std::memory_order_relaxed);

        if (counts.guards > 0)
        {
            if (counts.allocations == counts.sizeIndex)
                counts.firstSize = size;

            ++counts.allocations;
        }
    }

    inline void noteFree (void* p) noexcept
    {
        if (p != nullptr && counts.guards > 0)
            ++counts.deallocations;
    }

    void* allocateOrThrow (std::size_t size)
    {
        noteAllocation (size);

        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::size_t alignment)
    {
        noteAllocation (size);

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
        noteAllocation (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation (n * size);
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation (size);
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        noteFree (p);
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation (size);
        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return 12; // ENOMEM

        *result = p;
        return 0;
    }
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { noteAllocation (size); return __libc_memalign ((std::size_t) a, size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { noteAllocation (size); return __libc_memalign ((std::size_t) a, size == 0 ? 1 : size); }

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
        return getAllocations() > 0 ? counts.firstSize : 0;
    }
}
