#pragma once

#include "base/TamboJuce.h"
#include "engine/LoopEngine.h"
#include "project/ProjectFile.h"

#include <cstdint>
#include <vector>

// The rules of the current loop, its prompts and its autosave as plain functions of plain
// values, so that each can be checked as a table without a window, a device or a disk.
namespace loopRules
{
//==========================================================================
// The current loop.

enum class CurrentLoop
{
    none,    // no loop yet, or none could be opened
    scratch, // the unnamed loop in the "scratch" folder
    named    // a loop folder of its own
};

// The kind of loop a "project.xml" path names: none for an empty path, scratch when its folder
// is the scratch folder (compared as the file system compares names), else named.
CurrentLoop classify (const juce::String& projectPath, const juce::File& scratchFolder);

struct Title
{
    juce::String text;
    juce::Colour colour;
};

inline const juce::Colour cleanTitleColour{0xffc9d1d9};
inline const juce::Colour dirtyTitleColour{0xffe3b341};

// "scratch (autosaves)" for the scratch loop whatever the flag; else the loop's folder name, or
// "Unsaved loop" without one, with " *" and the amber colour while dirty.
Title title (CurrentLoop loop, const juce::String& folderName, bool dirty);

// A name typed by the user made fit for a loop folder: the file system's illegal characters
// removed, white space and leading points trimmed (a folder starting with a point is hidden,
// and such names belong to the versions a save writes beside a loop), and cut to maxLoopNameBytes
// of UTF-8 between characters. Empty when nothing is left.
juce::String loopFolderName (const juce::String& typed);

// base, base_2, base_3 ...: the first name for which taken is false.
juce::String firstFreeName (const juce::String& base, const std::function<bool (const juce::String&)>& taken);

// "<prefix><yyyymmdd-hhmmss>": the name a folder set aside is given.
juce::String setAsideName (const juce::String& prefix, juce::Time when);

// The name a recovery snapshot that was set aside takes in the library (and shows in the loop
// menu): "<its loop> (autosave <yyyymmdd-hhmmss>)", or "Autosave <yyyymmdd-hhmmss>" when its
// loop is not known; fit for a loop folder.
juce::String keptAutosaveName (const juce::String& loopName, juce::Time writtenAt);

// What the window says when a recovery snapshot of that loop (empty: not known) was set aside
// into the folder: where it is, and where the program lists it.
juce::String keptAutosaveNotice (const juce::String& loopName, const juce::File& keptFolder);

// The memory opening the loop takes: every track's storage (trackChannels channels, at most
// maxLoopSamples each) and, beside it, the largest track's audio as it is read (two channels
// of floats).
std::size_t loopReadBytes (const ProjectManifest& manifest, int maxLoopSamples, int trackChannels);

// "not enough memory to open this loop: it needs 1234 MB and the computer can give 800 MB now"
juce::String notEnoughMemoryText (std::size_t need, std::size_t room);

//==========================================================================
// The prompts and what their answers do.

// Answers as the prompts report them. Escape is always cancel.
namespace answers
{
    inline constexpr int cancel = 0;
    inline constexpr int first = 1;  // "Save", "Name and keep", "Restore"
    inline constexpr int second = 2; // "Don't save", "Discard"
} // namespace answers

// What "New", "Open loop..." and an import do before they replace the loop.
enum class GuardStep
{
    runNow,
    askSaveChanges,
    askKeepLoop
};

GuardStep guard (CurrentLoop loop, bool dirty, bool hasRecordedContent);

// What a quit request does.
enum class QuitStep
{
    quitNow,
    saveScratchThenQuit,
    askQuit,
    ignore // the quit prompt already shows
};

// A quit prompt that shows already (the quit question or the one after a failed save) takes the
// request; the scratch loop is saved only when it changed since it was loaded or last saved.
QuitStep quit (CurrentLoop loop, bool dirty, bool hasRecordedContent, bool quitPromptOpen);

// What an answer to askSaveChanges, askKeepLoop or the quit prompt leads to.
enum class AnswerStep
{
    nothing,
    saveThenRun,   // save into the current loop (save as without one), then the action
    saveAsThenRun, // the Save as dialog, then the action
    runNow
};

enum class Prompt
{
    saveChanges,
    keepLoop,
    quit
};

AnswerStep answer (Prompt prompt, int result);

//==========================================================================
// Recovery.

// What the start does with a recovery snapshot.
enum class RecoveryStep
{
    offer,   // ask whether to restore it
    clear,   // delete it silently: unusable or out of date
    keep,    // leave it: it belongs to a loop that could not be opened
    setAside // move it to "recovery/kept-<time>": its keys were lost, and nobody was asked
};

struct RecoveryFacts
{
    juce::String target;         // "recoveryTargetLoop"
    juce::int64 writtenAtMs = 0; // "recoveryWrittenAtMs"
    bool snapshotExists = false; // the snapshot's "project.xml" is a file
    juce::String currentPath;    // the loop that is open now
    CurrentLoop current = CurrentLoop::none;
    juce::int64 currentSavedAtMs = 0; // modification time of the current "project.xml"
    bool targetReadable = false;      // the target's "project.xml" reads as a loop
    // The keys were missing: target and writtenAtMs come from the record inside the snapshot
    // (empty without one). Such a snapshot is never deleted unasked.
    bool fromRecord = false;
};

RecoveryStep recovery (const RecoveryFacts& facts);

//==========================================================================
// Autosave.

// What a save would write, as far as the engine shows it without copying: a tick writes only
// when this or the change count moved since the last write.
struct ChangeMark
{
    std::uint64_t changes = 0;
    std::vector<juce::int64> content;
    // An overdub pass changes the loop from block to block without any gesture: a mark taken
    // during one never counts as unchanged.
    bool overdubbing = false;

    bool operator== (const ChangeMark& other) const { return changes == other.changes && content == other.content; }
    bool operator!= (const ChangeMark& other) const { return ! (*this == other); }
};

// The mark of the tracks as they are now, with the controller's change count.
ChangeMark makeChangeMark (std::uint64_t changes, const std::vector<LoopEngine::TrackStatus>& tracks, int beatsPerBar);

// The mark as if it had been taken with the track holding these beats, where it shows the track
// without any: beats the program gave an untagged track (from the other tracks' tempo) are no
// change of the user's. Nothing happens when the mark has no such track or shows beats already.
void takeInferredBeats (ChangeMark& mark, int track, int beats);

// Whether the engine holds something that the mark of the loop folder does not.
bool engineChangedSince (const ChangeMark& now, const ChangeMark& saved);

// Whether an autosave tick writes: only for a dirty loop with recorded content, and only when
// something changed since the last write (or an overdub is running).
bool autosaveWrites (bool dirty, bool hasRecordedContent, const ChangeMark& now, const ChangeMark& lastWritten);

// What a write knows of one track's audio: the document's count of the track's audio edits and
// what the engine showed of it. The audio can change only while the track records or overdubs,
// or by a request a gesture made (which counts an edit); a track seen quiet at the write and
// quiet now, with the same count and figures, holds what that write wrote.
struct TrackAudioMark
{
    std::uint64_t edits = 0;
    int loopLength = 0, numChannels = 0;
    bool layerHasAudio = false, layerUndone = false;
    bool quiet = false; // neither armed, recording nor overdubbing

    bool sameAudio (const TrackAudioMark& o) const
    {
        return edits == o.edits && loopLength == o.loopLength && numChannels == o.numChannels && layerHasAudio == o.layerHasAudio
               && layerUndone == o.layerUndone;
    }
};

TrackAudioMark trackAudioMark (std::uint64_t edits, const LoopEngine::TrackStatus& track);

// Whether a track's audio is what a write that took `written` put into its folder.
bool audioUnchangedSince (const TrackAudioMark& written, const TrackAudioMark& now);

// True when every sample is exactly zero (the silent stand-in of an unread track).
bool isSilent (const juce::AudioBuffer<float>& audio);
} // namespace loopRules
