/*
 * Tests the pure rules in audioDeviceRules. They cover which JACK clients count as audio input and
 * output devices in a port graph, and how many inputs a device delivers for the channel range it
 * advertises. They also check the signature string built from the device lists, and when a track
 * press is refused because its recording input is missing. Each test walks a case table and names
 * the failing case through SCOPED_TRACE or streamed context.
 */
#include "engine/AudioDeviceRules.h"
#include "HostFakeDevice.h"

#include "engine/LoopEngine.h"

#include <gtest/gtest.h>

using namespace audioDeviceRules;

namespace
{
    using tambo::test::desktopJackGraph;
    // Named flags so each port (...) call reads as direction and kind rather than bare booleans.
    constexpr bool out = true, in = false, physical = true, plain = false;

    JackPort port (const char* fullName, bool isOutput, bool isPhysical, bool isAudio = true)
    {
        return tambo::test::jackPort (fullName, isOutput, isPhysical, isAudio);
    }

    juce::String joined (const juce::StringArray& names) { return names.joinIntoString ("|"); }
}

TEST (AudioDeviceRules, JackDevicesAreClientsWithPhysicalPortsNeverStreamsOrMonitors)
{
    struct Case
    {
        const char* what;
        std::vector<JackPort> graph;
        const char* inputs;
        const char* outputs;
    };

    auto withCard = desktopJackGraph();
    withCard.push_back (port ("Built-in Audio:capture_FL", out, physical));
    withCard.push_back (port ("Built-in Audio:capture_FR", out, physical));

    const Case cases[] = {
        { "a JACK server with a program", { port ("tambo-test:out", out, plain), port ("system:capture_1", out, physical),
                                            port ("system:capture_2", out, physical), port ("system:playback_1", in, physical),
                                            port ("tambo-test:in", in, plain), port ("system:midi_capture_1", out, physical, false) },
          "system", "system" },
        { "a desktop server: its virtual source, never the player or the monitor", desktopJackGraph(), "TW null source", "TW null sink" },
        { "a card's physical capture ranks before a virtual source", withCard, "Built-in Audio|TW null source", "TW null sink" },
        { "programs only", { port ("pw-play:output_FL", out, plain), port ("pw-record:input_FL", in, plain) }, "", "" },
        { "a MIDI bridge is no audio device", { port ("Midi-Bridge:capture_0", out, physical, false) }, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A client counts only through physical audio ports. Program ports and MIDI-only ports
        // never make a device.
        const auto devices = jackDevices (c.graph);
        EXPECT_EQ (joined (devices.inputs), c.inputs);
        EXPECT_EQ (joined (devices.outputs), c.outputs);
    }

    // The framework's JACK device gives a client one input per port it delivers from, MIDI too.
    EXPECT_EQ (jackInputChannels (cases[0].graph, "system"), 3);
    EXPECT_EQ (jackInputChannels (desktopJackGraph(), "TW null source"), 2);
    EXPECT_EQ (jackInputChannels (desktopJackGraph(), "gone"), 0);
}

TEST (AudioDeviceRules, DeliveredInputsOfAChannelRange)
{
    struct Case
    {
        ChannelRange range;
        int delivered;
    };

    // 0..0 means unknown and gives -1. A minimum of 1 with a wide maximum gives 2, and a fixed
    // count gives that count.
    const Case cases[] = {
        { { 0, 0 }, -1 },  // unknown
        { { 1, 64 }, 2 },  // a sound server's ALSA device
        { { 1, 256 }, 2 }, // a converting plug-in
        { { 2, 2 }, 2 },   { { 8, 8 }, 8 }, // hardware with a fixed count
        { { 1, 1 }, 1 },   { { 4, 16 }, 4 }, // fewer than two, or at least four, as the device wants
    };

    for (const auto& c : cases)
        EXPECT_EQ (deliveredInputs (c.range), c.delivered) << c.range.minimum << ".." << c.range.maximum;
}

TEST (AudioDeviceRules, DeviceListSignature)
{
    // Each list is sorted by code point, so "B" comes before "a" and "b". Empty lists still keep
    // their labelled section.
    EXPECT_EQ (deviceListSignature ({ "b", "B", "a" }, { "system" }, { "Keys" }, {}), "audioOut:B|a|b;audioIn:system;midiIn:Keys;midiOut:");
    EXPECT_EQ (deviceListSignature ({}, {}, {}, {}), "audioOut:;audioIn:;midiIn:;midiOut:");
}

TEST (AudioDeviceRules, APressThatWouldRecordFromAMissingInputIsRefused)
{
    using namespace trackStates;
    // Negative selectors choose a pair. Selector 1 reads input 2 (see its case), so one input
    // refuses it and two accept it. Only a press on an Empty or Playing track, which would start
    // recording, can be refused; presses that close a take or play are never refused.
    const int pair34 = -4; // inputs 3 and 4

    struct Case
    {
        int state, selector, inputs;
        bool wentAway, refused;
    };

    const Case cases[] = {
        { Empty, inputSelectors::sameNumber, 0, true, true },      // the take would record silence
        { Playing, inputSelectors::sameNumber, 0, true, true },    // so would the overdub
        { Empty, inputSelectors::sameNumber, 0, false, false },    // a device without inputs: pads and MIDI
        { Playing, 1, 0, false, false },
        { Empty, pair34, 0, false, false },
        { Empty, inputSelectors::sameNumber, 1, false, false },    // each channel from what there is
        { Empty, 1, 1, false, true },                              // input 2 went
        { Empty, 1, 2, false, false },
        { Empty, pair34, 3, false, true },
        { Empty, pair34, 4, false, false },
        { Empty, inputSelectors::noInput, 0, true, false },        // records the pads and MIDI only
        { Recording, inputSelectors::sameNumber, 0, true, false }, // the press closes the take
        { Overdub, inputSelectors::sameNumber, 0, true, false },
        { Stopped, inputSelectors::sameNumber, 0, true, false },   // the press plays
    };

    for (const auto& c : cases)
        EXPECT_EQ (recordingInputProblem (c.state, c.selector, c.inputs, c.wentAway), c.refused ? "no input to record from" : "")
            << trackStateName (c.state) << ", selector " << c.selector << ", " << c.inputs << " input(s)"
            << (c.wentAway ? ", inputs went away" : "");
}
