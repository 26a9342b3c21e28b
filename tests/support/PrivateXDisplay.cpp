#include "support/PrivateXDisplay.h"

#include "base/X11Library.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tambo::test
{
namespace
{
void stopProcess (pid_t pid)
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGTERM);
    int status = 0;
    ::waitpid (pid, &status, 0);
}
} // namespace

PrivateXDisplay::PrivateXDisplay()
{
    int ends[2];

    if (::pipe (ends) != 0)
    {
        problem = "no pipe for Xvfb's display number";
        return;
    }

    // Xvfb picks a free display number itself and writes it to the descriptor named. Without
    // -noreset it starts afresh each time its last client leaves, and a connection made in that
    // moment fails: the first probe for the window manager leaving raced openbox connecting.
    server = spawn ({ "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp" }, 3, ends[1]);
    ::close (ends[1]);

    std::string number;
    pollfd ready { ends[0], POLLIN, 0 };
    char buffer[32];

    while (server > 0 && number.find ('\n') == std::string::npos && ::poll (&ready, 1, 20000) == 1)
    {
        const auto got = ::read (ends[0], buffer, sizeof (buffer));

        if (got <= 0)
            break;

        number.append (buffer, (size_t) got);
    }

    ::close (ends[0]);

    if (server <= 0 || number.find ('\n') == std::string::npos)
    {
        problem = server <= 0 ? "Xvfb could not be started (is it installed?)" : "Xvfb did not report its display";
        return;
    }

    name = ":" + juce::String (number).trim();
    windowManager = spawn ({ "openbox" }, -1, -1);

    if (const auto failure = waitForWindowManager(); failure.isNotEmpty())
    {
        problem = "openbox did not start managing windows on " + name + ": " + failure + " (are openbox and wmctrl installed?)";
        name = {};
    }
}

juce::String PrivateXDisplay::waitForWindowManager() const
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    // Looks without reaping, so that the destructor still stops and reaps it by its own pid.
    const auto hasExited = [this]
    {
        siginfo_t info{};
        return windowManager <= 0
            || (::waitid (P_PID, (id_t) windowManager, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == windowManager);
    };

    while (! run ({ "wmctrl", "-m" }))
    {
        if (hasExited())
            return "it exited";

        if (juce::Time::getMillisecondCounter() > deadline)
            return "it never named itself";

        juce::Thread::sleep (50);
    }

    // openbox names itself before it takes the windows in hand, and a window mapped in between
    // is never managed: wait until a probe window is framed and shown, asking again meanwhile.
    auto* x = tambo::platform::loadX11Library();
    auto* display = x != nullptr ? x->xOpenDisplay (name.toRawUTF8()) : nullptr;

    if (display == nullptr)
        return "the display refused a connection";

    XSetWindowAttributes attributes{};
    const auto probe = x->xCreateWindow (display, x->xDefaultRootWindow (display), 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                                         nullptr, 0, &attributes);
    bool managed = false;

    for (int attempt = 0; ! managed && juce::Time::getMillisecondCounter() < deadline; ++attempt)
    {
        // Mapping a window that is already mapped asks the window manager nothing: a probe that
        // was mapped before openbox took the root stays unframed unless it is unmapped first.
        if (attempt % 10 == 0)
        {
            x->xUnmapWindow (display, probe);
            x->xMapWindow (display, probe);
        }

        x->xSync (display, False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XWindowAttributes state{};

        if (x->xQueryTree (display, probe, &root, &parent, &children, &count) != 0 && children != nullptr)
            x->xFree (children);

        managed = parent != root && x->xGetWindowAttributes (display, probe, &state) != 0 && state.map_state == IsViewable;

        if (! managed)
            juce::Thread::sleep (50);
    }

    x->xDestroyWindow (display, probe);
    x->xCloseDisplay (display);

    if (managed)
        return {};

    return hasExited() ? "it exited" : "it did not frame a window in time";
}

PrivateXDisplay::~PrivateXDisplay()
{
    stopProcess (windowManager);
    stopProcess (server);
}

pid_t PrivateXDisplay::spawn (const juce::StringArray& command, int displayFdTarget, int displayFd) const
{
    std::vector<std::string> environment;

    for (auto** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            environment.emplace_back (*e);

    if (name.isNotEmpty())
        environment.push_back ("DISPLAY=" + name.toStdString());

    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::vector<std::string> args;
    for (auto& a : command)
        args.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    if (displayFdTarget >= 0)
        posix_spawn_file_actions_adddup2 (&actions, displayFd, displayFdTarget);

    pid_t pid = 0;
    const auto spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : 0;
}

bool PrivateXDisplay::run (const juce::StringArray& command) const
{
    const auto pid = spawn (command, -1, -1);

    if (pid <= 0)
        return false;

    int status = 0;
    return ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace tambo::test
