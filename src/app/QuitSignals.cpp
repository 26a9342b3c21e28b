/*
 * On Linux and BSD, SIGINT and SIGTERM become a handler call on the message thread. The signal
 * handler writes a byte into a pipe, and the event loop's callback on the read end drains the pipe
 * and runs the stored handler. Elsewhere both functions do nothing.
 */
#include "app/QuitSignals.h"

#if JUCE_LINUX || JUCE_BSD
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tambo::quitSignals
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
    int pipeFds[2] = {-1, -1};
    std::function<void()> handler;

    void onSignal (int)
    {
        // The write may change errno under the interrupted code, so it is restored.
        const auto savedErrno = errno;
        const char byte = 1;
        // The write end is non-blocking: a full pipe drops the byte instead of stalling, and one
        // queued byte already triggers the handler.
        [[maybe_unused]] const auto written = ::write (pipeFds[1], &byte, 1);
        errno = savedErrno;
    }

    void readRequests (int fd)
    {
        char bytes[16];

        // Draining every byte makes several quick signals cause one handler call.
        while (::read (fd, bytes, sizeof (bytes)) > 0)
        {
        }

        // Calling a copy keeps the function alive if it runs remove().
        if (auto call = handler)
            call();
    }
} // namespace

void install (std::function<void()> onQuitRequested)
{
    handler = std::move (onQuitRequested);

    if (pipeFds[0] >= 0)
        return;

    if (::pipe2 (pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (pipeFds[0], readRequests);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

void remove()
{
    if (pipeFds[0] < 0)
        return;

    std::signal (SIGINT, SIG_DFL);
    std::signal (SIGTERM, SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    handler = nullptr;
}
#else
void install (std::function<void()>)
{
}
void remove() {}
#endif
} // namespace tambo::quitSignals
