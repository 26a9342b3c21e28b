#include "app/ScreenshotTool.h"

int runScreenshotTool (const juce::String&)
{
    return 1;
}
