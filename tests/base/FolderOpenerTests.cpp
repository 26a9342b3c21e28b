#include "base/Platform.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

// Only an existing folder is handed to the opener; nothing is started for anything else.
TEST (FolderOpener, RefusesWhatIsNotAnExistingFolder)
{
    const auto home = tambo::test::getTestHome();
    const auto file = home.getChildFile ("not-a-folder.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));

    EXPECT_FALSE (tambo::platform::openFolder (file));
    EXPECT_FALSE (tambo::platform::openFolder (home.getChildFile ("missing")));
    EXPECT_FALSE (tambo::platform::openFolder (juce::File()));
}
