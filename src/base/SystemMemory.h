#pragma once

#include <cstddef>
#include <cstdint>

// How much memory the machine can still give the program: what the audio takes and the loops
// the program opens are held against it, so that running short ends a take or refuses a load
// with a message rather than letting the system's out-of-memory killer end the program.
namespace tambo::platform
{
    // Bytes the system reports it can still give without swapping or ending a process: on Linux
    // the MemAvailable figure of /proc/meminfo, on Windows the available physical memory, on
    // macOS the free, inactive and purgeable pages. -1 when the system does not say. Any thread;
    // never allocates.
    std::int64_t availableMemoryBytes() noexcept;

    // The MemAvailable figure of /proc/meminfo text, in bytes; -1 when the text holds none.
    std::int64_t parseMemAvailable (const char* text, std::size_t length) noexcept;
}
