/*
 * Estimates how many bytes the program can still allocate, with one branch per platform chosen at
 * compile time. On Linux, availableMemoryBytes(root) joins root onto each path and reads
 * /proc/meminfo into a stack buffer to parse its MemAvailable line. It then lowers that figure to
 * what the process's control group can still take. controlGroupRoomBytes finds the group in
 * /proc/self/cgroup and walks from it up to its hierarchy's root, keeping the smallest limit less
 * usage. Buffers are on the stack and files are read with plain open and read calls, so the Linux
 * path does not allocate.
 */
#include "base/SystemMemory.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
 #include <fcntl.h>
 #include <unistd.h>
#elif defined(_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#elif defined(__APPLE__)
 #include <mach/mach.h>
 #include <unistd.h>
#endif

namespace tambo::platform
{
// Scans line by line, testing for the key only at a line's start and otherwise jumping past the
// next newline. Example: "MemAvailable:   123456 kB" skips the spaces, reads 123456 and returns
// 123456 × 1024 = 126418944 bytes.
std::int64_t parseMemAvailable (const char* text, std::size_t length) noexcept
{
    static constexpr char key[] = "MemAvailable:";
    const std::size_t keyLength = sizeof (key) - 1;

    for (std::size_t line = 0; line < length;)
    {
        // The strict > needs at least one byte after the key, so the key alone at the very end of
        // the text counts as absent.
        if (length - line > keyLength && std::memcmp (text + line, key, keyLength) == 0)
        {
            std::size_t i = line + keyLength;

            while (i < length && (text[i] == ' ' || text[i] == '\t'))
                ++i;

            std::int64_t kilobytes = 0;
            const auto digitsStart = i;

            // (A figure that does not fit is no figure: the kernel never writes one.)
            while (i < length && text[i] >= '0' && text[i] <= '9' && i - digitsStart < 15)
                kilobytes = kilobytes * 10 + (text[i++] - '0');

            // A key followed by no digits (a blank line, a letter) gives -1 rather than 0.
            return i > digitsStart ? kilobytes * 1024 : -1;
        }

        const void* end = std::memchr (text + line, '\n', length - line);

        if (end == nullptr)
            break;

        // The next line starts one past the newline; text that holds no further newline ends the
        // scan with -1.
        line = (std::size_t) (static_cast<const char*> (end) - text) + 1;
    }

    return -1;
}

#if defined(__linux__)
namespace
{
    // root + a + b into `out` (of `size` bytes); false when it does not fit.
    bool joinPath (char* out, std::size_t size, const char* root, const char* a, const char* b = "") noexcept
    {
        std::size_t length = 0;

        for (const char* part : { root, a, b })
        {
            const auto n = std::strlen (part);

            // The + 1 keeps room for the closing 0: with size 8, a joined path of seven bytes fits
            // and one of eight returns false.
            if (length + n + 1 > size)
                return false;

            std::memcpy (out + length, part, n);
            length += n;
        }

        out[length] = 0;
        return true;
    }

    // The file's first bytes, up to size - 1, ended by a 0; the length read, -1 when unreadable.
    // (Plain calls into the caller's buffer: this is asked when memory is short.)
    long readSmallFile (const char* path, char* text, std::size_t size) noexcept
    {
        const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return -1;

        std::size_t length = 0;

        for (;;)
        {
            // Reads until end of file, an error or a full buffer; size - 1 keeps the last byte for
            // the 0, and a failing read after some bytes still returns what was read.
            const auto n = ::read (fd, text + length, size - 1 - length);

            if (n <= 0)
                break;

            length += (std::size_t) n;

            if (length == size - 1)
                break;
        }

        ::close (fd);
        text[length] = 0;
        return (long) length;
    }

    // A byte count written by the kernel; -1 for "max", anything else that is no number, or a
    // figure so large that it means no limit (version 1 writes the largest page multiple).
    std::int64_t readByteCount (const char* path) noexcept
    {
        char text[64];

        if (readSmallFile (path, text, sizeof (text)) <= 0)
            return -1;

        std::int64_t value = 0;
        int digits = 0;

        // Only leading digits count: "max\n" has none and gives -1, and for "524288\n" the newline
        // ends the number.
        for (const char* c = text; *c >= '0' && *c <= '9'; ++c)
        {
            // Eighteen digits are at most 999999999999999999, below the int64 maximum, so value *
            // 10 never overflows.
            if (++digits > 18)
                return -1;

            value = value * 10 + (*c - '0');
        }

        return digits > 0 && value < (std::int64_t (1) << 60) ? value : -1;
    }
}

std::int64_t controlGroupRoomBytes (const char* root) noexcept
{
    char path[4096];
    char groups[4096];

    // Reads at most 4095 bytes of the cgroup file; lines past that are not seen.
    if (! joinPath (path, sizeof (path), root, "/proc/self/cgroup") || readSmallFile (path, groups, sizeof (groups)) <= 0)
        return -1;

    // Lines "id:controllers:path". Memory controlled by version 1 ("n:memory:/path", on a
    // machine that mounts both versions too) goes before the unified hierarchy ("0::/path").
    const char* group = nullptr;
    std::size_t groupLength = 0;
    bool versionOne = false;

    for (const char* line = groups; *line != 0;)
    {
        const char* end = std::strchr (line, '\n');
        const auto lineLength = end != nullptr ? (std::size_t) (end - line) : std::strlen (line);
        const char* first = static_cast<const char*> (std::memchr (line, ':', lineLength));
        // The second colon is searched only within this line, so a line with fewer than two colons
        // is skipped.
        const char* second = first != nullptr ? static_cast<const char*> (std::memchr (first + 1, ':', lineLength - (std::size_t) (first + 1 - line))) : nullptr;

        if (second != nullptr)
        {
            bool memory = false;

            // The controllers, separated by commas.
            for (const char* c = first + 1; c < second;)
            {
                const char* comma = static_cast<const char*> (std::memchr (c, ',', (std::size_t) (second - c)));
                const char* stop = comma != nullptr ? comma : second;
                // Each comma-separated name is compared whole: "memory" matches in "cpu,memory"
                // but not as part of a longer name.
                memory = memory || (stop - c == 6 && std::memcmp (c, "memory", 6) == 0);
                c = stop + 1;
            }

            // A unified line begins exactly "0::", with no controllers between the colons.
            const bool unified = second == first + 1 && first - line == 1 && line[0] == '0';

            // Example: "0::/a" then "5:memory:/b" first picks /a, then replaces it with /b and
            // sets versionOne, after which no unified line can replace it.
            if (memory || (unified && ! versionOne))
            {
                group = second + 1;
                groupLength = lineLength - (std::size_t) (second + 1 - line);
                versionOne = memory;
            }
        }

        if (end == nullptr)
            break;

        line = end + 1;
    }

    // The path must be absolute, non-empty and short enough to be copied into relative with its 0.
    if (group == nullptr || groupLength == 0 || group[0] != '/' || groupLength >= sizeof (groups))
        return -1;

    char relative[4096];
    std::memcpy (relative, group, groupLength);
    relative[groupLength] = 0;

    const char* base = versionOne ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
    const char* limitFile = versionOne ? "/memory.limit_in_bytes" : "/memory.max";
    const char* usageFile = versionOne ? "/memory.usage_in_bytes" : "/memory.current";
    // Stays -1 unless some level yields both a limit and a usage.
    std::int64_t room = -1;

    // The group, then each parent up to the hierarchy's root (which is "/": a container sees
    // its own group there).
    for (;;)
    {
        char folder[4096];
        const bool atRoot = std::strcmp (relative, "/") == 0;

        if (joinPath (folder, sizeof (folder), base, atRoot ? "" : relative))
        {
            char file[4096];
            const auto limit = joinPath (file, sizeof (file), root, folder, limitFile) ? readByteCount (file) : -1;
            // Usage is read only when the limit is a number, so a level whose limit is "max" is
            // skipped.
            const auto usage = limit >= 0 && joinPath (file, sizeof (file), root, folder, usageFile) ? readByteCount (file) : -1;

            if (limit >= 0 && usage >= 0)
            {
                // A group over its limit counts as 0, never negative; room keeps the smallest
                // level, e.g. 500 MB left in the group and 300 MB in its parent give 300 MB.
                const auto left = std::max<std::int64_t> (0, limit - usage);
                room = room < 0 ? left : std::min (room, left);
            }
        }

        if (atRoot)
            break;

        auto* slash = std::strrchr (relative, '/');
        // Cuts the last component: "/user.slice/app.scope" becomes "/user.slice", then "/" (the
        // leading slash is kept), where the next pass reads base itself and stops.
        slash[slash == relative ? 1 : 0] = 0;
    }

    return room;
}

std::int64_t availableMemoryBytes (const char* root) noexcept
{
    char path[4096];
    char text[4096];
    std::int64_t available = -1;

    if (joinPath (path, sizeof (path), root, "/proc/meminfo"))
    {
        const auto length = readSmallFile (path, text, sizeof (text));

        if (length > 0)
            available = parseMemAvailable (text, (std::size_t) length);
    }

    const auto group = controlGroupRoomBytes (root);

    // When only one figure is known it is used alone; when both are, the smaller wins.
    if (group >= 0)
        available = available < 0 ? group : std::min (available, group);

    return available;
}
#endif

std::int64_t availableMemoryBytes() noexcept
{
#if defined(__linux__)
    return availableMemoryBytes ("");
#elif defined(_WIN32)
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx needs dwLength set to the structure's size before the call.
    status.dwLength = sizeof (status);
    return GlobalMemoryStatusEx (&status) ? (std::int64_t) status.ullAvailPhys : -1;
#elif defined(__APPLE__)
    vm_statistics64_data_t stats;
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;

    if (host_statistics64 (mach_host_self(), HOST_VM_INFO64, (host_info64_t) &stats, &count) != KERN_SUCCESS)
        return -1;

    // The page counts are summed in 64 bits before scaling by the page size, so a large machine
    // does not overflow a 32-bit count.
    const auto pages = (std::int64_t) stats.free_count + (std::int64_t) stats.inactive_count + (std::int64_t) stats.purgeable_count;
    return pages * (std::int64_t) sysconf (_SC_PAGESIZE);
#else
    return -1;
#endif
}
}
