#pragma once

#include "project/ProjectFile.h"

#include <cmath>

// The two versions of a loop that the save kill test saves over each other, built the same way
// by the test and by its child process. They differ in every file: track count, lengths, audio
// and which track has MIDI, so that any mix of the two shows.
namespace killtest
{
    inline juce::AudioBuffer<float> signal (int samples, float seed)
    {
        juce::AudioBuffer<float> buffer (2, samples);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.7f * std::sin (seed + 0.003f * (float) i * (float) (c + 2)));

        return buffer;
    }

    inline ProjectSnapshot version (int which)
    {
        ProjectSnapshot snapshot;
        snapshot.sampleRate = 48000.0;
        snapshot.bpm = which == 0 ? 120.0 : 90.0;
        snapshot.beatsPerBar = 4;

        const std::vector<int> indices = which == 0 ? std::vector<int> { 0, 1, 3 } : std::vector<int> { 0, 2, 4, 5 };
        const int samples = which == 0 ? 4 * 48000 : 3 * 48000 + 17;
        snapshot.trackCount = indices.back() + 1;

        for (auto index : indices)
        {
            ProjectSnapshot::Track track;
            track.index = index;
            track.lengthSamples = samples;
            track.audio = signal (samples, (float) (which * 10 + index));
            track.gain = which == 0 ? 0.5f : 1.5f;
            track.beats = 8;

            if (index == (which == 0 ? 1 : 4))
                for (int n = 0; n < 40 + which; ++n)
                    track.midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n, (juce::uint8) 100), 1000.0 * n);

            snapshot.tracks.push_back (std::move (track));
        }

        return snapshot;
    }
}
