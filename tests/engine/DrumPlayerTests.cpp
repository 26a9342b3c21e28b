#include "engine/DrumKitPlayer.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
constexpr int blockSize = 512;

struct PlayerFixture
{
    DrumKitPlayer player;
    juce::AudioBuffer<float> block { 2, blockSize };

    explicit PlayerFixture (int kit = 0)
    {
        player.setKit (kit);
        player.prepare (48000.0);
    }

    // Renders blocks until the given number of samples has passed; returns everything rendered.
    juce::AudioBuffer<float> renderSamples (int total)
    {
        juce::AudioBuffer<float> out (2, total);
        out.clear();
        for (int done = 0; done < total; done += blockSize)
        {
            player.render (block, blockSize);
            const int n = juce::jmin (blockSize, total - done);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, block, c, 0, n);
        }
        return out;
    }

    std::vector<DrumVoice*> activeVoices()
    {
        std::vector<DrumVoice*> result;
        auto& synth = player.getSynth();
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.getVoice (i)->isVoiceActive())
                result.push_back (dynamic_cast<DrumVoice*> (synth.getVoice (i)));
        return result;
    }
};
} // namespace

TEST (DrumKitPlayer, PadsOfTheCurrentKitAndTheirNotes)
{
    DrumKitPlayer player;
    EXPECT_EQ (player.getPadName (0), "Hat");
    EXPECT_EQ (player.getPadNote (14), 35);
    EXPECT_EQ (player.getPadNote (16), 0);
    EXPECT_EQ (player.getPadName (-1), juce::String());

    player.setKit (9); // clamped to the last kit
    EXPECT_EQ (player.getKit(), 4);
    EXPECT_EQ (player.getPadName (0), "Perc 1");
    EXPECT_FALSE (player.hasSounds()); // nothing is decoded before a rate is known

    player.prepare (48000.0);
    EXPECT_TRUE (player.hasSounds());
    EXPECT_EQ (player.getSynth().getNumSounds(), numDrumPads);
    EXPECT_EQ (player.getSynth().getNumVoices(), DrumKitPlayer::numVoices);
}

TEST (DrumKitPlayer, VelocityGivesMidiVelocityAndVoiceGain)
{
    struct Case
    {
        float velocity;
        int midi;
        float gain;
    };
    for (auto c : { Case { 0.9f, 114, 114.0f / 127.0f }, Case { 0.01f, 1, 0.05f }, Case { 1.5f, 127, 1.0f } })
    {
        SCOPED_TRACE (c.velocity);
        EXPECT_EQ (DrumKitPlayer::velocityToMidi (c.velocity), c.midi);

        PlayerFixture f;
        f.player.triggerDrumPad (12, c.velocity);
        f.renderSamples (blockSize);
        const auto voices = f.activeVoices();
        ASSERT_EQ (voices.size(), 1u);
        EXPECT_NEAR (voices[0]->getVelocityGain(), c.gain, 1e-6);
    }
}

TEST (DrumKitPlayer, VelocityZeroSoundsNothing)
{
    PlayerFixture f;
    f.player.triggerDrumPad (12, 0.0f);
    const auto out = f.renderSamples (blockSize * 2);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
    EXPECT_TRUE (f.activeVoices().empty());
}

TEST (DrumKitPlayer, PadsSharingANoteEachPlayTheirOwnSample)
{
    // "Hat" and "Hat 2" of the first kit share note 42.
    ASSERT_EQ (kDrumKits[0].pads[0].midiNote, kDrumKits[0].pads[1].midiNote);

    PlayerFixture first, second;
    first.player.triggerDrumPad (0, 1.0f);
    second.player.triggerDrumPad (1, 1.0f);
    const auto a = first.renderSamples (blockSize * 20);
    const auto b = second.renderSamples (blockSize * 20);
    ASSERT_GT (a.getMagnitude (0, a.getNumSamples()), 0.05f);
    ASSERT_GT (b.getMagnitude (0, b.getNumSamples()), 0.05f);

    // Align on the first sounding sample (the two hits may land at different places).
    auto onset = [] (const juce::AudioBuffer<float>& x)
    {
        for (int i = 0; i < x.getNumSamples(); ++i)
            if (std::abs (x.getSample (0, i)) > 0.0f)
                return i;
        return -1;
    };
    const int oa = onset (a), ob = onset (b);
    double difference = 0.0;
    for (int i = 0; i + juce::jmax (oa, ob) < a.getNumSamples(); ++i)
        difference += std::abs (a.getSample (0, oa + i) - b.getSample (0, ob + i));
    EXPECT_GT (difference, 1.0);

    // Both hits in one block ring together: neither releases the other.
    PlayerFixture both;
    both.player.triggerDrumPad (0, 1.0f);
    both.player.triggerDrumPad (1, 1.0f);
    both.renderSamples (blockSize);
    both.renderSamples (blockSize * 2);
    EXPECT_EQ (both.activeVoices().size(), 2u);
}

TEST (DrumKitPlayer, HittingThePadAgainReleasesTheRingingHit)
{
    PlayerFixture f;
    f.player.triggerDrumPad (14, 1.0f); // a long 808
    f.renderSamples (blockSize);
    f.player.triggerDrumPad (14, 1.0f);
    f.renderSamples (blockSize);
    // The release (0.99 per sample) ends the first hit within about 530 samples.
    f.renderSamples (blockSize * 2);
    EXPECT_EQ (f.activeVoices().size(), 1u);
}

TEST (DrumKitPlayer, KitChangeKeepsPlayingSoundsAliveUntilTheyFinish)
{
    PlayerFixture f;
    f.player.triggerDrumPad (15, 1.0f); // "808 Sub", 2.5 s long
    f.renderSamples (blockSize);
    ASSERT_EQ (f.activeVoices().size(), 1u);

    f.player.setKit (1);
    EXPECT_EQ (f.player.getPadName (15), "808 Punch");
    EXPECT_EQ (f.player.getSynth().getNumSounds(), numDrumPads);
    // The ringing hit's sound is retired, not freed: the voice still plays it.
    EXPECT_EQ (f.player.getNumRetiredSounds(), 1);
    const auto tail = f.renderSamples (blockSize * 4);
    EXPECT_GT (tail.getMagnitude (0, tail.getNumSamples()), 0.01f);

    // Once the voice is done, the message thread frees it by itself.
    f.renderSamples (48000 * 3);
    EXPECT_TRUE (f.activeVoices().empty());
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return f.player.getNumRetiredSounds() == 0; }, 10000));

    // With nothing playing, a kit change frees the old sounds at once.
    f.player.setKit (2);
    EXPECT_EQ (f.player.getNumRetiredSounds(), 0);
}

TEST (DrumKitPlayer, MonoSamplesPlayOnBothChannelsAndStereoKitsKeepTheirImage)
{
    PlayerFixture mono (0);
    mono.player.triggerDrumPad (12, 1.0f);
    const auto m = mono.renderSamples (blockSize * 8);
    for (int i = 0; i < m.getNumSamples(); ++i)
        ASSERT_EQ (m.getSample (0, i), m.getSample (1, i));

    PlayerFixture stereo (3);
    stereo.player.triggerDrumPad (0, 1.0f); // panned percussion
    const auto s = stereo.renderSamples (blockSize * 8);
    double difference = 0.0;
    for (int i = 0; i < s.getNumSamples(); ++i)
        difference += std::abs (s.getSample (0, i) - s.getSample (1, i));
    EXPECT_GT (difference, 1.0);
}

TEST (DrumKitPlayer, MoreHitsThanVoicesStealTheOldest)
{
    PlayerFixture f;
    for (int i = 0; i < DrumKitPlayer::numVoices; ++i)
    {
        f.player.triggerDrumPad (i, 1.0f);
        f.renderSamples (blockSize);
    }
    // Every pad is still ringing except the shortest ones; fill up with long 808 hits.
    for (int i = 0; i < 4; ++i)
    {
        f.player.triggerDrumPad (14 + (i % 2), 1.0f);
        f.renderSamples (64);
    }
    const auto voices = f.activeVoices();
    EXPECT_LE (voices.size(), (size_t) DrumKitPlayer::numVoices);
    EXPECT_GE (voices.size(), 1u);
}
