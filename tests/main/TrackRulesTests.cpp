// The per-track settings' rules: source selector items, fitting a stored input to the device,
// input names and the MIDI route texts.
#include "main/TrackRules.h"

#include "engine/LoopEngine.h"

#include <gtest/gtest.h>

using namespace trackRules;

TEST (TrackRules, SourceItemIdsAndSelectorsMapOneToOne)
{
    struct Row
    {
        int selector, itemId;
    };
    const Row rows[] = {
        {inputSelectors::noInput, 100000},
        {-2, 2}, // Stereo 1/2
        {-3, 3}, // Stereo 2/3
        {-99, 99},
        {0, 100},
        {5, 105},
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (sourceItemIdForSelector (r.selector), r.itemId) << r.selector;
        EXPECT_EQ (selectorForSourceItemId (r.itemId), r.selector) << r.itemId;
    }

    // Nothing selected, and the id no item carries, read as "each channel from its own input".
    EXPECT_EQ (selectorForSourceItemId (0), -1);
    EXPECT_EQ (selectorForSourceItemId (1), -1);
}

TEST (TrackRules, TheSourceSelectorOffersWholePairsTheNamedInputsAndNoInput)
{
    auto describe = [] (const std::vector<SourceChoice>& choices)
    {
        juce::StringArray parts;

        for (const auto& c : choices)
            parts.add (juce::String (c.itemId) + " " + c.text + " @" + juce::String (c.firstInput) + "x" + juce::String (c.numInputs));

        return parts.joinIntoString (" | ");
    };

    EXPECT_EQ (describe (sourceChoices ({})), "100000 No audio input @0x0");
    EXPECT_EQ (describe (sourceChoices ({"in"})), "100 in @0x1 | 100000 No audio input @0x0");
    // Three inputs: no "Stereo 3/4".
    EXPECT_EQ (describe (sourceChoices ({"a", "b", "c"})),
               "2 Stereo 1/2 @0x2 | 100 a @0x1 | 101 b @1x1 | 102 c @2x1 | 100000 No audio input @0x0");
    // A pair is offered by position even when one of its inputs has no name; the nameless input is not.
    EXPECT_EQ (describe (sourceChoices ({"a", "b", "", "d"})),
               "2 Stereo 1/2 @0x2 | 4 Stereo 3/4 @2x2 | 100 a @0x1 | 101 b @1x1 | 103 d @3x1 | 100000 No audio input @0x0");
}

TEST (TrackRules, AStoredSourceIsFittedToTheDevice)
{
    EXPECT_EQ (defaultSourceSelector (0), -1);
    EXPECT_EQ (defaultSourceSelector (1), 0);
    EXPECT_EQ (defaultSourceSelector (2), -1);

    struct Row
    {
        int stored, inputs, fitted;
    };
    const Row rows[] = {
        {0, 1, 0},   // the one input of a mono device
        {-2, 1, 0},  // a pair on a mono device
        {-1, 1, 0},  // each-from-its-own on a mono device
        {-1, 0, -1}, // no inputs: nothing to select
        {0, 0, -1},
        {-2, 0, -1},
        {-1, 2, -2}, // shown and kept as the first pair
        {-4, 3, -2}, // Stereo 3/4 with three inputs
        {-3, 3, -3}, // Stereo 2/3 fits
        {2, 3, 2},
        {3, 3, -2},
        {inputSelectors::noInput, 0, inputSelectors::noInput},
        {inputSelectors::noInput, 4, inputSelectors::noInput},
        {std::numeric_limits<int>::min(), 4, -2},
        {std::numeric_limits<int>::max(), 4, -2},
    };

    for (const auto& r : rows)
        EXPECT_EQ (fitSourceSelector (r.stored, r.inputs), r.fitted) << r.stored << " with " << r.inputs << " inputs";
}

TEST (TrackRules, InputSourceNames)
{
    const juce::StringArray two{"capture_1", "capture_2"}, three{"a", "b", "c"};

    struct Row
    {
        int selector;
        const juce::StringArray& names;
        const char* text;
    };
    const Row rows[] = {
        {inputSelectors::noInput, two, "No audio input"},
        {-1, two, "Stereo 1/2"},
        {-2, two, "Stereo 1/2"},
        {-3, two, "Stereo"},
        {-3, three, "Stereo 2/3"},
        {1, two, "capture_2"},
        {5, two, "Input 6"},
        {std::numeric_limits<int>::min(), two, "Stereo"},
    };

    for (const auto& r : rows)
        EXPECT_EQ (inputSourceName (r.selector, r.names), r.text) << r.selector;
}

TEST (TrackRules, MidiRouteTexts)
{
    EXPECT_EQ (midiRouteText ({}, 3), "(none)");
    EXPECT_EQ (midiRouteText ("keys", 0), "keys ch any");
    EXPECT_EQ (midiRouteText ("keys", 16), "keys ch 16");
}
