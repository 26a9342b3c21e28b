// How long the program takes from its process start to "Main component created" in its log
// (the splash shows for a quarter of a second of that by design). Five starts, each with a
// fresh HOME, the median printed; the goal is under 1.5 s. Needs DISPLAY (with a window manager)
// and a running JACK server, as the program itself does.
// Usage: tambo_bench_startup [program] [runs]
#include "base/TamboJuce.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
bool logHasLine (const juce::File& log, const juce::String& line)
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());

    for (const auto& l : lines)
        if (l.fromFirstOccurrenceOf ("  ", false, false) == line)
            return true;

    return false;
}

// Milliseconds from the spawn to the line, or a negative number when it never came.
double timeOneStart (const juce::String& program)
{
    const auto home = juce::File::createTempFile ("tambo_bench_home");
    home.createDirectory();
    const auto log = home.getChildFile (".config/Tambourwhirl/tambourwhirl.log");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    const std::string path = program.toStdString();
    char* argv[] = {const_cast<char*> (path.c_str()), nullptr};
    pid_t pid = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool spawned = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy (&actions);

    double elapsed = -1.0;

    if (spawned)
    {
        while (juce::Time::getMillisecondCounterHiRes() - start < 20000.0)
        {
            if (logHasLine (log, "Main component created"))
            {
                elapsed = juce::Time::getMillisecondCounterHiRes() - start;
                break;
            }

            juce::Thread::sleep (2);
        }

        kill (pid, SIGTERM);
        int status = 0;
        waitpid (pid, &status, 0);
    }

    home.deleteRecursively();
    return elapsed;
}
} // namespace

int main (int argc, char** argv)
{
#ifdef TAMBO_PROGRAM_PATH
    juce::String program (TAMBO_PROGRAM_PATH);
#else
    juce::String program;
#endif

    if (argc > 1)
        program = argv[1];

    const int runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;

    if (program.isEmpty() || ! juce::File (program).existsAsFile())
    {
        std::fprintf (stderr, "No program to start; pass its path.\n");
        return 1;
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "DISPLAY is not set: run under an X display with a window manager (xvfb-run -a works).\n");
        return 1;
    }

    std::vector<double> times;

    for (int i = 0; i < runs; ++i)
    {
        const auto ms = timeOneStart (program);

        if (ms < 0.0)
        {
            std::fprintf (stderr, "start %d: \"Main component created\" never reached the log\n", i + 1);
            return 1;
        }

        std::printf ("start %d: %.0f ms\n", i + 1, ms);
        times.push_back (ms);
    }

    std::sort (times.begin(), times.end());
    const auto median = times[times.size() / 2];
    std::printf ("median of %d starts to \"Main component created\": %.0f ms (goal: under 1500 ms)\n", runs, median);
    return 0;
}
