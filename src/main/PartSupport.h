#pragma once

#include "base/TamboJuce.h"

#include <functional>

// What every part of the main controller uses.

// Where a part's log lines go: the main controller's log, which also keeps the on-screen log up
// to date while it shows. Message thread.
using PartLog = std::function<void (const juce::String&)>;

// A timer that runs a function object; empty: nothing. Message thread.
class CallbackTimer : public juce::Timer
{
public:
    std::function<void()> callback;

    void timerCallback() override
    {
        if (callback != nullptr)
            callback();
    }
};

// Calls a hook the wiring installs; a part built alone (in a test) may leave it empty.
template <typename Hook, typename... Args>
void callHook (const Hook& hook, Args&&... args)
{
    if (hook != nullptr)
        hook (std::forward<Args> (args)...);
}
