#pragma once

// The child processes that run out of address space: how much of it they hold.

#include <cstdlib>
#include <fstream>
#include <string>

namespace killtest
{
// This process's virtual memory ("VmSize"), in bytes; -1 when the system does not say.
inline long long virtualMemoryBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmSize:", 0) == 0)
            return std::atoll (line.c_str() + 7) * 1024;

    return -1;
}
} // namespace killtest
