/*
 * Keeps the test home in a function-local static that setTestHome fills, and builds each test's
 * folders and settings files under it, along with helpers for device-bound runs and for waiting on
 * the message loop. freshFolder must be called inside a running gtest test, since it names the
 * folder after that test.
 */
#include "support/TestEnvironment.h"

#include "base/AppSettings.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tambo::test
{
namespace
{
    juce::File& home()
    {
        static juce::File folder;
        return folder;
    }
}

juce::File getTestHome() { return home(); }
void setTestHome (const juce::File& f) { home() = f; }

juce::File freshFolder (const juce::String& name)
{
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A test Flash in suite Pads asking for "work" gets <home>/Pads_Flash/work.
    auto folder = home().getChildFile (juce::String (info->test_suite_name()) + "_" + info->name()).getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

std::unique_ptr<juce::PropertiesFile> makeScratchSettings()
{
    // Numbered, not just unused: a file is only written at its first change.
    static std::atomic<int> made { 0 };
    // ++made gives test1.settings, test2.settings and so on, so no two calls in one process share
    // a file.
    const auto file = home().getChildFile ("scratch settings").getChildFile ("test" + juce::String (++made) + ".settings");
    file.getParentDirectory().createDirectory();
    return std::make_unique<juce::PropertiesFile> (file, makeAppSettingsOptions());
}

bool devicesRequired()
{
    return juce::SystemStats::getEnvironmentVariable ("TAMBO_TEST_REQUIRE_DEVICES", {}).isNotEmpty();
}

bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        // Checked only after the predicate fails, so one that already holds returns true even with
        // a timeout of zero.
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        // Handles pending messages for at most 5 ms between checks of the predicate.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}
}
