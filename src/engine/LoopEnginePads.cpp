#include "engine/LoopEngine.h"
#include "engine/PadDelay.h"

// The pads in the engine: a hit sounds through the pad player's queue and is recorded as a
// short channel-10 note into every recording or overdubbing track; in the block the pad sound
// goes straight to the outputs, and a copy delayed by the round trip goes to the recordings.

void LoopEngine::triggerPad (int padIndex, float velocity)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const double rate = sampleRate.load();
    if (! (rate > 0.0))
        return; // no device runs: no sound and nothing recorded
    if (padIndex < 0 || padIndex >= numDrumPads)
        return;

    const int note = (int) ::getDrumKit (drumPlayer.getKit()).pads[padIndex].midiNote & 0x7f;
    drumPlayer.triggerDrumPad (padIndex, velocity);

    // A hit always records as a note, even at velocity 0 (which sounds nothing).
    const int recordedVelocity = juce::jlimit (1, 127, juce::roundToInt (velocity * 127.0f));
    queueMidiForTracks (juce::MidiMessage::noteOn (10, note, (juce::uint8) recordedVelocity), false, {}, 0);
    queueMidiForTracks (juce::MidiMessage::noteOff (10, note, (juce::uint8) 0), false, {}, (int) (rate * 0.07));
}

void LoopEngine::renderPads (int numSamples)
{
    // A block longer than the pad buffers plays no pad sound; its hits stay queued.
    if (numSamples <= 0 || numSamples > padRenderBuffer.getNumSamples())
        return;

    drumPlayer.render (padRenderBuffer, numSamples);
}

void LoopEngine::processPadDelay (int numSamples)
{
    processPadDelayLine (padRenderBuffer, padDelayRing, padDelayWritePosition, padDelaySamples.load(),
                         padDelayedBuffer, numSamples);
}
