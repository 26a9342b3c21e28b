#pragma once

#include "engine/MidiOutputSink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// The events the MIDI sender has taken from the output queues and not sent yet, each for one
// target (an output channel), kept in the order they are due; events due at the same moment
// keep the order they were added in (a channel's queue order, then the order of the channels).
// Several tracks writing to one output in the same block thus leave it as one stream in time.
//
// Sender thread only. It allocates only to grow beyond the room reserved.
template <typename Target>
class MidiSendSchedule
{
public:
    // Longer events are never sent (a SysEx that long stays in the loop but not on the wire).
    static constexpr int maxEventBytes = 256;

    void reserve (size_t events, size_t longEvents)
    {
        heap.reserve (events);
        longSlots.reserve (longEvents);
        freeLongSlots.reserve (longEvents);
    }

    // Adds one message of 1..maxEventBytes bytes (anything else is left out). Throws
    // std::bad_alloc when there is no memory to grow, the schedule left as it was.
    void add (Target& target, const MidiSendTime& time, const juce::uint8* data, int size)
    {
        if (size < 1 || size > maxEventBytes || ! (time.sampleRate > 0.0))
            return;

        // Room first, so that nothing is taken when it cannot be had.
        if (heap.size() == heap.capacity())
            heap.reserve (std::max<size_t> (64, 2 * heap.capacity()));

        Entry entry {};
        entry.dueMs = time.dueMs;
        entry.order = nextOrder++;
        entry.target = &target;
        entry.time = time;
        entry.size = size;
        entry.longSlot = -1;

        if (size <= (int) sizeof (entry.shortBytes))
        {
            std::memcpy (entry.shortBytes, data, (size_t) size);
        }
        else
        {
            if (freeLongSlots.empty())
            {
                // The free list keeps room for every slot, so that giving one back after its
                // send never allocates.
                if (freeLongSlots.capacity() < longSlots.size() + 1)
                    freeLongSlots.reserve (std::max<size_t> (16, 2 * (longSlots.size() + 1)));

                longSlots.emplace_back();
                freeLongSlots.push_back ((int) longSlots.size() - 1);
            }

            entry.longSlot = freeLongSlots.back();
            freeLongSlots.pop_back();
            std::memcpy (longSlots[(size_t) entry.longSlot].data(), data, (size_t) size);
        }

        heap.push_back (entry);
        std::push_heap (heap.begin(), heap.end(), later);
    }

    bool isEmpty() const noexcept { return heap.empty(); }
    int size() const noexcept { return (int) heap.size(); }

    // When the earliest event is due; infinite when there is none.
    double getNextDueMs() const noexcept
    {
        return heap.empty() ? std::numeric_limits<double>::infinity() : heap.front().dueMs;
    }

    // When the earliest event is due by nowMs: takes it out and hands it to
    // send (Target&, const juce::uint8* data, int size, const MidiSendTime&); true when it did.
    template <typename Fn>
    bool sendNextDue (double nowMs, Fn&& send)
    {
        if (heap.empty() || heap.front().dueMs > nowMs)
            return false;

        std::pop_heap (heap.begin(), heap.end(), later);
        const Entry entry = heap.back();
        heap.pop_back();

        // The slot goes back only after the send, which reads the bytes from it.
        struct SlotReturn
        {
            std::vector<int>& freeSlots;
            int slot;
            ~SlotReturn()
            {
                if (slot >= 0)
                    freeSlots.push_back (slot);
            }
        } slotReturn { freeLongSlots, entry.longSlot };

        const auto* data = entry.longSlot >= 0 ? longSlots[(size_t) entry.longSlot].data() : entry.shortBytes;
        send (*entry.target, data, entry.size, entry.time);
        return true;
    }

    // Makes every event for the target due by dueMs at the latest (they keep their order).
    void bringForward (const Target& target, double dueMs)
    {
        bool changed = false;

        for (auto& e : heap)
        {
            if (e.target == &target && e.dueMs > dueMs)
            {
                e.dueMs = e.time.dueMs = dueMs;
                changed = true;
            }
        }

        if (changed)
            std::make_heap (heap.begin(), heap.end(), later);
    }

    // Whether an event for the target is still waiting.
    bool holdsEventsFor (const Target& target) const noexcept
    {
        return std::any_of (heap.begin(), heap.end(), [&target] (const Entry& e) { return e.target == &target; });
    }

private:
    struct Entry
    {
        double dueMs;
        std::uint64_t order;
        Target* target;
        MidiSendTime time;
        int size;
        int longSlot; // -1: the bytes are in shortBytes
        juce::uint8 shortBytes[8];
    };

    // The heap's order: the entry at the front is due first.
    static bool later (const Entry& a, const Entry& b) noexcept
    {
        return a.dueMs != b.dueMs ? a.dueMs > b.dueMs : a.order > b.order;
    }

    std::vector<Entry> heap;
    std::vector<std::array<juce::uint8, maxEventBytes>> longSlots;
    std::vector<int> freeLongSlots;
    std::uint64_t nextOrder = 0;
};
