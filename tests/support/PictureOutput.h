#pragma once

#include "app/TamboJuce.h"

namespace tambo::test
{
// Writes the image as <name>.png into the folder named by TAMBO_VIEW_PICTURES, when it is set
// (pictures are for looking at, never committed); does nothing otherwise.
inline void writePicture (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TAMBO_VIEW_PICTURES", {});

    if (folder.isEmpty())
        return;

    juce::File dir (folder);
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The component drawn over the dialog background it is shown on.
inline juce::Image snapshotOn (juce::Component& c, juce::Colour background, float scale = 1.0f)
{
    const auto shot = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    juce::Image out (juce::Image::ARGB, shot.getWidth(), shot.getHeight(), true);
    juce::Graphics g (out);
    g.fillAll (background);
    g.drawImageAt (shot, 0, 0);
    return out;
}
} // namespace tambo::test
