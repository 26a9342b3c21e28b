/*
 * Implements the loop rules as functions of plain values: classifying and titling the current
 * loop, making typed names fit for folders, choosing prompt steps, judging a recovery snapshot at
 * start, and building the marks an autosave compares. guard or quit picks what a request does, and
 * answer maps the button index a prompt returns to the next step. makeChangeMark flattens the
 * engine's track status into a vector of integers. takeInferredBeats patches that vector, and
 * engineChangedSince and autosaveWrites compare two marks.
 */
#include "main/LoopRules.h"
#include "project/LoopLibrary.h"

#include <cstring>

namespace loopRules
{
CurrentLoop classify (const juce::String& projectPath, const juce::File& scratchFolder)
{
    // An empty path means no project is open; no file is built from it.
    if (projectPath.isEmpty())
        return CurrentLoop::none;

    // Only the direct parent counts: a project.xml directly inside the scratch folder is scratch,
    // one a folder deeper is named.
    return juce::File (projectPath).getParentDirectory() == scratchFolder ? CurrentLoop::scratch : CurrentLoop::named;
}

Title title (CurrentLoop loop, const juce::String& folderName, bool dirty)
{
    // The scratch check comes first, so the dirty flag never marks the scratch title.
    if (loop == CurrentLoop::scratch)
        return {"scratch (autosaves)", cleanTitleColour};

    // A dirty named loop "Jam" reads "Jam *" in the dirty colour; a none loop reads "Unsaved
    // loop".
    const auto name = loop == CurrentLoop::named ? folderName : juce::String ("Unsaved loop");
    return {name + (dirty ? " *" : ""), dirty ? dirtyTitleColour : cleanTitleColour};
}

juce::String loopFolderName (const juce::String& typed)
{
    // The characters the framework finds illegal in a file name, without its cut to 128
    // characters: a name is bounded in bytes, which is what the file system counts.
    auto name = typed.removeCharacters ("\"#@,;:<>*^|?\\/").trim();

    // Each removed point may expose white space, so trimming repeats: ". .x" becomes ".x", then
    // "x".
    while (name.startsWithChar ('.'))
        name = name.substring (1).trimStart();

    // The result may be empty when only removed characters were typed.
    return fitLoopName (name);
}

juce::String firstFreeName (const juce::String& base, const std::function<bool (const juce::String&)>& taken)
{
    auto candidate = base;

    // The base is tried first, then suffixes from 2: if "Jam" and "Jam_2" are taken, the result is
    // "Jam_3".
    for (int n = 2; taken (candidate); ++n)
        candidate = base + "_" + juce::String (n);

    return candidate;
}

juce::String setAsideName (const juce::String& prefix, juce::Time when)
{
    return prefix + when.formatted ("%Y%m%d-%H%M%S");
}

juce::String keptAutosaveName (const juce::String& loopName, juce::Time writtenAt)
{
    const auto stamp = writtenAt.formatted ("%Y%m%d-%H%M%S");
    // The composed name goes through loopFolderName, so illegal characters in the loop name are
    // stripped and the result fits the byte limit.
    return loopFolderName (loopName.isNotEmpty() ? loopName + " (autosave " + stamp + ")" : "Autosave " + stamp);
}

juce::String keptAutosaveNotice (const juce::String& loopName, const juce::File& keptFolder)
{
    const auto what = loopName.isNotEmpty() ? "The autosave of \"" + loopName + "\"" : juce::String ("An autosave");
    return what + " was kept at " + keptFolder.getFullPathName() + "; Open loop... lists it";
}

std::size_t loopReadBytes (const ProjectManifest& manifest, int maxLoopSamples, int trackChannels)
{
    // storage adds up every valid track, while only the single largest read buffer is added on
    // top.
    std::size_t storage = 0, largestRead = 0;

    for (const auto& track : manifest.tracks)
    {
        // Tracks with an index outside 0 to trackCount minus one add nothing.
        if (track.index < 0 || track.index >= manifest.trackCount)
            continue;

        // Lengths are clamped to 0..maxLoopSamples, with a negative maximum counting as 0, so a
        // manifest cannot ask for more than the limit per track.
        const int length = juce::jlimit (0, std::max (0, maxLoopSamples), track.lengthSamples);
        storage += LoopEngine::trackStorageBytes (trackChannels, length);
        // Two channels of floats: a 48000-sample track reads into 48000 * 2 * 4 = 384000 bytes.
        largestRead = std::max (largestRead, (std::size_t) length * 2 * sizeof (float));
    }

    return storage + largestRead;
}

juce::String notEnoughMemoryText (std::size_t need, std::size_t room)
{
    const auto megabytes = [] (std::size_t bytes)
    {
        // Rounds up to whole mebibytes: 1 byte gives 1 MB, 1048577 bytes gives 2 MB, 0 gives 0 MB.
        return juce::String ((juce::int64) ((bytes + (1u << 20) - 1) >> 20)) + " MB";
    };

    return "not enough memory to open this loop: it needs " + megabytes (need) + " and the computer can give " + megabytes (room) + " now";
}

//==============================================================================
GuardStep guard (CurrentLoop loop, bool dirty, bool hasRecordedContent)
{
    // The dirty flag is ignored for scratch: an empty scratch is replaced without a prompt, one
    // with recordings asks whether to keep it.
    if (loop == CurrentLoop::scratch)
        return hasRecordedContent ? GuardStep::askKeepLoop : GuardStep::runNow;

    // A named loop and no loop both ask only when dirty.
    return dirty ? GuardStep::askSaveChanges : GuardStep::runNow;
}

QuitStep quit (CurrentLoop loop, bool dirty, bool hasRecordedContent, bool quitPromptOpen)
{
    // Checked first, so a second quit request while the prompt shows does nothing, whatever the
    // loop's state.
    if (quitPromptOpen)
        return QuitStep::ignore;

    // The scratch loop is saved without asking, and only when it is both dirty and holds
    // recordings.
    if (loop == CurrentLoop::scratch)
        return hasRecordedContent && dirty ? QuitStep::saveScratchThenQuit : QuitStep::quitNow;

    return dirty ? QuitStep::askQuit : QuitStep::quitNow;
}

AnswerStep answer (Prompt prompt, int result)
{
    // For keepLoop, saving needs a name, so it goes through Save as; saveChanges and quit save in
    // place.
    if (result == answers::first)
        return prompt == Prompt::keepLoop ? AnswerStep::saveAsThenRun : AnswerStep::saveThenRun;

    if (result == answers::second)
        return AnswerStep::runNow;

    // Cancel and any other result do nothing.
    return AnswerStep::nothing;
}

//==============================================================================
RecoveryStep recovery (const RecoveryFacts& facts)
{
    // Without a snapshot file nothing else matters.
    if (! facts.snapshotExists)
        return RecoveryStep::clear;

    if (facts.fromRecord)
    {
        // A snapshot with lost keys is judged by the keyed rules, recursing once with fromRecord
        // cleared.
        auto keyed = facts;
        keyed.fromRecord = false;
        const auto step = facts.target.isEmpty() ? RecoveryStep::clear : recovery (keyed);
        // Where the keyed rules would delete it, it is set aside instead, so such a snapshot never
        // comes back as clear; offer and keep pass through.
        return step == RecoveryStep::clear ? RecoveryStep::setAside : step;
    }

    // A keyed snapshot with no target cannot be matched to any loop.
    if (facts.target.isEmpty())
        return RecoveryStep::clear;

    // Only a named loop's unsaved changes are snapshotted, and only newer ones are worth asking.
    if (facts.currentPath == facts.target)
        return facts.current == CurrentLoop::named && facts.currentSavedAtMs < facts.writtenAtMs ? RecoveryStep::offer
                                                                                                 : RecoveryStep::clear;

    // Another loop is open. The snapshot is out of date when its own loop still reads (the user
    // left that loop for another); when it does not, the snapshot may be all that is left of it.
    return facts.targetReadable ? RecoveryStep::clear : RecoveryStep::keep;
}

//==============================================================================
namespace
{
// makeChangeMark's layout: two leading values, then ten per track, the beat count fifth.
constexpr size_t markLead = 2, markPerTrack = 10, markBeats = 4;
} // namespace

ChangeMark makeChangeMark (std::uint64_t changes, const std::vector<LoopEngine::TrackStatus>& tracks, int beatsPerBar)
{
    ChangeMark mark;
    mark.changes = changes;
    // For two tracks the content holds 2 + 2 * 10 = 22 values: track count, beatsPerBar, then each
    // track's ten fields in the order below.
    mark.content.reserve (tracks.size() * markPerTrack + markLead);
    mark.content.push_back ((juce::int64) tracks.size());
    mark.content.push_back (beatsPerBar);

    for (const auto& t : tracks)
    {
        // One overdubbing track is enough to mark the whole loop.
        mark.overdubbing = mark.overdubbing || t.state == LoopEngine::Overdub;
        std::int32_t gainBits = 0;
        // The gain goes in as its raw bit pattern rather than a rounded number, so every change of
        // its float value shows in the mark.
        std::memcpy (&gainBits, &t.gain, sizeof (gainBits));

        for (juce::int64 value : {(juce::int64) t.loopLength, (juce::int64) t.numChannels, (juce::int64) t.layerHasAudio,
                                  (juce::int64) t.layerUndone, (juce::int64) t.beatCount, (juce::int64) gainBits,
                                  (juce::int64) t.muted, (juce::int64) t.inputSelector, (juce::int64) t.midiInputChannel,
                                  (juce::int64) t.midiOutputChannel})
            mark.content.push_back (value);
    }

    return mark;
}

void takeInferredBeats (ChangeMark& mark, int track, int beats)
{
    // Track 1's beat count sits at 2 + 1 * 10 + 4 = 16.
    const auto at = markLead + (size_t) track * markPerTrack + markBeats;

    // A negative track, a track past the end or a beat count already set leaves the mark as it is;
    // only a zero is filled.
    if (track >= 0 && at < mark.content.size() && mark.content[at] == 0)
        mark.content[at] = beats;
}

bool engineChangedSince (const ChangeMark& now, const ChangeMark& saved)
{
    // The change count is not compared here, so gestures that leave the content as it was show no
    // change.
    return now.overdubbing || now.content != saved.content;
}

bool autosaveWrites (bool dirty, bool hasRecordedContent, const ChangeMark& now, const ChangeMark& lastWritten)
{
    // Unlike engineChangedSince, this compares with operator!=, which includes the change count.
    return dirty && hasRecordedContent && (now.overdubbing || now != lastWritten);
}

TrackAudioMark trackAudioMark (std::uint64_t edits, const LoopEngine::TrackStatus& track)
{
    TrackAudioMark mark;
    mark.edits = edits;
    mark.loopLength = track.loopLength;
    mark.numChannels = track.numChannels;
    mark.layerHasAudio = track.layerHasAudio;
    mark.layerUndone = track.layerUndone;
    // Quiet covers Playing, Stopped and Empty; every other state may be writing audio.
    mark.quiet = track.state == LoopEngine::Playing || track.state == LoopEngine::Stopped || track.state == LoopEngine::Empty;
    return mark;
}

bool audioUnchangedSince (const TrackAudioMark& written, const TrackAudioMark& now)
{
    // Both marks must be quiet: a write taken mid-recording never counts as unchanged, even with
    // equal figures.
    return written.quiet && now.quiet && written.sameAudio (now);
}

bool isSilent (const juce::AudioBuffer<float>& audio)
{
    // Stops at the first non-zero sample; a buffer with no channels or no samples counts as
    // silent.
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* samples = audio.getReadPointer (c);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (samples[i] != 0.0f)
                return false;
    }

    return true;
}
} // namespace loopRules
