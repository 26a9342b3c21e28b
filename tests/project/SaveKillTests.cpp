#include "helpers/KillChild.h"
#include "helpers/KillTestLoops.h"
#include "project/LoopFolderSwap.h"
#include "project/LoopLibrary.h"
#include "project/TrackFiles.h"
#include "StorageTestHelpers.h"

// A save is one step for the loop on disk: whatever moment it is interrupted at, the loop reads
// back whole as the old or the new version.

using namespace storagetest;

namespace
{
    // One run of the child process that saves a version into the folder (see runKillChild).
    int runSaveChild (const juce::File& folder, int version, int killAtStep, double killAfterMs, double* saveMs = nullptr)
    {
        return killtest::runKillChild ({ TAMBO_SAVE_CHILD, folder.getFullPathName().toStdString(), std::to_string (version),
                                         std::to_string (killAtStep) },
                                       killAfterMs, saveMs);
    }

    using killtest::succeeded;
    using killtest::wasKilled;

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
    int current = killtest::whichVersion (folder, problem, true);
    ASSERT_EQ (current, 0) << problem;

    // Every step of a save in turn, until a save runs to its end.
    int steps = 0;

    for (int step = 1; step < 100; ++step)
    {
        const auto status = runSaveChild (folder, 1 - current, step, -1.0);
        const int after = killtest::whichVersion (folder, problem, true);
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
    current = killtest::whichVersion (folder, problem, true);
    ASSERT_GE (current, 0) << problem;

    juce::Random random (20240616);
    int killed = 0;

    for (int i = 0; i < 30; ++i)
    {
        const auto delay = random.nextDouble() * saveMs;
        const auto status = runSaveChild (folder, 1 - current, 0, delay);
        const int after = killtest::whichVersion (folder, problem, true);
        ASSERT_TRUE (after == current || after == 1 - current) << "killed after " << delay << " ms: " << problem;
        current = after;
        killed += wasKilled (status) ? 1 : 0;
    }

    EXPECT_GT (killed, 0) << "no child was killed part-way";

    // The next good save clears whatever the interrupted ones left beside the loop.
    ASSERT_TRUE (succeeded (runSaveChild (folder, 1 - current, 0, -1.0)));
    EXPECT_EQ (killtest::whichVersion (folder, problem, true), 1 - current) << problem;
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
        EXPECT_EQ (killtest::whichVersion (folder, problem, true), c.expected) << c.name << ": " << problem;

        // The next save clears the rest.
        ASSERT_TRUE (saveProject (killtest::version (1 - c.expected), folder).ok) << c.name;
        EXPECT_EQ (killtest::whichVersion (folder, problem, true), 1 - c.expected) << c.name << ": " << problem;
        EXPECT_TRUE (leftovers (folder).isEmpty()) << c.name;
    }

    // With neither version complete there is no loop to put back.
    library.deleteRecursively();
    save (1, newVersionFolder (folder));
    newVersionFolder (folder).getChildFile ("project.xml").deleteFile();
    EXPECT_FALSE (readProjectXml (folder.getChildFile ("project.xml")).ok);
    EXPECT_FALSE (folder.exists());
}
