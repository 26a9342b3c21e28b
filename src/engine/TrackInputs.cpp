/*
 * Turns an input selector into the device inputs that feed a track: resolveInputChannel picks one
 * clamped input per track channel, and resolveTrackInputs applies it to at most the first two
 * channels to pick pointers out of the block's input array. The other functions check or decode
 * selectors; a pair selector decodes as -2 - selector.
 */
#include "engine/TrackInputs.h"

#include <algorithm>

int resolveInputChannel (int selector, int trackChannel, int numInputs) noexcept
{
    if (selector == inputSelectors::noInput)
        return -1;

    if (numInputs <= 0)
        return 0;

    int input = 0;

    if (selector == inputSelectors::sameNumber)
        input = trackChannel;
    else if (selector >= 0)
        input = selector;
    else
        input = stereoPairFirstInput (selector) + trackChannel;

    return juce::jlimit (0, numInputs - 1, input);
}

bool isInputSelectorValid (int selector, int numInputs) noexcept
{
    if (selector == inputSelectors::noInput)
        return true;

    if (selector == inputSelectors::sameNumber)
        return numInputs >= 2;

    if (selector >= 0)
        return selector < numInputs;

    return stereoPairFirstInput (selector) + 1 < numInputs;
}

bool isStereoPairSelector (int selector) noexcept
{
    return selector <= -2 && selector != inputSelectors::noInput;
}

int stereoPairFirstInput (int selector) noexcept
{
    return -2 - selector;
}

TrackInputs resolveTrackInputs (int selector, int numTrackChannels, const float* const* inputs, int numInputs) noexcept
{
    TrackInputs result;

    if (inputs == nullptr || numInputs <= 0)
        return result;

    for (int c = 0; c < std::min (2, numTrackChannels); ++c)
    {
        const int input = resolveInputChannel (selector, c, numInputs);

        if (input >= 0 && input < numInputs)
            result.channel[c] = inputs[input];
    }

    return result;
}
