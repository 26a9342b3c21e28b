#pragma once

#include <csignal>
#include <sys/resource.h>

namespace tambo::test
{
    // While it exists, no file of this process may grow beyond the given size: a write that
    // crosses it comes back short, the next one fails, as on a disk that fills up.
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &before);
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            auto limited = before;
            limited.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &limited);
        }

        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &before);
            std::signal (SIGXFSZ, previousHandler);
        }

        FileSizeLimit (const FileSizeLimit&) = delete;
        FileSizeLimit& operator= (const FileSizeLimit&) = delete;

        rlimit before {};
        void (*previousHandler) (int) = nullptr;
    };
}
