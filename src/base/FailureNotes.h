#pragma once

#include "base/TamboJuce.h"

#include <functional>
#include <new>
#include <vector>

#if defined(__GLIBCXX__)
 #include <cxxabi.h>
#endif

// Failures caught where a thread of ours, or a gesture on the message thread, would otherwise
// let them end the thread or the program: the boundary notes what was lost and carries on, and
// the main controller tells the user at its next status tick. Noting allocates nothing and takes
// no lock, so that it works when memory has run out and on any thread but the audio thread
// (which throws nothing).
namespace tambo
{
    // What a boundary caught.
    enum class Failure
    {
        none,
        outOfMemory, // std::bad_alloc
        other        // anything else
    };

    // Runs the work; what it throws is caught here (allocating nothing) and said by the result.
    // A thread being cancelled (pthread_cancel, pthread_exit: the framework's stopThread does it
    // when its time runs out) is no failure: the unwinding that ends the thread goes on through,
    // since the C library ends the process when a catch swallows it.
    template <typename Work>
    Failure runCatching (Work&& work)
    {
        try
        {
            work();
            return Failure::none;
        }
        catch (const std::bad_alloc&)
        {
            return Failure::outOfMemory;
        }
#if defined(__GLIBCXX__)
        catch (abi::__forced_unwind&)
        {
            throw;
        }
#endif
        catch (...)
        {
            return Failure::other;
        }
    }

    // A boundary caught a failure. `what` says what was lost, as the end of a sentence ("the
    // MIDI sender dropped what it was sending"); it must be a string literal (it is kept, not
    // copied). Any thread; never allocates, never waits. A failure of kind none notes nothing.
    void noteFailure (const char* what, Failure kind) noexcept;

    // runCatching, then noteFailure. True when the work did not throw.
    template <typename Work>
    bool runNotingFailure (const char* what, Work&& work)
    {
        const auto failure = runCatching (std::forward<Work> (work));
        noteFailure (what, failure);
        return failure == Failure::none;
    }

    struct FailureNote
    {
        const char* what = "";
        Failure kind = Failure::none;
        int count = 0; // times noted since the last take
    };

    // Message thread (the main controller's status tick): what was noted since the last call,
    // each text and kind once.
    std::vector<FailureNote> takeFailureNotes();

    // Message thread: tells what was noted since the last call, each text and kind once. A note
    // is taken only once told: when telling throws, that note and those after it wait for the
    // next call (the throw goes on to the caller).
    void tellFailureNotes (const std::function<void (const FailureNote&)>& tell);

    // The line for the window and the log: "Not enough memory: <what>" or "Unexpected failure:
    // <what>", with " (<n> times)" when noted more than once.
    juce::String describeFailure (const FailureNote& note);
}
