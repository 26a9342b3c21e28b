// Runs a command while holding the lock that the tests which open the program's own JACK client
// take (juce::InterProcessLock "TambourwhirlJackDeviceTests": an fcntl write lock on the file of
// that name in /var/tmp), so that an end-to-end scenario, which starts the program, never opens a
// program client while such a test tells its own client from the others by its name.
//
//   tambo_jack_device_lock <command> [arguments...]
//
// The lock belongs to this process and stays with it through exec, so it is held for exactly as
// long as the command runs.

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: tambo_jack_device_lock <command> [arguments...]\n");
        return 2;
    }

    struct stat info
    {
    };
    const std::string folder = (stat ("/var/tmp", &info) == 0 && S_ISDIR (info.st_mode)) ? "/var/tmp" : "/tmp";
    const auto path = folder + "/TambourwhirlJackDeviceTests";
    const int fd = open (path.c_str(), O_RDWR | O_CREAT, 0644);

    if (fd < 0)
    {
        std::perror (path.c_str());
        return 2;
    }

    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;

    while (fcntl (fd, F_SETLKW, &lock) < 0)
    {
        if (errno != EINTR)
        {
            std::perror (path.c_str());
            return 2;
        }
    }

    execvp (argv[1], argv + 1);
    std::perror (argv[1]);
    return 127;
}
