/*
 * Maps a tile's source-selector items to the engine's input selectors and back, and fits a stored
 * selector to the current device. A selector of 0 or more is a single 0-based input. A selector of
 * -n is the pair ending at 1-based input n, so -2 is inputs 1/2 and -4 is inputs 3/4. The item id
 * of a pair is n itself, and a single input's item id is 100 plus its index. The special selectors
 * noInput and sameNumber are checked first in each function.
 */
#include "main/TrackRules.h"

#include "engine/LoopEngine.h"

namespace trackRules
{
int sourceItemIdForSelector (int selector)
{
    if (selector == inputSelectors::noInput)
        return noInputItemId;

    if (selector >= 0)
        return firstSingleInputItemId + selector;

    // A pair selector -n becomes item id n: -4 gives 4, the "Stereo 3/4" item.
    return -selector;
}

int selectorForSourceItemId (int itemId)
{
    if (itemId == noInputItemId)
        return inputSelectors::noInput;

    // For example, item 102 is input index 2.
    if (itemId >= firstSingleInputItemId)
        return itemId - firstSingleInputItemId;

    // Ids 2..99 are pairs: 4 gives selector -4.
    if (itemId >= 2)
        return -itemId;

    // Ids 0 and 1 belong to no item, so an empty selection reads as sameNumber.
    return inputSelectors::sameNumber;
}

std::vector<SourceChoice> sourceChoices (const juce::StringArray& inputNames)
{
    std::vector<SourceChoice> choices;
    const auto n = inputNames.size();

    // Pairs only exist where both inputs do: with 3 names only "Stereo 1/2" (id 2, first input 0)
    // is made, and input 3 is offered alone.
    for (int k = 1; k < n; k += 2)
        choices.push_back ({k + 1, "Stereo " + juce::String (k) + "/" + juce::String (k + 1), k - 1, 2});

    // Unnamed inputs get no single item, though they can still be part of a pair.
    for (int j = 0; j < n; ++j)
        if (inputNames[j].isNotEmpty())
            choices.push_back ({firstSingleInputItemId + j, inputNames[j], j, 1});

    choices.push_back ({noInputItemId, "No audio input", 0, 0});
    return choices;
}

int defaultSourceSelector (int numInputs)
{
    return numInputs == 1 ? 0 : inputSelectors::sameNumber;
}

int fitSourceSelector (int selector, int numInputs)
{
    if (selector == inputSelectors::noInput)
        return selector;

    bool valid = false;

    // A pair -n is valid when its second input, 0-based n-1, exists: -4 needs 4 inputs.
    if (selector == inputSelectors::sameNumber)
        valid = numInputs >= 2;
    else if (selector >= 0)
        valid = selector < numInputs;
    else
        valid = -1 - selector < numInputs;

    // sameNumber on a device of two or more inputs is turned into the first pair, -2.
    if (valid)
        return selector == inputSelectors::sameNumber ? -2 : selector;

    if (numInputs == 1)
        return 0;

    // For example, selector 5 on a 4-input device becomes -2. With no inputs it becomes
    // sameNumber.
    return numInputs >= 2 ? -2 : inputSelectors::sameNumber;
}

juce::String inputSourceName (int selector, const juce::StringArray& inputNames)
{
    if (selector == inputSelectors::noInput)
        return "No audio input";

    if (selector == inputSelectors::sameNumber)
        return "Stereo 1/2";

    if (selector <= -2)
    {
        // For -3 this gives 2, and the text "Stereo 2/3".
        const auto second = -1 - selector; // 0-based

        if (second < inputNames.size())
            return "Stereo " + juce::String (second) + "/" + juce::String (-selector);

        return "Stereo";
    }

    if (selector < inputNames.size())
        return inputNames[selector];

    // An input index past the names still gets a 1-based label: 5 gives "Input 6".
    return "Input " + juce::String (selector + 1);
}

juce::String midiRouteText (const juce::String& deviceId, int channel)
{
    if (deviceId.isEmpty())
        return "(none)";

    // Channel 0 means any channel. Otherwise the channel number is shown as given.
    return deviceId + " ch " + (channel == 0 ? juce::String ("any") : juce::String (channel));
}
} // namespace trackRules
