#pragma once

#include "base/TamboJuce.h"

#include <cstdlib>

namespace tambo::test
{
    // The largest difference of one channel between two pixels as the image stores them
    // (premultiplied): a faint pixel's colour alone means little.
    inline int pixelDifference (const juce::Image& a, const juce::Image& b, int x, int y)
    {
        const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
        return juce::jmax (std::abs ((int) p.getAlpha() - (int) q.getAlpha()), std::abs ((int) p.getRed() - (int) q.getRed()),
                           std::abs ((int) p.getGreen() - (int) q.getGreen()), std::abs ((int) p.getBlue() - (int) q.getBlue()));
    }

    // The largest pixelDifference of two pictures of the same size, and the first pixel with it.
    struct LargestDifference
    {
        int value = 0;
        juce::Point<int> where;
    };

    inline LargestDifference largestPixelDifference (const juce::Image& a, const juce::Image& b)
    {
        LargestDifference largest;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (const auto d = pixelDifference (a, b, x, y); d > largest.value)
                    largest = {d, {x, y}};

        return largest;
    }
}
