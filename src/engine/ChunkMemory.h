#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Memory for track audio chunks: slots of a few fixed sizes carved from large mappings that stay
// for the process's life. A slot given back keeps its pages, written, for the next chunk of its
// size, so tracks that record, clear and record again map, unmap and first-touch nothing: each
// of those takes the process's address-space lock, and an unmap (or a page given back) makes
// every CPU running the process flush its address translations, the audio thread's CPU too.
// A new mapping is made only when the chunks in use reach a new peak.
//
// Free slots beyond what the caller wants kept go back to the system through release(), which
// the engine's worker calls a part at a time.
//
// Fresh pages are taken only while the system can still give them with room to spare: a slot
// that needs them is refused when what the system reports available, less a reserve kept for
// the rest of the program and the machine, would not hold it. So a long take or a large loop
// meets a refusal it can report, never the system's out-of-memory killer. Free slots whose
// pages are still resident are the program's already and are always given.
//
// Threads: any thread but the audio thread (take and give may wait for a lock of this class;
// take may map memory and touch it).
class ChunkMemory
{
public:
    // What the system can still give, in bytes (below 0: it does not say).
    using MemoryReading = std::int64_t (*)();

    // Left to the rest of the program and to the machine.
    static constexpr std::size_t reserveBytes = std::size_t (256) << 20;

    // The one the tracks' chunks share.
    static ChunkMemory& shared();

    ChunkMemory() = default;
    // Unmaps everything; every slot must have been given back.
    ~ChunkMemory();

    // A slot of `bytes` (rounded up to whole pages), zeroed, every page written; nullptr when
    // the system has no memory for it, or could give it only by going below the reserve.
    // Never throws.
    void* take (std::size_t bytes) noexcept;
    // Back for the next take of the same size: its pages stay resident.
    void give (void* slot, std::size_t bytes) noexcept;

    // Gives the pages of free slots back to the system (their addresses stay kept) until at most
    // `keepBytes` of free slots are resident, at most `atMostBytes` in this call. Returns the
    // bytes given back.
    std::size_t release (std::size_t keepBytes, std::size_t atMostBytes) noexcept;
    // Gives the pages of free slots of every size but the one of `slotBytes` back to the system,
    // at most `atMostBytes` in this call (whole slots; neighbouring ones together). For slots of
    // a size no chunk is made of now and none may be for a long while (the tracks changed their
    // channel count). Returns the bytes given back.
    std::size_t releaseOtherSizes (std::size_t slotBytes, std::size_t atMostBytes) noexcept;

    // Free slots whose pages are still resident, everything mapped, and the bytes of every slot
    // taken so far (it only grows).
    std::size_t getFreeResidentBytes() const noexcept;
    // Free slots of every size but the one of `slotBytes` whose pages are still resident.
    std::size_t getFreeResidentBytesOfOtherSizes (std::size_t slotBytes) const noexcept;
    // The bytes given back to the system so far (it only grows).
    std::size_t getReleasedBytes() const noexcept;
    std::size_t getMappedBytes() const noexcept;
    std::size_t getTakenBytes() const noexcept;

    // The size a slot of `bytes` takes.
    static std::size_t slotSize (std::size_t bytes) noexcept;

    // The bytes slots could still take: the free slots whose pages are resident, and what the
    // system can give beyond the reserve (the largest size_t when it does not say).
    std::size_t getRoomBytes() const noexcept;

    // The reading take and getRoomBytes go by: the system's own figure
    // (tambo::platform::availableMemoryBytes) unless another is put in (tests); null puts the
    // system's back. Any thread.
    void setMemoryReading (MemoryReading reading) noexcept;

private:
    struct SlotSize
    {
        std::size_t bytes = 0;
        std::vector<char*> resident, released; // free slots, by whether their pages are kept
        char* next = nullptr;                   // the rest of the newest mapping
        char* end = nullptr;
    };

    SlotSize& sizeFor (std::size_t bytes);
    void* takeLocked (std::size_t bytes);
    // Whether the system can give `bytes` of fresh pages beyond the reserve.
    bool systemCanGive (std::size_t bytes) const noexcept;
    std::int64_t readAvailable() const noexcept;

    mutable std::mutex lock;
    std::vector<SlotSize> sizes;
    std::vector<std::pair<char*, std::size_t>> mappings;
    std::size_t freeResidentBytes = 0;
    std::size_t mappedBytes = 0;
    std::size_t takenBytes = 0;
    std::size_t releasedBytes = 0;
    std::atomic<MemoryReading> reading { nullptr };

    ChunkMemory (const ChunkMemory&) = delete;
    ChunkMemory& operator= (const ChunkMemory&) = delete;
};
