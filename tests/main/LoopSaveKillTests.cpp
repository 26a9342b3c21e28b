// Whatever moment the program is killed at while it writes a loop (the scratch autosave, a
// named save, the recovery snapshot), every loop folder reads back whole as the old or the new
// version, and the recovery snapshot is whole or absent, its keys never naming another loop.
#include "base/AppSettings.h"
#include "helpers/KillChild.h"
#include "helpers/KillTestLoops.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct KillHome
{
    juce::File home = tambo::test::getTestHome().getChildFile ("loop kill home");
    juce::File user = home.getChildFile (".config/Tambourwhirl");

    KillHome()
    {
        home.deleteRecursively();
        home.createDirectory();
    }

    juce::File jam() const { return user.getChildFile ("Loops/Jam"); }

    int run (const char* mode, int version, double killAfterMs, double* ranMs = nullptr) const
    {
        return killtest::runKillChild ({TAMBO_LOOP_SAVE_CHILD, home.getFullPathName().toStdString(), mode, std::to_string (version)},
                                       killAfterMs, ranMs);
    }
};

// Writes the version with the child, then kills it at seeded random moments of the same write
// with either version, checking after each kill; returns how many were really killed part-way.
int killWhileWriting (const KillHome& h, const char* mode, const std::function<bool (juce::String&)>& whole, juce::Random& random)
{
    double ms = 0.0;
    EXPECT_TRUE (killtest::succeeded (h.run (mode, 0, -1.0, &ms))) << mode;
    juce::String problem;
    EXPECT_TRUE (whole (problem)) << mode << ": " << problem;

    int killed = 0;

    for (int i = 0; i < 12; ++i)
    {
        const auto delay = random.nextDouble() * ms;
        const auto status = h.run (mode, (i + 1) % 2, delay);
        killed += killtest::wasKilled (status) ? 1 : 0;
        EXPECT_TRUE (whole (problem)) << mode << " killed after " << delay << " ms: " << problem;
    }

    EXPECT_TRUE (killtest::succeeded (h.run (mode, 1, -1.0))) << mode;
    EXPECT_TRUE (whole (problem)) << mode << ": " << problem;
    return killed;
}
} // namespace

TEST (LoopSaveKill, EveryFolderReadsBackWholeWhereverTheProgramIsKilled)
{
    KillHome h;
    juce::Random random (20240617);
    int killed = 0;

    auto loopIsWhole = [] (const juce::File& folder, bool withUsersFile)
    {
        return [folder, withUsersFile] (juce::String& problem)
        { return killtest::whichVersion (folder, problem, withUsersFile) >= 0; };
    };

    killed += killWhileWriting (h, "scratch", loopIsWhole (h.user.getChildFile ("scratch"), false), random);

    ASSERT_TRUE (killtest::succeeded (h.run ("named", 0, -1.0)));
    h.jam().getChildFile ("notes.txt").replaceWithText ("the user's own file");
    killed += killWhileWriting (h, "named", loopIsWhole (h.jam(), true), random);

    // The snapshot writes leave the loop itself alone.
    juce::String problem;
    const auto jamVersion = killtest::whichVersion (h.jam(), problem, true);
    ASSERT_GE (jamVersion, 0) << problem;
    const auto snapshot = h.user.getChildFile ("recovery/snapshot");

    killed += killWhileWriting (
        h, "snapshot", [&] (juce::String& why)
        {
                                    if (killtest::whichVersion (h.jam(), why, true) != jamVersion)
                                        return false;

                                    auto settings = openSettingsFile (h.user.getChildFile ("Tambourwhirl.settings"));
                                    const auto target = settings->getValue (settingsKeys::recoveryTargetLoop);

                                    if (target.isNotEmpty() && target != h.jam().getChildFile ("project.xml").getFullPathName())
                                    {
                                        why = "the keys name " + target;
                                        return false;
                                    }

                                    const auto read = readProjectXml (snapshot.getChildFile ("project.xml"));

                                    if (! read.ok && read.error == "project file does not exist")
                                        return true; // absent

                                    return killtest::whichVersion (snapshot, why, false) >= 0; },
        random);

    EXPECT_GT (killed, 0) << "no child was killed part-way";
}
