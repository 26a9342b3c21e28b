#pragma once

#include "base/TamboJuce.h"
#include "engine/MidiNoteStarts.h"
#include "engine/PiecePool.h"

#include <cstdint>
#include <vector>

// A track's recorded MIDI: events with their time stamps (sample positions inside the loop) in
// time order, an event added after the events already there at the same time, as a
// juce::MidiMessageSequence keeps them. Unlike one, the audio thread adds events to it and
// empties it without allocating or freeing: events live in chunks of a fixed size taken from a
// pool made ahead on another thread, and emptying gives the chunks back to the pool. A message
// longer than four bytes (a SysEx) keeps its bytes in a block of a second pool.
//
// Threads: the owner (the engine) guards it with its engine lock wherever more than one thread
// may reach it. add, clear and the readers never allocate or free; assign, toSequence and the
// constructor allocate and are never called on the audio thread.
class RecordedMidi
{
public:
    static constexpr int chunkEvents = 256;
    static constexpr int longBlockBytes = 65536;
    // The longest message kept (a SysEx beyond it is not recorded).
    static constexpr int maxMessageBytes = 65535;

    struct Event
    {
        double time;
        juce::uint16 size;
        juce::uint16 unused;
        union
        {
            juce::uint8 bytes[4];    // size <= 4
            juce::uint32 longPlace;  // size > 4: block index << 16 | offset in the block
        };
    };

    struct Chunk
    {
        Chunk* next = nullptr;
        int count = 0;
        Event events[chunkEvents];

        void recycle() noexcept { count = 0; }
    };

    struct LongBlock
    {
        LongBlock* next = nullptr;
        int used = 0;
        juce::uint8 bytes[longBlockBytes];

        void recycle() noexcept { used = 0; }
    };

    using ChunkPool = PiecePool<Chunk>;
    using LongBlockPool = PiecePool<LongBlock>;

    // Where an event lies: chunk index and index in it; { numChunks, 0 } is the end.
    struct Position
    {
        int chunk = 0, index = 0;
    };

    // Not the audio thread: room for the index of the most events a track keeps.
    explicit RecordedMidi (int maxEvents);
    ~RecordedMidi();

    int getNumEvents() const noexcept { return numEvents; }
    int getLongBytes() const noexcept { return longBytes; }
    int getNumChunks() const noexcept { return numChunks; }
    // Goes up with every change of the events (add, clear, assign, swapWith), so that a copy
    // made in slices can tell that they changed meanwhile.
    juce::uint32 getChangeCount() const noexcept { return changeCount; }
    // The first event of every note (kept up to date as events are added).
    const MidiNoteStarts& getNoteStarts() const noexcept { return noteStarts; }

    // Adds a copy of the message at that time, after the events already there at the same time.
    // False (nothing added) when the pools had nothing ready, the message is empty or longer
    // than maxMessageBytes, or the index is full. Never allocates.
    bool add (double time, const juce::uint8* data, int size, ChunkPool& chunks, LongBlockPool& blocks) noexcept;

    // Empties it; every chunk and block goes back to its pool. Never frees.
    void clear (ChunkPool& chunks, LongBlockPool& blocks) noexcept;

    // Not the audio thread: replaces the events by the sequence's (in its order, every event
    // with at least one byte; the rest of a sequence longer than the index holds is left out),
    // in chunks and blocks made here. Meant for a store no other thread sees yet.
    void assign (const juce::MidiMessageSequence& sequence);
    // Swaps the events (and the note starts) with another store of the same size. Never
    // allocates.
    void swapWith (RecordedMidi& other) noexcept;

    //==========================================================================
    // Reading.

    // The first event at or after the time (the end when there is none).
    Position findFirstFrom (double time) const noexcept;
    // Whether the position is the first event at or after the time (a cursor kept from an
    // earlier block may no longer be, after events were added or the store emptied).
    bool isFirstFrom (Position position, double time) const noexcept;
    bool isEnd (Position position) const noexcept { return position.chunk >= numChunks; }
    const Event& eventAt (Position position) const noexcept { return chunks[position.chunk]->events[position.index]; }
    const juce::uint8* dataOf (const Event& event) const noexcept;
    Position next (Position position) const noexcept;

    // The events as plain data, for a sequence made outside the lock: events with long
    // messages get their bytes in `longData` and their longPlace as the offset there. False
    // (nothing copied) when the buffers are smaller than getNumEvents / getLongBytes. Never
    // allocates.
    bool copyTo (std::vector<Event>& events, std::vector<juce::uint8>& longData) const noexcept;
    // The same for chunks firstChunk .. firstChunk + count - 1 (as many as there are), appended
    // at eventsCopied / bytesCopied, which move on. False (nothing copied) when they do not fit.
    bool copyChunksTo (int firstChunk, int count, std::vector<Event>& events, int& eventsCopied,
                       std::vector<juce::uint8>& longData, int& bytesCopied) const noexcept;
    // Not the audio thread: a sequence of what copyTo gave.
    static juce::MidiMessageSequence toSequence (const std::vector<Event>& events, int numEvents,
                                                 const std::vector<juce::uint8>& longData);

private:
    Position normalise (Position position) const noexcept;
    // Makes room for one event at the position, splitting a full chunk; false when no chunk was
    // ready or the index is full. The position moves with the events.
    bool makeRoom (Position& position, ChunkPool& pool) noexcept;
    void freeAll() noexcept;

    juce::HeapBlock<Chunk*> chunks;
    int numChunks = 0, maxChunks = 0;
    juce::HeapBlock<LongBlock*> blocks;
    int numBlocks = 0, maxBlocks = 0;
    int numEvents = 0, longBytes = 0;
    juce::uint32 changeCount = 0;
    MidiNoteStarts noteStarts;

    JUCE_DECLARE_NON_COPYABLE (RecordedMidi)
};
