/*
 * Checks copyFileOver in a scratch folder. A good copy replaces the target's text and leaves the
 * source as it was. A missing source, a folder as source or a folder as target each return false
 * and leave the old target text in place.
 */
#include "project/FileCopy.h"

#include "StorageTestHelpers.h"

using namespace storagetest;

TEST (FileCopy, CopiesOverTheTargetOrLeavesItAsItWas)
{
    const auto folder = freshFolder();
    const auto source = folder.getChildFile ("new.zip");
    const auto target = folder.getChildFile ("out/Jam.zip");
    writeText (source, "the new bytes");
    writeText (target, "old");

    ASSERT_TRUE (copyFileOver (source, target));
    EXPECT_EQ (target.loadFileAsString(), "the new bytes");
    EXPECT_EQ (source.loadFileAsString(), "the new bytes");

    // A copy that cannot be made changes nothing at the target and leaves no temporary file.
    writeText (target, "old");
    const auto sourceFolder = folder.getChildFile ("a folder");
    ASSERT_TRUE (sourceFolder.createDirectory().wasOk());

    // Each row names a source that cannot be copied, with the reason printed when its check fails.
    struct Row
    {
        juce::File from;
        const char* why;
    };
    const Row rows[] = {
        {folder.getChildFile ("missing.zip"), "missing source"},
        {sourceFolder, "a folder as source"},
    };

    for (const auto& r : rows)
    {
        EXPECT_FALSE (copyFileOver (r.from, target)) << r.why;
        EXPECT_EQ (target.loadFileAsString(), "old") << r.why;
    }

    EXPECT_FALSE (copyFileOver (source, sourceFolder));
    EXPECT_TRUE (sourceFolder.isDirectory());
    // Only Jam.zip is in out/, so no failed copy left a temporary file beside the target.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}
