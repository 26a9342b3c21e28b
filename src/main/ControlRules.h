#pragma once

#include "base/TamboJuce.h"
#include "controls/ControlTriggers.h"

#include <functional>
#include <utility>
#include <vector>

// The rules of control ids, keys, flashes and the learn banner as plain functions.
namespace controlRules
{
// "pad.<n>.hit" and "track.<n>.<action>", n counting from 1.
juce::String padControlId (int padNumber);
juce::String trackControlId (int trackNumber, const juce::String& action);

// The key bindings written on the first run: space plays all, backspace stops all, F11 toggles
// fullscreen, the digits 1 to 9 tap tracks 1 to 9, the letters QWER ASDF ZXCV hit pads 1 to 12.
// Key codes are this platform's, as juce::KeyPress reports them.
std::vector<std::pair<juce::String, KeyTrigger>> defaultKeyBindings();

// What a key press reaches, in this order: Escape leaves fullscreen (and nothing else sees it);
// then the bindings (letters as upper case, modifiers only shift, ctrl and alt); then Ctrl+S
// saves when no binding took it. False: the key goes on to the parent.
struct KeyDispatch
{
    std::function<void()> leaveFullscreen;
    std::function<bool (int keyCode, int modifiers)> runBindings;
    std::function<void()> save;
};

bool dispatchKey (int keyCode, int rawModifierFlags, bool immersive, const KeyDispatch&);

// "Q", "ctrl + S", "F11"; "(unbound)" for key code 0.
juce::String keyTriggerText (const KeyTrigger&);

// What a control fired by a key or a MIDI message lights on screen. Ids naming a pad or a
// track outside the ones shown, and ids of no on-screen button, light nothing.
struct FlashTarget
{
    enum Kind
    {
        nothing,
        pad,
        trackButton,
        playAll,
        stopAll,
        fullscreen
    };

    Kind kind = nothing;
    int index = -1;      // the pad or tile, 0-based
    juce::String action; // the tile's button: "stop", "clear", "muteToggle" or "undo"
};

FlashTarget flashTargetFor (const juce::String& controlId, int numPads, int numTiles);

// The learn banner's colours and text in its three states: each state its own fill (none the
// audio warning's amber), the text at least 4.5 : 1 on it, the control by its readable name.
struct BannerLook
{
    juce::Colour colour, ink;
    juce::String text;
};

BannerLook learnWaitingBanner();
BannerLook learnListeningBanner (const juce::String& controlId);
// boundTo: "key Q" or a MIDI trigger's description.
BannerLook learnBoundBanner (const juce::String& controlId, const juce::String& boundTo);
} // namespace controlRules
