#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <cstdlib>

// Every test process runs with HOME and XDG_CONFIG_HOME in a fresh folder of its own, so no
// test ever touches the real per-user folder and no two tests share settings or logs.
int main (int argc, char** argv)
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("tambo_test_home_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    tambo::test::setTestHome (home);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (std::getenv ("TAMBO_KEEP_TEST_HOME") == nullptr)
        home.deleteRecursively();

    return result;
}
