/*
 * Reads and writes the controls file. toText wraps both tables' var forms in one root object
 * written on one line, and write hands that text to writeFileOver. Reading is a size-bounded
 * whole-file read followed by a depth-bounded parse; parse takes the current form when "midi" or
 * "keyboard" is present, otherwise checks every member as a MIDI trigger before accepting the
 * older bare table. Results are built in a local Contents and moved to out only on success, so a
 * refused file leaves out unchanged.
 */
#include "controls/ControlsFile.h"

#include "base/InputGuards.h"
#include "base/StorageStreams.h"

namespace controlsFile
{
namespace
{
    // A controls file is three levels deep; the framework's parser recurses once per level
    // without a bound, so anything much deeper is refused before it gets there.
    constexpr int maxNesting = 16;

    // Integer JSON values arrive as int or int64 vars; a fraction such as 1.5 is refused.
    bool isInteger (const juce::var& v)
    {
        return v.isInt() || v.isInt64();
    }
} // namespace

juce::String toText (const MidiMappings& midi, const KeyboardMappings& keyboard)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("midi", midi.toVar());
    root->setProperty ("keyboard", keyboard.toVar());
    return juce::JSON::toString (juce::var (root), true);
}

bool write (const juce::File& file, const MidiMappings& midi, const KeyboardMappings& keyboard)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    const auto text = toText (midi, keyboard);
    const auto writeText = [&text] (juce::OutputStream& out)
    {
        return out.writeText (text, false, false, nullptr);
    };

    return writeFileOver (file, writeText, 16384) == WriteOver::done;
}

bool isMidiTriggerObject (const juce::var& value)
{
    auto* object = value.getDynamicObject();

    // Arrays are refused along with non-objects.
    if (object == nullptr || value.isArray())
        return false;

    const auto& members = object->getProperties();
    const auto& kind = members["kind"];

    if (! members["device"].isString() || ! isInteger (members["channel"]) || ! isInteger (members["dataByte"]) || ! kind.isString() || ! (kind.toString() == "note" || kind.toString() == "cc"))
        return false;

    // Counting members catches extras: four required, five with deviceName, any other count means
    // an unknown member.
    int expected = 4;

    if (members.contains ("deviceName"))
    {
        if (! members["deviceName"].isString())
            return false;

        ++expected;
    }

    return members.size() == expected;
}

bool parse (const juce::String& text, Contents& out)
{
    juce::var root;

    if (tambo::guards::parseJson (text, maxNesting, root).failed())
        return false;

    auto* object = root.getDynamicObject();

    if (object == nullptr || root.isArray())
        return false;

    const auto& members = object->getProperties();
    Contents result;

    // Either member selects the current form; a missing one reads as an empty table, and
    // hasKeyboard tells the caller to replace its key table.
    if (members.contains ("midi") || members.contains ("keyboard"))
    {
        result.midi.fromVar (members["midi"]);
        result.keyboard.fromVar (members["keyboard"]);
        result.hasKeyboard = true;
    }
    else
    {
        // One member of another shape refuses the whole file; an empty object passes and reads as
        // an empty MIDI table.
        for (const auto& member : members)
            if (! isMidiTriggerObject (member.value))
                return false;

        result.midi.fromVar (root);
    }

    out = std::move (result);
    return true;
}

bool read (const juce::File& file, Contents& out)
{
    // Only a regular file, opened without waiting, and never more than the bound.
    juce::MemoryBlock data;

    if (tambo::guards::readWholeFile (file, maxFileBytes, data).failed())
        return false;

    // The bytes are read as UTF-8 unless a byte-order mark names another encoding.
    return parse (juce::String::createStringFromData (data.getData(), (int) data.getSize()), out);
}
} // namespace controlsFile
