/*
 * Tests the binding types: matching a MIDI binding against an incoming message and its input,
 * building a binding from a message, describing one, helper functions for kind names, learnability
 * and values, and the one-line JSON text of the MIDI and keyboard binding tables. A binding's kind
 * is an int, 0 for note and 1 for controller, and any other value is handled as shown by the
 * unknown-kind cases. Most tests run a table of cases whose label is streamed on failure, so one
 * run reports every failing case. The table tests also pin how reading JSON replaces a whole
 * table, when it returns false and which entries are kept or dropped.
 */
#include "controls/ControlTriggers.h"

#include <gtest/gtest.h>

namespace
{
    // Kind is taken as a plain int so cases can pass values outside the named kinds, such as 5.
    MidiTrigger makeMidi (juce::String device, juce::String deviceName, int channel, int kind, int dataByte)
    {
        MidiTrigger t;
        t.device = device;
        t.deviceName = deviceName;
        t.channel = channel;
        t.kind = kind;
        t.dataByte = dataByte;
        return t;
    }

    juce::MidiMessage noteOn (int channel, int note, int velocity)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    }

    juce::MidiMessage cc (int channel, int number, int value)
    {
        return juce::MidiMessage::controllerEvent (channel, number, value);
    }
}

// Each of device, channel, kind and data byte must match on its own terms for the binding to
// match.
TEST (MidiTrigger, MatchesDeviceThenChannelThenKindThenDataByte)
{
    struct Case
    {
        const char* what;
        MidiTrigger trigger;
        juce::MidiMessage message;
        const char* sourceId;
        const char* sourceName;
        bool expected;
    };

    // Device: an empty one takes any input, otherwise the identifiers must be equal or a non-empty
    // kept name must equal the source name exactly. Channel 0 takes any channel, 1 to 16 must be
    // equal, 20 matches nothing. A note binding wants a note-on with velocity above 0, a
    // controller binding a controller event; other kinds of message never match.
    const Case cases[] = {
        { "empty device takes any input", makeMidi ("", "", 1, 0, 36), noteOn (1, 36, 100), "hw:9", "Other", true },
        { "same identifier", makeMidi ("hw:1", "", 1, 0, 36), noteOn (1, 36, 100), "hw:1", "Pads", true },
        { "other input, no name kept", makeMidi ("hw:1", "", 1, 0, 36), noteOn (1, 36, 100), "hw:2", "Pads", false },
        { "other input with the kept name", makeMidi ("hw:1", "Keys", 1, 0, 36), noteOn (1, 36, 100), "hw:2", "Keys", true },
        { "name comparison is case-sensitive", makeMidi ("hw:1", "Keys", 1, 0, 36), noteOn (1, 36, 100), "hw:2", "keys", false },
        { "empty source name never matches an empty kept name", makeMidi ("hw:1", "", 1, 0, 36), noteOn (1, 36, 100), "hw:2", "", false },
        { "channel 10 on 10", makeMidi ("", "", 10, 0, 36), noteOn (10, 36, 100), "", "", true },
        { "channel 10 on 9", makeMidi ("", "", 10, 0, 36), noteOn (9, 36, 100), "", "", false },
        { "channel out of range", makeMidi ("", "", 20, 0, 36), noteOn (4, 36, 100), "", "", false },
        { "note-on with velocity 0", makeMidi ("", "", 0, 0, 36), noteOn (1, 36, 0), "", "", false },
        { "note-off of the note", makeMidi ("", "", 0, 0, 36), juce::MidiMessage::noteOff (1, 36, (juce::uint8) 64), "", "", false },
        { "controller of the same number for a note", makeMidi ("", "", 0, 0, 36), cc (1, 36, 100), "", "", false },
        { "poly aftertouch of the note", makeMidi ("", "", 0, 0, 36), juce::MidiMessage::aftertouchChange (1, 36, 90), "", "", false },
        { "controller", makeMidi ("", "", 1, 1, 7), cc (1, 7, 0), "", "", true },
        { "note for a controller", makeMidi ("", "", 1, 1, 7), noteOn (1, 7, 100), "", "", false },
        { "program change for a controller", makeMidi ("", "", 1, 1, 7), juce::MidiMessage::programChange (1, 7), "", "", false },
        { "pitch bend", makeMidi ("", "", 0, 1, 0), juce::MidiMessage::pitchWheel (1, 0), "", "", false },
        { "unknown kind", makeMidi ("", "", 1, 5, 36), noteOn (1, 36, 100), "", "", false },
        { "other data byte", makeMidi ("", "", 1, 0, 36), noteOn (1, 37, 100), "", "", false },
        { "data byte out of range", makeMidi ("", "", 1, 0, 300), noteOn (1, 44, 100), "", "", false },
        { "clock", makeMidi ("", "", 0, 0, 0), juce::MidiMessage::midiClock(), "", "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (c.trigger.matches (c.message, c.sourceId, c.sourceName), c.expected) << c.what;

    // Channel 0 with an empty device must match every channel from 1 to 16, even at velocity 1.
    auto anyChannel = makeMidi ("", "", 0, 0, 60);

    for (int channel = 1; channel <= 16; ++channel)
        EXPECT_TRUE (anyChannel.matches (noteOn (channel, 60, 1), "", "")) << channel;
}

TEST (MidiTrigger, FromMessage)
{
    // Channel comes from the message; kind 0 for a note-on, 1 for a controller event, data byte
    // from the message's first data byte.
    EXPECT_EQ (MidiTrigger::fromMessage (noteOn (10, 36, 90), "hw:1", "Pads"), makeMidi ("hw:1", "Pads", 10, 0, 36));
    EXPECT_EQ (MidiTrigger::fromMessage (cc (16, 64, 127), "", ""), makeMidi ("", "", 16, 1, 64));

    // Messages without a channel, and ones too short to have a data byte.
    EXPECT_EQ (MidiTrigger::fromMessage (juce::MidiMessage::songPositionPointer (5), "a", "b"), makeMidi ("a", "b", 0, 0, 5));
    // The clock has no channel and no data byte, so every number stays 0, as for the song position
    // message above where only the data byte, 5, is taken.
    EXPECT_EQ (MidiTrigger::fromMessage (juce::MidiMessage::midiClock(), "", ""), makeMidi ("", "", 0, 0, 0));
}

TEST (MidiTrigger, Describe)
{
    struct Case { MidiTrigger trigger; const char* expected; };
    // Format is kind, number, "ch" with a channel or "any", then the kept name, else "device
    // <id>", else "any device"; an unknown kind gives an empty string.
    const Case cases[] = {
        { makeMidi ("hw:1", "Pads", 10, 0, 36), "Note 36 ch 10 (Pads)" },
        { makeMidi ("", "", 0, 1, 7), "CC 7 ch any (any device)" },
        { makeMidi ("hw:3", "", 2, 1, 64), "CC 64 ch 2 (device hw:3)" },
        { makeMidi ("", "Keys", 0, 0, 0), "Note 0 ch any (Keys)" },
        { makeMidi ("", "", 1, 5, 36), "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (c.trigger.describe(), juce::String (c.expected));
}

TEST (MidiHelpers, KindNamesLearnableAndValue)
{
    // Only 1 names "cc"; 0 and any other value, here 7, name "note". The "cc" check wants exactly
    // that text: no other case, no spaces.
    EXPECT_EQ (midiTriggerKindName (0), "note");
    EXPECT_EQ (midiTriggerKindName (1), "cc");
    EXPECT_EQ (midiTriggerKindName (7), "note");
    EXPECT_TRUE (isMidiCcKindName ("cc"));
    EXPECT_FALSE (isMidiCcKindName ("CC"));
    EXPECT_FALSE (isMidiCcKindName (" cc"));

    // Only a note-on with velocity above 0 or a controller event, even at value 0, is learnable.
    EXPECT_TRUE (isLearnableMidiMessage (noteOn (1, 36, 1)));
    EXPECT_TRUE (isLearnableMidiMessage (cc (3, 1, 0)));
    EXPECT_FALSE (isLearnableMidiMessage (noteOn (1, 36, 0)));
    EXPECT_FALSE (isLearnableMidiMessage (juce::MidiMessage::noteOff (1, 36, (juce::uint8) 10)));
    EXPECT_FALSE (isLearnableMidiMessage (juce::MidiMessage::pitchWheel (1, 9000)));
    EXPECT_FALSE (isLearnableMidiMessage (juce::MidiMessage::midiClock()));

    // A controller's value and a note's velocity are scaled by 1/127, so 64 gives about 0.504; a
    // pitch-wheel message at 0 gives 1.0.
    EXPECT_FLOAT_EQ (midiControlValue (cc (1, 7, 127)), 1.0f);
    EXPECT_FLOAT_EQ (midiControlValue (cc (1, 7, 0)), 0.0f);
    EXPECT_FLOAT_EQ (midiControlValue (cc (1, 7, 64)), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ (midiControlValue (noteOn (1, 7, 100)), 100.0f / 127.0f);
    EXPECT_FLOAT_EQ (midiControlValue (juce::MidiMessage::pitchWheel (1, 0)), 1.0f);
}

TEST (BindingTables, JsonTextIsOneLineInIdByteOrder)
{
    // One line, ids by character code, members in the order device, deviceName, channel, kind,
    // dataByte, with "deviceName" only when it is not empty.
    MidiMappings midi;
    midi.set ("pad.2.hit", makeMidi ("", "", 1, 1, 64));
    midi.set ("pad.10.hit", makeMidi ("hw:1", "Pads", 10, 0, 36));
    EXPECT_EQ (midi.toJsonString(),
               R"({"pad.10.hit": {"device": "hw:1", "deviceName": "Pads", "channel": 10, "kind": "note", "dataByte": 36}, )"
               R"("pad.2.hit": {"device": "", "channel": 1, "kind": "cc", "dataByte": 64}})");

    // Key bindings write keyCode then modifiers.
    KeyboardMappings keys;
    keys.set ("track.1.tap", { 49, 1 });
    keys.set ("Track.1.tap", { 65, 0 }); // upper case sorts first
    EXPECT_EQ (keys.toJsonString(), R"({"Track.1.tap": {"keyCode": 65, "modifiers": 0}, "track.1.tap": {"keyCode": 49, "modifiers": 1}})");

    // An unknown kind is written as a note.
    MidiMappings odd;
    odd.set ("x", makeMidi ("", "", 1, 5, 1));
    EXPECT_EQ (odd.toJsonString(), R"({"x": {"device": "", "channel": 1, "kind": "note", "dataByte": 1}})");

    // An empty table is written as "{}".
    EXPECT_EQ (MidiMappings().toJsonString(), "{}");
}

TEST (BindingTables, ReadBack)
{
    MidiMappings midi;
    midi.set ("global.playAll", makeMidi ("", "", 1, 1, 64));
    midi.set ("pad.10.hit", makeMidi ("hw:1", "Pads", 10, 0, 36));
    midi.set ("", makeMidi ("", "", 1, 0, 1)); // ignored
    // Two entries: the binding set under an empty id was not added.
    EXPECT_EQ (midi.size(), 2);

    MidiMappings reread;
    // Reading replaces the whole table, so this entry is gone after fromJsonString.
    reread.set ("stale", {});
    ASSERT_TRUE (reread.fromJsonString (midi.toJsonString()));
    EXPECT_EQ (reread, midi);
    EXPECT_EQ (reread.find ("stale"), nullptr);

    KeyboardMappings keys;
    keys.set ("track.1.tap", { 49, 0 });
    keys.set ("global.stopAll", { 83, 3 });
    KeyboardMappings keysReread;
    ASSERT_TRUE (keysReread.fromJsonString (keys.toJsonString()));
    EXPECT_EQ (keysReread, keys);

    // Member order in the text does not matter; kinds other than exactly "cc" read as notes;
    // missing members give empty texts and zeros; out-of-range values are kept as read.
    MidiMappings parsed;
    ASSERT_TRUE (parsed.fromJsonString (R"({"b": {"kind": "CC", "dataByte": 7, "channel": 2},
                                            "a": {"device": "hw:2", "kind": "cc", "channel": 20, "dataByte": 300},
                                            "c": {}, "d": 5})"));
    ASSERT_EQ (parsed.size(), 4);
    // Channel 20 and data byte 300 are kept as read, though matching never accepts them.
    EXPECT_EQ (*parsed.find ("a"), makeMidi ("hw:2", "", 20, 1, 300));
    EXPECT_EQ (*parsed.find ("b"), makeMidi ("", "", 2, 0, 7));
    EXPECT_EQ (*parsed.find ("c"), MidiTrigger());
    // A member that is a number, not an object, reads as a default binding.
    EXPECT_EQ (*parsed.find ("d"), MidiTrigger());
    // The table iterates in id order, whatever the order of the text.
    EXPECT_EQ (parsed.begin()->first, "a");

    KeyboardMappings parsedKeys;
    // A key code given as the text "66" reads as 66; a null member gives a default KeyTrigger.
    ASSERT_TRUE (parsedKeys.fromJsonString (R"({"k": {"keyCode": "66"}, "n": null})"));
    EXPECT_EQ (*parsedKeys.find ("k"), (KeyTrigger { 66, 0 }));
    EXPECT_EQ (*parsedKeys.find ("n"), KeyTrigger());
}

TEST (BindingTables, TextThatIsNotAnObject)
{
    // 100,000 nested arrays in the settings value overflow the framework parser's stack.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);

    struct Case { juce::String text; bool parses; };
    // Any text that parses, even an array, number, string or null, returns true and leaves the
    // table empty; text that fails to parse returns false and keeps the table as it was.
    const Case cases[] = {
        { "[]", true }, { "[{\"a\": 1}]", true }, { "5", true }, { "\"text\"", true }, { "null", true },
        { "{", false }, { "", false }, { "   ", false }, { "not json", false }, { deep, false },
    };

    for (auto& c : cases)
    {
        MidiMappings midi;
        midi.set ("keep", makeMidi ("", "", 1, 0, 1));
        KeyboardMappings keys;
        keys.set ("keep", { 65, 0 });

        // Only the first 20 characters label a failure, so the deep case does not print 200,000.
        const auto shown = c.text.substring (0, 20);
        EXPECT_EQ (midi.fromJsonString (c.text), c.parses) << shown;
        EXPECT_EQ (keys.fromJsonString (c.text), c.parses) << shown;
        EXPECT_EQ (midi.size(), c.parses ? 0 : 1) << shown;
        EXPECT_EQ (keys.size(), c.parses ? 0 : 1) << shown;
    }
}

TEST (BindingTables, FindMatchesAndKeysInIdOrder)
{
    MidiMappings midi;
    midi.set ("pad.2.hit", makeMidi ("", "", 0, 0, 36));
    midi.set ("pad.10.hit", makeMidi ("", "", 1, 0, 36));
    midi.set ("track.1.tap", makeMidi ("", "", 2, 0, 36));
    midi.set ("track.1.gain", makeMidi ("", "", 1, 1, 36));
    // pad.2.hit matches through channel 0; track.1.tap is on channel 2 and track.1.gain is a
    // controller, so neither matches; a zero-velocity note matches nothing.
    EXPECT_EQ (midi.findMatches (noteOn (1, 36, 100), "", ""), juce::StringArray ({ "pad.10.hit", "pad.2.hit" }));
    EXPECT_EQ (midi.findMatches (noteOn (1, 36, 0), "", ""), juce::StringArray());

    KeyboardMappings keys;
    keys.set ("b", { 65, 0 });
    keys.set ("a", { 65, 0 });
    keys.set ("shifted", { 65, 1 });
    // A key code of 0 is stored, but the lookup for (0, 0) below still finds nothing.
    keys.set ("none", { 0, 0 });
    EXPECT_EQ (keys.findIdsForKey (65, 0), juce::StringArray ({ "a", "b" }));
    EXPECT_EQ (keys.findIdsForKey (65, 1), juce::StringArray ({ "shifted" }));
    EXPECT_EQ (keys.findIdsForKey (65, 2), juce::StringArray());
    EXPECT_EQ (keys.findIdsForKey (0, 0), juce::StringArray());
}
