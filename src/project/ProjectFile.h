#pragma once

#include "base/TamboJuce.h"

#include <functional>
#include <vector>

// A loop on disk is a folder: "project.xml" describing the loop and its tracks, plus each
// recorded track's WAV file and, when it has recorded MIDI, its MIDI file. Free functions on
// the caller's thread (the message thread); failures come back in the result, never as
// exceptions.

// A loop as the writer takes it: a self-contained copy, so that writing never touches the
// running engine.
struct ProjectSnapshot
{
    struct Track
    {
        int index = 0;                  // 0-based position in the loop
        int lengthSamples = 0;
        int inputSource = -1;           // the input selector
        juce::String inputSourceName;   // its display text when saved
        float gain = 1.0f;              // 0..2
        bool muted = false;
        juce::String midiInDeviceId;    // empty = none
        int midiInChannel = 0;          // 0 = any, 1..16
        juce::String midiOutDeviceId;   // empty = none
        int midiOutChannel = 0;         // 0 = keep the recorded channels, 1..16
        int beats = 0;                  // 0 = no beat count
        juce::AudioBuffer<float> audio; // 1 or 2 channels of lengthSamples
        juce::MidiMessageSequence midi; // time stamps in samples from the loop start

        // When set, the audio file is written from this, a slice at a time (see writeWavSlices),
        // instead of from `audio`, which then holds only the channel count: lengthSamples are
        // read, so that saving a long take needs no second copy of it in memory. Called on the
        // saving thread; a read that fails fails the save.
        std::function<bool (int start, int count, juce::AudioBuffer<float>& slice)> readAudio;

        // Set for a track whose audio file could not be read when the loop was loaded and which
        // still holds the silent stand-in put in its place: the save keeps that file (a bare
        // name) as it is instead of writing `audio`, and "project.xml" goes on naming it. The
        // file is taken from keptAudioSource when that exists, else from the loop folder being
        // saved over; with neither, only the name is kept. `audio` gives the channel count.
        juce::String keptAudioFile;
        juce::File keptAudioSource;

        // Set by the caller when the track's audio is what the last completed write into this
        // same loop folder wrote for it: no take, overdub, undo, clear or load since (its gain,
        // mute and other settings do not count; they live in "project.xml"). The save then
        // carries that folder's audio file into the new version by hard link (a copy, checked to
        // its last byte, where the disk has no hard links) instead of writing it, once the file
        // is seen to be the track's: a regular file, not a link, holding 24-bit PCM WAV of the
        // track's channel count, rate and length. Otherwise `audio` is written as ever; `audio`
        // may hold no samples (only its channel count) when the caller trusts the file, and a
        // track whose file cannot be carried then fails the save. A save into another folder
        // leaves this false. (A track's MIDI file needs no such word: it is carried whenever the
        // folder's file holds exactly the bytes the save would write.)
        bool unchangedSinceLastWrite = false;
    };

    int trackCount = 0;                 // empty tracks included
    double sampleRate = 0.0;            // 0 or less: no device runs
    double bpm = 0.0;                   // 0: no track has a beat count
    int beatsPerBar = 0;                // 0: not set
    std::vector<Track> tracks;          // only tracks that hold audio, in track order
};

// What reading a "project.xml" yields.
struct ProjectManifest
{
    struct Track
    {
        int index = -1;
        int lengthSamples = 0;
        int inputSource = -1;
        float gain = 1.0f;
        bool muted = false;
        juce::String midiInDeviceId;
        int midiInChannel = 0;
        juce::String midiOutDeviceId;
        int midiOutChannel = 0;
        int beats = 0;
        juce::String file;              // a bare file name inside the loop folder, or empty
        juce::String midiFile;          // likewise
    };

    bool ok = false;
    int trackCount = 0;
    double sampleRate = 0.0;
    int beatsPerBar = 0;
    juce::String projectFile;           // the path that was read (set also on failure)
    std::vector<Track> tracks;          // in file order
    juce::String error;                 // one line, empty on success
};

// The outcome of saving a loop, exporting it to a zip and importing one.
struct ProjectFileResult
{
    bool ok = false;
    int tracksWritten = 0;              // saveProject only: the tracks saved, written or carried
    juce::String file;                  // the project.xml saved, the zip written, the loop folder imported
    juce::String error;                 // one line, empty on success
};

// The most tracks a loop file may describe; a file beyond it is refused as damaged.
constexpr int maxProjectTracks = 256;
// The longest loop in seconds (at the loop's rate, 48 kHz when it has none).
constexpr int maxLoopSeconds = 600;
// The rates a loop may be stored at: those an audio device can run at. A stored rate outside
// them is clamped into them.
constexpr double minProjectSampleRate = 8000.0;
constexpr double maxProjectSampleRate = 384000.0;

// The name each snapshot track's audio is saved under: trackAudioFileName of its index, or its
// kept file's name; a kept name that the save writes for something else (another track's file,
// a MIDI file, "project.xml") moves to a free name ending in "-kept", so that nothing is ever
// written into a kept file.
std::vector<juce::String> trackAudioFileNames (const ProjectSnapshot& snapshot);

// The "tambourwhirl-project" tree of the snapshot, its "saved" time taken now.
std::unique_ptr<juce::XmlElement> writeProjectXml (const ProjectSnapshot& snapshot);

// Reads a "project.xml" (older "bars" attributes included). Every value is bounded: at most
// maxProjectTracks tracks and track elements, the rate within the device rates, gain 0..2, MIDI
// channels 0..16, lengths up to the longest loop, and file names only bare names inside the
// loop folder; what cannot be bounded is an error naming the file. A document that declares a
// DOCTYPE or nests deeply is refused before it is parsed. When the loop folder is missing
// because a save was interrupted while swapping it in, the whole version it left is put back
// first.
ProjectManifest readProjectXml (const juce::File& projectFile);

// Writes the whole loop folder as one step: the new version (its track files, then
// "project.xml", plus every other file of the folder carried over) is written complete into a
// hidden sibling, flushed to the disk, and swapped in by renames; track files the new save no
// longer names are left behind with the old version. What did not change is carried, not
// written: the audio of a track given as unchangedSinceLastWrite, and a MIDI file whose bytes
// are those the save would write, go into the new version as hard links to the loop folder's
// files (see ProjectSnapshot::Track). A save that fails, or is killed at any
// moment, leaves the whole old loop or the whole new one (see LoopFolderSwap.h). A kept audio
// file (see ProjectSnapshot::Track) is linked or copied into the new version under the name
// trackAudioFileNames gives it, never written to; one that is a symbolic link goes in as the
// same link, never as a copy of what it points at. A loop folder that is itself a symbolic link
// is refused ("cannot save over a link ..."): the link and what it points at stay as they are.
ProjectFileResult saveProject (const ProjectSnapshot& snapshot, const juce::File& loopFolder);
