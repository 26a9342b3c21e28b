#pragma once

#include <cstddef>
#include <cstdint>

// How much memory the machine can still give the program: what the audio takes and the loops
// the program opens are held against it, so that running short ends a take or refuses a load
// with a message rather than letting the system's out-of-memory killer end the program.
namespace tambo::platform
{
    // Bytes the system reports it can still give without swapping or ending a process: on Linux
    // the MemAvailable figure of /proc/meminfo, or what the process's control group (a container,
    // a service's slice) can still give before its own limit when that is less (see
    // controlGroupRoomBytes); on Windows the available physical memory; on macOS the free,
    // inactive and purgeable pages. -1 when the system does not say. Any thread; never
    // allocates.
    std::int64_t availableMemoryBytes() noexcept;

    // Linux: the same, read from the files under `root` ("" for the system's own; a test's
    // folder holds a stand-in proc/meminfo, proc/self/cgroup and sys/fs/cgroup).
    std::int64_t availableMemoryBytes (const char* root) noexcept;

    // Linux: bytes the process's control group can still take before the tightest limit on the
    // way from it up to the root of its hierarchy: memory.max less memory.current (version 2),
    // or memory.limit_in_bytes less memory.usage_in_bytes (version 1, when memory is controlled
    // there); 0 when a group is at its limit already; -1 when no limit applies or nothing can be
    // read. The files are read under `root` as above.
    std::int64_t controlGroupRoomBytes (const char* root) noexcept;

    // The MemAvailable figure of /proc/meminfo text, in bytes; -1 when the text holds none.
    std::int64_t parseMemAvailable (const char* text, std::size_t length) noexcept;
}
