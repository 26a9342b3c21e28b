// The rules of the current loop, its prompts and its autosave, as tables.
#include "main/LoopDialogs.h"
#include "main/LoopRules.h"
#include "project/LoopLibrary.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace loopRules;

namespace
{
const juce::File scratch ("/home/u/.config/Tambourwhirl/scratch");
} // namespace

// classify tells the scratch loop, a named loop and no loop apart by path. title then shows the
// folder name of a named loop or a fixed text otherwise, and adds " *" with amber when dirty. The
// scratch loop never shows a star, since it autosaves.
TEST (LoopRules, CurrentLoopAndItsTitle)
{
    struct Row
    {
        const char* path;
        bool dirty;
        CurrentLoop kind;
        const char* text;
        bool amber;
    };
    const Row rows[] = {
        {"", false, CurrentLoop::none, "Unsaved loop", false},
        {"", true, CurrentLoop::none, "Unsaved loop *", true},
        {"/home/u/.config/Tambourwhirl/scratch/project.xml", false, CurrentLoop::scratch, "scratch (autosaves)", false},
        {"/home/u/.config/Tambourwhirl/scratch/project.xml", true, CurrentLoop::scratch, "scratch (autosaves)", false},
        {"/home/u/.config/Tambourwhirl/Loops/Jam/project.xml", false, CurrentLoop::named, "Jam", false},
        {"/home/u/.config/Tambourwhirl/Loops/Jam/project.xml", true, CurrentLoop::named, "Jam *", true},
        // A loop in the library that happens to be called "scratch" is a named loop.
        {"/home/u/.config/Tambourwhirl/Loops/scratch/project.xml", true, CurrentLoop::named, "scratch *", true},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.path);
        // A library folder that happens to be called scratch still classifies as named. The match
        // is on the whole scratch folder, not on its name.
        const auto kind = classify (r.path, scratch);
        EXPECT_EQ (kind, r.kind);
        // title gets the loop's folder name, for example "Jam" from .../Loops/Jam/project.xml. The
        // empty path passes an empty name.
        const auto t = title (kind, juce::File::isAbsolutePath (r.path) ? juce::File (r.path).getParentDirectory().getFileName() : "", r.dirty);
        EXPECT_EQ (t.text, juce::String (r.text));
        // Amber goes with the star in every row; every other title is grey.
        EXPECT_EQ (t.colour, r.amber ? juce::Colour (0xffe3b341) : juce::Colour (0xffc9d1d9));
    }
}

TEST (LoopRules, FolderNamesFromTypedNames)
{
    const std::pair<const char*, const char*> typed[] = {
        {"  Jam  ", "Jam"},
        {"???", ""},
        {"a/b:c", "abc"},
        {".hidden", "hidden"},
        {". .", ""},
        {"..Jam", "Jam"},
    };

    for (const auto& [in, out] : typed)
        EXPECT_EQ (loopFolderName (in), juce::String (out)) << in;

    // firstFreeName appends _2, _3 and so on to the whole name until isTaken says no. So "Jam"
    // passes Jam_2 and lands on Jam_3, while "Jam_2" becomes Jam_2_3, because a suffix already
    // present is not counted up.
    juce::StringArray taken{"Jam", "Jam_2", "Jam_2_2"};
    auto isTaken = [&taken] (const juce::String& n)
    { return taken.contains (n); };
    EXPECT_EQ (firstFreeName ("Jam", isTaken), "Jam_3");
    EXPECT_EQ (firstFreeName ("Jam_2", isTaken), "Jam_2_3");
    EXPECT_EQ (firstFreeName ("Solo", isTaken), "Solo");

    // juce::Time counts months from 0, so the month 2 passed here prints as 03. The stamp follows
    // the prefix as year, month and day, a dash, then hours, minutes and seconds.
    EXPECT_EQ (setAsideName ("scratch-unreadable-", juce::Time (2024, 2, 7, 9, 5, 3)), "scratch-unreadable-20240307-090503");
}

// guard decides what to do before running an action, and quit decides what a quit request does.
// Both read the loop kind, whether it is dirty and whether it holds recordings; quit also reads
// whether a prompt is already open.
TEST (LoopRules, WhatGuardsAndQuitRequestsDo)
{
    struct Row
    {
        CurrentLoop loop;
        bool dirty, content, promptOpen;
        GuardStep guardStep;
        QuitStep quitStep;
    };
    const Row rows[] = {
        // An empty scratch loop is given up without a question, dirty or not.
        {CurrentLoop::scratch, true, false, false, GuardStep::runNow, QuitStep::quitNow},
        // A scratch loop with recordings is kept or named; at quit it is saved silently when it
        // changed since it was loaded or saved.
        {CurrentLoop::scratch, false, true, false, GuardStep::askKeepLoop, QuitStep::quitNow},
        {CurrentLoop::scratch, true, true, false, GuardStep::askKeepLoop, QuitStep::saveScratchThenQuit},
        // While a quit prompt shows (after a failed save too), a request asks nothing more.
        {CurrentLoop::scratch, true, true, true, GuardStep::askKeepLoop, QuitStep::ignore},
        {CurrentLoop::named, false, true, false, GuardStep::runNow, QuitStep::quitNow},
        {CurrentLoop::named, true, true, false, GuardStep::askSaveChanges, QuitStep::askQuit},
        {CurrentLoop::named, true, false, true, GuardStep::askSaveChanges, QuitStep::ignore},
        {CurrentLoop::none, false, false, false, GuardStep::runNow, QuitStep::quitNow},
        {CurrentLoop::none, true, true, false, GuardStep::askSaveChanges, QuitStep::askQuit},
    };

    for (const auto& r : rows)
    {
        // Packs the row into one number; a dirty scratch loop with content reads as (int) scratch
        // * 100 + 11.
        SCOPED_TRACE ((int) r.loop * 100 + r.dirty * 10 + r.content);
        EXPECT_EQ (guard (r.loop, r.dirty, r.content), r.guardStep);
        EXPECT_EQ (quit (r.loop, r.dirty, r.content, r.promptOpen), r.quitStep);
    }
}

// answer turns a prompt and its dialog result into the next step. Result 1 saves and then runs,
// where the keep-loop prompt saves under a new name; 2 runs without saving; 0 and -1 do nothing.
TEST (LoopRules, WhatEachAnswerLeadsTo)
{
    struct Row
    {
        Prompt prompt;
        int result;
        AnswerStep step;
    };
    const Row rows[] = {
        {Prompt::saveChanges, 1, AnswerStep::saveThenRun},
        {Prompt::saveChanges, 2, AnswerStep::runNow},
        {Prompt::saveChanges, 0, AnswerStep::nothing},
        {Prompt::keepLoop, 1, AnswerStep::saveAsThenRun},
        {Prompt::keepLoop, 2, AnswerStep::runNow},
        {Prompt::keepLoop, 0, AnswerStep::nothing},
        {Prompt::quit, 1, AnswerStep::saveThenRun},
        {Prompt::quit, 2, AnswerStep::runNow},
        {Prompt::quit, 0, AnswerStep::nothing},
        {Prompt::quit, -1, AnswerStep::nothing},
    };

    for (const auto& r : rows)
        EXPECT_EQ (answer (r.prompt, r.result), r.step) << (int) r.prompt << " " << r.result;
}

// Each LoopQuestion holds a title, a message and its buttons in order, with the result each
// returns; these results are the ones answer reads.
TEST (LoopRules, TheQuestionsAndTheirAnswers)
{
    struct Row
    {
        LoopQuestion question;
        const char* title;
        const char* message;
        std::vector<std::pair<const char*, int>> buttons;
    };
    const Row rows[] = {
        {loopQuestions::saveChanges(), "Unsaved changes", "Save changes to this loop first?", {{"Save", 1}, {"Don't save", 2}, {"Cancel", 0}}},
        {loopQuestions::keepLoop(), "Keep this loop?", "Keep your current loop by saving it to the library, or discard it?", {{"Name and keep", 1}, {"Discard", 2}, {"Cancel", 0}}},
        {loopQuestions::quit(), "Unsaved changes", "You have unsaved loops. Save them before quitting?", {{"Save", 1}, {"Don't save", 2}, {"Cancel", 0}}},
        {loopQuestions::quitWithoutSaving ("audio device is not running"), "Could not save", "The loop could not be saved: audio device is not running.\n\nQuit without saving? The loop on disk stays as it was.", {{"Quit without saving", 1}, {"Stay", 0}}},
        {loopQuestions::restoreAutosave ("Jam"), "Restore autosave?", "Tambourwhirl has a more recent autosave of \"Jam\" than its last save (it may not have been saved before closing). Restore the autosaved version?", {{"Restore", 1}, {"Discard", 2}}},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.title);
        EXPECT_EQ (r.question.title, juce::String (r.title));
        EXPECT_EQ (r.question.message, juce::String (r.message));
        // ASSERT ends the row before the loop below indexes past the shorter button list.
        ASSERT_EQ (r.question.buttons.size(), r.buttons.size());

        for (size_t i = 0; i < r.buttons.size(); ++i)
        {
            EXPECT_EQ (r.question.buttons[i].text, juce::String (r.buttons[i].first));
            EXPECT_EQ (r.question.buttons[i].result, r.buttons[i].second);
            // Escape answers 0, so no button but Cancel may: "Discard" must be a choice of its own.
            EXPECT_EQ (r.question.buttons[i].key == juce::KeyPress (juce::KeyPress::escapeKey), r.buttons[i].second == 0);
        }
    }
}

// recovery decides what the start does with an autosave snapshot. Read from the keys, a snapshot
// is offered only when it belongs to the loop now open and was written after that loop's last
// save. Otherwise it is kept when its target loop could not be read, and cleared in every other
// row.
TEST (LoopRules, WhatTheStartDoesWithARecoverySnapshot)
{
    const juce::String jam ("/u/Loops/Jam/project.xml"), solo ("/u/Loops/Solo/project.xml"), scratchXml ("/u/scratch/project.xml");

    struct Row
    {
        const char* name;
        juce::String target;
        bool exists;
        juce::String current;
        CurrentLoop kind;
        juce::int64 savedAt, writtenAt;
        bool targetReadable;
        RecoveryStep step;
    };
    const Row rows[] = {
        {"newer than the save", jam, true, jam, CurrentLoop::named, 1000, 2000, true, RecoveryStep::offer},
        {"as old as the save", jam, true, jam, CurrentLoop::named, 2000, 2000, true, RecoveryStep::clear},
        {"older than the save", jam, true, jam, CurrentLoop::named, 3000, 2000, true, RecoveryStep::clear},
        {"no target", "", true, jam, CurrentLoop::named, 0, 2000, false, RecoveryStep::clear},
        {"no snapshot", jam, false, jam, CurrentLoop::named, 0, 2000, true, RecoveryStep::clear},
        {"another loop open, its own still reads", jam, true, solo, CurrentLoop::named, 0, 2000, true, RecoveryStep::clear},
        {"the scratch loop open, its own still reads", jam, true, scratchXml, CurrentLoop::scratch, 0, 2000, true, RecoveryStep::clear},
        {"its loop failed to open", jam, true, scratchXml, CurrentLoop::scratch, 0, 2000, false, RecoveryStep::keep},
        {"its loop failed to open, no audio", jam, true, "", CurrentLoop::none, 0, 2000, false, RecoveryStep::keep},
        {"the scratch loop's own", scratchXml, true, scratchXml, CurrentLoop::scratch, 0, 2000, true, RecoveryStep::clear},
    };

    // Builds RecoveryFacts from a row, so the same row layout serves both the key-based and the
    // record-based cases.
    auto factsOf = [] (const Row& r, bool fromRecord)
    {
        RecoveryFacts facts;
        facts.fromRecord = fromRecord;
        facts.target = r.target;
        facts.writtenAtMs = r.writtenAt;
        facts.snapshotExists = r.exists;
        facts.currentPath = r.current;
        facts.current = r.kind;
        facts.currentSavedAtMs = r.savedAt;
        facts.targetReadable = r.targetReadable;
        return facts;
    };

    for (const auto& r : rows)
        EXPECT_EQ (recovery (factsOf (r, false)), r.step) << r.name;

    // The keys were lost: what the snapshot's own record says, and never a silent delete.
    const Row fromRecord[] = {
        {"record: newer than the save", jam, true, jam, CurrentLoop::named, 1000, 2000, true, RecoveryStep::offer},
        {"record: older than the save", jam, true, jam, CurrentLoop::named, 3000, 2000, true, RecoveryStep::setAside},
        {"record: another loop open", jam, true, scratchXml, CurrentLoop::scratch, 0, 2000, true, RecoveryStep::setAside},
        {"record: its loop failed to open", jam, true, scratchXml, CurrentLoop::scratch, 0, 2000, false, RecoveryStep::keep},
        {"no record", "", true, scratchXml, CurrentLoop::scratch, 0, 0, false, RecoveryStep::setAside},
        {"no snapshot", "", false, scratchXml, CurrentLoop::scratch, 0, 0, false, RecoveryStep::clear},
    };

    // Read from the snapshot's record, a stale snapshot or one for another loop is set aside
    // rather than cleared. Only a missing snapshot is cleared.
    for (const auto& r : fromRecord)
        EXPECT_EQ (recovery (factsOf (r, true)), r.step) << r.name;
}

// autosaveWrites takes the dirty flag, whether anything is recorded, the current change mark and
// the mark last written. It writes when the marks differ, and always while a track overdubs.
// makeChangeMark combines the gesture count with the track statuses.
TEST (LoopRules, AnAutosaveWritesOnlyWhatChanged)
{
    std::vector<LoopEngine::TrackStatus> tracks (2);
    tracks[0].state = LoopEngine::Playing;
    tracks[0].loopLength = 48000;
    tracks[0].numChannels = 2;
    // The mark at the last autosave: 7 gestures, with track 0 playing a 48000-sample stereo loop.
    const auto written = makeChangeMark (7, tracks, 4);

    // Copies the tracks, applies one edit and keeps the gesture count at 7, so only the engine's
    // own change can make the marks differ.
    auto changed = [&] (auto&& edit, std::uint64_t changes = 7)
    {
        auto t = tracks;
        edit (t);
        return makeChangeMark (changes, t, 4);
    };

    EXPECT_FALSE (autosaveWrites (true, true, written, written)) << "nothing changed";
    EXPECT_TRUE (autosaveWrites (true, true, makeChangeMark (8, tracks, 4), written)) << "a gesture";
    EXPECT_FALSE (autosaveWrites (false, true, makeChangeMark (8, tracks, 4), written)) << "clean";
    EXPECT_FALSE (autosaveWrites (true, false, makeChangeMark (8, tracks, 4), written)) << "nothing recorded";

    // Changes the engine makes by itself, after a gesture long gone.
    const std::pair<const char*, std::function<void (std::vector<LoopEngine::TrackStatus>&)>> engineChanges[] = {
        {"a take closed", [] (auto& t)
         { t[1].loopLength = 24000; }},
        {"a layer undone", [] (auto& t)
         { t[0].layerUndone = true; }},
        {"a layer recorded", [] (auto& t)
         { t[0].layerHasAudio = true; }},
        {"cleared", [] (auto& t)
         { t[0].loopLength = 0; }},
    };

    for (const auto& [name, edit] : engineChanges)
    {
        EXPECT_TRUE (autosaveWrites (true, true, changed (edit), written)) << name;
        // engineChangedSince sees these changes even though no gesture was counted.
        EXPECT_TRUE (engineChangedSince (changed (edit), written)) << name;
    }

    // Playing or stopping changes nothing that is saved; an overdub changes it all the time.
    const auto stopped = changed ([] (auto& t)
                                  { t[0].state = LoopEngine::Stopped; t[0].playPosition = 100; });
    // The stopped state and the play position stay out of the mark, so stopping leaves the mark
    // unchanged.
    EXPECT_FALSE (autosaveWrites (true, true, stopped, written));
    EXPECT_FALSE (engineChangedSince (stopped, written));
    const auto overdub = changed ([] (auto& t)
                                  { t[0].state = LoopEngine::Overdub; });
    // An overdubbing mark never equals even itself, since the audio changes between any two reads.
    EXPECT_TRUE (autosaveWrites (true, true, overdub, overdub));
    EXPECT_TRUE (engineChangedSince (overdub, overdub));
}

// trackAudioMark records a track's edit count and audio-relevant status. audioUnchangedSince holds
// only when the later mark shows no new gesture, no recording, overdub or armed state, and the
// same length and layers.
TEST (LoopRules, ATracksAudioIsCarriedOnlyWhenNothingCouldHaveChangedIt)
{
    LoopEngine::TrackStatus track;
    track.state = LoopEngine::Playing;
    track.loopLength = 48000;
    track.numChannels = 2;
    // Taken at 3 edits; each row starts from 3, and the gesture row raises it to 4.
    const auto written = trackAudioMark (3, track);

    struct Row
    {
        const char* what;
        std::function<void (LoopEngine::TrackStatus&, std::uint64_t&)> edit;
        bool unchanged;
    };
    // Gain, mute, stop and play position leave the audio as written; any gesture, any recording
    // state and any change of length or layers count as changed.
    const Row rows[] = {
        {"nothing", [] (auto&, auto&) {}, true},
        {"stopped, gain and mute", [] (auto& t, auto&)
         { t.state = LoopEngine::Stopped; t.gain = 0.3f; t.muted = true; t.playPosition = 99; },
         true},
        {"a gesture counted", [] (auto&, auto& edits)
         { ++edits; },
         false},
        {"recording now", [] (auto& t, auto&)
         { t.state = LoopEngine::Recording; },
         false},
        {"overdubbing now", [] (auto& t, auto&)
         { t.state = LoopEngine::Overdub; },
         false},
        {"armed now", [] (auto& t, auto&)
         { t.state = LoopEngine::Armed; },
         false},
        {"another length", [] (auto& t, auto&)
         { t.loopLength = 24000; },
         false},
        {"a layer undone", [] (auto& t, auto&)
         { t.layerUndone = true; },
         false},
        {"a layer recorded", [] (auto& t, auto&)
         { t.layerHasAudio = true; },
         false},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto now = track;
        std::uint64_t edits = 3;
        r.edit (now, edits);
        EXPECT_EQ (audioUnchangedSince (written, trackAudioMark (edits, now)), r.unchanged);
    }

    // A write taken while the track overdubbed holds an unknown part of the pass.
    auto overdubbing = track;
    overdubbing.state = LoopEngine::Overdub;
    // The earlier mark comes first. Here it was taken mid-overdub, so even an unchanged track
    // later does not match it.
    EXPECT_FALSE (audioUnchangedSince (trackAudioMark (3, overdubbing), written));
}

// A typed name becomes a folder the loop can be saved into, in any script: bounded in bytes with
// room for the save's sibling folder, cut between characters.
TEST (LoopRules, TypedNamesInAnyScriptFitALoopFolder)
{
    // An empty snapshot with one track at 48000 is enough for saveProject to write a loop into the
    // fresh library.
    const auto library = tambo::test::freshFolder ("Loops");
    ProjectSnapshot empty;
    empty.trackCount = 1;
    empty.sampleRate = 48000.0;

    // Characters of two, three and four UTF-8 bytes, each repeated 128 times, so the cut falls at
    // different byte offsets inside characters.
    for (const char* character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
    {
        const auto typed = juce::String::repeatedString (juce::String::fromUTF8 (character), 128);
        const auto name = loopFolderName (typed);
        // startsWith on the typed text shows that the cut fell between characters and dropped only
        // the end.
        EXPECT_LE ((int) name.getNumBytesAsUTF8(), maxLoopNameBytes) << typed;
        EXPECT_TRUE (typed.startsWith (name)) << typed;

        // The second save runs over a folder that already holds a project, which is where the room
        // left for the sibling folder is needed.
        for (int save = 0; save < 2; ++save)
        {
            const auto result = saveProject (empty, library.getChildFile (name));
            // result.error carries the reason when ok is false.
            EXPECT_TRUE (result.ok) << result.error;
        }
    }
}
