// The loop document built alone: loading damaged folders, saving, names, the scratch loop, and
// what is kept of a file that could not be read.
#include "main/LoopsTestSupport.h"

#include "engine/ChunkMemory.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace loopstest;
using maintest::LogWatch;

namespace
{
// Returns the full path of the scratch loop's project.xml, in a "scratch" folder beside the loop
// library folder rather than inside it. It is a String because the tests compare it directly with
// rig.current() and with the stored lastProjectFile setting.
juce::String scratchXml()
{
    return loopLibraryFolder().getParentDirectory().getChildFile ("scratch/project.xml").getFullPathName();
}
} // namespace

// Each row damages one file of a freshly written two-track loop and then loads that loop as
// current. The load must still succeed. The row's log lines, the loop count, the kept settings and
// what each track holds are then checked one row at a time.
TEST (MainLoops, LoadingADamagedFolderLogsWhatFailedAndKeepsWhatCouldBeRead)
{
    // One kind of damage, together with everything the load is expected to log and keep after it.
    struct Row
    {
        // Label passed to SCOPED_TRACE, so a failure names the row it came from.
        const char* damage;
        // Damages the loop folder after writeLoop has filled it and before the load.
        std::function<void (const juce::File& folder)> apply;
        // Builds the expected log lines from the folder, because the lines hold full paths that
        // are only known once the folder exists.
        std::function<juce::StringArray (const juce::File& folder)> lines;
        // Number of loops expected in the "Loaded project ... loop(s)" line.
        int loops;
        // Whether track 2's audio must read back as all zeros after the load.
        bool track2Silent;
        // Whether track 1 must come back holding any MIDI events.
        bool track1Midi;
    };

    // Keeps only the first third of the file's bytes, using integer division: a 300-byte file
    // keeps 100 bytes. The file still exists, so no "missing" line is logged, but its audio cannot
    // be restored.
    auto truncate = [] (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        file.replaceWithData (bytes.getData(), bytes.getSize() / 3);
    };

    // A missing WAV logs a skip line as well as the silent-restore line. A truncated WAV logs only
    // the restore line. Garbage MIDI leaves both WAVs readable, so track 2 is not silent, and
    // track 1 loses only its MIDI.
    const Row rows[] = {
        {"a WAV missing",
         [] (const juce::File& f)
         { f.getChildFile ("track-02.wav").deleteFile(); },
         [] (const juce::File& f) -> juce::StringArray
         { return {"Load skipped: missing " + f.getChildFile ("track-02.wav").getFullPathName(), "Track 2: audio missing, restored as silent loop of 24000 samples"}; },
         2, true, true},
        {"a WAV truncated",
         [truncate] (const juce::File& f)
         { truncate (f.getChildFile ("track-02.wav")); },
         [] (const juce::File&) -> juce::StringArray
         { return {"Track 2: audio missing, restored as silent loop of 24000 samples"}; },
         2, true, true},
        {"a MIDI file garbage",
         [] (const juce::File& f)
         { f.getChildFile ("track-01.mid").replaceWithText ("not a MIDI file at all"); },
         [] (const juce::File& f) -> juce::StringArray
         { return {"MIDI sidecar skipped: could not parse " + f.getChildFile ("track-01.mid").getFullPathName()}; },
         2, false, false},
    };

    // Each row builds a new rig and a new "Jam" folder, so damage from one row never reaches the
    // next.
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.damage);
        LoopsRig rig;
        // Two tracks of 48000 and 24000 samples. writeLoop returns the project.xml path, and that
        // file's parent folder is the one each row damages.
        const auto xml = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {48000, 24000});
        r.apply (xml.getParentDirectory());

        LogWatch log;
        // ASSERT rather than EXPECT, so a failed load ends the row before the status checks read
        // tracks that were never loaded.
        ASSERT_TRUE (rig.load (xml, true));

        // On a miss, the failure message prints the expected line followed by the whole log, so
        // the line that was actually written can be compared.
        for (const auto& line : r.lines (xml.getParentDirectory()))
            EXPECT_TRUE (log.contains (line)) << line << "\n"
                                              << log.lines().joinIntoString ("\n");

        // Every row expects 2 loops. A track whose WAV is missing or unreadable still counts,
        // because it is restored as a silent loop of its stated 24000 samples.
        EXPECT_TRUE (log.contains ("Loaded project " + xml.getFullPathName() + " with 2 track(s), " + juce::String (r.loops) + " loop(s)"));
        EXPECT_EQ (rig.current(), xml.getFullPathName());
        // A load that makes the loop current leaves it clean, even when some of its parts were
        // replaced by silence.
        EXPECT_FALSE (rig.dirty());
        EXPECT_EQ (rig.title(), "Jam");

        const auto t1 = rig.engine().getTrackStatus (0);
        const auto t2 = rig.engine().getTrackStatus (1);
        EXPECT_EQ (t1.loopLength, 48000);
        EXPECT_EQ (t1.state, LoopEngine::Stopped);
        // The second track's gain of 0.75 must survive in every row, so a track's settings are
        // kept even when its audio was not.
        EXPECT_FLOAT_EQ (t2.gain, 0.75f);
        EXPECT_EQ (t2.loopLength, 24000);
        EXPECT_EQ (rig.engine().copyTrackMidi (0).getNumEvents() > 0, r.track1Midi);

        juce::AudioBuffer<float> audio;
        // Copies 24000 samples of the second track (index 1). A magnitude of exactly 0 over all
        // the samples means the track is silent.
        rig.engine().copyTrackAudio (*rig.engine().getTrack (1), 24000, audio);
        EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()) == 0.0f, r.track2Silent);
    }
}

// A project.xml that cannot be parsed makes the load return false. The current loop, its dirty
// flag and the track already recorded are left as they were.
TEST (MainLoops, AnUnreadableDescriptionChangesNothing)
{
    LoopsRig rig;
    // With nothing stored, reopen opens the scratch loop. The 12000-sample take on track 0 then
    // makes that loop dirty.
    rig.reopen();
    rig.record (0, 12000, 3.0f);
    const auto before = rig.current();

    const auto xml = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {48000});
    // The text opens two elements and never closes them, so the XML reader rejects it.
    xml.replaceWithText ("<tambourwhirl-project trackCount=\"2\"><tracks>");

    LogWatch log;
    // The second argument asks that the loaded loop become current. The checks below show that a
    // failed load makes nothing current.
    EXPECT_FALSE (rig.load (xml, true));
    EXPECT_TRUE (log.contains ("Load failed: not a Tambourwhirl project XML")) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (rig.current(), before);
    EXPECT_TRUE (rig.dirty());
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 12000);
}

// A track WAV that could not be read must come through the autosave, the quit-time save, Save as
// and a plain save byte for byte, with the manifest still naming it and stating its length. Only
// new audio loaded into that track replaces the file.
TEST (MainLoops, AFileThatCouldNotBeReadIsNeverWrittenOverUntilTheTrackIsRecordedInto)
{
    LoopsRig rig;
    const auto scratch = juce::File (scratchXml()).getParentDirectory();
    // Written into the scratch folder, so the reopen below restores this loop without any setting
    // pointing at it.
    writeLoop (scratch, {48000, 24000});
    const auto unread = scratch.getChildFile ("track-02.wav");
    // The file starts with the RIFF tag but is not a WAV, so the loop's reader cannot read it.
    unread.replaceWithText ("RIFF and then something that is not a WAV file");
    // The exact bytes the file must still have after every save below.
    const auto original = bytesOf (unread);

    rig.reopen();
    ASSERT_EQ (rig.current(), scratchXml());
    // The unreadable track still takes its length, 24000, from the manifest.
    ASSERT_EQ (rig.engine().getTrackStatus (1).loopLength, 24000);

    // Rereads the manifest from disk on each call. Its ASSERTs only leave the lambda, so a failure
    // here does not end the test.
    auto stillKept = [&] (const char* after)
    {
        SCOPED_TRACE (after);
        const auto manifest = readProjectXml (scratch.getChildFile ("project.xml"));
        ASSERT_TRUE (manifest.ok);
        ASSERT_EQ (manifest.tracks.size(), 2u);
        EXPECT_EQ (manifest.tracks[1].file, "track-02.wav");
        EXPECT_EQ (manifest.tracks[1].lengthSamples, 24000);
        EXPECT_EQ (bytesOf (unread), original);
    };

    // The scratch autosave, in the background.
    rig.engine().setTrackGain (0, 1.5f);
    // Without markDirty the tick would have nothing to save. The gain change is what makes the new
    // manifest different from the old one.
    rig->markDirty();
    rig->autosaveTick();
    rig.finishWrites();
    // Checking the new gain proves that the autosave really rewrote project.xml. Without it, the
    // unread file could look kept only because nothing was written.
    EXPECT_FLOAT_EQ (readProjectXml (scratch.getChildFile ("project.xml")).tracks[0].gain, 1.5f);
    stillKept ("the scratch autosave");

    // The quit-time save.
    bool quit = false;
    // The callback runs once the quit-time save has ended. The quit flag checked below confirms
    // that it ran.
    rig->confirmQuit ([&quit]
                      { quit = true; });
    rig.finishWrites();
    EXPECT_TRUE (quit);
    stillKept ("the quit-time save");

    // Save as, into a new folder: the file goes with the loop.
    rig->saveAsNewProject ("Kept", {});
    rig.finishWrites();
    const auto kept = loopLibraryFolder().getChildFile ("Kept");
    EXPECT_EQ (bytesOf (kept.getChildFile ("track-02.wav")), original);
    EXPECT_EQ (readProjectXml (kept.getChildFile ("project.xml")).tracks[1].file, "track-02.wav");

    // Save into it again.
    rig->markDirty();
    // The markDirty call just before this one makes the save write, so the check below shows that
    // a real rewrite still leaves the file alone.
    rig->saveCurrentProject ({});
    rig.finishWrites();
    EXPECT_EQ (bytesOf (kept.getChildFile ("track-02.wav")), original);

    // Recorded into: now the track's own audio is saved.
    LoopEngine::TrackLoad take;
    take.audio = signal (2, 24000, 9.0f);
    take.lengthSamples = 24000;
    ASSERT_TRUE (rig.engine().loadTrack (1, std::move (take)));
    rig->markDirty();
    rig->saveCurrentProject ({});
    rig.finishWrites();
    // Compares one sample, at index 1000, with the same generated signal within 1e-6. This shows
    // the file now holds the new take rather than the old bytes.
    EXPECT_NEAR (readAudio (kept.getChildFile ("track-02.wav")).getSample (0, 1000), signal (2, 24000, 9.0f).getSample (0, 1000), 1.0e-6f);
}

// Save as turns a name without legal characters into a logged refusal that saves nothing. It turns
// a taken name into the next free suffix, and it moves the current loop, the stored setting and
// the title to the new folder.
TEST (MainLoops, SaveAsPicksAFreeNameAndAnEmptyNameSavesNothing)
{
    LoopsRig rig;
    rig.reopen();
    rig.record (0, 4800, 1.0f);
    // "Jam" and "Jam_2" are both taken, so a save asked for as "Jam" must land in "Jam_3".
    writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800});
    writeLoop (loopLibraryFolder().getChildFile ("Jam_2"), {4800});

    LogWatch log;
    int saved = 0;
    rig->saveAsNewProject ("???", [&saved]
                           { ++saved; });
    EXPECT_TRUE (log.contains ("Save: name is empty or has no legal characters"));
    EXPECT_EQ (saved, 0);
    EXPECT_EQ (rig.current(), scratchXml());

    // promptSaveAs opens one name dialog through rig.dialogs. The completion callback only runs
    // after the name is answered and the save has ended.
    rig->promptSaveAs ([&saved]
                       { ++saved; });
    ASSERT_EQ (rig.dialogs->names.size(), 1u);
    EXPECT_EQ (rig.dialogs->names.front().title, "Save loop as...");
    // 15 characters: 8 for the date, 1 for the dash and 6 for the time.
    EXPECT_EQ (rig.dialogs->names.front().defaultName.length(), 15) << "a time stamp yyyymmdd-hhmmss";
    // The spaces around the name are trimmed, which is why the log speaks of 'Jam' and not ' Jam
    // '.
    rig.dialogs->answerName (" Jam ");
    rig.finishWrites();

    const auto jam3 = loopLibraryFolder().getChildFile ("Jam_3");
    EXPECT_TRUE (log.contains ("Save: 'Jam' already exists, saving as 'Jam_3'"));
    EXPECT_TRUE (log.contains ("Saved 1 loop(s) to " + jam3.getFullPathName()));
    EXPECT_EQ (saved, 1);
    EXPECT_EQ (rig.current(), jam3.getChildFile ("project.xml").getFullPathName());
    // The stored lastProjectFile follows the saved loop, so the next start reopens Jam_3 rather
    // than the scratch loop.
    EXPECT_EQ (rig.settings->getValue (settingsKeys::lastProjectFile), rig.current());
    EXPECT_FALSE (rig.dirty());
    EXPECT_EQ (rig.title(), "Jam_3");
    rig->markDirty();
    // The title gains " *" as soon as the loop is dirty again, and it is drawn in the colour
    // checked next.
    EXPECT_EQ (rig.title(), "Jam_3 *");
    EXPECT_EQ (rig.titleColour(), juce::Colour (0xffe3b341));
}

// Renaming moves the loop's folder. It refuses a name that is already taken, and it points the
// current loop and both stored settings at the new folder.
TEST (MainLoops, RenameMovesTheFolderAndWhatPointsAtIt)
{
    LoopsRig rig;
    const auto jam = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800});
    writeLoop (loopLibraryFolder().getChildFile ("Solo"), {4800});
    ASSERT_TRUE (rig.load (jam, true));
    // The recovery target is pointed at Jam here so the test can check that the rename updates it
    // as well.
    rig.settings->setValue (settingsKeys::recoveryTargetLoop, jam.getFullPathName());
    // The loop is made dirty before the rename so the test can show that the rename keeps unsaved
    // changes unsaved.
    rig->markDirty();

    LogWatch log;
    const auto folder = jam.getParentDirectory();
    // Renaming to the same name logs nothing: the log must then hold only the refusal from the
    // next call, whose target "Solo" already exists.
    rig->renameProject (folder, "Jam", "Jam");
    rig->renameProject (folder, "Jam", "Solo");
    EXPECT_EQ (log.lines(), juce::StringArray ({"Rename: a project named 'Solo' already exists"}));
    EXPECT_EQ (rig.current(), jam.getFullPathName());

    rig->promptRename();
    ASSERT_EQ (rig.dialogs->names.size(), 1u);
    // The rename dialog starts from the current folder's name.
    EXPECT_EQ (rig.dialogs->names.front().defaultName, "Jam");
    rig.dialogs->answerName ("Groove");
    // While the move runs on the writer, the title shows a "Renaming" text that ends in the
    // character encoded as UTF-8 in the literal.
    EXPECT_EQ (rig.title(), juce::String (juce::CharPointer_UTF8 ("Renaming\xe2\x80\xa6")));
    rig.finishWrites();

    const auto groove = loopLibraryFolder().getChildFile ("Groove/project.xml").getFullPathName();
    EXPECT_TRUE (log.contains ("Renamed project to 'Groove'"));
    // The old folder is gone, so the rename moved it rather than copying it.
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (rig.current(), groove);
    EXPECT_EQ (rig.settings->getValue (settingsKeys::lastProjectFile), groove);
    EXPECT_EQ (rig.settings->getValue (settingsKeys::recoveryTargetLoop), groove);
    // The rename neither saves nor clears the loop's changes, so the title keeps its " *".
    EXPECT_TRUE (rig.dirty());
    EXPECT_EQ (rig.title(), "Groove *");
}

// The scratch loop autosaves only when a take or change exists since its last write, leaves the
// file alone otherwise, and is restored from settings after a restart.
TEST (MainLoops, TheScratchLoopAutosavesOnlyWhenSomethingChangedAndReopensAtTheNextStart)
{
    LoopsRig rig;
    rig.reopen();
    EXPECT_EQ (rig.current(), scratchXml());
    EXPECT_EQ (rig.title(), "scratch (autosaves)");
    EXPECT_TRUE (rig->isAutosaveRunning());
    const auto scratchProject = juce::File (scratchXml());

    // Dirty, but nothing recorded: nothing is written.
    rig->markDirty();
    // Marked dirty, but no track holds audio, so the tick writes nothing and project.xml does not
    // exist yet.
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_FALSE (scratchProject.exists());

    // The recorded take is the first real content, so this tick writes the file and clears the
    // dirty flag.
    rig.record (0, 9600, 2.0f);
    rig->autosaveTick();
    rig.finishWrites();
    ASSERT_TRUE (scratchProject.existsAsFile());
    EXPECT_FALSE (rig.dirty());
    const auto firstSave = bytesOf (scratchProject);

    // No change, no write (a new file would not carry the old time); a take that closed by
    // itself is a change.
    ASSERT_TRUE (scratchProject.setLastModificationTime (longAgo()));
    // The file's time was set far in the past. A tick with no change must leave both its bytes and
    // that time. Any rewrite, even one with identical bytes, would move the time.
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (bytesOf (scratchProject), firstSave);
    EXPECT_EQ (scratchProject.getLastModificationTime(), longAgo());

    // A take loaded straight into the engine, without markDirty, still counts as a change: the
    // next tick writes a manifest with two tracks and a new time.
    LoopEngine::TrackLoad take;
    take.audio = signal (2, 4800, 5.0f);
    take.lengthSamples = 4800;
    ASSERT_TRUE (rig.engine().loadTrack (1, std::move (take)));
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (readProjectXml (scratchProject).tracks.size(), 2u);
    EXPECT_NE (scratchProject.getLastModificationTime(), longAgo());

    // restart brings up a new rig over the same settings and disk. reopen must then log the
    // restore and bring track 1 back at 4800 samples.
    rig.restart();
    LogWatch log;
    rig.reopen();
    EXPECT_TRUE (log.contains ("Restoring last loop: " + scratchXml()));
    EXPECT_EQ (rig.engine().getTrackStatus (1).loopLength, 4800);
}

// With the settings file deleted, nothing points at the scratch loop any more. It is still found
// on disk and reopened with its 9600-sample take.
TEST (MainLoops, ASavedScratchLoopIsReopenedEvenWhenTheSettingsWereLost)
{
    LoopsRig rig;
    rig.reopen();
    rig.record (0, 9600, 2.0f);
    rig->autosaveTick();
    rig.finishWrites();

    // close, deleting the settings file, then start: the rig comes back with no stored settings at
    // all.
    rig.close();
    rig.settingsFile.deleteFile();
    rig.start();
    rig.reopen();
    EXPECT_EQ (rig.current(), scratchXml());
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 9600);
}

// Whether the last loop was a named loop or the scratch loop, an unreadable manifest ends in a
// fresh scratch loop that autosaves. The old files are kept: the named loop in place, and the
// scratch loop in a folder set aside.
TEST (MainLoops, ALoopThatFailsToReopenIsKeptAndAFreshScratchLoopTakesNewWork)
{
    struct Row
    {
        const char* loop;
        bool isScratch;
    };
    const Row rows[] = {{"a named loop", false}, {"the scratch loop", true}};

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.loop);
        LoopsRig rig;
        // The scratch row writes into the scratch folder itself. The named row writes into the
        // library.
        const auto folder = r.isScratch ? juce::File (scratchXml()).getParentDirectory() : loopLibraryFolder().getChildFile ("Jam");
        const auto xml = writeLoop (folder, {4800});
        // Only project.xml is spoiled. The track WAV next to it stays intact, so the test can show
        // that it is kept too.
        xml.replaceWithText ("garbage");
        rig.settings->setValue (settingsKeys::lastProjectFile, xml.getFullPathName());

        LogWatch log;
        rig.reopen();
        EXPECT_TRUE (log.contains ("Load failed: not a Tambourwhirl project XML"));
        EXPECT_EQ (rig.current(), scratchXml());
        EXPECT_TRUE (rig->isAutosaveRunning());

        if (r.isScratch)
        {
            // Searches the parent of the library folder, beside the scratch folder, for exactly
            // one "scratch-unreadable-*" folder. Moving the old scratch loop there frees the
            // scratch folder for the fresh loop.
            const auto aside = loopLibraryFolder().getParentDirectory().findChildFiles (juce::File::findDirectories, false, "scratch-unreadable-*");
            ASSERT_EQ (aside.size(), 1);
            EXPECT_TRUE (log.contains ("Unreadable scratch loop kept at " + aside[0].getFullPathName()));
            EXPECT_EQ (aside[0].getChildFile ("project.xml").loadFileAsString(), "garbage");
            EXPECT_TRUE (aside[0].getChildFile ("track-01.wav").existsAsFile());
        }
        else
        {
            // A named loop that failed to open stays where it was, its garbage untouched.
            EXPECT_EQ (xml.loadFileAsString(), "garbage");
        }

        // New work is autosaved into the fresh scratch loop.
        rig.record (0, 4800, 1.0f);
        // The take recorded just before this call is autosaved into the fresh scratch loop, which
        // shows the new loop is live and not blocked by the failed one.
        rig->autosaveTick();
        rig.finishWrites();
        EXPECT_TRUE (juce::File (scratchXml()).existsAsFile());
    }
}

// The MIDI refresh rewrites each saved sidecar with the engine's tempo, but keeps the notes from
// the file, not the engine's, and replaces the file rather than writing over its bytes.
TEST (MainLoops, RefreshingTheMidiFilesRetimesTheSavedEventsWithoutWritingInPlace)
{
    LoopsRig rig;
    const auto xml = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {48000});
    ASSERT_TRUE (rig.load (xml, true));
    const auto midiFile = xml.getSiblingFile ("track-01.mid");
    const auto link = xml.getSiblingFile ("link.mid");
    // A POSIX hard link shares the file's data. If the refresh wrote into the file in place, the
    // link would see new bytes. Replacing it by rename leaves the link on the old data.
    ASSERT_EQ (::link (midiFile.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto before = bytesOf (link);

    // Unsaved: different MIDI in the engine; the tagging gives the track a tempo.
    LoopEngine::TrackLoad unsaved;
    // The engine gets a different note, 70 at 30000, so the test can show which source the refresh
    // used. beatCount 2 gives the track a tempo above zero.
    unsaved.audio = signal (2, 48000, 1.0f);
    unsaved.lengthSamples = 48000;
    unsaved.midi.addEvent (juce::MidiMessage::noteOn (2, 70, (juce::uint8) 90), 30000.0);
    unsaved.beatCount = 2;
    ASSERT_TRUE (rig.engine().loadTrack (0, std::move (unsaved)));
    ASSERT_GT (rig.engine().getTempoBpm(), 0.0);

    LogWatch log;
    rig->refreshMidiSidecars();
    rig.finishWrites();
    EXPECT_TRUE (log.contains ("Refreshed 1 MIDI sidecar(s) for tempo / signature change"));

    // The old file's bytes are untouched (replaced by a rename, not rewritten).
    EXPECT_EQ (bytesOf (link), before);

    juce::MidiMessageSequence events;
    juce::String error;
    // Reads the refreshed file at 48000 Hz. Two events come back, the first a note-on of note 60
    // from the saved file, not the engine's note 70, with a time near 100 within 25.
    ASSERT_TRUE (readMidiSidecar (midiFile, 48000.0, events, error)) << error;
    ASSERT_EQ (events.getNumEvents(), 2) << "the saved note, not the engine's";
    EXPECT_TRUE (events.getEventPointer (0)->message.isNoteOn());
    EXPECT_EQ (events.getEventPointer (0)->message.getNoteNumber(), 60);
    EXPECT_NEAR (events.getEventPointer (0)->message.getTimeStamp(), 100.0, 25.0);

    juce::FileInputStream in (midiFile);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in));
    juce::MidiMessageSequence tempos;
    file.findAllTempoEvents (tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    // The file holds exactly one tempo event. Beats per minute are 60 divided by the seconds per
    // quarter note, so 0.5 s gives 120, and the result must match the engine's tempo within 0.01.
    EXPECT_NEAR (60.0 / tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), rig.engine().getTempoBpm(), 0.01);
}

// Loading one WAV into a track sets its loop and input selector but keeps the gain, the MIDI
// channel and the MIDI device that the track already had.
TEST (MainLoops, LoadingOneTracksAudioKeepsItsOtherSettings)
{
    LoopsRig rig;
    const auto xml = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800, 9600});
    // These settings are placed on the empty track before any load, so the test can show that both
    // the failed load and the successful one leave them.
    rig.engine().setTrackGain (1, 1.5f);
    rig.engine().setTrackMidiInput (1, "keys", 3);

    LogWatch log;
    const auto missing = xml.getSiblingFile ("nothing.wav");
    // A missing file makes the call return false and log a skip line. The track stays Empty.
    EXPECT_FALSE (rig->loadTrackAudio (missing, 1, 0, -2));
    EXPECT_TRUE (log.contains ("Load skipped: missing " + missing.getFullPathName()));
    EXPECT_EQ (rig.engine().getTrackStatus (1).state, LoopEngine::Empty);

    // The third argument, -2, appears as the track's inputSelector afterwards, and the loop
    // length, 9600, comes from the file.
    ASSERT_TRUE (rig->loadTrackAudio (xml.getSiblingFile ("track-02.wav"), 1, 0, -2));
    const auto t = rig.engine().getTrackStatus (1);
    EXPECT_EQ (t.state, LoopEngine::Stopped);
    EXPECT_EQ (t.loopLength, 9600);
    EXPECT_EQ (t.inputSelector, -2);
    EXPECT_FLOAT_EQ (t.gain, 1.5f);
    EXPECT_EQ (t.midiInputChannel, 3);
    EXPECT_EQ (rig.engine().getTrackMidiInputDevice (1), "keys");
}

// Each row starts a new rig in one state, runs one operation, and checks what kind of loop is
// current, its folder, the stored setting and the dirty flag.
TEST (MainLoops, EveryTransitionOfTheCurrentLoop)
{
    using loopRules::CurrentLoop;

    struct Row
    {
        const char* name;
        std::function<void (LoopsRig&)> from, operation;
        CurrentLoop kind;
        // Compared with the file name of the current project's parent directory.
        const char* folder; // the current loop's folder afterwards
        bool dirty = false; // every transition that loads or saves leaves the loop clean
    };

    // Only builds the path. Nothing is written until a row calls withJam or writeLoop.
    const auto jamXml = []
    { return loopLibraryFolder().getChildFile ("Jam/project.xml"); };
    // Writes Jam and stores it as the last loop without opening it, so it is the next reopen that
    // opens it.
    const auto withJam = [jamXml] (LoopsRig& rig)
    {
        writeLoop (jamXml().getParentDirectory(), {4800});
        rig.settings->setValue (settingsKeys::lastProjectFile, jamXml().getFullPathName());
    };
    // Opens the scratch loop and dirties it with a take.
    const auto atScratch = [] (LoopsRig& rig)
    { rig.reopen(); rig.record (0, 4800, 1.0f); };
    // Opens the stored Jam, then dirties it with a 2400-sample take.
    const auto atJam = [withJam] (LoopsRig& rig)
    { withJam (rig); rig.reopen(); rig.record (0, 2400, 1.0f); };

    // Only the rename row expects the loop to stay dirty. Every other row loads or saves, and so
    // ends clean.
    const Row rows[] = {
        {"none, nothing stored -> scratch", [] (LoopsRig&) {}, [] (LoopsRig& r)
         { r.reopen(); },
         CurrentLoop::scratch, "scratch"},
        {"none, a loop stored -> named", withJam, [] (LoopsRig& r)
         { r.reopen(); },
         CurrentLoop::named, "Jam"},
        {"none, the stored loop gone -> scratch", [] (LoopsRig& r)
         { r.settings->setValue (settingsKeys::lastProjectFile, "/nowhere/project.xml"); },
         [] (LoopsRig& r)
         { r.reopen(); },
         CurrentLoop::scratch, "scratch"},
        {"named -> scratch: New", atJam, [] (LoopsRig& r)
         { r->newScratchLoop(); },
         CurrentLoop::scratch, "scratch"},
        {"scratch -> named: a library loop opened", atScratch, [jamXml] (LoopsRig& r)
         { writeLoop (jamXml().getParentDirectory(), {4800}); r.load (jamXml(), true); },
         CurrentLoop::named, "Jam"},
        {"scratch -> named: Save as", atScratch, [] (LoopsRig& r)
         { r->saveAsNewProject ("Solo", {}); },
         CurrentLoop::named, "Solo"},
        {"named -> named: rename", atJam, [jamXml] (LoopsRig& r)
         { r->renameProject (jamXml().getParentDirectory(), "Jam", "Groove"); },
         CurrentLoop::named, "Groove", true},
        {"named stays: a load that does not make it current", atJam, [] (LoopsRig& r)
         { r.load (writeLoop (loopLibraryFolder().getChildFile ("Other"), {4800}), false); },
         CurrentLoop::named, "Jam"},
        {"scratch stays: its autosave", atScratch, [] (LoopsRig& r)
         { r->autosaveTick(); r.finishWrites(); },
         CurrentLoop::scratch, "scratch"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        LoopsRig rig;
        r.from (rig);
        r.operation (rig);
        // Waits for any background save, rename or read, so the checks see the finished state.
        rig.finishWrites();
        // classify decides between the scratch and named kinds from the current path and the
        // scratch folder.
        EXPECT_EQ (loopRules::classify (rig.current(), juce::File (scratchXml()).getParentDirectory()), r.kind);
        EXPECT_EQ (juce::File (rig.current()).getParentDirectory().getFileName(), juce::String (r.folder));
        // The stored last loop must equal the current loop after every transition, including the
        // load that was not made current.
        EXPECT_EQ (rig.settings->getValue (settingsKeys::lastProjectFile), rig.current());
        EXPECT_EQ (rig.dirty(), r.dirty);
    }
}

// A refused length leaves the track Empty. An accepted length gives a silent, stopped loop clamped
// to the engine's maximum, and each case keeps the track's gain, mute and MIDI settings.
TEST (MainLoops, PrepareTrackForLoadGivesASilentStoppedLoopAndKeepsTheTracksSettings)
{
    LoopsRig rig;
    auto& engine = rig.engine();
    // The maximum loop length is read only after preparing at 8000 Hz, since it depends on that
    // preparation.
    engine.prepareWithDefaults (8000.0);
    const auto maximum = engine.getMaxLoopSamples();
    ASSERT_GT (maximum, 0);

    struct Row
    {
        int length;
        bool ok;
        int wantLength;
    };
    // 0 and -5 are refused and leave length 0. 8000 is taken as it is. maximum + 1000 is clamped
    // down to maximum.
    const Row rows[] = {
        {0, false, 0},
        {-5, false, 0},
        {8000, true, 8000},
        {maximum + 1000, true, maximum},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.length);
        // The tracks are cleared before each row and the settings set again, so each row starts
        // from an empty track with the same settings.
        engine.clearAllTracks();
        engine.setTrackGain (1, 1.5f);
        engine.setTrackMuted (1, true);
        engine.setTrackMidiInput (1, "keys", 3);
        EXPECT_EQ (rig->prepareTrackForLoad (1, r.length, -2), r.ok);

        const auto t = engine.getTrackStatus (1);
        EXPECT_EQ (t.loopLength, r.wantLength);
        EXPECT_EQ (t.state, r.ok ? LoopEngine::Stopped : LoopEngine::Empty);
        EXPECT_EQ (t.playPosition, 0);
        // A refused call does not apply the -2 selector: the track keeps -1.
        EXPECT_EQ (t.inputSelector, r.ok ? -2 : -1);
        EXPECT_FLOAT_EQ (t.gain, 1.5f);
        EXPECT_TRUE (t.muted);
        EXPECT_EQ (t.midiInputChannel, 3);
        EXPECT_EQ (engine.getTrackMidiInputDevice (1), "keys");
    }

    // The loop is silent.
    juce::AudioBuffer<float> audio;
    // After the loop, track 1 holds the last row's clamped loop. Its first 8000 samples are copied
    // and must all be zero.
    engine.copyTrackAudio (*engine.getTrack (1), 8000, audio);
    EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
}

// In a sanitizer build, which counts no allocations, the blocks still run beside the calls for
// the thread checks and the wait.
TEST (MainLoops, PrepareTrackForLoadNeverMakesTheAudioThreadAllocateOrWaitForTheNewBuffers)
{
    // A simulated audio thread runs blocks while the message side makes long loops. No block may
    // allocate, and the longest block must stay far shorter than the shortest call.
    LoopsRig rig;
    auto& engine = rig.engine();
    constexpr int blockSize = 256;
    // Two minutes at 48000 Hz, so 5,760,000 samples per channel.
    const auto loopLength = 120 * 48000;

    // Atomics are shared by the audio thread and the test thread: the stop flag, and the figures
    // the audio thread reports.
    std::atomic<bool> done{false};
    std::atomic<long> allocations{0};
    std::atomic<double> longestBlockMs{0.0};
    std::atomic<int> blocks{0};

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
                           in.clear();

                           while (! done.load())
                           {
                               out.clear();
                               const auto start = juce::Time::getMillisecondCounterHiRes();
                               // The allocations counted by the guard during processBlock are
                               // added to the running total after each block.
                               tambo::test::AllocationGuard guard;
                               engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, blockSize);
                               allocations += guard.getAllocations();
                               const auto took = juce::Time::getMillisecondCounterHiRes() - start;

                               // Only the audio thread writes longestBlockMs, so this
                               // load-compare-store cannot lose a larger value.
                               if (took > longestBlockMs.load())
                                   longestBlockMs = took;

                               ++blocks;
                           } });

    // Waits for ten blocks, so the audio thread is certainly running before the first call.
    while (blocks.load() < 10)
        std::this_thread::yield();

    double shortestCallMs = 1.0e9;

    for (int i = 0; i < 3; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Tracks 0, 1 and 0 in turn, with -1 as the input selector. The last call leaves track 0
        // at the full length checked at the end.
        ASSERT_TRUE (rig->prepareTrackForLoad (i % 2, loopLength, -1));
        shortestCallMs = juce::jmin (shortestCallMs, juce::Time::getMillisecondCounterHiRes() - start);
    }

    // The thread is stopped and joined before its figures are read, so no block is still running
    // when they are compared.
    done = true;
    audio.join();

    // Any allocation inside any block fails the test. In a sanitizer build the count stays zero.
    EXPECT_EQ (allocations.load(), 0);
    // Making and zeroing two minutes of buffers takes the call a long time; a block only ever
    // waits for the swap, never for that.
    EXPECT_LT (longestBlockMs.load(), shortestCallMs / 2.0) << "longest block " << longestBlockMs.load() << " ms, shortest call "
                                                            << shortestCallMs << " ms";
    EXPECT_EQ (engine.getTrackStatus (0).loopLength, loopLength);
}

// Every failure of a save, rename, share or autosave is told on the window as well as logged;
// a share that worked says where its zip went.
TEST (MainLoops, FailuresAndWhereAShareWentAreShownOnTheWindow)
{
    // One message passed to onNotice, with whether it was sent as a failure.
    struct Notice
    {
        juce::String text;
        bool failure;
    };

    struct Row
    {
        const char* what;
        std::function<void (LoopsRig&)> act;
        const char* startsWith;
    };

    // Makes writes fail for any file whose name starts with "track-01" or ends in ".zip", so
    // saving track 1 or making a zip fails as if the disk were full.
    auto fullDisk = []
    {
        storageTestHooks::setFullDiskFilter ([] (const juce::File& f)
                                             { return f.getFileName().startsWith ("track-01") || f.getFileExtension() == ".zip"; });
    };

    // Each row must end in exactly one failure notice whose text starts with the row's prefix.
    const Row rows[] = {
        {"Save", [&] (LoopsRig& rig)
         { fullDisk(); rig->saveCurrentProject ({}); }, "Save failed: could not write "},
        {"Save as", [&] (LoopsRig& rig)
         { fullDisk(); rig->saveAsNewProject ("Other", {}); }, "Save failed: could not write "},
        {"Rename onto a loop that exists", [] (LoopsRig& rig)
         {
             writeLoop (loopLibraryFolder().getChildFile ("Taken"), {4800});
             rig->renameProject (loopLibraryFolder().getChildFile ("Jam"), "Jam", "Taken");
         },
         "Rename: a project named 'Taken' already exists"},
        {"Share", [&] (LoopsRig& rig)
         { fullDisk(); rig->stageShare ([] (LoopDocument::StagedShare) { ADD_FAILURE() << "staged"; }); }, "Share: "},
        {"Export to a folder that cannot take it", [] (LoopsRig& rig)
         {
             // The disk filter is cleared, so staging the temporary zip works and only the
             // delivery to the path under /proc fails.
             storageTestHooks::setFullDiskFilter ({});
             const auto staged = juce::File::createTempFile (".zip");
             staged.replaceWithText ("zip");
             rig->deliverSharedZip (staged, juce::File ("/proc/no-such-place/Jam.zip"));
         },
         "Export: could not write /proc/no-such-place/Jam.zip"},
        {"Autosave snapshot", [&] (LoopsRig& rig)
         { fullDisk(); rig->autosaveTick(); rig.finishWrites(); }, "Autosave failed: "},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        LoopsRig rig;
        // Each row starts with Jam current and a take on track 0, so there is audio for
        // track-01.wav to be written from.
        ASSERT_TRUE (rig.load (writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800}), true));
        rig.record (0, 2400, 3.0f);
        std::vector<Notice> notices;
        rig->onNotice = [&notices] (const juce::String& text, NoticeKind kind)
        { notices.push_back ({text, kind == NoticeKind::failure}); };

        LogWatch log;
        r.act (rig);
        rig.finishWrites();
        // The filter is cleared before the checks, so the next row and its rig write normally.
        storageTestHooks::setFullDiskFilter ({});

        ASSERT_EQ (notices.size(), 1u);
        EXPECT_TRUE (notices[0].failure);
        EXPECT_TRUE (notices[0].text.startsWith (r.startsWith)) << notices[0].text;
        // The notice's whole text must also appear somewhere in the joined log.
        EXPECT_TRUE (log.lines().joinIntoString ("\n").contains (notices[0].text)) << "the log keeps it too";

        // The same failure again at the next autosave tick is not told twice.
        if (juce::String (r.what) == "Autosave snapshot")
        {
            // The same full-disk failure is repeated after a new take. The notice count must stay
            // at 1.
            fullDisk();
            rig.record (0, 1200, 4.0f);
            rig->autosaveTick();
            rig.finishWrites();
            storageTestHooks::setFullDiskFilter ({});
            EXPECT_EQ (notices.size(), 1u);
        }
    }

    // A share that works gives exactly one notice, not marked as a failure, naming where the zip
    // went.
    LoopsRig rig;
    ASSERT_TRUE (rig.load (writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800}), true));
    std::vector<Notice> notices;
    rig->onNotice = [&notices] (const juce::String& text, NoticeKind kind)
    { notices.push_back ({text, kind == NoticeKind::failure}); };
    const auto destination = loopLibraryFolder().getParentDirectory().getChildFile ("shared/Jam.zip");
    ASSERT_TRUE (destination.getParentDirectory().createDirectory());
    // Delivery happens inside the staging callback, using the zip it was handed.
    rig->stageShare ([&rig, &destination] (LoopDocument::StagedShare staged)
                     { rig->deliverSharedZip (staged.zip, destination); });
    rig.finishWrites();
    ASSERT_TRUE (destination.existsAsFile());
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_FALSE (notices[0].failure);
    EXPECT_EQ (notices[0].text, "Shared to " + destination.getFullPathName());
}

// Opening a loop, restoring an autosave and reopening the last loop at start read the loop on
// the loop writer: the request returns at once with "Opening…" on the loop button and the
// tracks as they were, and the loop is in once the read has ended.
TEST (MainLoops, OpeningALoopReadsItOnTheWriterWhileTheWindowStaysLive)
{
    // The text the title must show while a read is in flight, built from UTF-8 bytes.
    const juce::String opening (juce::CharPointer_UTF8 ("Opening\xe2\x80\xa6"));
    const auto jamXml = []
    { return loopLibraryFolder().getChildFile ("Jam/project.xml"); };

    // The track-0 length is checked right after the request (before) and again after the read
    // (after).
    struct Row
    {
        const char* what;
        std::function<void (LoopsRig&)> setUp, ask;
        int lengthBefore, lengthAfter;
    };
    // Opening from the scratch loop goes from 0 to 48000. Restoring the snapshot goes from Jam's
    // 48000 to the snapshot's 12000. Reopening at start goes from 0 to 48000.
    const Row rows[] = {
        {"Open loop...",
         [] (LoopsRig& rig)
         { rig.reopen(); rig.finishWrites(); },
         [&] (LoopsRig& rig)
         { rig->loadProject (jamXml(), true); },
         0, 48000},
        {"the restore of an autosave",
         [&] (LoopsRig& rig)
         {
             // Jam is opened, given a 12000 take that the tick snapshots, and left through
             // confirmQuit answered with 2. After the restart, the reopen asks "Restore
             // autosave?", and that question is answered 1 below.
             rig->loadProject (jamXml(), true);
             rig.finishWrites();
             rig.record (0, 12000, 4.0f);
             rig->autosaveTick();
             rig.finishWrites();
             rig->confirmQuit ([] {});
             rig.dialogs->answer (2);
             rig.restart();
             rig.reopen();
             rig.finishWrites();
             ASSERT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
         },
         [] (LoopsRig& rig)
         { rig.dialogs->answer (1); },
         48000, 12000},
        {"the reopen at start",
         [&] (LoopsRig& rig)
         {
             rig.settings->setValue (settingsKeys::lastProjectFile, jamXml().getFullPathName());
             rig.restart();
         },
         [] (LoopsRig& rig)
         { rig->restoreLastLoop(); },
         0, 48000},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        LoopsRig rig;
        writeLoop (jamXml().getParentDirectory(), {48000, 24000});
        // Older than any snapshot the test writes, whatever the resolution of the file times.
        ASSERT_TRUE (jamXml().setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
        r.setUp (rig);

        r.ask (rig);
        // Straight after the request: the title shows the opening text, the tracks still hold
        // their old length, and the writer is busy.
        EXPECT_EQ (rig.title(), opening);
        EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, r.lengthBefore);
        EXPECT_TRUE (rig->isWriting());

        rig.finishWrites();
        // Only the start of the title is compared, so a trailing mark after "Jam" does not matter.
        EXPECT_TRUE (rig.title().startsWith ("Jam")) << rig.title();
        EXPECT_EQ (rig.current(), jamXml().getFullPathName());
        EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, r.lengthAfter);
        // Track 1 reads 24000 in every row: the second track of the loop written at the top of the
        // row.
        EXPECT_EQ (rig.engine().getTrackStatus (1).loopLength, 24000);
    }
}

// A take played while the last loop is read at start always ends in a current loop that
// autosaves it, whatever the answer; the loop not opened keeps what waited for it.
TEST (MainLoops, WorkPlayedWhileTheLastLoopIsReadAtStartIsNeverLeftWithoutALoop)
{
    // While the last loop is read at start, a take is recorded on the scratch loop. Whatever the
    // answer to "Keep this loop?", some loop ends current and autosaves, and the loop not opened
    // keeps its files or its snapshot.
    const auto jamXml = []
    { return loopLibraryFolder().getChildFile ("Jam/project.xml"); };

    // Each value is turned into dialog answers in the switch below.
    enum class Answer
    {
        nameAndKeep,
        nameCancelled,
        discard,
        cancel,
        quit
    };

    struct Row
    {
        const char* what;
        bool lastIsScratch;
        Answer answer;
        // When false, the scratch loop that holds the take stays current instead.
        bool lastLoopIn; // the loop of the last run is current afterwards
    };
    // The scratch rows have no "name cancelled" case.
    const Row rows[] = {
        {"Jam, Name and keep", false, Answer::nameAndKeep, true},
        {"Jam, Name and keep, name cancelled", false, Answer::nameCancelled, false},
        {"Jam, Discard", false, Answer::discard, true},
        {"Jam, Cancel", false, Answer::cancel, false},
        {"Jam, quit while asked", false, Answer::quit, false},
        {"scratch, Name and keep", true, Answer::nameAndKeep, true},
        {"scratch, Discard", true, Answer::discard, true},
        {"scratch, Cancel", true, Answer::cancel, false},
        {"scratch, quit while asked", true, Answer::quit, false},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        LoopsRig rig;
        const auto last = r.lastIsScratch ? juce::File (scratchXml()) : jamXml();
        writeLoop (last.getParentDirectory(), {48000, 24000});

        if (! r.lastIsScratch)
        {
            // Jam left with unsaved changes in its recovery snapshot, newer than its last save.
            ASSERT_TRUE (jamXml().setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
            // Jam is opened from the stored setting and given a 12000 take on track 1, which the
            // tick snapshots. The quit, answered with 2, leaves that snapshot behind.
            rig.settings->setValue (settingsKeys::lastProjectFile, jamXml().getFullPathName());
            rig.reopen();
            rig.record (1, 12000, 4.0f);
            rig->autosaveTick();
            rig.finishWrites();
            rig->confirmQuit ([] {});
            rig.dialogs->answer (2);
            rig.finishWrites();
        }

        // Whichever loop the row uses is stored as the last loop just before the restart.
        rig.settings->setValue (settingsKeys::lastProjectFile, last.getFullPathName());
        rig.restart();

        // A take while the last loop is read.
        rig->restoreLastLoop();
        // The read is still running when the take is recorded, so the take lands on the scratch
        // loop.
        ASSERT_TRUE (rig->isWriting());
        rig.record (0, 9600, 3.0f);
        rig.finishWrites();

        // Asked about as the scratch loop it was played on, not about a loop not yet there.
        EXPECT_EQ (rig.dialogs->waitingTitle(), "Keep this loop?");
        // Set only by the quit row's confirmQuit callback.
        bool quitCalled = false;

        // 1 followed by a name keeps the take; 1 followed by an empty name cancels the naming; 2
        // discards; 0 cancels; the quit row quits while the question waits.
        switch (r.answer)
        {
            case Answer::nameAndKeep:
                rig.dialogs->answer (1);
                rig.dialogs->answerName ("Kept");
                break;
            case Answer::nameCancelled:
                rig.dialogs->answer (1);
                rig.dialogs->answerName ("");
                break;
            case Answer::discard:
                rig.dialogs->answer (2);
                break;
            case Answer::cancel:
                rig.dialogs->answer (0);
                break;
            case Answer::quit:
                rig->confirmQuit ([&quitCalled]
                                  { quitCalled = true; });
                break;
        }

        rig.finishWrites();
        // Every row must end with some loop current, and the stored setting must follow it.
        ASSERT_TRUE (rig.current().isNotEmpty());
        EXPECT_EQ (rig.settings->getValue (settingsKeys::lastProjectFile), rig.current());

        if (r.lastLoopIn)
        {
            EXPECT_EQ (rig.current(), last.getFullPathName());
            EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 48000);

            // Jam's snapshot is offered once Jam is in.
            if (! r.lastIsScratch)
            {
                // Jam's snapshot is offered only after Jam is in. It is answered with 2 here,
                // before the next tick.
                EXPECT_EQ (rig.dialogs->waitingTitle(), "Restore autosave?");
                rig.dialogs->answer (2);
                rig.finishWrites();
            }
        }
        else
        {
            // The take stays on the scratch loop, which is current, titled as the scratch loop,
            // and holding 9600 samples.
            EXPECT_EQ (rig.current(), scratchXml());
            EXPECT_EQ (rig.title(), "scratch (autosaves)");
            EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 9600);
        }

        // Nothing was lost: the take, the loop not opened, and Jam's snapshot.
        if (r.answer == Answer::nameAndKeep)
            EXPECT_EQ (readProjectXml (loopLibraryFolder().getChildFile ("Kept/project.xml")).tracks[0].lengthSamples, 9600);

        // For the name-and-keep rows, the take was also saved as "Kept" with its 9600 samples.
        // When the last loop did not open, its data must still exist somewhere: the old scratch
        // loop moved into a "scratch-*" folder inside the library, or Jam on disk with one kept
        // autosave.
        if (! r.lastLoopIn)
        {
            if (r.lastIsScratch)
            {
                const auto kept = loopLibraryFolder().findChildFiles (juce::File::findDirectories, false, "scratch-*");
                ASSERT_EQ (kept.size(), 1);
                EXPECT_EQ (readProjectXml (kept[0].getChildFile ("project.xml")).tracks[0].lengthSamples, 48000);
            }
            else
            {
                EXPECT_TRUE (jamXml().existsAsFile());
                EXPECT_EQ (rig->keptAutosaves().size(), 1u);
            }
        }

        if (r.answer == Answer::quit)
        {
            // The quit completed, and the take was saved in the scratch loop before it.
            EXPECT_TRUE (quitCalled);
            EXPECT_EQ (readProjectXml (juce::File (scratchXml())).tracks[0].lengthSamples, 9600);
            continue;
        }

        // The next tick writes a take made from now on.
        rig.record (1, 4800, 7.0f);
        // The take on track 1 recorded just before is written to Jam's recovery snapshot when Jam
        // is current and named, and otherwise to the scratch manifest.
        rig->autosaveTick();
        rig.finishWrites();
        const auto written = r.lastLoopIn && ! r.lastIsScratch ? rig->recoveryFolder().getChildFile ("snapshot/project.xml")
                                                               : juce::File (scratchXml());
        const auto manifest = readProjectXml (written);
        ASSERT_TRUE (manifest.ok) << written.getFullPathName();
        ASSERT_EQ (manifest.tracks.size(), 2u);
        EXPECT_EQ (manifest.tracks[1].lengthSamples, 4800);
    }
}

// A loop's reader makes the storage of every track the loop brings: the tracks go in (added,
// emptied or given a loop) without the message thread making any, and hold what was read.
TEST (MainLoops, PuttingALoopInMakesNoTrackStorageOnTheMessageThread)
{
    // Two tracks already hold takes before the load, so the load must both empty and refill
    // existing tracks and add new ones.
    LoopsRig rig;
    rig.record (0, 30000, 5.0f);
    rig.record (1, 70000, 6.0f);
    // Two tracks there already (one emptied), four added: two with loops, one empty, one loop
    // last.
    const std::vector<int> lengths { 48000, 0, 24000, 0, 100000, 7000 };
    // Six tracks: loops at indexes 0, 2, 4 and 5, empty at 1 and 3. Index 0 replaces the 30000
    // take, index 1 empties the 70000 take, and the last track holds a loop.
    const auto xml = writeLoop (loopLibraryFolder().getChildFile ("Wide"), lengths);

    // The chunk byte counter for this thread is read before and after the load. A difference of
    // zero means the message thread made no track storage.
    const auto before = TrackAudio::Chunk::bytesMadeOnThisThread();
    ASSERT_TRUE (rig.load (xml, true));
    EXPECT_EQ (TrackAudio::Chunk::bytesMadeOnThisThread() - before, 0u);

    auto& engine = rig.engine();
    ASSERT_EQ (engine.getNumTracks(), (int) lengths.size());

    for (int i = 0; i < (int) lengths.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto status = engine.getTrackStatus (i);
        const int length = lengths[(size_t) i];
        EXPECT_EQ (status.loopLength, length);
        EXPECT_EQ (status.state, length > 0 ? LoopEngine::Stopped : LoopEngine::Empty);
        // A loaded track's capacity covers its length. An empty track has exactly the engine's
        // initial capacity.
        if (length > 0)
            EXPECT_GE (status.capacity, length);
        else
            EXPECT_EQ (status.capacity, engine.getInitialLoopCapacity());

        EXPECT_EQ (status.numChannels, 2);

        if (length > 0)
        {
            juce::AudioBuffer<float> audio;
            ASSERT_TRUE (engine.copyTrackAudio (*engine.getTrack (i), length, audio));
            // Track i is compared with a generated signal of amplitude 1 + i.
            const auto expected = signal (2, length, 1.0f + (float) i);

            // Checks the first, middle and last sample of channel 1 within 1e-4.
            for (int x : { 0, length / 2, length - 1 })
                EXPECT_NEAR (audio.getSample (1, x), expected.getSample (1, x), 1.0e-4f) << x;
        }
    }

    // Back to two tracks: nothing made either.
    const auto beforeNew = TrackAudio::Chunk::bytesMadeOnThisThread();
    // newScratchLoop drops back to two tracks, again without making storage here.
    rig->newScratchLoop();
    EXPECT_EQ (TrackAudio::Chunk::bytesMadeOnThisThread() - beforeNew, 0u);
    EXPECT_EQ (engine.getNumTracks(), 2);
}

// New and the refresh of the MIDI files leave the disk to the loop writer: the old scratch folder
// goes, and the files are re-timed, after the call has returned; what follows comes after them.
TEST (MainLoops, NewAndTheMidiRefreshLeaveTheDiskToTheWriter)
{
    {
        // New empties the tracks at once and leaves the scratch folder's deletion to the writer.
        // The next autosave then writes only after that deletion.
        LoopsRig rig;
        rig.reopen();
        rig.finishWrites();
        rig.record (0, 9600, 2.0f);
        rig->autosaveTick();
        rig.finishWrites();
        const auto scratch = juce::File (scratchXml()).getParentDirectory();
        ASSERT_TRUE (scratch.getChildFile ("track-01.wav").existsAsFile());

        rig->newScratchLoop();
        EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 0) << "the tracks are emptied at once";
        EXPECT_TRUE (scratch.isDirectory()) << "deleted on the message thread";
        EXPECT_TRUE (rig->isWriting());
        rig.finishWrites();
        EXPECT_FALSE (scratch.exists());

        // The fresh scratch loop's autosave comes after the delete.
        rig.record (0, 4800, 3.0f);
        rig->autosaveTick();
        rig.finishWrites();
        // The manifest holds only the one track recorded since New, which shows the old folder was
        // deleted before this write and not after it.
        EXPECT_EQ (readProjectXml (scratch.getChildFile ("project.xml")).tracks.size(), 1u);
    }

    {
        // The MIDI refresh returns before touching the file. The file's bytes change only once the
        // writer has run, and the refresh is logged then.
        LoopsRig rig;
        const auto xml = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {48000});
        rig->loadProject (xml, true);
        rig.finishWrites();
        LoopEngine::TrackLoad tagged;
        tagged.audio = signal (2, 48000, 1.0f);
        tagged.lengthSamples = 48000;
        tagged.beatCount = 2;
        ASSERT_TRUE (rig.engine().loadTrack (0, std::move (tagged)));
        const auto midiFile = xml.getSiblingFile ("track-01.mid");
        const auto before = bytesOf (midiFile);

        LogWatch log;
        rig->refreshMidiSidecars();
        EXPECT_EQ (bytesOf (midiFile), before) << "rewritten on the message thread";
        EXPECT_TRUE (rig->isWriting());
        rig.finishWrites();
        EXPECT_TRUE (log.contains ("Refreshed 1 MIDI sidecar(s) for tempo / signature change"));
        EXPECT_NE (bytesOf (midiFile), before);
    }
}

// Ctrl+S on the scratch loop saves it where it autosaves. Its title ("scratch (autosaves)")
// shows no change, so the window says it was saved; the autosave stays silent.
TEST (MainLoops, ASaveOfTheScratchLoopAskedForIsToldOnTheWindow)
{
    // Autosaving the scratch loop shows no notice. An explicit save of it shows one, "Scratch loop
    // saved", and writes the new 4800 take.
    LoopsRig rig;
    rig.reopen();
    rig.finishWrites();
    rig.record (0, 9600, 2.0f);
    rig->autosaveTick();
    rig.finishWrites();
    ASSERT_TRUE (juce::File (scratchXml()).existsAsFile());
    EXPECT_TRUE (rig.notices.empty()) << "the autosave is silent";

    rig.record (0, 4800, 3.0f);
    rig->saveCurrentProject ({});
    rig.finishWrites();
    ASSERT_EQ (rig.notices.size(), 1u);
    EXPECT_FALSE (rig.notices[0].failure);
    EXPECT_EQ (rig.notices[0].text, "Scratch loop saved");
    EXPECT_EQ (readProjectXml (juce::File (scratchXml())).tracks.at (0).lengthSamples, 4800);
}

//==============================================================================
namespace
{
// What the machine can give, as the test sets it (see ChunkMemory::setMemoryReading).
std::atomic<std::int64_t> testAvailableBytes { 0 };

// A plain function, so it can be passed to setMemoryReading. It reports whatever amount the test
// last stored.
std::int64_t readTestAvailable()
{
    return testAvailableBytes.load();
}

// Waits for the writer with a limit: a writer that hangs fails the test, and the rig that would
// wait for it for ever at its end is left behind.
bool finishWritesWithin (LoopsRig& rig, int timeoutMs)
{
    // Runs the message loop until the writer is idle or the limit passes. On success it waits out
    // the writer as usual.
    if (tambo::test::runMessageLoopUntil ([&rig] { return ! rig->isWriting(); }, timeoutMs))
    {
        rig.finishWrites();
        return true;
    }

    (void) rig.document.release();
    (void) rig.engineOwned.release();
    (void) rig.menu.release();
    // The rig's document, engine and menu were released above, so their destructors, which could
    // wait on the hung writer, never run. They are never freed.
    return false;
}
} // namespace

// When a write's memory cannot be made, a failure notice is shown, the loop stays dirty, and a
// later save on the same writer still works.
TEST (MainLoops, AWriteThatRunsOutOfMemoryIsToldAndTheWriterGoesOn)
{
    // Allocation failure is only simulated when allocations are counted.
    if (! tambo::test::AllocationGuard::isCounting())
        GTEST_SKIP() << "sanitizer build";

    struct Row
    {
        const char* what;
        std::function<void (LoopsRig&)> act;
        const char* told;
    };

    const Row rows[] = {
        {"Save", [] (LoopsRig& rig)
         { rig->saveCurrentProject ({}); }, "Save failed: not enough memory"},
        {"Autosave snapshot", [] (LoopsRig& rig)
         { rig->autosaveTick(); }, "Autosave failed: not enough memory"},
        {"Share", [] (LoopsRig& rig)
         { rig->stageShare ([] (LoopDocument::StagedShare) { ADD_FAILURE() << "staged"; }); }, "Sharing failed: not enough memory"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        LoopsRig rig;
        const auto xml = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800});
        ASSERT_TRUE (rig.load (xml, true));
        rig.record (0, 2400, 3.0f);
        juce::StringArray notices;
        rig->onNotice = [&notices] (const juce::String& text, NoticeKind kind)
        {
            if (kind == NoticeKind::failure)
                notices.add (text);
        };

        {
            // The writer's copy of the audio cannot be made (nor anything as large on another
            // thread than the test's).
            tambo::test::FailingAllocations failing (nullptr, 16 * 1024);
            // The action runs while the failing-allocation guard lives. The writer must finish
            // within 20 s, and at least one allocation must really have failed.
            r.act (rig);
            ASSERT_TRUE (finishWritesWithin (rig, 20000)) << "the writer hung";
            EXPECT_GT (failing.getFailures(), 0);
        }

        // Exactly one failure notice, carrying the row's text.
        EXPECT_EQ (notices, juce::StringArray (r.told));
        EXPECT_TRUE (rig.dirty());

        // The writer still writes, and nothing waits for it at the end.
        rig->saveCurrentProject ({});
        // The guard has ended, so this save succeeds, cleans the loop and writes the 2400-sample
        // take.
        ASSERT_TRUE (finishWritesWithin (rig, 20000));
        EXPECT_FALSE (rig.dirty());
        EXPECT_EQ (readAudio (xml.getParentDirectory().getChildFile ("track-01.wav")).getNumSamples(), 2400);
    }
}

TEST (MainLoops, ALoopTheMachineHasNoMemoryForIsRefusedBeforeItsTracksAreTouched)
{
    // A loop whose "project.xml" states no lengths reads each file whole: it counts as long as
    // the files' headers say, before anything is decoded.
    for (const bool stated : { true, false })
    {
        // Runs once with lengths stated in project.xml and once with them removed, so the lengths
        // are taken from the WAV headers.
        SCOPED_TRACE (stated ? "lengths stated" : "no lengths stated");
        LoopsRig rig;
        const auto jam = writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800});
        const auto big = writeLoop (loopLibraryFolder().getChildFile ("Big"), {48000 * 20, 48000 * 10});
        // The bytes loopReadBytes says reading Big needs, for 2 channels, within the engine's
        // maximum loop length.
        const auto need = loopRules::loopReadBytes (readProjectXml (big), rig.engine().getMaxLoopSamples(), 2);

        if (! stated)
        {
            // Removes every track's lengthSamples attribute. The manifest must still parse, and it
            // then reports a length of 0.
            auto xml = juce::parseXML (big);
            ASSERT_NE (xml, nullptr);

            for (auto* tracks : xml->getChildWithTagNameIterator ("tracks"))
                for (auto* track : tracks->getChildWithTagNameIterator ("track"))
                    track->removeAttribute ("lengthSamples");

            ASSERT_TRUE (xml->writeTo (big));
            ASSERT_TRUE (readProjectXml (big).ok);
            ASSERT_EQ (readProjectXml (big).tracks[0].lengthSamples, 0);
        }

        // Jam is made current and dirty with a 2400 take, so the test can show that the refusal
        // leaves all of it.
        ASSERT_TRUE (rig.load (jam, true));
        rig.record (0, 2400, 3.0f);
        juce::StringArray notices;
        rig->onNotice = [&notices] (const juce::String& text, NoticeKind kind)
        {
            if (kind == NoticeKind::failure)
                notices.add (text);
        };

        // Twice what the big loop's tracks take and its longer track read beside them, less a
        // little: refused.
        EXPECT_GE (need, LoopEngine::trackStorageBytes (2, 48000 * 30) + 48000 * 20 * 2 * sizeof (float));
        // Reports the reserve plus half of what Big needs, so the memory check falls short of it.
        testAvailableBytes = (std::int64_t) (ChunkMemory::reserveBytes + need / 2);
        ChunkMemory::shared().release (0, std::numeric_limits<std::size_t>::max());
        // The test reading is installed only for the refused load and removed right after it, so
        // the second load sees the machine's real memory.
        ChunkMemory::shared().setMemoryReading (readTestAvailable);

        LogWatch log;
        EXPECT_FALSE (rig.load (big, true));
        ChunkMemory::shared().setMemoryReading (nullptr);

        ASSERT_EQ (notices.size(), 1);
        // Megabytes are rounded up by adding 2^20 - 1 before shifting by 20. For example,
        // 15,000,000 bytes, about 14.3 MB, is reported as 15 MB.
        EXPECT_TRUE (notices[0].startsWith ("Load failed: not enough memory to open this loop: it needs "
                                            + juce::String ((juce::int64) ((need + (1u << 20) - 1) >> 20)) + " MB")) << notices[0];
        EXPECT_TRUE (log.contains (notices[0]));
        // The loop is refused before anything changes: Jam stays current and dirty, and track 0
        // still holds 2400 samples.
        EXPECT_EQ (rig.current(), jam.getFullPathName());
        EXPECT_TRUE (rig.dirty());
        EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 2400) << "the tracks keep what they held";

        // With the memory there, it opens.
        EXPECT_TRUE (rig.load (big, true));
        // With the real reading back, Big opens with its 20-second and 10-second tracks and adds
        // no further notice.
        EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 48000 * 20);
        EXPECT_EQ (rig.engine().getTrackStatus (1).loopLength, 48000 * 10);
        EXPECT_EQ (notices.size(), 1);
    }
}
