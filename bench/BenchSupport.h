#pragma once

// What more than one benchmark program needs of the system around it.

#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace tambo::bench
{
// A device's audio thread runs at a real-time priority; so does the benchmark's where the system
// allows it, so that what is measured is the engine rather than the scheduler. Says once which it
// got.
inline void useDevicePriority()
{
    pthread_setname_np (pthread_self(), "bench device");
    sched_param param {};
    param.sched_priority = 50;
    const bool realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    static std::atomic<bool> said { false };

    if (! said.exchange (true))
        std::printf ("# device thread at %s priority\n", realTime ? "real-time" : "normal (real-time refused)");
}

// This process's resident memory.
inline double residentMegabytes()
{
    long pages = 0, resident = 0;

    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (f);
    }

    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1048576.0;
}
} // namespace tambo::bench
