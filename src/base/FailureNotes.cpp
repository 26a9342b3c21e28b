#include "base/FailureNotes.h"

#include <array>
#include <atomic>

namespace tambo
{
namespace
{
    // One per text; a text keeps its slot for the process's life. The last slot takes every text
    // once the others are used (there are far fewer boundaries than slots).
    struct Slot
    {
        std::atomic<const char*> what { nullptr };
        std::atomic<int> outOfMemory { 0 }, other { 0 };
    };

    constexpr int numSlots = 64;
    std::array<Slot, numSlots> slots;
    constexpr const char* manyPlaces = "several parts of the program lost work";

    Slot& slotFor (const char* what) noexcept
    {
        for (int i = 0; i < numSlots - 1; ++i)
        {
            auto& slot = slots[(size_t) i];
            const char* held = slot.what.load();

            if (held == nullptr && slot.what.compare_exchange_strong (held, what))
                return slot;

            if (held == what)
                return slot;
        }

        auto& last = slots[(size_t) numSlots - 1];
        const char* expected = nullptr;
        last.what.compare_exchange_strong (expected, manyPlaces);
        return last;
    }
}

void noteFailure (const char* what, Failure kind) noexcept
{
    if (kind == Failure::none || what == nullptr)
        return;

    auto& slot = slotFor (what);
    ++(kind == Failure::outOfMemory ? slot.outOfMemory : slot.other);
}

void tellFailureNotes (const std::function<void (const FailureNote&)>& tell)
{
    for (auto& slot : slots)
    {
        const char* what = slot.what.load();

        if (what == nullptr)
            break;

        // Counted off only once told; what is noted meanwhile stays for the next call.
        for (auto kind : { Failure::outOfMemory, Failure::other })
        {
            auto& count = kind == Failure::outOfMemory ? slot.outOfMemory : slot.other;

            if (const int n = count.load())
            {
                tell ({ what, kind, n });
                count -= n;
            }
        }
    }
}

std::vector<FailureNote> takeFailureNotes()
{
    std::vector<FailureNote> notes;
    tellFailureNotes ([&notes] (const FailureNote& note) { notes.push_back (note); });
    return notes;
}

juce::String describeFailure (const FailureNote& note)
{
    juce::String line (note.kind == Failure::outOfMemory ? "Not enough memory: " : "Unexpected failure: ");
    line << juce::String::fromUTF8 (note.what);

    if (note.count > 1)
        line << " (" << note.count << " times)";

    return line;
}
}
