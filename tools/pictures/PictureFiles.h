#pragma once

#include "base/TamboJuce.h"
#include "look/ShaderBackground.h"
#include "look/TamboLookAndFeel.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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

// Draws one frame of the background (its programs ready) for the rings into an image of w x h,
// read back from an off-screen frame buffer upright and opaque. False when no frame came.
inline bool readShaderFrame (ShaderBackground& background, int w, int h, const std::vector<RingGlow>& rings,
                             juce::Rectangle<int> ringArea, juce::Image& into)
{
    std::atomic<bool> done{false}, drawn{false};
    background.getContext().executeOnGLThread (
        [&] (juce::OpenGLContext& context)
        {
            juce::OpenGLFrameBuffer frame;
            if (frame.initialise (context, w, h))
            {
                frame.makeCurrentRenderingTarget();
                background.drawFrame (w, h, 1.0f, 2.3f, rings, ringArea);
                std::vector<juce::PixelARGB> pixels ((size_t) (w * h));
                frame.readPixels (pixels.data(), {0, 0, w, h});
                frame.releaseAsRenderingTarget();
                juce::Image::BitmapData data (into, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const auto& p = pixels[(size_t) ((h - 1 - y) * w + x)];
                        data.setPixelColour (x, y, juce::Colour (p.getRed(), p.getGreen(), p.getBlue(), (juce::uint8) 255));
                    }
                drawn = true;
            }
            done = true;
        },
        false);
    return tambo::test::runMessageLoopUntil ([&] { return done.load(); }, 30000) && drawn.load();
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
