#pragma once

namespace tambo::test
{
// Makes the window-manager atoms exist on a bare X server. JUCE 7 looks them up (without
// creating them) when its windowing starts and sets a property with atom 0 when one is missing,
// which ends the process; a server that has had a window manager already has them. Call before
// the first window; returns false when there is no display.
bool prepareBareXDisplay();
} // namespace tambo::test
