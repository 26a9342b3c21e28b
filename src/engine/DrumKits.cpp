/*
 * Holds the five built-in kits as one read-only table of sixteen pads each. Each pad pairs a label
 * and a General MIDI drum note with an embedded WAV from DrumSamples; the macro derives the byte
 * count from the sample's name by pasting "Size" onto it. Readers get a kit through getDrumKit,
 * which clamps the index, or its name through getDrumKitName, which rejects a bad index. Nothing
 * here is written after initialisation, so neither call takes a lock.
 */
#include "engine/DrumKits.h"

#include "DrumSamples.h"

// Pad order and General MIDI notes are fixed: the pad grid, the key and MIDI bindings "pad.<n>.hit"
// and every recorded pad note rely on them. The samples are made by tools/drumsynth.
#define TAMBO_PAD(label, note, resource) { label, note, DrumSamples::resource, DrumSamples::resource##Size }

// Pads that play alike can share a note within a kit, such as "Kick" and "Kick 2" both on 36 in
// the first kit, so a recorded note alone does not tell them apart. Pad slots also differ between
// kits: pad 0 is a hat in kits 0 to 2 but "Perc 1" in kits 3 and 4. Pad 12 is a kick on 36 in all
// five.
const DrumKitDefinition kDrumKits[numDrumKits] = {
    { "Hard Trap",
      {
          TAMBO_PAD ("Hat", 42, kit0_00_hat_wav),
          TAMBO_PAD ("Hat 2", 42, kit0_01_hat_2_wav),
          TAMBO_PAD ("Open Hat", 46, kit0_02_open_hat_wav),
          TAMBO_PAD ("Cymbal", 49, kit0_03_cymbal_wav),
          TAMBO_PAD ("Cymbal 2", 51, kit0_04_cymbal_2_wav),
          TAMBO_PAD ("Cowbell", 56, kit0_05_cowbell_wav),
          TAMBO_PAD ("Rim", 37, kit0_06_rim_wav),
          TAMBO_PAD ("Low Tom", 45, kit0_07_low_tom_wav),
          TAMBO_PAD ("Clap", 39, kit0_08_clap_wav),
          TAMBO_PAD ("Clap 2", 39, kit0_09_clap_2_wav),
          TAMBO_PAD ("Snare", 38, kit0_10_snare_wav),
          TAMBO_PAD ("Snare 2", 40, kit0_11_snare_2_wav),
          TAMBO_PAD ("Kick", 36, kit0_12_kick_wav),
          TAMBO_PAD ("Kick 2", 36, kit0_13_kick_2_wav),
          TAMBO_PAD ("808", 35, kit0_14_808_wav),
          TAMBO_PAD ("808 Sub", 35, kit0_15_808_sub_wav),
      } },
    { "Bounce",
      {
          TAMBO_PAD ("Hat", 42, kit1_00_hat_wav),
          TAMBO_PAD ("Open Hat", 46, kit1_01_open_hat_wav),
          TAMBO_PAD ("Cymbal", 49, kit1_02_cymbal_wav),
          TAMBO_PAD ("808 Round", 35, kit1_03_808_round_wav),
          TAMBO_PAD ("Low Tom", 45, kit1_04_low_tom_wav),
          TAMBO_PAD ("High Tom", 50, kit1_05_high_tom_wav),
          TAMBO_PAD ("Tom", 47, kit1_06_tom_wav),
          TAMBO_PAD ("Clap 2", 39, kit1_07_clap_2_wav),
          TAMBO_PAD ("Snare", 38, kit1_08_snare_wav),
          TAMBO_PAD ("Snare 2", 40, kit1_09_snare_2_wav),
          TAMBO_PAD ("Snare 3", 38, kit1_10_snare_3_wav),
          TAMBO_PAD ("Clap", 39, kit1_11_clap_wav),
          TAMBO_PAD ("Kick", 36, kit1_12_kick_wav),
          TAMBO_PAD ("Kick 2", 36, kit1_13_kick_2_wav),
          TAMBO_PAD ("808 Long", 35, kit1_14_808_long_wav),
          TAMBO_PAD ("808 Punch", 35, kit1_15_808_punch_wav),
      } },
    { "Soulful Vintage",
      {
          TAMBO_PAD ("Hat", 42, kit2_00_hat_wav),
          TAMBO_PAD ("Hat 2", 42, kit2_01_hat_2_wav),
          TAMBO_PAD ("Open Hat", 46, kit2_02_open_hat_wav),
          TAMBO_PAD ("Cymbal", 49, kit2_03_cymbal_wav),
          TAMBO_PAD ("Maraca", 70, kit2_04_maraca_wav),
          TAMBO_PAD ("High Tom", 50, kit2_05_high_tom_wav),
          TAMBO_PAD ("Low Tom", 45, kit2_06_low_tom_wav),
          TAMBO_PAD ("Clap", 39, kit2_07_clap_wav),
          TAMBO_PAD ("Clap 2", 39, kit2_08_clap_2_wav),
          TAMBO_PAD ("Snare", 38, kit2_09_snare_wav),
          TAMBO_PAD ("Snare 2", 40, kit2_10_snare_2_wav),
          TAMBO_PAD ("Snare 3", 38, kit2_11_snare_3_wav),
          TAMBO_PAD ("Kick", 36, kit2_12_kick_wav),
          TAMBO_PAD ("Kick 2", 36, kit2_13_kick_2_wav),
          TAMBO_PAD ("Kick 3", 36, kit2_14_kick_3_wav),
          TAMBO_PAD ("808", 35, kit2_15_808_wav),
      } },
    { "Funk",
      {
          TAMBO_PAD ("Perc 1", 54, kit3_00_perc_1_wav),
          TAMBO_PAD ("Perc 2", 56, kit3_01_perc_2_wav),
          TAMBO_PAD ("Perc 3", 70, kit3_02_perc_3_wav),
          TAMBO_PAD ("Perc 4", 75, kit3_03_perc_4_wav),
          TAMBO_PAD ("Hi Tom", 50, kit3_04_hi_tom_wav),
          TAMBO_PAD ("Mid Tom", 47, kit3_05_mid_tom_wav),
          TAMBO_PAD ("Lo Tom", 45, kit3_06_lo_tom_wav),
          TAMBO_PAD ("Crash", 49, kit3_07_crash_wav),
          TAMBO_PAD ("Kick 2", 35, kit3_08_kick_2_wav),
          TAMBO_PAD ("Rim", 37, kit3_09_rim_wav),
          TAMBO_PAD ("Pedal Hat", 44, kit3_10_pedal_hat_wav),
          TAMBO_PAD ("Ride", 51, kit3_11_ride_wav),
          TAMBO_PAD ("Kick", 36, kit3_12_kick_wav),
          TAMBO_PAD ("Snare", 38, kit3_13_snare_wav),
          TAMBO_PAD ("Hat", 42, kit3_14_hat_wav),
          TAMBO_PAD ("Open Hat", 46, kit3_15_open_hat_wav),
      } },
    { "Deep House",
      {
          TAMBO_PAD ("Perc 1", 54, kit4_00_perc_1_wav),
          TAMBO_PAD ("Perc 2", 56, kit4_01_perc_2_wav),
          TAMBO_PAD ("Perc 3", 70, kit4_02_perc_3_wav),
          TAMBO_PAD ("Perc 4", 75, kit4_03_perc_4_wav),
          TAMBO_PAD ("Hi Tom", 50, kit4_04_hi_tom_wav),
          TAMBO_PAD ("Mid Tom", 47, kit4_05_mid_tom_wav),
          TAMBO_PAD ("Lo Tom", 45, kit4_06_lo_tom_wav),
          TAMBO_PAD ("Crash", 49, kit4_07_crash_wav),
          TAMBO_PAD ("Kick 2", 35, kit4_08_kick_2_wav),
          TAMBO_PAD ("Rim", 37, kit4_09_rim_wav),
          TAMBO_PAD ("Pedal Hat", 44, kit4_10_pedal_hat_wav),
          TAMBO_PAD ("Ride", 51, kit4_11_ride_wav),
          TAMBO_PAD ("Kick", 36, kit4_12_kick_wav),
          TAMBO_PAD ("Snare", 38, kit4_13_snare_wav),
          TAMBO_PAD ("Hat", 42, kit4_14_hat_wav),
          TAMBO_PAD ("Open Hat", 46, kit4_15_open_hat_wav),
      } },
};

#undef TAMBO_PAD

// The index is clamped rather than rejected, so a kit of -1 gives kit 0 and a kit of 7 gives kit
// 4. The returned reference therefore always points into the table.
const DrumKitDefinition& getDrumKit (int kit)
{
    return kDrumKits[juce::jlimit (0, numDrumKits - 1, kit)];
}

// Unlike getDrumKit, this does not clamp: an index outside 0..numDrumKits-1 yields an empty
// String, which lets a caller spot a bad index.
juce::String getDrumKitName (int kit)
{
    if (kit < 0 || kit >= numDrumKits)
        return {};
    // The stored char array is read as UTF-8 into a JUCE String on each call.
    return juce::String::fromUTF8 (kDrumKits[kit].name);
}
