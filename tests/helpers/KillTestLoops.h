#pragma once

#include "project/ProjectFile.h"
#include "project/TrackFiles.h"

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

    // Which version of the kill test's loop the folder holds: 0 or 1, or -1 (with the reason)
    // when it is neither whole. Reading also recovers an interrupted swap, as the program does.
    // withUsersFile: the folder also holds the user's own "notes.txt", which must survive.
    inline int whichVersion (const juce::File& folder, juce::String& problem, bool withUsersFile)
    {
        auto manifest = readProjectXml (folder.getChildFile ("project.xml"));

        if (! manifest.ok)
        {
            problem = "unreadable: " + manifest.error;
            return -1;
        }

        const int which = manifest.trackCount == version (0).trackCount ? 0 : 1;
        const auto expected = version (which);

        if (manifest.trackCount != expected.trackCount || manifest.tracks.size() != expected.tracks.size())
        {
            problem = "track count " + juce::String (manifest.trackCount);
            return -1;
        }

        for (size_t i = 0; i < expected.tracks.size(); ++i)
        {
            const auto& want = expected.tracks[i];
            const auto& got = manifest.tracks[i];
            juce::AudioBuffer<float> audio;
            juce::String error;

            if (got.index != want.index || ! readTrackAudio (folder.getChildFile (got.file), 1 << 30, got.lengthSamples, audio, error)
                || audio.getNumSamples() != want.lengthSamples)
            {
                problem = "track " + juce::String (want.index) + ": " + error;
                return -1;
            }

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < want.lengthSamples; s += 97)
                    if (std::abs (audio.getSample (c, s) - want.audio.getSample (c, s)) > 1.0e-6f)
                    {
                        problem = "track " + juce::String (want.index) + " holds the other version's audio";
                        return -1;
                    }

            juce::MidiMessageSequence midi;

            if (want.midi.getNumEvents() > 0
                && (got.midiFile.isEmpty() || ! readMidiSidecar (folder.getChildFile (got.midiFile), 48000.0, midi, error)
                    || midi.getNumEvents() != want.midi.getNumEvents()))
            {
                problem = "track " + juce::String (want.index) + " MIDI: " + error;
                return -1;
            }
        }

        // No track file of the other version may be left in the loop.
        for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "track-*"))
        {
            bool named = false;

            for (auto& track : manifest.tracks)
                named = named || file.getFileName() == track.file || file.getFileName() == track.midiFile;

            if (! named)
            {
                problem = "stray " + file.getFileName();
                return -1;
            }
        }

        if (withUsersFile && folder.getChildFile ("notes.txt").loadFileAsString() != "the user's own file")
        {
            problem = "the user's own file is gone";
            return -1;
        }

        return which;
    }
}
