#pragma once

#include "base/TamboJuce.h"

#include <functional>
#include <memory>

namespace tambo::test
{
    // The fresh folder this test process uses as HOME.
    juce::File getTestHome();
    void setTestHome (const juce::File&);

    // A folder of the running test's own in the test home ("<suite>_<test>/<name>"), emptied and
    // made anew at every call.
    juce::File freshFolder (const juce::String& name = "work");

    // A settings file of its own (a new file in the test home), built as the program builds
    // its settings, for code that is handed the settings it reads.
    std::unique_ptr<juce::PropertiesFile> makeScratchSettings();

    // True in a run that promises an X display and a JACK server (scripts/test sets
    // TAMBO_TEST_REQUIRE_DEVICES): a test that needs one fails there rather than skips.
    bool devicesRequired();

    // Runs the message loop until the predicate holds or the time runs out; true when it held.
    bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs = 5000);
}
