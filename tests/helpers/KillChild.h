#pragma once

#include "base/TamboJuce.h"

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Runs the child processes of the kill tests: each writes "ready" on its stdout just before
// the save it is to be killed in.
namespace killtest
{
// Starts the program (argv[0]) with the arguments, waits for its "ready", and with
// killAfterMs >= 0 kills it (SIGKILL) that long after. Returns the child's wait status;
// ranMs is how long it ran after "ready".
inline int runKillChild (const std::vector<std::string>& argv, double killAfterMs, double* ranMs = nullptr)
{
    int pipeEnds[2];

    if (::pipe (pipeEnds) != 0)
        return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);

    std::vector<char*> args;

    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));

    args.push_back (nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (spawned != 0)
    {
        ::close (pipeEnds[0]);
        return -1;
    }

    // Waits for "ready" (the save starts right after it).
    pollfd ready{pipeEnds[0], POLLIN, 0};
    char buffer[16];
    const bool sawReady = ::poll (&ready, 1, 30000) == 1 && ::read (pipeEnds[0], buffer, sizeof (buffer)) > 0;
    ::close (pipeEnds[0]);
    const auto start = juce::Time::getMillisecondCounterHiRes();

    if (sawReady && killAfterMs >= 0.0)
    {
        ::usleep ((useconds_t) (killAfterMs * 1000.0));
        ::kill (pid, SIGKILL);
    }

    int status = 0;
    ::waitpid (pid, &status, 0);

    if (ranMs != nullptr)
        *ranMs = juce::Time::getMillisecondCounterHiRes() - start;

    return status;
}

// Starts the program (argv[0]) with the arguments and waits for it to end, killing it (SIGKILL)
// when it has not ended within timeoutMs: a child that hangs fails its test rather than hold
// the runner. Returns the child's wait status, or -1 when it could not be started or waited for
// (never one that reads as a clean exit).
inline int runChildWithin (const std::vector<std::string>& argv, double timeoutMs)
{
    std::vector<char*> args;

    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));

    args.push_back (nullptr);

    pid_t pid = 0;

    if (posix_spawn (&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0)
        return -1;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    int status = -1;

    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            break;
        }

        ::usleep (10000);
    }

    return status;
}

inline bool wasKilled (int status)
{
    return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
}
inline bool succeeded (int status)
{
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace killtest
