#pragma once

#include "base/TamboJuce.h"

#include <functional>
#include <memory>

namespace tambo
{
    // The background work of one online service. Every service shares one small pool of threads,
    // made when a service first has work and gone when the last service that used it is: a
    // program that never reaches a server starts no thread for it.
    class OnlineJobs
    {
    public:
        // Threads of the shared pool.
        static constexpr int poolThreads = 2;

        OnlineJobs() = default;
        // Message thread: as finishAll (4000).
        ~OnlineJobs();

        // Message thread: runs the job on a pool thread (the pool is made now when no service
        // has one).
        void add (std::function<void()> job);

        // Message thread: drops this service's jobs that have not started and waits up to
        // timeoutMs for those running (they were told to stop; a request aborted by its
        // registry returns at once). False when some still run.
        bool finishAll (int timeoutMs);

        // Any thread: whether the shared pool exists now.
        static bool isPoolRunning();

        OnlineJobs (const OnlineJobs&) = delete;
        OnlineJobs& operator= (const OnlineJobs&) = delete;

    private:
        std::shared_ptr<juce::ThreadPool> pool;
    };
}
