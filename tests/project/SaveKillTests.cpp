#include "helpers/KillTestLoops.h"
#include "project/LoopFolderSwap.h"
#include "project/LoopLibrary.h"
#include "project/TrackFiles.h"
#include "StorageTestHelpers.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// A save is one step for the loop on disk: whatever moment it is interrupted at, the loop reads
// back whole as the old or the new version.

extern char** environ;

using namespace storagetest;

namespace
{
    // Which version of the kill test's loop the folder holds: 0 or 1, or -1 (with the reason)
    // when it is neither whole. Reading also recovers an interrupted swap, as the program does.
    int whichVersion (const juce::File& folder, juce::String& problem)
    {
        auto manifest = readProjectXml (folder.getChildFile ("project.xml"));

        if (! manifest.ok)
        {
            problem = "unreadable: " + manifest.error;
            return -1;
        }

        const int version = manifest.trackCount == killtest::version (0).trackCount ? 0 : 1;
        const auto expected = killtest::version (version);

        if (manifest.trackCount != expected.trackCount || manifest.tracks.size() != expected.tracks.size())
        {
            problem = "track count " + juce::String (manifest.trackCount);
            return -1;
        }

        for (size_t i = 0; i < expected.tracks.size(); ++i)
        {
            const auto& want = expected.tracks[i];
            const auto& got = manifest.tracks[i];
            juce::AudioBuffer<float> audio;
            juce::String error;

            if (got.index != want.index || ! readTrackAudio (folder.getChildFile (got.file), 1 << 30, got.lengthSamples, audio, error)
                || audio.getNumSamples() != want.lengthSamples)
            {
                problem = "track " + juce::String (want.index) + ": " + error;
                return -1;
            }

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < want.lengthSamples; s += 97)
                    if (std::abs (audio.getSample (c, s) - want.audio.getSample (c, s)) > 1.0e-6f)
                    {
                        problem = "track " + juce::String (want.index) + " holds the other version's audio";
                        return -1;
                    }

            juce::MidiMessageSequence midi;

            if (want.midi.getNumEvents() > 0
                && (got.midiFile.isEmpty() || ! readMidiSidecar (folder.getChildFile (got.midiFile), 48000.0, midi, error)
                    || midi.getNumEvents() != want.midi.getNumEvents()))
            {
                problem = "track " + juce::String (want.index) + " MIDI: " + error;
                return -1;
            }
        }

        // No track file of the other version may be left in the loop.
        for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "track-*"))
        {
            bool named = false;

            for (auto& track : manifest.tracks)
                named = named || file.getFileName() == track.file || file.getFileName() == track.midiFile;

            if (! named)
            {
                problem = "stray " + file.getFileName();
                return -1;
            }
        }

        if (folder.getChildFile ("notes.txt").loadFileAsString() != "the user's own file")
        {
            problem = "the user's own file is gone";
            return -1;
        }

        return version;
    }

    // One run of the child process that saves a version into the folder. With killAtStep it
    // stops itself at that step of the save; with killAfterMs the test kills it that long after
    // the save began. Returns the child's wait status; saveMs is how long the save ran.
    int runSaveChild (const juce::File& folder, int version, int killAtStep, double killAfterMs, double* saveMs = nullptr)
    {
        int pipeEnds[2];

        if (::pipe (pipeEnds) != 0)
            return -1;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);

        const std::string program (TAMBO_SAVE_CHILD), path (folder.getFullPathName().toStdString()),
            versionText (std::to_string (version)), stepText (std::to_string (killAtStep));
        char* argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (path.c_str()),
                         const_cast<char*> (versionText.c_str()), const_cast<char*> (stepText.c_str()), nullptr };

        pid_t pid = 0;
        const int spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[1]);

        if (spawned != 0)
        {
            ::close (pipeEnds[0]);
            return -1;
        }

        // Waits for "ready" (the save starts right after it).
        pollfd ready { pipeEnds[0], POLLIN, 0 };
        char buffer[16];
        const bool sawReady = ::poll (&ready, 1, 30000) == 1 && ::read (pipeEnds[0], buffer, sizeof (buffer)) > 0;
        ::close (pipeEnds[0]);
        const auto saveStart = juce::Time::getMillisecondCounterHiRes();

        if (sawReady && killAfterMs >= 0.0)
        {
            ::usleep ((useconds_t) (killAfterMs * 1000.0));
            ::kill (pid, SIGKILL);
        }

        int status = 0;
        ::waitpid (pid, &status, 0);

        if (saveMs != nullptr)
            *saveMs = juce::Time::getMillisecondCounterHiRes() - saveStart;

        return status;
    }

    bool wasKilled (int status) { return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL; }
    bool succeeded (int status) { return WIFEXITED (status) && WEXITSTATUS (status) == 0; }

    juce::StringArray leftovers (const juce::File& loopFolder)
    {
        juce::StringArray names;

        for (auto& f : loopFolder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            names.add (f.getFileName());

        return names;
    }
}

TEST (SaveKill, AKilledSaveLeavesTheWholeOldOrTheWholeNewLoop)
{
    auto folder = freshFolder ("Loops").getChildFile ("Jam");
    ASSERT_TRUE (saveProject (killtest::version (0), folder).ok);
    writeText (folder.getChildFile ("notes.txt"), "the user's own file");
    juce::String problem;
    int current = whichVersion (folder, problem);
    ASSERT_EQ (current, 0) << problem;

    // Every step of a save in turn, until a save runs to its end.
    int steps = 0;

    for (int step = 1; step < 100; ++step)
    {
        const auto status = runSaveChild (folder, 1 - current, step, -1.0);
        const int after = whichVersion (folder, problem);
        ASSERT_TRUE (after == current || after == 1 - current) << "killed at step " << step << ": " << problem;
        current = after;

        if (succeeded (status))
        {
            steps = step - 1;
            break;
        }

        ASSERT_TRUE (wasKilled (status)) << "step " << step;
    }

    ASSERT_GE (steps, 8) << "a save has at least this many steps";

    // A whole save, timed, then kills at seeded random moments within that time.
    double saveMs = 0.0;
    ASSERT_TRUE (succeeded (runSaveChild (folder, 1 - current, 0, -1.0, &saveMs)));
    current = whichVersion (folder, problem);
    ASSERT_GE (current, 0) << problem;

    juce::Random random (20240616);
    int killed = 0;

    for (int i = 0; i < 30; ++i)
    {
        const auto delay = random.nextDouble() * saveMs;
        const auto status = runSaveChild (folder, 1 - current, 0, delay);
        const int after = whichVersion (folder, problem);
        ASSERT_TRUE (after == current || after == 1 - current) << "killed after " << delay << " ms: " << problem;
        current = after;
        killed += wasKilled (status) ? 1 : 0;
    }

    EXPECT_GT (killed, 0) << "no child was killed part-way";

    // The next good save clears whatever the interrupted ones left beside the loop.
    ASSERT_TRUE (succeeded (runSaveChild (folder, 1 - current, 0, -1.0)));
    EXPECT_EQ (whichVersion (folder, problem), 1 - current) << problem;
    EXPECT_TRUE (leftovers (folder).isEmpty()) << leftovers (folder).joinIntoString (", ");
}

TEST (SaveKill, TheReaderPutsBackTheVersionAnInterruptedSwapLeft)
{
    auto library = freshFolder ("Loops");
    auto folder = library.getChildFile ("Jam");
    auto save = [] (int version, const juce::File& to)
    {
        ASSERT_TRUE (saveProject (killtest::version (version), to).ok);
        writeText (to.getChildFile ("notes.txt"), "the user's own file");
    };

    struct Case { const char* name; bool withNew, newComplete, withOld; int expected; };
    const Case cases[] = {
        { "new complete, old aside", true, true, true, 1 },
        { "new cut short, old aside", true, false, true, 0 },
        { "only the old one aside", false, false, true, 0 },
        { "only a complete new one (a first save)", true, true, false, 1 },
    };

    for (auto& c : cases)
    {
        library.deleteRecursively();
        library.createDirectory();

        if (c.withOld)
            save (0, oldVersionFolder (folder));

        if (c.withNew)
        {
            save (1, newVersionFolder (folder));

            if (! c.newComplete)
                newVersionFolder (folder).getChildFile ("project.xml").deleteFile();
        }

        // The listing finds the loop although its folder is missing, and reading gives a whole version.
        EXPECT_EQ (listLoopFolders (library), juce::Array<juce::File> { folder }) << c.name;
        juce::String problem;
        EXPECT_EQ (whichVersion (folder, problem), c.expected) << c.name << ": " << problem;

        // The next save clears the rest.
        ASSERT_TRUE (saveProject (killtest::version (1 - c.expected), folder).ok) << c.name;
        EXPECT_EQ (whichVersion (folder, problem), 1 - c.expected) << c.name << ": " << problem;
        EXPECT_TRUE (leftovers (folder).isEmpty()) << c.name;
    }

    // With neither version complete there is no loop to put back.
    library.deleteRecursively();
    save (1, newVersionFolder (folder));
    newVersionFolder (folder).getChildFile ("project.xml").deleteFile();
    EXPECT_FALSE (readProjectXml (folder.getChildFile ("project.xml")).ok);
    EXPECT_FALSE (folder.exists());
}
