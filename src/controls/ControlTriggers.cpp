/*
 * Implements the binding records and their tables: MIDI and key triggers, their var and JSON
 * forms, and the lookups that turn an incoming message or key into the control ids bound to it.
 * Raw MIDI bytes are read through bounds-checked helpers that yield 0 when a byte is absent, so
 * short or empty messages never read past their data. Tables are std::maps ordered by
 * ControlIdLess; toVar writes members in that order, and fromJsonString replaces a table only
 * after its text has parsed. The explicit instantiations at the end supply the template bodies
 * that the header declares extern.
 */
#include "controls/ControlTriggers.h"

#include "base/InputGuards.h"

#include <cstring>

namespace
{
    // Each byte accessor returns 0 when the message is too short, and a status of 0 fails both the
    // 0x90 and the 0xB0 tests below.
    int statusByte (const juce::MidiMessage& m)
    {
        return m.getRawDataSize() > 0 ? (int) m.getRawData()[0] : 0;
    }

    int dataByte1 (const juce::MidiMessage& m)
    {
        return m.getRawDataSize() > 1 ? (int) m.getRawData()[1] : 0;
    }

    int dataByte2 (const juce::MidiMessage& m)
    {
        return m.getRawDataSize() > 2 ? (int) m.getRawData()[2] : 0;
    }

    // A note-on with velocity 0 counts as a note-off in MIDI, so it neither matches a note trigger
    // nor can be learned.
    bool isNoteOnWithVelocity (int status, const juce::MidiMessage& m)
    {
        return (status & 0xF0) == 0x90 && m.getRawDataSize() > 2 && dataByte2 (m) > 0;
    }

    bool isController (int status, const juce::MidiMessage& m)
    {
        return (status & 0xF0) == 0xB0 && m.getRawDataSize() > 2;
    }

    // The bound handed to the guarded parser; a binding table itself needs only two levels.
    constexpr int maxBindingJsonDepth = 16;

    // Reads any JSON value, not only an object or an array: settings or file text holding a bare
    // number or string is valid JSON and must empty a table rather than count as unreadable.
    bool parseJson (const juce::String& text, juce::var& result)
    {
        auto trimmed = text.trim();

        if (trimmed.isEmpty())
            return false;

        // A table nests two deep; the text comes from the settings file or a controls file, and
        // the framework's parser recurses once per level.
        if (trimmed.startsWithChar ('{') || trimmed.startsWithChar ('['))
            return tambo::guards::parseJson (trimmed, maxBindingJsonDepth, result).wasOk();

        // Plain "null" would come back void from the framework parser and be rejected below as
        // unreadable; answering it here makes it valid JSON, which fromVar then reads as an empty
        // table.
        if (trimmed == "null")
        {
            result = juce::var();
            return true;
        }

        // Bare numbers, strings and booleans go through the framework parser; a void result means
        // the text could not be read.
        result = juce::JSON::fromString (trimmed);
        return ! result.isVoid();
    }
}

bool ControlIdLess::operator() (const juce::String& a, const juce::String& b) const noexcept
{
    // Compares the raw UTF-8 bytes, so upper case sorts before lower case and "pad.10" precedes
    // "pad.2" because '1' is below '2'.
    return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
}

//==============================================================================
MidiTrigger MidiTrigger::fromMessage (const juce::MidiMessage& message, const juce::String& sourceIdentifier, const juce::String& sourceName)
{
    auto status = statusByte (message);

    MidiTrigger t;
    t.device = sourceIdentifier;
    t.deviceName = sourceName;
    // Channel messages carry the channel in the low nibble, 0..15, stored as 1..16; status 0x99
    // gives channel 10. System messages (0xF0 and up) learn as channel 0, any channel.
    t.channel = status < 0xF0 ? (status & 0x0F) + 1 : 0;
    // Anything that is not a controller is recorded as a note.
    t.kind = (status & 0xF0) == 0xB0 ? controller : note;
    t.dataByte = dataByte1 (message);
    return t;
}

bool MidiTrigger::matches (const juce::MidiMessage& message, const juce::String& sourceIdentifier, const juce::String& sourceName) const
{
    // An empty device accepts any input. Otherwise the input passes when its identifier matches,
    // or, failing that, when a stored name equals the source name, so an input with a different
    // identifier but the same name still matches.
    if (device.isNotEmpty() && device != sourceIdentifier && (deviceName.isEmpty() || deviceName != sourceName))
        return false;

    auto status = statusByte (message);

    // Channel 0 and system messages skip the channel test.
    if (channel != 0 && status < 0xF0 && (status & 0x0F) + 1 != channel)
        return false;

    if (kind == note)
    {
        if (! isNoteOnWithVelocity (status, message))
            return false;
    }
    else if (kind == controller)
    {
        if (! isController (status, message))
            return false;
    }
    else
    {
        // A kind other than note or controller never matches.
        return false;
    }

    // For example, a controller trigger with dataByte 7 matches 0xB0 0x07 0x40 but not 0xB0 0x08
    // 0x40.
    return dataByte1 (message) == dataByte;
}

juce::String MidiTrigger::describe() const
{
    juce::String channelText = channel != 0 ? juce::String (channel) : juce::String ("any");
    // Prefers the learned name, then the identifier; channel 0 with no device gives "CC 7 ch any
    // (any device)".
    juce::String deviceText = deviceName.isNotEmpty() ? deviceName
                            : device.isNotEmpty()     ? "device " + device
                                                      : juce::String ("any device");
    juce::String tail = " ch " + channelText + " (" + deviceText + ")";

    if (kind == note)
        return "Note " + juce::String (dataByte) + tail;

    if (kind == controller)
        return "CC " + juce::String (dataByte) + tail;

    return {};
}

juce::var MidiTrigger::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("device", device);

    // Written only when present, so a trigger without a name has exactly the four members
    // isMidiTriggerObject accepts.
    if (deviceName.isNotEmpty())
        object->setProperty ("deviceName", deviceName);

    object->setProperty ("channel", channel);
    // Written as text, "cc" or "note"; an unknown kind is written as "note".
    object->setProperty ("kind", midiTriggerKindName (kind));
    object->setProperty ("dataByte", dataByte);
    return juce::var (object);
}

MidiTrigger MidiTrigger::fromVar (const juce::var& v)
{
    MidiTrigger t;

    // A non-object yields the default trigger: any device, any channel, note 0.
    if (v.getDynamicObject() == nullptr)
        return t;

    t.device = v.getProperty ("device", juce::String()).toString();
    t.deviceName = v.getProperty ("deviceName", juce::String()).toString();
    t.channel = (int) v.getProperty ("channel", 0);
    // Any kind text other than exactly "cc", a missing one included, reads as a note.
    t.kind = isMidiCcKindName (v.getProperty ("kind", juce::String()).toString()) ? controller : note;
    t.dataByte = (int) v.getProperty ("dataByte", 0);
    return t;
}

bool MidiTrigger::operator== (const MidiTrigger& other) const
{
    return device == other.device && deviceName == other.deviceName && channel == other.channel
        && kind == other.kind && dataByte == other.dataByte;
}

//==============================================================================
juce::var KeyTrigger::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("keyCode", keyCode);
    object->setProperty ("modifiers", modifiers);
    return juce::var (object);
}

KeyTrigger KeyTrigger::fromVar (const juce::var& v)
{
    KeyTrigger t;

    if (v.getDynamicObject() == nullptr)
        return t;

    // A missing keyCode reads as 0, which findIdsForKey never matches.
    t.keyCode = (int) v.getProperty ("keyCode", 0);
    t.modifiers = (int) v.getProperty ("modifiers", 0);
    return t;
}

//==============================================================================
juce::String midiTriggerKindName (int kind)
{
    return kind == MidiTrigger::controller ? "cc" : "note";
}

bool isMidiCcKindName (const juce::String& text)
{
    return text == "cc";
}

bool isLearnableMidiMessage (const juce::MidiMessage& message)
{
    auto status = statusByte (message);
    return isNoteOnWithVelocity (status, message) || isController (status, message);
}

float midiControlValue (const juce::MidiMessage& message)
{
    // Other messages give 1, the full value.
    if (! isLearnableMidiMessage (message))
        return 1.0f;

    // A controller value of 64 gives 64 / 127, about 0.504; the clamp holds the result at 1 even
    // for a raw data byte above 127.
    return juce::jlimit (0.0f, 1.0f, (float) dataByte2 (message) / 127.0f);
}

//==============================================================================
template <typename Trigger>
void ControlBindingTable<Trigger>::set (const juce::String& id, const Trigger& trigger)
{
    // A second set for the same id replaces its trigger.
    if (id.isNotEmpty())
        entries[id] = trigger;
}

template <typename Trigger>
void ControlBindingTable<Trigger>::remove (const juce::String& id)
{
    entries.erase (id);
}

template <typename Trigger>
void ControlBindingTable<Trigger>::clear()
{
    entries.clear();
}

template <typename Trigger>
int ControlBindingTable<Trigger>::size() const
{
    return (int) entries.size();
}

template <typename Trigger>
const Trigger* ControlBindingTable<Trigger>::find (const juce::String& id) const
{
    auto it = entries.find (id);
    // The pointer points into the map and stays valid until that entry is erased or the table is
    // cleared or refilled.
    return it != entries.end() ? &it->second : nullptr;
}

template <typename Trigger>
Trigger* ControlBindingTable<Trigger>::find (const juce::String& id)
{
    auto it = entries.find (id);
    return it != entries.end() ? &it->second : nullptr;
}

template <typename Trigger>
juce::var ControlBindingTable<Trigger>::toVar() const
{
    // DynamicObject keeps its members in insertion order, so the map's order is the text's.
    auto* object = new juce::DynamicObject();

    // set keeps empty ids out, so every id can become an Identifier.
    for (auto& [id, trigger] : entries)
        object->setProperty (juce::Identifier (id), trigger.toVar());

    return juce::var (object);
}

template <typename Trigger>
void ControlBindingTable<Trigger>::fromVar (const juce::var& v)
{
    // Clearing first means a non-object input leaves an empty table rather than the old entries.
    entries.clear();

    if (auto* object = v.getDynamicObject())
        for (auto& member : object->getProperties())
            set (member.name.toString(), Trigger::fromVar (member.value));
}

template <typename Trigger>
juce::String ControlBindingTable<Trigger>::toJsonString() const
{
    // The true flag writes the whole object on one line.
    return juce::JSON::toString (toVar(), true);
}

template <typename Trigger>
bool ControlBindingTable<Trigger>::fromJsonString (const juce::String& text)
{
    juce::var parsed;

    // Returning before fromVar leaves the table intact on unreadable text; readable text, even a
    // bare number, replaces it.
    if (! parseJson (text, parsed))
        return false;

    fromVar (parsed);
    return true;
}

template class ControlBindingTable<MidiTrigger>;
template class ControlBindingTable<KeyTrigger>;

//==============================================================================
juce::StringArray MidiMappings::findMatches (const juce::MidiMessage& message, const juce::String& sourceIdentifier, const juce::String& sourceName) const
{
    juce::StringArray ids;

    // Scans every entry; several ids bound to the same trigger are all returned, in map order.
    for (auto& [id, trigger] : entries)
        if (trigger.matches (message, sourceIdentifier, sourceName))
            ids.add (id);

    return ids;
}

juce::StringArray KeyboardMappings::findIdsForKey (int keyCode, int modifiers) const
{
    juce::StringArray ids;

    for (auto& [id, trigger] : entries)
        if (trigger.keyCode != 0 && trigger.keyCode == keyCode && trigger.modifiers == modifiers)
            ids.add (id);

    return ids;
}
