#pragma once

#include "base/TamboJuce.h"

#include <sys/types.h>

namespace tambo::test
{
// An X display of the test's own: an Xvfb server with openbox managing its windows, so that
// no other test's window can cover, raise or hide the ones a test watches. Both are stopped
// (by their process ids) when the object goes; close every connection to the display first.
class PrivateXDisplay
{
public:
    PrivateXDisplay();
    ~PrivateXDisplay();

    // ":N"; empty when the display could not be started (getProblem says why).
    const juce::String& getName() const noexcept { return name; }
    const juce::String& getProblem() const noexcept { return problem; }

    // Runs a command (found on PATH) with this display as DISPLAY and its output discarded;
    // true when it ran and exited with 0.
    bool run (const juce::StringArray& command) const;

    PrivateXDisplay (const PrivateXDisplay&) = delete;
    PrivateXDisplay& operator= (const PrivateXDisplay&) = delete;

private:
    pid_t spawn (const juce::StringArray& command, int displayFdTarget, int displayFd) const;
    // Empty once openbox frames windows; otherwise what went wrong.
    juce::String waitForWindowManager() const;

    juce::String name, problem;
    pid_t server = 0, windowManager = 0;
};
} // namespace tambo::test
