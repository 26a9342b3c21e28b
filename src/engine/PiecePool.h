#pragma once

#include <atomic>
#include <memory>

// Pieces of memory of one kind (MIDI event chunks, long-message blocks), made and touched ahead
// by a filler thread so that the audio thread can take one without allocating, and given back
// by it without freeing. Lock-free both ways:
//  - the ready stack: any thread but the taker pushes (refill), one thread only takes (the audio
//    thread), so a piece taken can never come back under the taker's feet;
//  - the returned stack: any thread pushes (giveBack), the filler takes all of it at once.
// A Piece has a member `Piece* next` and a member function `void recycle() noexcept` that makes a
// returned piece as good as new. Pieces are made with `new Piece()` (value-initialised, so that
// every page of them is written when made).
template <typename Piece>
class PiecePool
{
public:
    PiecePool() = default;

    ~PiecePool()
    {
        freeList (ready.exchange (nullptr));
        freeList (returned.exchange (nullptr));
    }

    // The taking thread (the audio thread): a ready piece, or null when none is left.
    Piece* take() noexcept
    {
        auto* piece = ready.load();

        while (piece != nullptr && ! ready.compare_exchange_weak (piece, piece->next))
        {
        }

        if (piece != nullptr)
        {
            piece->next = nullptr;
            --readyCount;
        }

        return piece;
    }

    // Any thread: gives back a list of pieces linked through `next` (first .. last).
    void giveBack (Piece* first, Piece* last) noexcept
    {
        if (first == nullptr)
            return;

        last->next = returned.load();

        while (! returned.compare_exchange_weak (last->next, first))
        {
        }
    }

    // Ready pieces now (may be a little off while another thread takes or refills).
    int getReadyCount() const noexcept { return readyCount.load(); }

    // The filler (any thread but the taker; callers keep to one at a time): recycles what was
    // given back and makes new pieces until `target` are ready; frees what is given back beyond
    // that. Allocates.
    void refill (int target)
    {
        auto* back = returned.exchange (nullptr);

        while (back != nullptr)
        {
            auto* next = back->next;
            back->next = nullptr;

            if (readyCount.load() < target)
            {
                back->recycle();
                push (back);
            }
            else
            {
                delete back;
            }

            back = next;
        }

        while (readyCount.load() < target)
            push (new Piece());
    }

private:
    void push (Piece* piece) noexcept
    {
        piece->next = ready.load();

        while (! ready.compare_exchange_weak (piece->next, piece))
        {
        }

        ++readyCount;
    }

    static void freeList (Piece* piece)
    {
        while (piece != nullptr)
        {
            auto* next = piece->next;
            delete piece;
            piece = next;
        }
    }

    std::atomic<Piece*> ready { nullptr };
    std::atomic<Piece*> returned { nullptr };
    std::atomic<int> readyCount { 0 };

    PiecePool (const PiecePool&) = delete;
    PiecePool& operator= (const PiecePool&) = delete;
};
