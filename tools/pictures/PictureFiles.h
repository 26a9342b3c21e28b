#pragma once

#include "base/TamboJuce.h"
#include "look/TamboLookAndFeel.h"

#include <gtest/gtest.h>

// The folder and the files of the picture tool: each set of pictures goes to the folder its
// environment variable names, and renders nothing without one.
namespace pictures
{
inline juce::File folderNamedBy (const char* variable)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (variable, {});
    return path.isEmpty() ? juce::File() : juce::File (path);
}

// Writes the image as the PNG file of that name in the folder, replacing one there before.
inline void writePng (const juce::File& folder, const juce::Image& image, const juce::String& fileName)
{
    const auto file = folder.getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// A fixture that draws in the program's look, skipped unless the variable names a folder.
struct LookFixture : ::testing::Test
{
    explicit LookFixture (const char* folderVariable) : variable (folderVariable) {}

    void SetUp() override
    {
        if (folderNamedBy (variable) == juce::File())
            GTEST_SKIP() << "set " << variable << " to a folder to render the pictures";
        folderNamedBy (variable).createDirectory();
        juce::LookAndFeel::setDefaultLookAndFeel (&lf);
    }

    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    const char* variable;
    TamboLookAndFeel lf;
};
} // namespace pictures
