/*
 * Plain functions behind the control ids: they build the ids, list the first-run key table, set
 * the order a key press takes, name a key, decide what a fired id lights and build the learn
 * banner's looks. None of them keeps state; callers pass in hooks and counts.
 */
#include "main/ControlRules.h"

#include "controls/MidiMappingsPanel.h"
#include "look/TamboLookAndFeel.h"

namespace controlRules
{
juce::String padControlId (int padNumber)
{
    // `padControlId (3)` gives "pad.3.hit".
    return "pad." + juce::String (padNumber) + ".hit";
}

juce::String trackControlId (int trackNumber, const juce::String& action)
{
    return "track." + juce::String (trackNumber) + "." + action;
}

std::vector<std::pair<juce::String, KeyTrigger>> defaultKeyBindings()
{
    std::vector<std::pair<juce::String, KeyTrigger>> bindings{
        {"global.playAll", {juce::KeyPress::spaceKey, 0}},
        {"global.stopAll", {juce::KeyPress::backspaceKey, 0}},
        {"global.toggleFullscreen", {juce::KeyPress::F11Key, 0}},
    };

    // `'0' + n` is the digit's character code: n = 1 binds the key '1' to "track.1.tap".
    for (int n = 1; n <= 9; ++n)
        bindings.push_back ({trackControlId (n, "tap"), {'0' + n, 0}});

    // The twelve letters are upper case because `dispatchKey` turns letters to upper case before
    // the bindings see them; they bind pads 1 to 12.
    const juce::String padKeys ("QWERASDFZXCV");

    for (int i = 0; i < padKeys.length(); ++i)
        bindings.push_back ({padControlId (i + 1), {(int) padKeys[i], 0}});

    return bindings;
}

bool dispatchKey (int keyCode, int rawModifierFlags, bool immersive, const KeyDispatch& to)
{
    // Escape is consumed only in immersive mode; otherwise it goes on to the bindings like any
    // key.
    if (keyCode == juce::KeyPress::escapeKey && immersive)
    {
        if (to.leaveFullscreen != nullptr)
            to.leaveFullscreen();

        return true;
    }

    // Shifts lower-case ASCII letters by 32: 'q' (113) becomes 'Q' (81).
    if (keyCode >= 'a' && keyCode <= 'z')
        keyCode -= 'a' - 'A';

    // Every other modifier flag is dropped, so bindings match on shift, ctrl and alt alone.
    const auto modifiers = rawModifierFlags & (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);

    if (to.runBindings != nullptr && to.runBindings (keyCode, modifiers))
        return true;

    // Reached only when no binding took the key; Ctrl+Shift+S leaves modifiers different from ctrl
    // alone, so it does not save.
    if (keyCode == 'S' && modifiers == juce::ModifierKeys::ctrlModifier)
    {
        if (to.save != nullptr)
            to.save();

        return true;
    }

    return false;
}

juce::String keyTriggerText (const KeyTrigger& trigger)
{
    // Key code 0 stands for no binding.
    if (trigger.keyCode == 0)
        return "(unbound)";

    return juce::KeyPress (trigger.keyCode, juce::ModifierKeys (trigger.modifiers), 0).getTextDescription();
}

FlashTarget flashTargetFor (const juce::String& controlId, int numPads, int numTiles)
{
    const auto tokens = juce::StringArray::fromTokens (controlId, ".", "");
    FlashTarget target;

    // An id with three tokens and a pad or track prefix always returns from this branch, lit or
    // not.
    if (tokens.size() == 3 && (tokens[0] == "pad" || tokens[0] == "track"))
    {
        // `getIntValue` gives 0 for a non-number, which fails the `n >= 1` checks; "track.2.stop"
        // with one tile shown lights nothing.
        const auto n = tokens[1].getIntValue();

        if (tokens[0] == "pad")
        {
            if (n >= 1 && n <= numPads)
            {
                target.kind = FlashTarget::pad;
                target.index = n - 1;
            }
        }
        else if (n >= 1 && n <= numTiles && juce::StringArray{"stop", "clear", "muteToggle", "undo"}.contains (tokens[2]))
        {
            target.kind = FlashTarget::trackButton;
            target.index = n - 1;
            target.action = tokens[2];
        }

        return target;
    }

    // Ids of any other shape light something only if they are one of the three global ids.
    if (controlId == "global.playAll")
        target.kind = FlashTarget::playAll;
    else if (controlId == "global.stopAll")
        target.kind = FlashTarget::stopAll;
    else if (controlId == "global.toggleFullscreen")
        target.kind = FlashTarget::fullscreen;

    return target;
}

namespace
{
    juce::String quoted (const juce::String& id)
    {
        // Banners name a control by the readable name from `MidiMappingsPanel`, in double quotes.
        return "\"" + MidiMappingsPanel::readableNameFor (id) + "\"";
    }

    BannerLook bannerLook (tamboColours::Banner colours, const juce::String& text)
    {
        // The colours' fill becomes `colour`, and their text becomes `ink`.
        return {colours.fill, colours.text, text};
    }
} // namespace

BannerLook learnWaitingBanner()
{
    return bannerLook (tamboColours::learnWaitingBanner(), "Learn mode: tap a control, then press a key or send MIDI. Tap here to finish.");
}

BannerLook learnListeningBanner (const juce::String& controlId)
{
    return bannerLook (tamboColours::learnListeningBanner(), "Listening for " + quoted (controlId) + ": press a key or send MIDI. Tap here to cancel.");
}

BannerLook learnBoundBanner (const juce::String& controlId, const juce::String& boundTo)
{
    return bannerLook (tamboColours::learnBoundBanner(), "Bound " + quoted (controlId) + " to " + boundTo + ". Tap another control, or tap here to finish.");
}
} // namespace controlRules
