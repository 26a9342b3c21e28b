#pragma once

#include "app/TamboJuce.h"

#include <functional>

namespace tambo::test
{
    // The fresh folder this test process uses as HOME.
    juce::File getTestHome();
    void setTestHome (const juce::File&);

    // Runs the message loop until the predicate holds or the time runs out; true when it held.
    bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs = 5000);
}
