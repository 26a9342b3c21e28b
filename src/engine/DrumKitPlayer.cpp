/*
 * Decodes each pad's embedded WAV at the device rate into DrumSounds played by a synthesiser of
 * DrumVoices, one voice per hit. Other threads queue hits into a fixed array through an
 * AbstractFifo. render, on the audio thread, drains the queue, places each hit as a note-on inside
 * the block by its timestamp, and has the synthesiser render it. A kit change builds the new
 * sounds outside the synthesiser's lock and swaps them inside it. Replaced sounds wait in
 * retiredSounds, checked by a message-thread timer, until no voice holds them.
 */
#include "engine/DrumKitPlayer.h"

juce::AudioBuffer<float> loadDrumSample (const void* wavData, size_t wavSize, double targetRate)
{
    if (wavData == nullptr || wavSize < 1 || targetRate <= 0.0)
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (wavData, wavSize, false), true));
    // AudioBuffer lengths are int, so longer files are refused rather than truncated.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return {};

    const int channels = juce::jmax (1, (int) reader->numChannels);
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> read (channels, length);
    read.clear();
    // A mono file reads only its left channel.
    reader->read (&read, 0, length, 0, true, channels > 1);

    const double fileRate = reader->sampleRate;
    if (fileRate > 0.0 && ! juce::approximatelyEqual (fileRate, targetRate))
    {
        // From a 44100 Hz file to 48000 Hz: ratio 0.91875, and 44100 samples become floor(44100 /
        // 0.91875) = 48000.
        const double ratio = fileRate / targetRate;
        const int resampledLength = (int) std::floor (length / ratio);
        // A file so short that it resamples to nothing is returned at its own rate.
        if (resampledLength > 0)
        {
            juce::AudioBuffer<float> resampled (channels, resampledLength);
            for (int c = 0; c < channels; ++c)
            {
                // A fresh interpolator per channel, so one channel's filter state does not leak
                // into the next.
                juce::LagrangeInterpolator interpolator;
                interpolator.process (ratio, read.getReadPointer (c), resampled.getWritePointer (c), resampledLength, length, 0);
            }
            return resampled;
        }
    }
    return read;
}

//==============================================================================
DrumSound::DrumSound (int noteToUse, juce::AudioBuffer<float> sampleToUse)
    : note (noteToUse), sample (std::move (sampleToUse))
{
}

//==============================================================================
bool DrumVoice::canPlaySound (juce::SynthesiserSound* s)
{
    // Any DrumSound; which pad plays is chosen by the synthesiser through the sound's note.
    return dynamic_cast<DrumSound*> (s) != nullptr;
}

void DrumVoice::startNote (int, float velocity, juce::SynthesiserSound* s, int)
{
    sound = dynamic_cast<DrumSound*> (s);
    position = 0;
    release = 0.0f;
    // Even a zero-velocity hit sounds, at 0.05.
    velocityGain = juce::jlimit (0.05f, 1.0f, velocity);
}

void DrumVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // A voice already fading keeps its current level instead of jumping back to full.
        if (release <= 0.0f)
            release = 1.0f;
        return;
    }
    endNote();
}

void DrumVoice::endNote()
{
    sound = nullptr;
    release = 0.0f;
    // Frees the voice for the synthesiser to hand to another hit.
    clearCurrentNote();
}

void DrumVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (sound == nullptr)
        return;

    const auto& sample = sound->sample;
    const int length = sample.getNumSamples();
    const int lastSampleChannel = sample.getNumChannels() - 1;
    const int outputChannels = output.getNumChannels();
    const int end = startSample + numSamples;

    for (int k = startSample; k < end;)
    {
        // Also ends at once on an empty sample (no channels, or length 0).
        if (position >= length || lastSampleChannel < 0)
        {
            endNote();
            return;
        }

        // Not releasing: one gain for the rest of the block or of the sample, added in one go.
        if (release <= 0.0f)
        {
            const int n = std::min (end - k, length - position);

            // Output channels beyond the sample's last channel reuse it, so a mono sample plays in
            // every output channel.
            for (int c = 0; c < outputChannels; ++c)
                juce::FloatVectorOperations::addWithMultiply (output.getWritePointer (c, k),
                                                              sample.getReadPointer (juce::jmin (c, lastSampleChannel), position),
                                                              velocityGain, n);

            position += n;
            k += n;
            continue;
        }

        const float g = velocityGain * release;
        for (int c = 0; c < outputChannels; ++c)
            output.addSample (c, k, g * sample.getSample (juce::jmin (c, lastSampleChannel), position));

        ++position;
        ++k;
        // From 1.0 the gain falls below 0.005 after 528 samples (0.99^528 ≈ 0.0050), about 11 ms
        // at 48 kHz.
        release *= 0.99f;

        if (release < 0.005f)
        {
            endNote();
            return;
        }
    }
}

//==============================================================================
juce::SynthesiserVoice* DrumSynthesiser::findVoiceToSteal (juce::SynthesiserSound* sound, int, int) const
{
    juce::SynthesiserVoice* oldestReleasing = nullptr;
    juce::SynthesiserVoice* oldest = nullptr;

    // Walks the voice array in place, allocating nothing.
    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (sound))
            continue;

        // Every voice able to play a drum sound is a candidate; a fading one is preferred since
        // its sound is almost gone.
        if (oldest == nullptr || voice->wasStartedBefore (*oldest))
            oldest = voice;

        auto* drumVoice = dynamic_cast<DrumVoice*> (voice);
        if (drumVoice != nullptr && drumVoice->isReleasing()
            && (oldestReleasing == nullptr || voice->wasStartedBefore (*oldestReleasing)))
            oldestReleasing = voice;
    }

    return oldestReleasing != nullptr ? oldestReleasing : oldest;
}

//==============================================================================
DrumKitPlayer::DrumKitPlayer()
{
    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new DrumVoice());
    synth.setNoteStealingEnabled (true);
    // Room for far more hits than one block can hold, so taking a block's notes never allocates.
    blockMidi.ensureSize (4096);
}

DrumKitPlayer::~DrumKitPlayer()
{
    // The timer stops before sounds and voices go, so its callback cannot run against a
    // half-destroyed player.
    stopTimer();
    synth.clearSounds();
    synth.clearVoices();
}

int DrumKitPlayer::getPadNote (int pad) const
{
    if (pad < 0 || pad >= numDrumPads)
        return 0;
    return (int) getDrumKit (kitIndex.load()).pads[pad].midiNote;
}

juce::String DrumKitPlayer::getPadName (int pad) const
{
    if (pad < 0 || pad >= numDrumPads)
        return {};
    return juce::String::fromUTF8 (getDrumKit (kitIndex.load()).pads[pad].name);
}

bool DrumKitPlayer::hasSounds() const
{
    const juce::ScopedLock sl (synth.getLock());
    return synth.getNumSounds() > 0;
}

void DrumKitPlayer::prepare (double newRate)
{
    if (newRate <= 0.0)
        return;

    // Compared before the store, since the store would make the comparison always equal.
    const bool rateChanged = ! juce::approximatelyEqual (newRate, sampleRate.load());
    sampleRate = newRate;
    synth.setCurrentPlaybackSampleRate (newRate);

    if (rateChanged || ! hasSounds())
        loadDrumKit();
}

void DrumKitPlayer::setKit (int kit)
{
    kit = juce::jlimit (0, numDrumKits - 1, kit);
    if (kit == kitIndex.load() && hasSounds())
        return;

    // With no rate yet only the index is stored; the first prepare finds nothing loaded and loads
    // it.
    kitIndex = kit;
    if (sampleRate.load() > 0.0)
        loadDrumKit();
}

void DrumKitPlayer::loadDrumKit()
{
    const double rate = sampleRate.load();
    const auto& kit = getDrumKit (kitIndex.load());

    // Decode outside the synthesiser's lock: the audio thread keeps playing meanwhile.
    juce::ReferenceCountedArray<DrumSound> fresh;
    for (int pad = 0; pad < numDrumPads; ++pad)
    {
        const auto& def = kit.pads[pad];
        // Each pad gets its own synthesiser note, so two pads with the same General MIDI note
        // still trigger different sounds.
        fresh.add (new DrumSound (padToSynthNote (pad), loadDrumSample (def.wavData, (size_t) def.wavSize, rate)));
    }

    {
        const juce::ScopedLock sl (synth.getLock());
        // Voices may still be playing the old sounds; when they finish on the audio thread they
        // drop their reference there, so this list holds one more until they are done.
        for (int i = 0; i < synth.getNumSounds(); ++i)
            if (auto* old = dynamic_cast<DrumSound*> (synth.getSound (i).get()))
                retiredSounds.add (old);
        synth.clearSounds();
        for (auto* s : fresh)
            synth.addSound (s);
    }

    // Sounds no voice was playing are freed at once; the rest are checked every 500 ms.
    releaseRetiredSounds();
    if (retiredSounds.size() > 0)
        startTimer (500);
}

void DrumKitPlayer::timerCallback()
{
    releaseRetiredSounds();
    if (retiredSounds.size() == 0)
        stopTimer();
}

void DrumKitPlayer::releaseRetiredSounds()
{
    // A retired sound is no longer in the synthesiser, so no voice can pick it up again; once
    // this list holds its only reference, no voice plays it and it can go.
    for (int i = retiredSounds.size(); --i >= 0;)
        if (retiredSounds.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            retiredSounds.remove (i);
}

int DrumKitPlayer::velocityToMidi (float velocity)
{
    // 1.0 gives 127, 0.5 gives 64 (63.5 rounded), and out-of-range input is clamped first.
    return juce::jlimit (0, 127, juce::roundToInt (juce::jlimit (0.0f, 1.0f, velocity) * 127.0f));
}

void DrumKitPlayer::triggerDrumPad (int pad, float velocity)
{
    if (pad < 0 || pad >= numDrumPads)
        return;

    // AbstractFifo allows one writer at a time, so writers take turns; the reader needs no lock.
    const juce::ScopedLock sl (hitWritersLock);
    const auto scope = hitFifo.write (1);

    // A full queue gives an empty block and the hit is dropped. The write is published only when
    // the scope ends, after the slot is filled.
    if (scope.blockSize1 > 0)
        hits[(size_t) scope.startIndex1] = { juce::Time::getMillisecondCounterHiRes(), pad, velocityToMidi (velocity) };
}

void DrumKitPlayer::render (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (numSamples <= 0)
        return;
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());

    buffer.clear (0, numSamples);
    blockMidi.clear();

    // A hit lands where its time falls between the last block and this one; one older than
    // that (the first block, or after a pause) at the start.
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double span = now - lastRenderMs;
    lastRenderMs = now;

    {
        // Takes every queued hit; the slots go back to writers when this scope ends, before the
        // block is rendered.
        const auto scope = hitFifo.read (hitFifo.getNumReady());

        scope.forEach ([&] (int index)
        {
            const auto& hit = hits[(size_t) index];
            // The hit's place between the last render and now. With a 10 ms span, a hit 7.5 ms
            // after the last render and 480 samples, place is 0.75 and the note lands at sample
            // 360. Before the first block lastRenderMs is 0, so the span is huge and hits land
            // near the start.
            const double place = span > 0.0 ? (hit.timeMs - (now - span)) / span : 0.0;
            // A hit older than the last render gives a negative place and is clamped to sample 0.
            const int position = juce::jlimit (0, numSamples - 1, (int) (place * numSamples));
            // MIDI channel 10; masking keeps the note in 0..127.
            blockMidi.addEvent (juce::MidiMessage::noteOn (10, padToSynthNote (hit.pad) & 0x7f, (juce::uint8) hit.velocity),
                                position);
        });
    }

    synth.renderNextBlock (buffer, blockMidi, 0, numSamples);
}
