#pragma once

#include "base/TamboJuce.h"
#include "base/MidiRecordingLimits.h"

#include <functional>

// The files of one recorded track inside a loop folder: its audio as a 24-bit WAV file and its
// recorded MIDI as a Standard MIDI File. Free functions on the caller's thread (the message
// thread in the program); failures come back through the result, never as exceptions.

// "track-01.wav" for index 0, "track-10.wav" for 9, "track-100.wav" for 99.
juce::String trackAudioFileName (int index);
// The same with ".mid".
juce::String trackMidiFileName (int index);

// Writes every channel and sample of the audio as 24-bit PCM WAV at the rate, then flushes and
// checks the stream: false when there is no stream, no writer, or any byte (header included)
// did not reach the file.
bool writeWav (std::unique_ptr<juce::FileOutputStream> stream, const juce::AudioBuffer<float>& audio, double sampleRate);
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

// Fills `slice` (of the file's channel count and at least `count` samples long) from its first
// sample with the `count` samples of the audio from `start`; false when it cannot (the write then
// fails).
using AudioSliceReader = std::function<bool (int start, int count, juce::AudioBuffer<float>& slice)>;
// The samples written a slice at a time: numSamples of numChannels read in order through `read`,
// so that writing a long take needs no copy of all of it. Otherwise as writeWav.
bool writeWavSlices (std::unique_ptr<juce::FileOutputStream> stream, int numChannels, int numSamples, double sampleRate,
                     const AudioSliceReader& read);
bool writeWavFileSlices (const juce::File& file, int numChannels, int numSamples, double sampleRate, const AudioSliceReader& read);
// The samples writeWavSlices asks for at a time (the last slice may be shorter).
constexpr int wavSliceSamples = 16384;

// Fills the MIDI file: 960 ticks per quarter note, a tempo track (tempo, and the time signature
// when beatsPerBar > 0) and the sequence converted from samples to ticks. Without a tempo
// (bpm <= 0) one tick lasts one sample. False when sampleRate <= 0.
bool buildMidiSidecar (juce::MidiFile& midiFile, const juce::MidiMessageSequence& sequence,
                       double sampleRate, double bpm, int beatsPerBar);
// The bytes of that file as a format 1 file; false when buildMidiSidecar fails.
bool midiSidecarBytes (juce::MemoryBlock& bytes, const juce::MidiMessageSequence& sequence,
                       double sampleRate, double bpm, int beatsPerBar);
// midiSidecarBytes, then writes them; true only when every byte was written.
bool writeMidiSidecar (const juce::File& file, const juce::MidiMessageSequence& sequence,
                       double sampleRate, double bpm, int beatsPerBar);

// Whether the file is one writeWav wrote for audio of this shape: a regular file, not a link,
// holding 24-bit integer PCM WAV of the channel count, the rate and exactly the samples given.
// Reads only the file's chunk headers.
bool holdsTrackWav (const juce::File& file, int numChannels, int numSamples, double sampleRate);

// The tick (rounded half away from zero) of a sample position; how buildMidiSidecar converts.
double midiTickForSample (double samplePosition, double sampleRate, double bpm);

// Reads up to maxSamples of the audio file (exactly wantedSamples when that is 1 or more and
// the file has them) into two channels (a mono file fills both). The framework's basic formats
// are read (WAV, AIFF, FLAC and Ogg Vorbis, chosen by the file's extension). Only a regular file
// is opened, and its structure is walked by a guard of ours before the framework's reader sees
// it (see InputGuards.h); samples that are not finite numbers are read as 0 (and logged). On
// failure error holds the reason and the path.
bool readTrackAudio (const juce::File& file, int maxSamples, int wantedSamples,
                     juce::AudioBuffer<float>& output, juce::String& error);

// The length in samples the audio file's header states, read as readTrackAudio opens the file
// (its structure walked first) but with nothing decoded; -1 when readTrackAudio could not read
// the file.
juce::int64 trackAudioFileLength (const juce::File& file);

// The largest MIDI file read, and the most events it may hold: what one track can record, plus
// room for the tempo track and the end-of-track events.
constexpr juce::int64 maxMidiFileBytes = 16 * 1024 * 1024;
constexpr int maxMidiFileEvents = maxRecordedMidiEventsPerTrack + 1024;

// Reads the MIDI events (no meta events) with time stamps in samples at the rate, by the file's
// own tempo map, in n log n. A file that is not regular, too large, holds too many events or
// has a time division of zero is refused. On failure error holds the reason and the path.
bool readMidiSidecar (const juce::File& file, double sampleRate,
                      juce::MidiMessageSequence& output, juce::String& error);
