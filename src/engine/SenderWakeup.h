#pragma once

#include "base/TamboJuce.h"

#include <atomic>
#include <cmath>

#if JUCE_LINUX
 #include <cerrno>
 #include <ctime>
 #include <semaphore.h>
#endif

// Wakes a waiting thread (the engine's worker, which the audio thread wakes, or the MIDI
// sender). Waking takes no lock: a waitable event's mutex can be held by the waiting thread just
// as the scheduler preempts it, and the audio thread would then wait for a thread of lower
// priority.
class SenderWakeup
{
public:
#if JUCE_LINUX
    SenderWakeup() noexcept { sem_init (&semaphore, 0, 0); }
    ~SenderWakeup() { sem_destroy (&semaphore); }

    // Any thread, the audio thread included.
    void wake() noexcept
    {
        wakes.fetch_add (1, std::memory_order_relaxed);
        int value = 0;

        // One wake-up pending is enough; the count is not left to grow with every block.
        if (sem_getvalue (&semaphore, &value) != 0 || value <= 0)
            sem_post (&semaphore);
    }

    // The waiting thread: returns after a wake() or the time-out.
    void wait (int timeoutMs) noexcept
    {
        timespec deadline {};
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }

        while (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
        {
        }

        while (sem_trywait (&semaphore) == 0)
        {
        }
    }

    // The waiting thread: returns true after a wake(), false at the deadline (a time of
    // juce::Time::getMillisecondCounterHiRes, which counts the same monotonic clock); with an
    // infinite deadline it waits for a wake() only.
    bool waitUntil (double deadlineMs) noexcept
    {
        int result = 0;

        if (std::isfinite (deadlineMs))
        {
            const double seconds = std::floor (std::max (0.0, deadlineMs) / 1000.0);
            timespec deadline {};
            deadline.tv_sec = (time_t) seconds;
            deadline.tv_nsec = juce::jlimit (0L, 999999999L, (long) ((std::max (0.0, deadlineMs) - seconds * 1000.0) * 1.0e6));

            while ((result = sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR)
            {
            }
        }
        else
        {
            while ((result = sem_wait (&semaphore)) != 0 && errno == EINTR)
            {
            }
        }

        bool woken = result == 0;

        while (sem_trywait (&semaphore) == 0)
            woken = true;

        return woken;
    }

private:
    sem_t semaphore;
#else
    void wake() noexcept
    {
        wakes.fetch_add (1, std::memory_order_relaxed);
        event.signal();
    }
    void wait (int timeoutMs) noexcept { event.wait (timeoutMs); }

    bool waitUntil (double deadlineMs) noexcept
    {
        if (! std::isfinite (deadlineMs))
            return event.wait (-1);

        const double left = deadlineMs - juce::Time::getMillisecondCounterHiRes();
        return left > 0.0 && event.wait ((int) std::ceil (left));
    }

private:
    juce::WaitableEvent event;
#endif

public:
    // How many times wake() was called (a wake-up is a system call: tests keep it out of
    // places that must not make one).
    juce::uint32 getWakeCount() const noexcept { return wakes.load (std::memory_order_relaxed); }

private:
    std::atomic<juce::uint32> wakes { 0 };

    JUCE_DECLARE_NON_COPYABLE (SenderWakeup)
};
