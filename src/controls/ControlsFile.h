#pragma once

#include "controls/ControlTriggers.h"

// The controls file: both binding tables in one JSON object, {"midi": {...}, "keyboard": {...}},
// written on one line as UTF-8 without a byte-order mark. Reading also takes the older form, a
// bare MIDI table. A file is outside input: its size and nesting are bounded before it is parsed,
// and a file that is neither form is refused whole. Caller's thread; no shared state.
namespace controlsFile
{
inline constexpr const char* defaultFileName = "tambourwhirl-controls.json";
inline constexpr const char* filePattern = "*.json";

// Larger files are refused without being read.
inline constexpr juce::int64 maxFileBytes = 1024 * 1024;

// The text that a controls file holds for these tables.
juce::String toText (const MidiMappings& midi, const KeyboardMappings& keyboard);

// Writes the tables to a temporary file beside the target and renames it over the target, so
// an earlier file there is replaced only by a complete one. False when any step failed.
bool write (const juce::File& file, const MidiMappings& midi, const KeyboardMappings& keyboard);

// What a controls file holds.
struct Contents
{
    MidiMappings midi;
    KeyboardMappings keyboard;
    // False for the older form, which carries no key table: the caller keeps its own.
    bool hasKeyboard = false;
};

// The current form is an object with a "midi" or a "keyboard" member (a missing or non-object
// member reads as an empty table). The older form is an object every member of which is a
// MIDI trigger object as the binding table writes it. False for anything else (not JSON, not
// an object, too deeply nested, an object of some other shape).
bool parse (const juce::String& text, Contents& out);

// Reads and parses a file; false when it is missing, not a regular file, unreadable, larger
// than maxFileBytes or refused by parse.
bool read (const juce::File& file, Contents& out);

// True for the object form of one MidiTrigger: "device", "channel", "kind" ("note" or "cc")
// and "dataByte" with their JSON types, an optional "deviceName" text, and nothing else.
bool isMidiTriggerObject (const juce::var& value);
} // namespace controlsFile
