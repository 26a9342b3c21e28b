#pragma once

#include "base/TamboJuce.h"
#include "look/TamboLookAndFeel.h"
#include "views/TamboPanel.h"

namespace viewtest
{
// A mouse event on a component as the framework would deliver it (main mouse source).
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                 bool dragged = false, float pressure = 0.0f)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {}, pressure, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, downPosition, now, 1, dragged);
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position)
{
    return mouseAt (c, position, position);
}

inline juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

// The program's look as the default for the life of a test.
struct DefaultLook
{
    TamboLookAndFeel lf;
    DefaultLook() { juce::LookAndFeel::setDefaultLookAndFeel (&lf); }
    ~DefaultLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
};

// A card whose accent colour and cut-out the test sets.
struct AccentPanel : TamboPanel
{
    juce::Colour accent;
    juce::Rectangle<int> cutout;
    bool round = false;
    juce::Colour getAccentColour() const override { return accent; }
    juce::Rectangle<int> getBackdropCutout() const override { return cutout; }
    bool isBackdropCutoutRound() const override { return round; }
};

// Writes the image as <name>.png into the folder that TAMBO_VIEW_PICTURES names, for looking at
// (never committed); nothing when the variable is not set.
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

// The snapshot over the dark window background, as a view is seen in the program.
inline juce::Image onBackground (const juce::Image& snapshot)
{
    juce::Image out (juce::Image::ARGB, snapshot.getWidth(), snapshot.getHeight(), true);
    juce::Graphics g (out);
    g.fillAll (juce::Colour (0xff0c0e13));
    g.drawImageAt (snapshot, 0, 0);
    return out;
}
} // namespace viewtest
