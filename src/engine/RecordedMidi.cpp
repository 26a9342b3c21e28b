/*
 * Keeps a track's MIDI events in time order inside fixed-size chunks listed in the chunks array;
 * messages over four bytes are stored in long blocks and reached through each event's longPlace.
 * add binary-searches the chunk index for the insertion point and stores any long bytes first. It
 * then calls makeRoom, which may take a pool chunk and split a full one, and inserts the event.
 * clear hands every chunk and block back to the pools as linked lists, while assign and the
 * destructor allocate and delete directly. Readers walk Positions with findFirstFrom, next and
 * normalise, and copyChunksTo flattens chunks into plain buffers that toSequence turns into a
 * sequence.
 */
#include "engine/RecordedMidi.h"

#include <algorithm>
#include <cstring>

namespace
{
    // Room in the index for the most events a track keeps: chunks split in halves, so none but
    // the last holds fewer than half a chunk.
    int chunksFor (int maxEvents) noexcept
    {
        // Worked example: maxEvents 1000 gives 1000 / 256 = 3, so 2 * 3 + 4 = 10 index slots; a
        // negative maxEvents counts as zero and gives 4.
        return 2 * (std::max (0, maxEvents) / RecordedMidi::chunkEvents) + 4;
    }

    // Capacity of the long block index: with 65536-byte blocks, a track holds at most 64 * 65536 =
    // 4194304 bytes of long messages.
    constexpr int maxLongBlocks = 64;
}

// Both index arrays are allocated here at full size and zeroed (the true argument), so add and
// makeRoom only write into existing slots and never grow them.
RecordedMidi::RecordedMidi (int maxEvents)
    : chunks ((size_t) chunksFor (maxEvents), true), maxChunks (chunksFor (maxEvents)),
      blocks ((size_t) maxLongBlocks, true), maxBlocks (maxLongBlocks)
{
}

RecordedMidi::~RecordedMidi()
{
    // Deletes only the chunks and blocks still held; after clear they belong to the pools and the
    // counts are zero, so nothing is deleted twice.
    freeAll();
}

void RecordedMidi::freeAll() noexcept
{
    // Used by the destructor and by assign: unlike clear, it deletes the pieces instead of
    // returning them to a pool. It leaves changeCount to the caller.
    for (int i = 0; i < numChunks; ++i)
        delete chunks[i];

    for (int i = 0; i < numBlocks; ++i)
        delete blocks[i];

    numChunks = numBlocks = numEvents = longBytes = 0;
    noteStarts.clear();
}

//==============================================================================
bool RecordedMidi::makeRoom (Position& position, ChunkPool& pool) noexcept
{
    // An empty store takes its first chunk from the pool and puts the position at its start,
    // whatever position the caller passed.
    if (numChunks == 0)
    {
        if (maxChunks < 1)
            return false;

        auto* chunk = pool.take();

        if (chunk == nullptr)
            return false;

        chunks[0] = chunk;
        numChunks = 1;
        position = {};
        return true;
    }

    auto* chunk = chunks[position.chunk];

    // A chunk with a free slot needs no split; the insertion in add shifts its later events up.
    if (chunk->count < chunkEvents)
        return true;

    // Checked before taking from the pool, so a full index leaves the pool untouched.
    if (numChunks >= maxChunks)
        return false;

    auto* fresh = pool.take();

    if (fresh == nullptr)
        return false;

    // An event after the very last one starts a new chunk (a recording adds at its end); any
    // other event splits its chunk in halves.
    const int moved = position.chunk == numChunks - 1 && position.index == chunk->count ? 0 : chunkEvents / 2;
    // The moved events are the top `moved` of the full chunk. Example: inserting at index 200 of a
    // full middle chunk moves 128, so events 128..255 go to the fresh chunk and 128 stay.
    // Inserting after the very last event moves none, and the fresh chunk starts empty.
    std::memcpy (fresh->events, chunk->events + (chunkEvents - moved), sizeof (Event) * (size_t) moved);
    fresh->count = moved;
    chunk->count -= moved;

    // Shifts the chunk pointers after the split chunk up one slot to open the slot right after it;
    // the numChunks < maxChunks check above keeps this inside the array.
    std::memmove (chunks + position.chunk + 2, chunks + position.chunk + 1,
                  sizeof (Chunk*) * (size_t) (numChunks - position.chunk - 1));
    chunks[position.chunk + 1] = fresh;
    ++numChunks;

    // Moves the position onto the fresh chunk when it fell in the moved half. Index 200 with 128
    // kept becomes index 72 of the next chunk; at the very end, index 256 with 256 kept becomes
    // index 0 of the fresh chunk.
    if (position.index >= chunk->count)
    {
        position.index -= chunk->count;
        ++position.chunk;
    }

    return true;
}

bool RecordedMidi::add (double time, const juce::uint8* data, int size, ChunkPool& chunkPool, LongBlockPool& blockPool) noexcept
{
    // The maxMessageBytes limit keeps the size inside the 16-bit size field and inside one long
    // block.
    if (data == nullptr || size < 1 || size > maxMessageBytes)
        return false;

    // The place after every event at or before the time: in the first chunk whose last event
    // is later, or after the very last event.
    Position position;

    if (numChunks > 0)
    {
        // Binary search for the first chunk whose last event is later than time. Comparing with <=
        // sends equal times to later chunks, so the new event lands after every event already at
        // its time.
        int low = 0, high = numChunks;

        while (low < high)
        {
            const int middle = low + (high - low) / 2;
            const auto* chunk = chunks[middle];

            if (chunk->events[chunk->count - 1].time <= time)
                low = middle + 1;
            else
                high = middle;
        }

        // No chunk ends later, so the event goes after the last event of the last chunk: the
        // position makeRoom treats as the end and serves with a fresh chunk when that chunk is
        // full.
        if (low == numChunks)
        {
            position = { numChunks - 1, chunks[numChunks - 1]->count };
        }
        else
        {
            const auto* events = chunks[low]->events;
            // upper_bound finds the first event later than time inside that chunk; for example,
            // times 10, 20, 20, 30 with time 20 give index 3.
            position = { low, (int) (std::upper_bound (events, events + chunks[low]->count, time,
                                                       [] (double t, const Event& e) { return t < e.time; })
                                     - events) };
        }
    }

    Event event {};
    event.time = time;
    event.size = (juce::uint16) size;

    // Messages of up to four bytes live inline; longer ones are appended to the newest long block,
    // and a new block is taken only when the message would overflow it.
    if (size <= 4)
    {
        std::memcpy (event.bytes, data, (size_t) size);
    }
    else
    {
        auto* block = numBlocks > 0 ? blocks[numBlocks - 1] : nullptr;

        if (block == nullptr || block->used + size > longBlockBytes)
        {
            if (numBlocks >= maxBlocks || (block = blockPool.take()) == nullptr)
                return false;

            blocks[numBlocks++] = block;
        }

        // Packs block index and offset: block 2 at offset 300 gives 2 << 16 | 300 = 131372. The
        // offset fits 16 bits because a message of at least five bytes must start below 65532.
        event.longPlace = (juce::uint32) (numBlocks - 1) << 16 | (juce::uint32) block->used;
        std::memcpy (block->bytes + block->used, data, (size_t) size);
        block->used += size;
        longBytes += size;
    }

    // The long bytes are stored before room is made, so on failure here their byte count is taken
    // back off the newest block and off longBytes.
    if (! makeRoom (position, chunkPool))
    {
        if (size > 4)
        {
            blocks[numBlocks - 1]->used -= size;
            longBytes -= size;
        }

        return false;
    }

    auto* chunk = chunks[position.chunk];
    // Shifts the events from the position up one slot; makeRoom guarantees count < chunkEvents, so
    // the last one still fits.
    std::memmove (chunk->events + position.index + 1, chunk->events + position.index,
                  sizeof (Event) * (size_t) (chunk->count - position.index));
    chunk->events[position.index] = event;
    ++chunk->count;
    ++numEvents;
    // Tells a copier working in slices that chunks may have shifted or split since its last slice.
    ++changeCount;
    noteStarts.eventAdded (data, size, time);
    return true;
}

void RecordedMidi::clear (ChunkPool& chunkPool, LongBlockPool& blockPool) noexcept
{
    if (numChunks > 0)
    {
        // Links the chunks through next in index order, so the pool takes them back as one list,
        // first to last, in a single call without freeing.
        for (int i = 0; i < numChunks - 1; ++i)
            chunks[i]->next = chunks[i + 1];

        chunks[numChunks - 1]->next = nullptr;
        chunkPool.giveBack (chunks[0], chunks[numChunks - 1]);
    }

    if (numBlocks > 0)
    {
        // Same for the long blocks.
        for (int i = 0; i < numBlocks - 1; ++i)
            blocks[i]->next = blocks[i + 1];

        blocks[numBlocks - 1]->next = nullptr;
        blockPool.giveBack (blocks[0], blocks[numBlocks - 1]);
    }

    numChunks = numBlocks = numEvents = longBytes = 0;
    ++changeCount;
    noteStarts.clear();
}

void RecordedMidi::assign (const juce::MidiMessageSequence& sequence)
{
    // Deletes what the store held rather than returning it to a pool.
    freeAll();
    ++changeCount;

    // Events are appended in the sequence's order and chunks are filled to all 256 slots, with no
    // search; the sequence's own time order is what keeps the store sorted.
    for (const auto* holder : sequence)
    {
        const auto& message = holder->message;
        const int size = message.getRawDataSize();

        if (size < 1 || size > maxMessageBytes)
            continue;

        const auto* data = message.getRawData();
        auto* chunk = numChunks > 0 ? chunks[numChunks - 1] : nullptr;

        if (chunk == nullptr || chunk->count == chunkEvents)
        {
            if (numChunks >= maxChunks)
                break;

            // Chunks here come from new rather than from the pool, yet a later clear hands them to
            // the pool like any other.
            chunk = chunks[numChunks++] = new Chunk();
        }

        Event event {};
        event.time = message.getTimeStamp();
        event.size = (juce::uint16) size;

        if (size <= 4)
        {
            std::memcpy (event.bytes, data, (size_t) size);
        }
        else
        {
            auto* block = numBlocks > 0 ? blocks[numBlocks - 1] : nullptr;

            if (block == nullptr || block->used + size > longBlockBytes)
            {
                // With the block index full, only this long message is skipped; later short
                // messages are still copied.
                if (numBlocks >= maxBlocks)
                    continue;

                block = blocks[numBlocks++] = new LongBlock();
            }

            event.longPlace = (juce::uint32) (numBlocks - 1) << 16 | (juce::uint32) block->used;
            std::memcpy (block->bytes + block->used, data, (size_t) size);
            block->used += size;
            longBytes += size;
        }

        chunk->events[chunk->count++] = event;
        ++numEvents;
        noteStarts.eventAdded (data, size, event.time);
    }
}

void RecordedMidi::swapWith (RecordedMidi& other) noexcept
{
    jassert (maxChunks == other.maxChunks && maxBlocks == other.maxBlocks);
    std::swap (chunks, other.chunks);
    std::swap (numChunks, other.numChunks);
    std::swap (maxChunks, other.maxChunks);
    std::swap (blocks, other.blocks);
    std::swap (numBlocks, other.numBlocks);
    std::swap (maxBlocks, other.maxBlocks);
    std::swap (numEvents, other.numEvents);
    std::swap (longBytes, other.longBytes);
    std::swap (noteStarts, other.noteStarts);
    // changeCount is not swapped but raised on both sides, so a slice copy in progress on either
    // store sees a change.
    ++changeCount;
    ++other.changeCount;
}

//==============================================================================
RecordedMidi::Position RecordedMidi::normalise (Position position) const noexcept
{
    // Moves a position at or past the end of its chunk to the start of the next chunk; anything
    // past the last chunk becomes the end { numChunks, 0 }.
    while (position.chunk < numChunks && position.index >= chunks[position.chunk]->count)
        position = { position.chunk + 1, 0 };

    return position.chunk < numChunks ? position : Position { numChunks, 0 };
}

RecordedMidi::Position RecordedMidi::next (Position position) const noexcept
{
    // Example: index 255 of a 256-event chunk becomes index 0 of the next chunk, or the end after
    // the last chunk.
    return normalise ({ position.chunk, position.index + 1 });
}

RecordedMidi::Position RecordedMidi::findFirstFrom (double time) const noexcept
{
    // Unlike add's search, this compares with <, so it finds the first chunk whose last event is
    // at or after time. lower_bound then finds the first such event, so equal times are included.
    int low = 0, high = numChunks;

    while (low < high)
    {
        const int middle = low + (high - low) / 2;
        const auto* chunk = chunks[middle];

        if (chunk->events[chunk->count - 1].time < time)
            low = middle + 1;
        else
            high = middle;
    }

    if (low == numChunks)
        return { numChunks, 0 };

    const auto* events = chunks[low]->events;
    const auto* found = std::lower_bound (events, events + chunks[low]->count, time,
                                          [] (const Event& e, double t) { return e.time < t; });
    return normalise ({ low, (int) (found - events) });
}

bool RecordedMidi::isFirstFrom (Position position, double time) const noexcept
{
    // Bounds are checked first, so a cursor kept across a clear or a split never reads outside the
    // index; an index equal to the chunk's count is allowed, since normalise moves it on.
    if (position.chunk < 0 || position.index < 0 || position.chunk > numChunks
        || (position.chunk < numChunks && position.index > chunks[position.chunk]->count))
        return false;

    position = normalise (position);

    // The event at the position must not be earlier than time, and, below, the one before it must
    // be; at the end only the second check applies.
    if (! isEnd (position) && eventAt (position).time < time)
        return false;

    // The event before it (if any) must be earlier.
    if (position.index > 0)
        return chunks[position.chunk]->events[position.index - 1].time < time;

    if (position.chunk > 0)
    {
        const auto* before = chunks[position.chunk - 1];
        return before->events[before->count - 1].time < time;
    }

    return true;
}

const juce::uint8* RecordedMidi::dataOf (const Event& event) const noexcept
{
    if (event.size <= 4)
        return event.bytes;

    // The upper 16 bits pick the block and the lower 16 bits give the offset in it, as add and
    // assign packed them.
    return blocks[event.longPlace >> 16]->bytes + (event.longPlace & 0xffff);
}

bool RecordedMidi::copyTo (std::vector<Event>& events, std::vector<juce::uint8>& longData) const noexcept
{
    int eventsCopied = 0, bytesCopied = 0;
    // Checking the total sizes first means copyChunksTo over all chunks cannot run out of room.
    return (int) events.size() >= numEvents && (int) longData.size() >= longBytes
           && copyChunksTo (0, numChunks, events, eventsCopied, longData, bytesCopied);
}

bool RecordedMidi::copyChunksTo (int firstChunk, int count, std::vector<Event>& events, int& eventsCopied,
                                 std::vector<juce::uint8>& longData, int& bytesCopied) const noexcept
{
    // The sum is taken in 64 bits so that a huge count cannot overflow int; the range is clipped
    // to the chunks there are.
    const int end = (int) std::min ((juce::int64) numChunks, (juce::int64) firstChunk + count);
    // Works on local counters and writes them back only on success, so a false return leaves
    // eventsCopied and bytesCopied where they were.
    int e = eventsCopied, used = bytesCopied;

    for (int c = std::max (0, firstChunk); c < end; ++c)
    {
        const auto* chunk = chunks[c];

        if (e + chunk->count > (int) events.size())
            return false;

        std::memcpy (events.data() + e, chunk->events, sizeof (Event) * (size_t) chunk->count);

        for (int i = e; i < e + chunk->count; ++i)
        {
            auto& event = events[(size_t) i];

            if (event.size > 4)
            {
                if (used + event.size > (int) longData.size())
                    return false;

                std::memcpy (longData.data() + used, dataOf (event), event.size);
                // longPlace becomes a plain offset into longData, the form toSequence reads;
                // dataOf above still read the store's own packed value.
                event.longPlace = (juce::uint32) used;
                used += event.size;
            }
        }

        e += chunk->count;
    }

    eventsCopied = e;
    bytesCopied = used;
    return true;
}

juce::MidiMessageSequence RecordedMidi::toSequence (const std::vector<Event>& events, int numEventsToUse,
                                                    const std::vector<juce::uint8>& longData)
{
    juce::MidiMessageSequence sequence;

    for (int i = 0; i < numEventsToUse; ++i)
    {
        const auto& event = events[(size_t) i];
        // longPlace here is the flat offset copyChunksTo wrote, not a block index and offset.
        const auto* data = event.size <= 4 ? event.bytes : longData.data() + event.longPlace;
        sequence.addEvent (juce::MidiMessage (data, event.size, event.time));
    }

    return sequence;
}
