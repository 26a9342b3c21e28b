#include "base/SystemMemory.h"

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
std::int64_t parseMemAvailable (const char* text, std::size_t length) noexcept
{
    static constexpr char key[] = "MemAvailable:";
    const std::size_t keyLength = sizeof (key) - 1;

    for (std::size_t line = 0; line < length;)
    {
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

            return i > digitsStart ? kilobytes * 1024 : -1;
        }

        const void* end = std::memchr (text + line, '\n', length - line);

        if (end == nullptr)
            break;

        line = (std::size_t) (static_cast<const char*> (end) - text) + 1;
    }

    return -1;
}

std::int64_t availableMemoryBytes() noexcept
{
#if defined(__linux__)
    // Plain calls into a buffer on the stack: this is asked when memory is short.
    const int fd = ::open ("/proc/meminfo", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return -1;

    char text[4096];
    std::size_t length = 0;

    for (;;)
    {
        const auto n = ::read (fd, text + length, sizeof (text) - length);

        if (n <= 0)
            break;

        length += (std::size_t) n;

        if (length == sizeof (text))
            break;
    }

    ::close (fd);
    return parseMemAvailable (text, length);
#elif defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof (status);
    return GlobalMemoryStatusEx (&status) ? (std::int64_t) status.ullAvailPhys : -1;
#elif defined(__APPLE__)
    vm_statistics64_data_t stats;
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;

    if (host_statistics64 (mach_host_self(), HOST_VM_INFO64, (host_info64_t) &stats, &count) != KERN_SUCCESS)
        return -1;

    const auto pages = (std::int64_t) stats.free_count + (std::int64_t) stats.inactive_count + (std::int64_t) stats.purgeable_count;
    return pages * (std::int64_t) sysconf (_SC_PAGESIZE);
#else
    return -1;
#endif
}
}
