#pragma once

#include "controls/ControlRegistry.h"
#include "engine/MidiControlListener.h"

// Hands the engine's incoming MIDI to the control registry (bindings and MIDI learn).
class RegistryMidiControl final : public MidiControlListener
{
public:
    explicit RegistryMidiControl (ControlRegistry& registryToFeed) : registry (registryToFeed) {}

    // MIDI input threads; the registry guards itself.
    void handleMidiControl (const juce::MidiMessage& message, const juce::String& sourceIdentifier,
                            const juce::String& sourceName) override
    {
        registry.handleMidi (message, sourceIdentifier, sourceName);
    }

private:
    ControlRegistry& registry;
};
