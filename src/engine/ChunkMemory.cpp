/*
 * Hands out page-rounded slots of a few fixed sizes from large anonymous mappings that are only
 * unmapped when the object is destroyed. take runs under the lock through takeLocked: it reuses a
 * slot whose pages are resident, then one whose pages were given back, then carves a new one from
 * the size's newest mapping. give puts a slot back on its size's resident list. release and
 * releaseOtherSizes move resident slots to the released list after madvise. The byte counters and
 * every list are shared state kept under one mutex; only the memory reading is an atomic read
 * outside it.
 */
#include "engine/ChunkMemory.h"

#include "base/SystemMemory.h"

#include <algorithm>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
    // Each new mapping holds about this much: few enough mappings for a long session, while the
    // pages are resident only once a slot is first taken.
    constexpr std::size_t mappingBytes = std::size_t (64) << 20;

    // The page size, never taken below 4096, so a failed sysconf (-1) still gives 4096.
    std::size_t pageSize() noexcept
    {
        static const auto size = (std::size_t) std::max (4096L, sysconf (_SC_PAGESIZE));
        return size;
    }
}

// The object is allocated and never deleted, so the destructor never runs for the shared one.
ChunkMemory& ChunkMemory::shared()
{
    // Never destroyed: chunks may still be given back while the program's statics go.
    static auto* memory = new ChunkMemory();
    return *memory;
}

ChunkMemory::~ChunkMemory()
{
    for (auto& [address, bytes] : mappings)
        munmap (address, bytes);
}

// Rounds up to whole pages, at least one. With 4096-byte pages, 10000 gives (10000 + 4095) / 4096
// = 3 pages, 12288 bytes; 0 gives 4096.
std::size_t ChunkMemory::slotSize (std::size_t bytes) noexcept
{
    const auto page = pageSize();
    return std::max (page, (bytes + page - 1) / page * page);
}

// Linear search over the few sizes in use; an unknown size gets a new empty entry, which may throw
// bad_alloc and is caught in take.
ChunkMemory::SlotSize& ChunkMemory::sizeFor (std::size_t bytes)
{
    for (auto& size : sizes)
        if (size.bytes == bytes)
            return size;

    sizes.emplace_back();
    sizes.back().bytes = bytes;
    return sizes.back();
}

void* ChunkMemory::take (std::size_t bytes) noexcept
{
    // Rounded before the lock, so every list and counter holds page-rounded sizes and give must
    // round the same way to find the entry.
    bytes = slotSize (bytes);
    const std::lock_guard<std::mutex> sl (lock);

    try
    {
        auto* slot = takeLocked (bytes);

        if (slot != nullptr)
            takenBytes += bytes;

        return slot;
    }
    catch (const std::bad_alloc&)
    {
        // (The lists that keep the slots could not grow: nothing was taken.)
        return nullptr;
    }
}

// Precondition: the lock is held and `bytes` is already a slot size.
void* ChunkMemory::takeLocked (std::size_t bytes)
{
    auto& size = sizeFor (bytes);

    if (! size.resident.empty())
    {
        auto* slot = size.resident.back();
        size.resident.pop_back();
        freeResidentBytes -= bytes;
        return slot;
    }

    // Every other slot needs fresh pages.
    if (! systemCanGive (bytes))
        return nullptr;

    if (! size.released.empty())
    {
        auto* slot = size.released.back();
        size.released.pop_back();
        return slot;
    }

    if (size.next == nullptr || (std::size_t) (size.end - size.next) < bytes)
    {
        // Fits a whole number of slots in about 64 MiB: for 12288-byte slots, 67108864 / 12288 =
        // 5461 slots, 67104768 bytes. A slot over 64 MiB gets a mapping of exactly its size.
        const auto length = std::max (bytes, mappingBytes / bytes * bytes);
        auto* address = mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (address == MAP_FAILED)
            return nullptr;

        try
        {
            mappings.emplace_back (static_cast<char*> (address), length);

            // Room for every slot of this size to come back, so that give never allocates.
            std::size_t slots = 0;

            // Counts slots over every mapping, of any size, which is at least the number of slots
            // this size can ever have, so both lists can take all of them without growing.
            for (auto& [mapped, mappedLength] : mappings)
                slots += mappedLength / bytes;

            size.resident.reserve (slots);
            size.released.reserve (slots);
        }
        catch (const std::bad_alloc&)
        {
            // Undoes the mapping whether the push or a reserve threw, then rethrows so take
            // returns nullptr with no counter changed.
            if (! mappings.empty() && mappings.back().first == address)
                mappings.pop_back();

            munmap (address, length);
            throw;
        }

        mappedBytes += length;
        size.next = static_cast<char*> (address);
        size.end = size.next + length;
    }

    auto* slot = size.next;
    size.next += bytes;
    return slot;
}

void ChunkMemory::give (void* slot, std::size_t bytes) noexcept
{
    if (slot == nullptr)
        return;

    bytes = slotSize (bytes);
    const std::lock_guard<std::mutex> sl (lock);

    // A size that no take has made has no entry, and the slot is then not kept on any list.
    for (auto& size : sizes)
    {
        if (size.bytes == bytes)
        {
            size.resident.push_back (static_cast<char*> (slot)); // (reserved: never allocates)
            freeResidentBytes += bytes;
            return;
        }
    }
}

std::size_t ChunkMemory::release (std::size_t keepBytes, std::size_t atMostBytes) noexcept
{
    const std::lock_guard<std::mutex> sl (lock);
    std::size_t released = 0;

    for (auto& size : sizes)
    {
        // Walks the sizes in order, checking both limits before each slot, until the resident free
        // bytes are down to keepBytes or the call's budget is spent.
        while (! size.resident.empty() && freeResidentBytes > keepBytes && released < atMostBytes)
        {
            auto* slot = size.resident.back();
            size.resident.pop_back();
            // The pages go; the addresses stay, and read as zeros until written again.
            madvise (slot, size.bytes, MADV_DONTNEED);
            size.released.push_back (slot);
            freeResidentBytes -= size.bytes;
            released += size.bytes;
        }
    }

    releasedBytes += released;
    return released;
}

std::size_t ChunkMemory::releaseOtherSizes (std::size_t slotBytes, std::size_t atMostBytes) noexcept
{
    slotBytes = slotSize (slotBytes);
    const std::lock_guard<std::mutex> sl (lock);
    std::size_t released = 0;

    for (auto& size : sizes)
    {
        if (size.bytes == slotBytes || size.resident.empty())
            continue;

        // Neighbouring slots go in one call: every call makes each CPU that runs the process
        // flush its address translations once, however many pages it gives back.
        std::sort (size.resident.begin(), size.resident.end());

        while (! size.resident.empty() && released < atMostBytes)
        {
            auto* begin = size.resident.back();
            std::size_t count = 1;
            size.resident.pop_back();

            while (! size.resident.empty() && size.resident.back() + size.bytes == begin
                   && released + (count + 1) * size.bytes <= atMostBytes)
            {
                begin = size.resident.back();
                size.resident.pop_back();
                ++count;
            }

            madvise (begin, count * size.bytes, MADV_DONTNEED);

            for (std::size_t i = 0; i < count; ++i)
                size.released.push_back (begin + i * size.bytes); // (reserved: never allocates)

            freeResidentBytes -= count * size.bytes;
            released += count * size.bytes;
        }
    }

    releasedBytes += released;
    return released;
}

void ChunkMemory::setMemoryReading (MemoryReading newReading) noexcept
{
    reading = newReading;
}

std::int64_t ChunkMemory::readAvailable() const noexcept
{
    const auto read = reading.load();
    return read != nullptr ? read() : tambo::platform::availableMemoryBytes();
}

bool ChunkMemory::systemCanGive (std::size_t bytes) const noexcept
{
    const auto available = readAvailable();
    // With no figure from the system (negative), nothing is refused. With 300 MiB available, the
    // 256 MiB reserve and a 64 MiB slot, 320 MiB is needed and the slot is refused.
    return available < 0 || (std::uint64_t) available >= (std::uint64_t) reserveBytes + bytes;
}

std::size_t ChunkMemory::getRoomBytes() const noexcept
{
    // Read before the lock, so the system call does not hold up take and give.
    const auto available = readAvailable();
    const std::lock_guard<std::mutex> sl (lock);

    if (available < 0)
        return std::numeric_limits<std::size_t>::max();

    // 1 GiB available with 32 MiB of free resident slots gives 768 + 32 = 800 MiB; availability
    // below the reserve adds nothing.
    return freeResidentBytes + (std::size_t) std::max<std::int64_t> (0, available - (std::int64_t) reserveBytes);
}

std::size_t ChunkMemory::getFreeResidentBytes() const noexcept
{
    const std::lock_guard<std::mutex> sl (lock);
    return freeResidentBytes;
}

std::size_t ChunkMemory::getFreeResidentBytesOfOtherSizes (std::size_t slotBytes) const noexcept
{
    slotBytes = slotSize (slotBytes);
    const std::lock_guard<std::mutex> sl (lock);
    std::size_t bytes = 0;

    for (auto& size : sizes)
        if (size.bytes != slotBytes)
            bytes += size.resident.size() * size.bytes;

    return bytes;
}

std::size_t ChunkMemory::getReleasedBytes() const noexcept
{
    const std::lock_guard<std::mutex> sl (lock);
    return releasedBytes;
}

std::size_t ChunkMemory::getMappedBytes() const noexcept
{
    const std::lock_guard<std::mutex> sl (lock);
    return mappedBytes;
}

std::size_t ChunkMemory::getTakenBytes() const noexcept
{
    const std::lock_guard<std::mutex> sl (lock);
    return takenBytes;
}
