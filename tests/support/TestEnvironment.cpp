#include "support/TestEnvironment.h"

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

bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}
}
