#pragma once

#include "base/TamboJuce.h"

#include "engine/DrumKits.h"

#include <array>

// Decodes an embedded WAV file into a buffer at targetRate (resampled when the file's rate
// differs). Empty on bad input or a file that cannot be decoded. Any thread but the audio thread.
juce::AudioBuffer<float> loadDrumSample (const void* wavData, size_t wavSize, double targetRate);

// One pad's sample, decoded at the player's rate. It answers to the pad's own note inside the
// synthesiser, so that pads sharing a General MIDI note still play their own sample.
class DrumSound final : public juce::SynthesiserSound
{
public:
    DrumSound (int noteToUse, juce::AudioBuffer<float> sampleToUse);

    bool appliesToNote (int n) override { return n == note; }
    bool appliesToChannel (int) override { return true; }

    const int note;
    const juce::AudioBuffer<float> sample;

    using Ptr = juce::ReferenceCountedObjectPtr<DrumSound>;
};

// Plays a DrumSound once from the start, scaled by the hit's velocity; a note-off or a new hit
// of the same pad lets it fade out quickly.
class DrumVoice final : public juce::SynthesiserVoice
{
public:
    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    float getVelocityGain() const noexcept { return velocityGain; }
    bool isReleasing() const noexcept { return release > 0.0f; }

private:
    void endNote();

    DrumSound* sound = nullptr; // kept alive by the base class's reference while playing
    int position = 0;
    float velocityGain = 1.0f;
    float release = 0.0f;
};

// The framework's synthesiser with its lock reachable, so sounds can be swapped as one step,
// and a voice-stealing rule of its own: the framework's builds a list on the heap each time it
// steals, which must not happen on the audio thread. Drums have no melody to protect, so the
// oldest voice that is already fading goes first, else the oldest voice.
class DrumSynthesiser final : public juce::Synthesiser
{
public:
    const juce::CriticalSection& getLock() const noexcept { return lock; }

protected:
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber) const override;
};

// The sixteen-pad sampler: a synthesiser of sixteen voices playing the current kit. Hits from
// other threads wait in a queue of fixed size that the audio thread reads without a lock (a
// writer preempted while it holds a lock would otherwise hold up the block); each lands in the
// next block at the place its time had between the two blocks.
class DrumKitPlayer : private juce::Timer
{
public:
    DrumKitPlayer();
    ~DrumKitPlayer() override;

    static constexpr int numVoices = 16;

    // The note inside the synthesiser that stands for a pad: one per pad, so pads that share a
    // General MIDI note stay apart. Recordings keep the General MIDI notes of the kit table.
    static constexpr int padToSynthNote (int pad) noexcept { return firstPadSynthNote + pad; }
    static constexpr int firstPadSynthNote = 0;

    // The current kit's General MIDI note / name of a pad; 0 / empty outside 0..15. Any thread.
    int getPadNote (int pad) const;
    juce::String getPadName (int pad) const;

    // Device start: the synthesiser and collector take the rate; the kit is reloaded when the
    // rate changed or nothing is loaded. Message thread.
    void prepare (double sampleRate);

    // Switches the kit (clamped to 0..4) and loads it when a rate is known. Message thread.
    void setKit (int kit);
    int getKit() const noexcept { return kitIndex.load(); }

    // Replaces the synthesiser's sounds by the current kit's pads, decoded at the current rate.
    // The old sounds are not freed here while a voice may still play them: they are kept, and
    // a timer on the message thread frees them once no voice plays them. Message thread.
    void loadDrumKit();

    // Frees the sounds of earlier kits that no voice plays any more. Message thread.
    void releaseRetiredSounds();

    // Sounds of earlier kits still waiting to be freed. Message thread.
    int getNumRetiredSounds() const noexcept { return retiredSounds.size(); }

    bool hasSounds() const;
    double getSampleRate() const noexcept { return sampleRate.load(); }

    // Renders this block's pad sound into samples 0..numSamples-1 of the buffer (cleared first).
    // Audio thread.
    void render (juce::AudioBuffer<float>& buffer, int numSamples);

    // Queues a hit of the pad (0..15) at velocity 0..1 without recording it; a hit that finds
    // the queue full is dropped. Any thread but the audio thread.
    void triggerDrumPad (int pad, float velocity);

    // MIDI velocity of a hit: velocity 0..1 times 127, rounded, clamped to 0..127.
    static int velocityToMidi (float velocity);

    DrumSynthesiser& getSynth() noexcept { return synth; }

private:
    void timerCallback() override;

    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> kitIndex { 0 };
    DrumSynthesiser synth;

    struct Hit
    {
        double timeMs;
        int pad;
        int velocity;
    };

    static constexpr int maxQueuedHits = 256;
    std::array<Hit, maxQueuedHits> hits {};
    juce::AbstractFifo hitFifo { maxQueuedHits };
    juce::CriticalSection hitWritersLock; // between writers only; the audio thread never takes it
    double lastRenderMs = 0.0;            // audio thread
    juce::MidiBuffer blockMidi;
    juce::ReferenceCountedArray<DrumSound> retiredSounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumKitPlayer)
};
