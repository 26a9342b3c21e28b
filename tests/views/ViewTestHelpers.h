#pragma once

#include "app/TamboJuce.h"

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
}
