#pragma once

#include <cstddef>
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
// the engine's worker calls only while no track plays or records.
//
// Threads: any thread but the audio thread (take and give may wait for a lock of this class;
// take may map memory and touch it).
class ChunkMemory
{
public:
    // The one the tracks' chunks share.
    static ChunkMemory& shared();

    ChunkMemory() = default;
    // Unmaps everything; every slot must have been given back.
    ~ChunkMemory();

    // A slot of `bytes` (rounded up to whole pages), zeroed, every page written; nullptr when
    // the system has no memory for it.
    void* take (std::size_t bytes);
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
    std::size_t getMappedBytes() const noexcept;
    std::size_t getTakenBytes() const noexcept;

    // The size a slot of `bytes` takes.
    static std::size_t slotSize (std::size_t bytes) noexcept;

private:
    struct SlotSize
    {
        std::size_t bytes = 0;
        std::vector<char*> resident, released; // free slots, by whether their pages are kept
        char* next = nullptr;                   // the rest of the newest mapping
        char* end = nullptr;
    };

    SlotSize& sizeFor (std::size_t bytes);

    mutable std::mutex lock;
    std::vector<SlotSize> sizes;
    std::vector<std::pair<char*, std::size_t>> mappings;
    std::size_t freeResidentBytes = 0;
    std::size_t mappedBytes = 0;
    std::size_t takenBytes = 0;

    ChunkMemory (const ChunkMemory&) = delete;
    ChunkMemory& operator= (const ChunkMemory&) = delete;
};
