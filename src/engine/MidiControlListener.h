#pragma once

#include "base/TamboJuce.h"

// Whoever is offered each incoming MIDI message before the tracks record it: in the program the
// control registry, which matches bindings and learns new ones. Kept as an interface so that the
// engine knows nothing of controls.
class MidiControlListener
{
public:
    virtual ~MidiControlListener() = default;

    // MIDI input threads, with no engine lock held: the listener guards itself and never waits
    // for an audio block.
    virtual void handleMidiControl (const juce::MidiMessage& message, const juce::String& sourceIdentifier,
                                    const juce::String& sourceName) = 0;
};
