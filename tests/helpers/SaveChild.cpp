// The child process of the save kill test: saves one version of the test loop into a folder,
// and can stop itself dead (SIGKILL) at a given step of the save. It writes "ready" on stdout
// just before the save starts, so that the test can time its own kill from there, and exits 0
// when the save succeeded.
//
//   tambo_save_child <loop folder> <version 0 or 1> [step at which to kill itself, from 1]

#include "helpers/KillTestLoops.h"
#include "base/StorageStreams.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const auto snapshot = killtest::version (std::atoi (argv[2]));
    const int killAtStep = argc > 3 ? std::atoi (argv[3]) : 0;
    int steps = 0;

    if (killAtStep > 0)
        storageTestHooks::setSaveStepHook ([&steps, killAtStep] (const char*)
        {
            if (++steps == killAtStep)
                ::kill (::getpid(), SIGKILL);
        });

    std::fputs ("ready\n", stdout);
    std::fflush (stdout);

    const auto result = saveProject (snapshot, folder);

    if (! result.ok)
        std::fprintf (stderr, "%s\n", result.error.toRawUTF8());

    return result.ok ? 0 : 1;
}
