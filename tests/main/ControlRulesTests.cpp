// The rules of control ids, keys, flashes and the learn banner.
#include "main/ControlRules.h"

#include "look/TamboLookAndFeel.h"

#include <gtest/gtest.h>

#include <map>

using namespace controlRules;

// The test reads defaultKeyBindings as id/trigger pairs and collects them into a map. Every
// default must carry no modifiers, and no id may appear twice. The expected key codes come from
// juce::KeyPress constants, so the check holds on whichever platform the test is built for.
TEST (ControlRules, DefaultKeysAreThisPlatformsKeyCodes)
{
    std::map<juce::String, KeyTrigger> defaults;

    for (const auto& [id, trigger] : defaultKeyBindings())
    {
        EXPECT_EQ (trigger.modifiers, 0) << id;
        // emplace's second member is false when the id is already in the map, which is how a
        // duplicate default shows up.
        EXPECT_TRUE (defaults.emplace (id, trigger).second) << id << " twice";
    }

    EXPECT_EQ (defaults.size(), 24u);

    struct Row
    {
        const char* id;
        int keyCode;
    };
    // Only the ends of each group are checked: tracks 1 and 9 on the digit keys, and pads 1, 4, 5
    // and 12 on letters.
    const Row rows[] = {
        {"global.playAll", juce::KeyPress::spaceKey},
        {"global.stopAll", juce::KeyPress::backspaceKey},
        {"global.toggleFullscreen", juce::KeyPress::F11Key},
        {"track.1.tap", '1'},
        {"track.9.tap", '9'},
        {"pad.1.hit", 'Q'},
        {"pad.4.hit", 'R'},
        {"pad.5.hit", 'A'},
        {"pad.12.hit", 'V'},
    };

    // operator[] inserts a default trigger for a missing id, so a missing binding fails on its key
    // code instead of stopping the test.
    for (const auto& r : rows)
        EXPECT_EQ (defaults[r.id].keyCode, r.keyCode) << r.id;

    // count is used rather than operator[], so these checks add nothing to the map. The defaults
    // stop at track 9 and pad 12.
    EXPECT_EQ (defaults.count ("track.10.tap"), 0u);
    EXPECT_EQ (defaults.count ("pad.13.hit"), 0u);
}

// dispatchKey works in a fixed order. Escape in fullscreen only calls leaveFullscreen. Any other
// key goes to runBindings, and only when no binding took it may ctrl+S save. The return value says
// whether the key was consumed.
TEST (ControlRules, KeysGoToFullscreenThenTheBindingsThenSave)
{
    // The expected logs show how these flags arrive at the bindings: shift as 1, ctrl as 2 and alt
    // as 4, with the mouse button dropped. For example, 'q' with alt|mouse reaches runBindings as
    // "keys 81/4".
    constexpr int shift = juce::ModifierKeys::shiftModifier, ctrl = juce::ModifierKeys::ctrlModifier,
                  alt = juce::ModifierKeys::altModifier, mouse = juce::ModifierKeys::leftButtonModifier;

    struct Row
    {
        int keyCode, modifiers;
        // immersive is the fullscreen state passed to dispatchKey; bindingTakes is what the fake
        // runBindings answers.
        bool immersive, bindingTakes;
        bool consumed;
        // The expected callbacks, in order, joined by ", ".
        const char* calls;
    };
    const Row rows[] = {
        // Escape in fullscreen leaves it, even when Escape is bound.
        {juce::KeyPress::escapeKey, 0, true, true, true, "leave"},
        // Outside fullscreen Escape is a key like any other.
        {juce::KeyPress::escapeKey, 0, false, true, true, "keys 27/0"},
        {juce::KeyPress::escapeKey, 0, false, false, false, "keys 27/0"},
        // Letters reach the bindings upper case; only shift, ctrl and alt count.
        {'q', 0, false, true, true, "keys 81/0"},
        {'Q', shift, false, false, false, "keys 81/1"},
        {'q', alt | mouse, false, true, true, "keys 81/4"},
        {'1', 0, true, true, true, "keys 49/0"},
        // Ctrl+S saves only when no binding took it, and only with ctrl alone.
        {'s', ctrl, false, false, true, "keys 83/2, save"},
        {'S', ctrl | mouse, false, false, true, "keys 83/2, save"},
        {'s', ctrl, false, true, true, "keys 83/2"},
        {'s', ctrl | shift, false, false, false, "keys 83/3"},
        {'s', 0, false, false, false, "keys 83/0"},
    };

    for (const auto& r : rows)
    {
        juce::StringArray calls;
        // Each row gets a fresh KeyDispatch and call log, so no row sees another's calls.
        KeyDispatch to;
        to.leaveFullscreen = [&]
        { calls.add ("leave"); };
        // Logs what the bindings received and answers as the row says. A lower-case 'q' arrives
        // here as 81, its upper-case code.
        to.runBindings = [&] (int code, int mods)
        {
            calls.add ("keys " + juce::String (code) + "/" + juce::String (mods));
            return r.bindingTakes;
        };
        to.save = [&]
        { calls.add ("save"); };

        SCOPED_TRACE (juce::String (r.keyCode) + " mods " + juce::String (r.modifiers));
        // With no binding taking the key and no save, dispatchKey returns false, as the plain 's'
        // and the ctrl+shift+S rows show.
        EXPECT_EQ (dispatchKey (r.keyCode, r.modifiers, r.immersive, to), r.consumed);
        EXPECT_EQ (calls.joinIntoString (", "), r.calls);
    }
}

// A trigger with key code 0 is "(unbound)" whatever its modifiers. Otherwise any modifier names
// come first, so modifiers 2 give "ctrl + S", and special keys show by name, such as F11.
TEST (ControlRules, KeyTexts)
{
    EXPECT_EQ (keyTriggerText ({0, 0}), "(unbound)");
    EXPECT_EQ (keyTriggerText ({0, 2}), "(unbound)");
    EXPECT_EQ (keyTriggerText ({'Q', 0}), "Q");
    EXPECT_EQ (keyTriggerText ({'S', 2}), "ctrl + S");
    EXPECT_EQ (keyTriggerText ({juce::KeyPress::F11Key, 0}), "F11");
}

// flashTargetFor maps a fired control id to what should light. Ids number from 1, while the
// returned index counts from 0.
TEST (ControlRules, WhatAFiredControlLights)
{
    using T = FlashTarget;

    struct Row
    {
        const char* id;
        T::Kind kind;
        int index;
        const char* action;
    };
    // Ids out of range, actions that light nothing (tap, gain, toggleSyncRecord), ids with too few
    // or too many parts, and the empty id all give nothing, with index -1 and no action.
    const Row rows[] = {
        {"pad.1.hit", T::pad, 0, ""},
        {"pad.16.hit", T::pad, 15, ""},
        {"pad.17.hit", T::nothing, -1, ""},
        {"pad.0.hit", T::nothing, -1, ""},
        {"track.2.stop", T::trackButton, 1, "stop"},
        {"track.1.clear", T::trackButton, 0, "clear"},
        {"track.3.muteToggle", T::trackButton, 2, "muteToggle"},
        {"track.3.undo", T::trackButton, 2, "undo"},
        {"track.4.stop", T::nothing, -1, ""}, // no fourth tile
        {"track.0.stop", T::nothing, -1, ""},
        {"track.2.tap", T::nothing, -1, ""},
        {"track.2.gain", T::nothing, -1, ""},
        {"global.playAll", T::playAll, -1, ""},
        {"global.stopAll", T::stopAll, -1, ""},
        {"global.toggleFullscreen", T::fullscreen, -1, ""},
        {"global.toggleSyncRecord", T::nothing, -1, ""},
        {"pad.1", T::nothing, -1, ""},
        {"pad.1.hit.more", T::nothing, -1, ""},
        {"", T::nothing, -1, ""},
    };

    for (const auto& r : rows)
    {
        // 16 and 3 act as the bounds here: pad.17 and track.4 fall outside them and give nothing.
        const auto t = flashTargetFor (r.id, 16, 3);
        EXPECT_EQ (t.kind, r.kind) << r.id;
        EXPECT_EQ (t.index, r.index) << r.id;
        EXPECT_EQ (t.action, r.action) << r.id;
    }
}

// Each learn state builds a BannerLook holding its text, fill colour and ink. The texts name
// controls by their shown names, not their ids.
TEST (ControlRules, LearnBannerStates)
{
    struct Row
    {
        BannerLook look;
        const char* text;
    };
    const Row rows[] = {
        {learnWaitingBanner(), "Learn mode: tap a control, then press a key or send MIDI. Tap here to finish."},
        {learnListeningBanner ("track.1.tap"), "Listening for \"Track 1 \xc2\xb7 Tap\": press a key or send MIDI. Tap here to cancel."},
        {learnBoundBanner ("pad.3.hit", "key Q"), "Bound \"Pad 3\" to key Q. Tap another control, or tap here to finish."},
        {learnBoundBanner ("global.playAll", "CC 64 ch 1 (any device)"),
         "Bound \"Play All\" to CC 64 ch 1 (any device). Tap another control, or tap here to finish."},
    };

    // Each state its own colour, none of them the audio warning's, every text readable on it.
    const auto warning = tamboColours::audioWarningBanner();
    // The banners are compared against the warning below, so the warning's own text must also meet
    // the 4.5 contrast floor.
    EXPECT_GE (tamboColours::contrastRatio (warning.text, warning.fill), 4.5f);

    for (const auto& r : rows)
    {
        // The expected texts are UTF-8 bytes, so they are read through CharPointer_UTF8 before
        // comparing.
        EXPECT_EQ (r.look.text, juce::String (juce::CharPointer_UTF8 (r.text)));
        EXPECT_GE (tamboColours::contrastRatio (r.look.ink, r.look.colour), 4.5f) << r.text;
        EXPECT_NE (r.look.colour, warning.fill) << r.text;
        // Not a near copy of the warning's hue either: stacked, the two read apart.
        EXPECT_GT (std::abs (r.look.colour.getHue() - warning.fill.getHue()), 0.1f) << r.text;
    }

    // Only neighbouring states are compared; the waiting and bound banners are not checked against
    // each other.
    EXPECT_NE (rows[0].look.colour, rows[1].look.colour);
    EXPECT_NE (rows[1].look.colour, rows[2].look.colour);
}
