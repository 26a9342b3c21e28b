/*
 * Shared helpers for the storage tests: printers so that failed comparisons of juce strings read
 * clearly, file writers and folder snapshots, audio made from a formula and compared within one
 * 24-bit step, a guard that makes chosen file names fail as if the disk were full, and a
 * three-track project snapshot. The audio helpers work together: makeSignal builds the buffers
 * that makeTrack puts into makeSnapshot, and expectSameAudio checks what comes back from disk
 * against them.
 */
#pragma once

#include "project/ProjectFile.h"
#include "base/StorageStreams.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace juce
{
    // Googletest looks up PrintTo in the value's own namespace, so these overloads must sit in
    // juce for a failed EXPECT_EQ on a String or StringArray to show its text in quotes or
    // brackets instead of raw bytes.
    inline void PrintTo (const String& s, std::ostream* os) { *os << '"' << s << '"'; }
    inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString (", ") << "]"; }
}

namespace storagetest
{
    // Writes a text file, creating its folders.
    inline void writeText (const juce::File& file, const juce::String& text)
    {
        // Creating the parent first lets callers write into folders that do not exist yet, such as
        // a version folder beside a loop.
        file.getParentDirectory().createDirectory();
        // An ASSERT inside a void helper returns only from this helper, so the calling test
        // carries on after a failed write and reports the failure at its own next check.
        ASSERT_TRUE (file.replaceWithText (text)) << file.getFullPathName();
    }

    using tambo::test::freshFolder;

    // A signal that differs per channel and sample and stays inside -1..1.
    inline juce::AudioBuffer<float> makeSignal (int channels, int samples, float seed)
    {
        // Each channel's frequency grows with its number, so channel 0 and channel 1 of the same
        // buffer never match, and a swap of channels shows up; the factor 0.8 keeps every sample
        // inside -1..1, so 24-bit writing never clips.
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.8f * std::sin (seed + 0.01f * (float) i * (float) (c + 1)));

        return buffer;
    }

    // Compares only the first expected.getNumSamples() samples of one channel against another, so
    // the actual buffer may be longer; it stops at the first sample that is off by more than the
    // tolerance.
    inline void expectSameAudio (const juce::AudioBuffer<float>& expected, int expectedChannel,
                                 const juce::AudioBuffer<float>& actual, int actualChannel)
    {
        ASSERT_GE (actual.getNumSamples(), expected.getNumSamples());
        // 8388608 is 2 to the 23rd, the size of one step of a signed 24-bit sample scaled to
        // -1..1, so a correct 24-bit round trip can differ by at most this much.
        const float step = 1.0f / 8388608.0f; // one 24-bit step

        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_NEAR (expected.getSample (expectedChannel, i), actual.getSample (actualChannel, i), step) << "sample " << i;
    }

    // Every file below the folder with its bytes, to prove that nothing changed.
    inline std::map<juce::String, juce::MemoryBlock> folderContents (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> contents;

        // Symlinks are not followed, so a link inside the folder cannot pull outside files into
        // the comparison.
        for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        {
            juce::MemoryBlock bytes;

            // Folders are kept with an empty block, so a folder that appears or disappears still
            // changes the map.
            if (f.existsAsFile())
                f.loadFileAsData (bytes);

            // Keys are paths relative to the folder, so the contents of two different folders can
            // be compared directly.
            contents[f.getRelativePathFrom (folder)] = bytes;
        }

        return contents;
    }

    inline juce::StringArray fileNames (const juce::File& folder)
    {
        juce::StringArray names;

        for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());

        // Sorting case-sensitively gives a fixed order whatever order the file system lists
        // entries in.
        names.sort (false);
        return names;
    }

    // Makes every write to a file whose name contains the text fail as on a full disk, for the
    // lifetime of the object.
    struct FullDiskFor
    {
        // The filter matches on the file name alone, so a fragment such as "track-" covers both
        // the .wav and the .mid files of every track.
        explicit FullDiskFor (const juce::String& nameFragment)
        {
            storageTestHooks::setFullDiskFilter ([nameFragment] (const juce::File& f)
                                                 { return f.getFileName().contains (nameFragment); });
        }

        // Clearing the filter on destruction ends the full-disk failures when the guard leaves
        // scope, even if an ASSERT returned early.
        ~FullDiskFor() { storageTestHooks::setFullDiskFilter ({}); }
    };

    inline ProjectSnapshot::Track makeTrack (int index, int channels, int samples, float seed)
    {
        ProjectSnapshot::Track track;
        track.index = index;
        track.lengthSamples = samples;
        track.audio = makeSignal (channels, samples, seed);
        return track;
    }

    // Three tracks of which the first and third hold audio: mono with settings, stereo with
    // beats and MIDI.
    inline ProjectSnapshot makeSnapshot()
    {
        // The tracks use indexes 0 and 2, so index 1 has no entry, while trackCount still says
        // three.
        ProjectSnapshot snapshot;
        snapshot.trackCount = 3;
        snapshot.sampleRate = 48000.0;
        snapshot.bpm = 120.0;
        snapshot.beatsPerBar = 4;

        auto mono = makeTrack (0, 1, 4800, 0.1f);
        mono.inputSource = -3;
        mono.inputSourceName = "Inputs 2+3";
        mono.gain = 0.5f;
        mono.muted = true;
        mono.midiInDeviceId = "in-device";
        mono.midiInChannel = 3;
        mono.midiOutDeviceId = "out-device";
        mono.midiOutChannel = 16;
        snapshot.tracks.push_back (std::move (mono));

        auto stereo = makeTrack (2, 2, 9600, 0.7f);
        stereo.inputSource = 1;
        stereo.beats = 16;
        stereo.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
        stereo.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 2400.0);
        stereo.midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 90), 4825.0);
        stereo.midi.updateMatchedPairs();
        snapshot.tracks.push_back (std::move (stereo));
        return snapshot;
    }
}
