#pragma once

#include "base/TamboJuce.h"

#include <map>

// The binding records (which MIDI message or key press fires a control) and the two tables that
// hold them by control id. Plain values: no locking here; the registry guards its own copies.

// Control ids are ordered by the bytes of their UTF-8 text (case-sensitive), so "pad.10.hit"
// comes before "pad.2.hit". Every list and every JSON object written follows this order.
struct ControlIdLess
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept;
};

//==============================================================================
struct MidiTrigger
{
    juce::String device;        // identifier of the input (juce::MidiDeviceInfo::identifier); empty = any input
    juce::String deviceName;    // the input's name when learned; a second way to recognise it
    int channel = 0;            // 1..16; 0 = any channel
    int kind = 0;               // 0 = note, 1 = controller
    int dataByte = 0;           // note number or controller number

    enum Kind
    {
        note = 0,
        controller = 1
    };

    // The trigger that the given message would be learned as.
    static MidiTrigger fromMessage (const juce::MidiMessage&, const juce::String& sourceIdentifier, const juce::String& sourceName);

    // Device, channel, kind (a note-on with velocity, or a controller), then data byte.
    bool matches (const juce::MidiMessage&, const juce::String& sourceIdentifier, const juce::String& sourceName) const;

    // "Note 36 ch 10 (Pads)", "CC 7 ch any (any device)"; empty for an unknown kind.
    juce::String describe() const;

    juce::var toVar() const;
    static MidiTrigger fromVar (const juce::var&);

    bool operator== (const MidiTrigger&) const;
    bool operator!= (const MidiTrigger& other) const { return ! operator== (other); }
};

//==============================================================================
struct KeyTrigger
{
    int keyCode = 0;    // juce::KeyPress key code, letters upper case; 0 = no key
    int modifiers = 0;  // shift 1, ctrl 2, alt 4

    juce::var toVar() const;
    static KeyTrigger fromVar (const juce::var&);

    bool operator== (const KeyTrigger& other) const { return keyCode == other.keyCode && modifiers == other.modifiers; }
    bool operator!= (const KeyTrigger& other) const { return ! operator== (other); }
};

//==============================================================================
juce::String midiTriggerKindName (int kind);           // "cc" for 1, "note" otherwise
bool isMidiCcKindName (const juce::String& text);      // only the exact text "cc"
bool isLearnableMidiMessage (const juce::MidiMessage&); // a note-on with velocity, or a controller
float midiControlValue (const juce::MidiMessage&);     // data byte 2 / 127 for those, else 1

//==============================================================================
// A table from control id to trigger, one entry per id. The JSON form is one object with a
// member per id, in id order; the text form is that object on one line.
template <typename Trigger>
class ControlBindingTable
{
public:
    using Map = std::map<juce::String, Trigger, ControlIdLess>;

    // An empty id is ignored.
    void set (const juce::String& id, const Trigger& trigger);
    void remove (const juce::String& id);
    void clear();
    int size() const;

    const Trigger* find (const juce::String& id) const;
    Trigger* find (const juce::String& id);

    juce::var toVar() const;

    // Empties the table, then reads every member of an object; anything else leaves it empty.
    void fromVar (const juce::var&);

    juce::String toJsonString() const;

    // False for text that is not JSON or nests deeper than any table (16 levels), leaving the
    // table as it was.
    bool fromJsonString (const juce::String& text);

    typename Map::const_iterator begin() const { return entries.begin(); }
    typename Map::const_iterator end() const { return entries.end(); }

    bool operator== (const ControlBindingTable& other) const { return entries == other.entries; }
    bool operator!= (const ControlBindingTable& other) const { return ! operator== (other); }

protected:
    Map entries;
};

class MidiMappings : public ControlBindingTable<MidiTrigger>
{
public:
    // The ids whose trigger matches the message, in id order.
    juce::StringArray findMatches (const juce::MidiMessage&, const juce::String& sourceIdentifier, const juce::String& sourceName) const;
};

class KeyboardMappings : public ControlBindingTable<KeyTrigger>
{
public:
    // The ids, in id order, bound to exactly this key code (never 0) and exactly these modifiers.
    juce::StringArray findIdsForKey (int keyCode, int modifiers) const;
};

extern template class ControlBindingTable<MidiTrigger>;
extern template class ControlBindingTable<KeyTrigger>;
