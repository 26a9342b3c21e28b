/*
 * Tests for saving a loop to a folder and reading it back through the project-description XML,
 * track audio files and MIDI sidecars. Each test builds a snapshot with the storage helpers, calls
 * saveProject, and then checks the folder with readProjectXml, readTrackAudio, readMidiSidecar,
 * file listings or inode numbers. The tests cover the attributes that are written, defaults for
 * older or missing attributes, how out-of-range values are clamped or refused, and removal of
 * stale files. They also check that a failed save leaves the previous loop exactly as it was, and
 * that unchanged tracks are carried into the new save by hard link rather than rewritten.
 */
#include "base/InputGuards.h"
#include "project/ProjectFile.h"
#include "project/TrackFiles.h"
#include "StorageTestHelpers.h"
#include "support/FileSizeLimit.h"

#include <sys/stat.h>

using namespace storagetest;

namespace
{
    // Writes an XML declaration followed by the given body as the folder's project.xml,
    // overwriting any earlier one, so each case in a test reuses the same path.
    juce::File writeProjectText (const juce::File& folder, const juce::String& body)
    {
        auto file = folder.getChildFile ("project.xml");
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body);
        return file;
    }

    // Wraps track elements in a root and a tracks element. The default root carries only a 48000
    // sample rate, so an empty rootAttributes yields a root with no sample rate at all.
    juce::File writeTrackElements (const juce::File& folder, const juce::String& tracks, const juce::String& rootAttributes = "sampleRate=\"48000.0\"")
    {
        return writeProjectText (folder, "<tambourwhirl-project " + rootAttributes + "><tracks>" + tracks + "</tracks></tambourwhirl-project>");
    }
}

TEST (ProjectFile, SaveAndReadBackEveryTrackAttributeAudioAndMidi)
{
    auto folder = freshFolder ("Jam");
    auto snapshot = makeSnapshot();
    auto result = saveProject (snapshot, folder);
    ASSERT_TRUE (result.ok) << result.error;
    // The manifest below reports trackCount 3 while only two tracks are counted here, so a slot
    // with no track entry, index 1, produces no file.
    EXPECT_EQ (result.tracksWritten, 2);
    EXPECT_EQ (result.file, folder.getChildFile ("project.xml").getFullPathName());
    EXPECT_TRUE (result.error.isEmpty());
    // File names are one-based and two-digit: track index 0 becomes track-01 and index 2 becomes
    // track-03. Only the track with MIDI gets a .mid sidecar.
    EXPECT_EQ (fileNames (folder), juce::StringArray ({ "project.xml", "track-01.wav", "track-03.mid", "track-03.wav" }));

    auto manifest = readProjectXml (folder.getChildFile ("project.xml"));
    ASSERT_TRUE (manifest.ok) << manifest.error;
    EXPECT_EQ (manifest.trackCount, 3);
    EXPECT_EQ (manifest.sampleRate, 48000.0);
    EXPECT_EQ (manifest.beatsPerBar, 4);
    ASSERT_EQ (manifest.tracks.size(), 2u);

    const auto& mono = manifest.tracks[0];
    EXPECT_EQ (mono.index, 0);
    EXPECT_EQ (mono.lengthSamples, 4800);
    EXPECT_EQ (mono.inputSource, -3);
    EXPECT_EQ (mono.gain, 0.5f);
    EXPECT_TRUE (mono.muted);
    EXPECT_EQ (mono.midiInDeviceId, "in-device");
    EXPECT_EQ (mono.midiInChannel, 3);
    EXPECT_EQ (mono.midiOutDeviceId, "out-device");
    EXPECT_EQ (mono.midiOutChannel, 16);
    EXPECT_EQ (mono.beats, 0);
    EXPECT_EQ (mono.file, "track-01.wav");
    EXPECT_EQ (mono.midiFile, "");

    const auto& stereo = manifest.tracks[1];
    EXPECT_EQ (stereo.index, 2);
    EXPECT_EQ (stereo.lengthSamples, 9600);
    EXPECT_EQ (stereo.inputSource, 1);
    EXPECT_EQ (stereo.gain, 1.0f);
    EXPECT_FALSE (stereo.muted);
    EXPECT_EQ (stereo.midiInDeviceId, "");
    EXPECT_EQ (stereo.midiInChannel, 0);
    EXPECT_EQ (stereo.beats, 16);
    EXPECT_EQ (stereo.file, "track-03.wav");
    EXPECT_EQ (stereo.midiFile, "track-03.mid");

    juce::AudioBuffer<float> audio;
    juce::String error;
    // The mono source channel is expected in both channels of the buffer that is read back, so a
    // one-channel file loads as two identical channels.
    ASSERT_TRUE (readTrackAudio (folder.getChildFile (mono.file), 1 << 30, mono.lengthSamples, audio, error)) << error;
    expectSameAudio (snapshot.tracks[0].audio, 0, audio, 0);
    expectSameAudio (snapshot.tracks[0].audio, 0, audio, 1);
    ASSERT_TRUE (readTrackAudio (folder.getChildFile (stereo.file), 1 << 30, stereo.lengthSamples, audio, error)) << error;
    EXPECT_EQ (audio.getNumSamples(), 9600);
    expectSameAudio (snapshot.tracks[1].audio, 0, audio, 0);
    expectSameAudio (snapshot.tracks[1].audio, 1, audio, 1);

    // The MIDI was written with the loop's tempo (120 bpm: 25 samples a tick), so 4825 survives.
    juce::MidiMessageSequence midi;
    // At 48000 Hz and 120 bpm a beat is 24000 samples, and at 25 samples a tick that is 960 ticks.
    // 4825 is exactly 193 ticks, so it reads back without rounding.
    ASSERT_TRUE (readMidiSidecar (folder.getChildFile (stereo.midiFile), 48000.0, midi, error)) << error;
    ASSERT_EQ (midi.getNumEvents(), 3);
    EXPECT_NEAR (midi.getEventTime (0), 0.0, 1e-6);
    EXPECT_NEAR (midi.getEventTime (1), 2400.0, 1e-6);
    EXPECT_NEAR (midi.getEventTime (2), 4825.0, 1e-6);
    EXPECT_TRUE (midi.getEventPointer (2)->message.isControllerOfType (7));
    EXPECT_EQ (midi.getEventPointer (2)->message.getChannel(), 2);
}

TEST (ProjectFile, WrittenXmlCarriesOnlyTheAttributesThatApply)
{
    auto snapshot = makeSnapshot();
    // writeProjectXml is tested on its own here, with no folder involved, to see exactly which
    // attributes appear.
    auto xml = writeProjectXml (snapshot);
    EXPECT_EQ (xml->getTagName(), "tambourwhirl-project");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    EXPECT_EQ (xml->getStringAttribute ("sampleRate"), "48000.0");
    EXPECT_EQ (xml->getStringAttribute ("trackCount"), "3");
    EXPECT_EQ (xml->getStringAttribute ("beatsPerBar"), "4");
    // The saved attribute must parse as an ISO 8601 time later than the epoch, which shows it
    // holds a real timestamp.
    EXPECT_TRUE (juce::Time::fromISO8601 (xml->getStringAttribute ("saved")).toMilliseconds() > 0);

    auto* tracks = xml->getChildByName ("tracks");
    ASSERT_NE (tracks, nullptr);
    auto* first = tracks->getChildElement (0);
    auto* second = tracks->getChildElement (1);
    ASSERT_NE (second, nullptr);

    // Indices are one-based in the XML: the manifest's index 0 is written as "1". lengthSeconds
    // 0.1 is 4800 samples divided by 48000 Hz.
    EXPECT_EQ (first->getStringAttribute ("index"), "1");
    EXPECT_EQ (first->getStringAttribute ("lengthSeconds"), "0.1");
    EXPECT_EQ (first->getStringAttribute ("channels"), "1");
    EXPECT_EQ (first->getStringAttribute ("inputSourceName"), "Inputs 2+3");
    EXPECT_EQ (first->getStringAttribute ("muted"), "1");
    // A track with zero beats gets no beats attribute, and one without MIDI gets no midiFile
    // attribute.
    EXPECT_FALSE (first->hasAttribute ("beats"));
    EXPECT_FALSE (first->hasAttribute ("midiFile"));

    EXPECT_EQ (second->getStringAttribute ("channels"), "2");
    EXPECT_EQ (second->getStringAttribute ("gain"), "1.0");
    EXPECT_EQ (second->getStringAttribute ("muted"), "0");
    EXPECT_EQ (second->getStringAttribute ("beats"), "16");
    // Empty MIDI device ids and channel 0 are left out entirely rather than written as empty
    // values.
    EXPECT_FALSE (second->hasAttribute ("midiInDeviceId"));
    EXPECT_FALSE (second->hasAttribute ("midiInChannel"));
    EXPECT_FALSE (second->hasAttribute ("midiOutDeviceId"));
    EXPECT_FALSE (second->hasAttribute ("midiOutChannel"));

    // A zero beatsPerBar drops the root attribute. An empty track list still writes an empty
    // tracks element.
    snapshot.beatsPerBar = 0;
    snapshot.tracks.clear();
    xml = writeProjectXml (snapshot);
    EXPECT_FALSE (xml->hasAttribute ("beatsPerBar"));
    ASSERT_NE (xml->getChildByName ("tracks"), nullptr);
    EXPECT_EQ (xml->getChildByName ("tracks")->getNumChildElements(), 0);
}

TEST (ProjectFile, ReadsOlderAttributesAndDefaults)
{
    auto folder = freshFolder();

    // No trackCount: the highest index counts. Older tracks stored bars and their own beats
    // per bar; the first of those becomes the loop's when the root has none.
    auto file = writeTrackElements (folder,
                                    "<track index=\"1\" file=\"track-01.wav\" bars=\"4\" beatsPerBar=\"3\"/>"
                                    "<track index=\"5\" file=\"track-05.wav\" bars=\"2\" beatsPerBar=\"7\" beats=\"5\"/>"
                                    "<track index=\"0\" file=\"dropped.wav\"/>"
                                    "<track file=\"dropped-too.wav\"/>"
                                    "<other index=\"2\"/>");
    // The track with index 0 and the one with no index are dropped, and so is the element not
    // named track. The highest kept index, 5, becomes trackCount. The first track gives bars 4 ×
    // beatsPerBar 3 = 12 beats. The second keeps its explicit beats of 5, and its index 5 reads
    // back as zero-based 4.
    auto manifest = readProjectXml (file);
    ASSERT_TRUE (manifest.ok) << manifest.error;
    EXPECT_EQ (manifest.trackCount, 5);
    EXPECT_EQ (manifest.beatsPerBar, 3);
    ASSERT_EQ (manifest.tracks.size(), 2u);
    EXPECT_EQ (manifest.tracks[0].beats, 12);
    EXPECT_EQ (manifest.tracks[1].index, 4);
    EXPECT_EQ (manifest.tracks[1].beats, 5);

    // Defaults of absent attributes, a track outside "tracks" ignored, trackCount 0 read as 1.
    file = writeProjectText (folder, "<tambourwhirl-project trackCount=\"0\"><track index=\"1\"/><tracks/></tambourwhirl-project>");
    // The track sitting directly under the root is ignored because only children of tracks count.
    // A missing sampleRate reads as 0.0.
    manifest = readProjectXml (file);
    ASSERT_TRUE (manifest.ok);
    EXPECT_EQ (manifest.trackCount, 1);
    EXPECT_EQ (manifest.sampleRate, 0.0);
    EXPECT_TRUE (manifest.tracks.empty());

    file = writeTrackElements (folder, "<track index=\"2\"/>", "");
    // With no trackCount, the lone index 2 gives a count of 2. Absent inputSource, gain and
    // lengthSamples default to -1, 1.0 and 0.
    manifest = readProjectXml (file);
    ASSERT_EQ (manifest.tracks.size(), 1u);
    EXPECT_EQ (manifest.trackCount, 2);
    EXPECT_EQ (manifest.tracks[0].inputSource, -1);
    EXPECT_EQ (manifest.tracks[0].gain, 1.0f);
    EXPECT_EQ (manifest.tracks[0].lengthSamples, 0);
}

TEST (ProjectFile, ReadErrors)
{
    auto folder = freshFolder();
    auto notXml = folder.getChildFile ("broken.xml");
    notXml.replaceWithText ("this is not XML at all");
    auto otherRoot = writeProjectText (folder, "<Tambourwhirl-Project/>");

    // A default File, a missing path and a directory all report "does not exist". Unparsable text
    // and a root tag differing only in letter case both fail as not a project.
    const std::pair<juce::File, juce::String> cases[] = {
        { juce::File(), "project file does not exist" },
        { folder.getChildFile ("missing.xml"), "project file does not exist" },
        { folder, "project file does not exist" },
        { notXml, "not a Tambourwhirl project XML" },
        { otherRoot, "not a Tambourwhirl project XML" },
    };

    for (auto& [file, error] : cases)
    {
        auto manifest = readProjectXml (file);
        EXPECT_FALSE (manifest.ok) << file.getFullPathName();
        EXPECT_EQ (manifest.error, error);
        // Even on failure the manifest records the full path that was asked for.
        EXPECT_EQ (manifest.projectFile, file.getFullPathName());
    }
}

TEST (ProjectFile, HostileValuesAreBoundedOrRefusedNamingTheFile)
{
    auto folder = freshFolder();

    struct Refused { juce::String root, track, errorPart; };
    // Track indices up to 256 pass and 257 is refused. File names with parent references, an
    // absolute path, a subfolder or a backslash separator are refused, and the error quotes the
    // name.
    const Refused refused[] = {
        { "trackCount=\"1000000\"", "", "too many tracks (1000000" },
        { "trackCount=\"99999999999999\"", "", "too many tracks" },
        { "", "<track index=\"100000\"/>", "track index 100000" },
        { "", "<track index=\"257\"/>", "track index 257" },
        { "", "<track index=\"1\" file=\"../x.wav\"/>", "'../x.wav'" },
        { "", "<track index=\"1\" file=\"/etc/passwd\"/>", "'/etc/passwd'" },
        { "", "<track index=\"1\" file=\"sub/track-01.wav\"/>", "'sub/track-01.wav'" },
        { "", "<track index=\"1\" file=\"track-01.wav\" midiFile=\"..\\x.mid\"/>", "'..\\x.mid'" },
    };

    for (auto& c : refused)
    {
        auto file = writeTrackElements (folder, c.track, c.root);
        auto manifest = readProjectXml (file);
        EXPECT_FALSE (manifest.ok) << c.errorPart;
        EXPECT_TRUE (manifest.tracks.empty());
        EXPECT_TRUE (manifest.error.contains (c.errorPart)) << manifest.error;
        // Every refusal's message ends with the project file's full path, so the user can see
        // which file was rejected.
        EXPECT_TRUE (manifest.error.endsWith (file.getFullPathName())) << manifest.error;
    }

    // 256 tracks are fine.
    EXPECT_TRUE (readProjectXml (writeTrackElements (folder, "<track index=\"256\"/>", "trackCount=\"256\"")).ok);

    // Out-of-range values that are not refused are clamped instead.
    auto file = writeTrackElements (folder,
                                    "<track index=\"1\" gain=\"1000\" midiInChannel=\"200\" midiOutChannel=\"-4\" lengthSamples=\"1000000000\"/>"
                                    "<track index=\"2\" gain=\"NaN\" beats=\"-3\" lengthSamples=\"-5\"/>"
                                    "<track index=\"3\" gain=\"-2\" bars=\"100000\" beatsPerBar=\"100000\"/>");
    auto manifest = readProjectXml (file);
    ASSERT_TRUE (manifest.ok) << manifest.error;
    ASSERT_EQ (manifest.tracks.size(), 3u);
    // Gain 1000 clamps to 2.0. MIDI channels clamp into 0 to 16, so 200 becomes 16 and -4 becomes
    // 0. lengthSamples 1000000000 caps at 600 seconds at the root's 48000 Hz, which is 28,800,000.
    EXPECT_EQ (manifest.tracks[0].gain, 2.0f);
    EXPECT_EQ (manifest.tracks[0].midiInChannel, 16);
    EXPECT_EQ (manifest.tracks[0].midiOutChannel, 0);
    EXPECT_EQ (manifest.tracks[0].lengthSamples, 600 * 48000);
    // A NaN gain falls back to the 1.0 default, while negative beats and lengths become 0.
    EXPECT_EQ (manifest.tracks[1].gain, 1.0f);
    EXPECT_EQ (manifest.tracks[1].beats, 0);
    EXPECT_EQ (manifest.tracks[1].lengthSamples, 0);
    EXPECT_EQ (manifest.tracks[2].gain, 0.0f);
    // bars 100000 × beatsPerBar 100000 is 1e10, past the int range, so the product saturates at
    // INT_MAX instead of wrapping.
    EXPECT_EQ (manifest.tracks[2].beats, std::numeric_limits<int>::max());
}

TEST (ProjectFile, SaveRefusesWithoutDeviceAndReportsAFolderThatCannotBeMade)
{
    auto base = freshFolder();
    auto snapshot = makeSnapshot();
    // A zero sample rate refuses the save before anything is made. The check below shows the loop
    // folder was never created.
    snapshot.sampleRate = 0.0;
    auto result = saveProject (snapshot, base.getChildFile ("Loop"));
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "audio device is not running");
    EXPECT_FALSE (base.getChildFile ("Loop").exists());

    // A regular file as the parent makes creating the Loop folder fail, and the error names the
    // folder that could not be created.
    auto blocker = base.getChildFile ("file");
    blocker.replaceWithText ("x");
    result = saveProject (makeSnapshot(), blocker.getChildFile ("Loop"));
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "could not create " + blocker.getChildFile ("Loop").getFullPathName());
}

TEST (ProjectFile, StaleTrackFilesGoAfterASuccessfulSaveAndOtherFilesStay)
{
    auto folder = freshFolder ("Jam");
    auto snapshot = makeSnapshot();
    // A third track at index 4 adds track-05.wav to the first save, so the resave below has a file
    // left over.
    snapshot.tracks.push_back (makeTrack (4, 1, 100, 0.9f));
    ASSERT_TRUE (saveProject (snapshot, folder).ok);
    folder.getChildFile ("notes.txt").replaceWithText ("keep me");
    folder.getChildFile ("track-01.wav.bak").replaceWithText ("keep me too");
    // Unrelated files are planted next to the loop's own files, including a dot-prefixed name
    // built around a track name.
    folder.getChildFile (".track-09_temp0badf00d.wav").replaceWithText ("left by a crash");

    // Fewer tracks, and the third lost its MIDI.
    snapshot.tracks.pop_back();
    snapshot.tracks[1].midi.clear();
    ASSERT_TRUE (saveProject (snapshot, folder).ok);
    // track-05.wav and track-03.mid are gone, as is the dot-prefixed file. notes.txt and the .bak
    // copy remain.
    EXPECT_EQ (fileNames (folder), juce::StringArray ({ "notes.txt", "project.xml", "track-01.wav", "track-01.wav.bak", "track-03.wav" }));

    // No tracks at all: only the description is left of the loop's own files.
    snapshot.tracks.clear();
    auto result = saveProject (snapshot, folder);
    ASSERT_TRUE (result.ok);
    EXPECT_EQ (result.tracksWritten, 0);
    // A save with no tracks deletes every track file and still writes project.xml, listing no
    // tracks.
    EXPECT_EQ (fileNames (folder), juce::StringArray ({ "notes.txt", "project.xml", "track-01.wav.bak" }));
    EXPECT_TRUE (readProjectXml (folder.getChildFile ("project.xml")).tracks.empty());
}

TEST (ProjectFile, ASaveThatFailsHalfWayLeavesTheOldLoopAsItWas)
{
    auto folder = freshFolder ("Jam");
    auto original = makeSnapshot();
    ASSERT_TRUE (saveProject (original, folder).ok);
    // folderContents captures the loop's names and contents, so any partial write or added file
    // would break the equality checked below.
    const auto before = folderContents (folder);

    // A new take of every track plus a new one: more data than before, so a half-written file
    // would show.
    auto changed = makeSnapshot();
    changed.trackCount = 5;
    changed.tracks[0] = makeTrack (0, 2, 20000, 2.0f);
    changed.tracks[1].audio = makeSignal (2, 9600, 3.0f);
    changed.tracks[1].midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 100.0); // so its MIDI file is written too
    changed.tracks.push_back (makeTrack (4, 2, 30000, 4.0f));

    // Each row makes writes whose file name contains the fragment fail. The rows cover the first
    // file, the MIDI file, a file new to this save and project.xml. The last row means every track
    // file has already been written when the description fails.
    const std::pair<const char*, const char*> failingFiles[] = {
        { "track-01", "track-01.wav" }, // the first file
        { ".mid", "track-03.mid" },
        { "track-05", "track-05.wav" }, // a file the old loop did not have
        { "project", "project.xml" },   // everything but the description
    };

    for (auto& [fragment, target] : failingFiles)
    {
        {
            // The failure lasts only for this inner scope. The checks after it run with writes
            // working again.
            FullDiskFor fullDisk (fragment);
            auto result = saveProject (changed, folder);
            EXPECT_FALSE (result.ok);
            EXPECT_EQ (result.error, "could not write " + folder.getChildFile (target).getFullPathName());
        }

        // Whichever file failed, the folder must equal its earlier state: no new track-05.wav, and
        // no half-replaced audio. The old first track still reads back.
        EXPECT_TRUE (folderContents (folder) == before) << "after failing " << target;
        auto manifest = readProjectXml (folder.getChildFile ("project.xml"));
        ASSERT_TRUE (manifest.ok);
        ASSERT_EQ (manifest.tracks.size(), 2u);
        juce::AudioBuffer<float> audio;
        juce::String error;
        ASSERT_TRUE (readTrackAudio (folder.getChildFile (manifest.tracks[0].file), 1 << 30, manifest.tracks[0].lengthSamples, audio, error));
        expectSameAudio (original.tracks[0].audio, 0, audio, 0);
    }

    // With the disk back the same save goes through.
    auto result = saveProject (changed, folder);
    // The same changed snapshot saves once writes succeed again, so the failed attempts left
    // nothing in the folder that blocks a later save.
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (readProjectXml (folder.getChildFile ("project.xml")).tracks.size(), 3u);
}

TEST (ProjectFile, AKeptAudioFileIsCarriedOverNeverWrittenAndKeepsItsName)
{
    auto folder = freshFolder ("Jam");
    ASSERT_TRUE (saveProject (makeSnapshot(), folder).ok);
    const auto unread = folder.getChildFile ("track-03.wav");
    // Overwriting track-03.wav with text produces a file the reader cannot load. Its exact bytes
    // are recorded so each kept copy can be compared with them.
    writeText (unread, "a file the reader refused");
    const auto original = folderContents (folder)["track-03.wav"];

    // The stand-in for the unread file: silence of the stored length.
    auto keeping = [] (const juce::String& name, const juce::File& source)
    {
        auto snapshot = makeSnapshot();
        snapshot.tracks[1].audio.clear();
        snapshot.tracks[1].keptAudioFile = name;
        snapshot.tracks[1].keptAudioSource = source;
        return snapshot;
    };

    // Checks that the kept name is recorded with its bytes unchanged, while the track's MIDI is
    // still written normally.
    auto expectKept = [&original] (const juce::File& loop, const juce::String& name)
    {
        SCOPED_TRACE (loop.getFileName());
        auto manifest = readProjectXml (loop.getChildFile ("project.xml"));
        ASSERT_TRUE (manifest.ok);
        ASSERT_EQ (manifest.tracks.size(), 2u);
        EXPECT_EQ (manifest.tracks[1].file, name);
        EXPECT_EQ (manifest.tracks[1].midiFile, "track-03.mid") << "the track's MIDI is saved as ever";
        EXPECT_TRUE (folderContents (loop)[name] == original);
    };

    // Saved over its own folder, with no source named: the loop folder's own file.
    ASSERT_TRUE (saveProject (keeping ("track-03.wav", {}), folder).ok);
    expectKept (folder, "track-03.wav");

    // Saved as another loop: taken from where it is.
    auto other = freshFolder ("Other");
    // With a source outside the target folder, the bytes are taken from that source.
    ASSERT_TRUE (saveProject (keeping ("track-03.wav", unread), other).ok);
    expectKept (other, "track-03.wav");

    // Its name is one the save writes for another track: it moves aside, and that track's audio
    // is written as it should be.
    auto clash = freshFolder ("Clash");
    // Track 0 is written as track-01.wav, so a kept file of the same name is recorded as
    // track-01-kept.wav. Track 0's own audio still lands under track-01.wav.
    const auto clashing = keeping ("track-01.wav", unread);
    EXPECT_EQ (trackAudioFileNames (clashing), std::vector<juce::String> ({ "track-01.wav", "track-01-kept.wav" }));
    ASSERT_TRUE (saveProject (clashing, clash).ok);
    expectKept (clash, "track-01-kept.wav");
    juce::AudioBuffer<float> audio;
    juce::String error;
    ASSERT_TRUE (readTrackAudio (clash.getChildFile ("track-01.wav"), 1 << 20, 0, audio, error)) << error;
    expectSameAudio (makeSnapshot().tracks[0].audio, 0, audio, 0);

    // Nowhere to be found: the name alone is kept.
    auto gone = freshFolder ("Gone");
    // When the source does not exist the save still succeeds. The manifest keeps the name
    // lost.wav, but no file of that name is created.
    ASSERT_TRUE (saveProject (keeping ("lost.wav", unread.getSiblingFile ("missing.wav")), gone).ok);
    EXPECT_EQ (readProjectXml (gone.getChildFile ("project.xml")).tracks[1].file, "lost.wav");
    EXPECT_FALSE (gone.getChildFile ("lost.wav").exists());
}

// A kept file on another disk cannot be linked and is copied; a copy cut short by a full disk
// fails the save instead of swapping in a loop with half its audio.
TEST (ProjectFile, AKeptFileCopiedOnlyInPartFailsTheSave)
{
    auto folder = freshFolder ("Jam");
    ASSERT_TRUE (saveProject (makeSnapshot(), folder).ok);
    const auto before = folderContents (folder);

    // The destructor removes the scratch folder even when an ASSERT returns early from the test.
    struct RemovedAfterwards
    {
        juce::File folder;
        ~RemovedAfterwards() { folder.deleteRecursively(); }
    };

    // The kept file is placed under /dev/shm, and the st_dev comparison below confirms it is on a
    // different file system from the loop.
    const RemovedAfterwards otherDisk{juce::File ("/dev/shm").getChildFile ("tambo_kept_" + juce::Uuid().toString())};
    ASSERT_TRUE (otherDisk.folder.createDirectory().wasOk());
    struct stat home = {};
    struct stat other = {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &home), 0);
    ASSERT_EQ (::stat (otherDisk.folder.getFullPathName().toRawUTF8(), &other), 0);
    ASSERT_NE (home.st_dev, other.st_dev) << "the kept file must lie on a file system of its own";

    const auto source = otherDisk.folder.getChildFile ("take.wav");
    // 26 characters repeated 8000 times is 208,000 bytes, well beyond the 64 KB limit set below.
    writeText (source, juce::String::repeatedString ("a take the reader refused ", 8000)); // 208 KB

    auto snapshot = makeSnapshot();
    snapshot.tracks[1].audio.clear();
    snapshot.tracks[1].keptAudioFile = "take.wav";
    snapshot.tracks[1].keptAudioSource = source;

    // Declared outside the block so the result can still be checked after the size limit is
    // lifted.
    ProjectFileResult result;

    {
        // Room for every other file of the loop, not for the kept one.
        tambo::test::FileSizeLimit limit (64 * 1024);
        // Every other loop file fits within 64 KB, so only the kept file's copy runs past the
        // limit. The error must name take.wav, and the folder must be left as it was.
        result = saveProject (snapshot, folder);
    }

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "could not write " + folder.getChildFile ("take.wav").getFullPathName());
    EXPECT_TRUE (folderContents (folder) == before);
}

namespace
{
    // lstat reports a symbolic link's own inode rather than its target's. The result is 0 when the
    // path is missing, which always differs from a real file's inode.
    ino_t inodeOf (const juce::File& file)
    {
        struct stat info = {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
    }

    // Records the inodes of the four files makeSnapshot's loop produces, so before and after maps
    // can be compared file by file.
    std::map<juce::String, ino_t> inodes (const juce::File& folder)
    {
        std::map<juce::String, ino_t> found;

        for (auto* name : { "project.xml", "track-01.wav", "track-03.wav", "track-03.mid" })
            found[name] = inodeOf (folder.getChildFile (name));

        return found;
    }

    // A length of 0 is passed to readTrackAudio. The sample count is then compared explicitly
    // against the expected buffer.
    void expectTrackAudio (const juce::File& file, const juce::AudioBuffer<float>& expected)
    {
        juce::AudioBuffer<float> audio;
        juce::String error;
        ASSERT_TRUE (readTrackAudio (file, 1 << 30, 0, audio, error)) << error;
        EXPECT_EQ (audio.getNumSamples(), expected.getNumSamples());
        expectSameAudio (expected, 0, audio, 0);
    }
}

// A save after a gain change writes "project.xml" alone: a track whose audio the caller gives as
// unchanged since the last write of the folder, and whose MIDI file holds the bytes the save would
// write, is carried into the new version by a hard link to the file already there.
TEST (ProjectFile, UnchangedTracksAreCarriedByHardLinkAndOnlyTheDescriptionIsWritten)
{
    const auto folder = freshFolder ("Jam");
    auto snapshot = makeSnapshot();
    ASSERT_TRUE (saveProject (snapshot, folder).ok);
    // Inode numbers identify files: an unchanged number after the resave means the old file was
    // reused rather than written again.
    const auto before = inodes (folder);

    snapshot.tracks[0].gain = 0.25f;

    // Marking every track unchanged is the caller's claim. The rows further down show that the
    // save still verifies each file before carrying it.
    for (auto& track : snapshot.tracks)
        track.unchangedSinceLastWrite = true;

    auto result = saveProject (snapshot, folder);
    ASSERT_TRUE (result.ok) << result.error;
    // Tracks that are carried still count in tracksWritten, so both tracks are reported.
    EXPECT_EQ (result.tracksWritten, 2) << "every track is saved, written or carried";
    auto after = inodes (folder);

    for (auto* name : { "track-01.wav", "track-03.wav", "track-03.mid" })
        EXPECT_EQ (after[name], before.at (name)) << name << " is the same file, not a new one";

    // project.xml gets a new inode because the gain change makes it a new file, and the new gain
    // reads back.
    EXPECT_NE (after["project.xml"], before.at ("project.xml"));
    EXPECT_EQ (readProjectXml (folder.getChildFile ("project.xml")).tracks[0].gain, 0.25f);
    expectTrackAudio (folder.getChildFile ("track-01.wav"), snapshot.tracks[0].audio);

    // The caller's word is not enough: a file that is not the track's is written anew.
    const auto elsewhere = freshFolder ("elsewhere").getChildFile ("take.wav");
    // A valid copy of track 0's WAV outside the loop, used as the target of the symbolic-link row.
    ASSERT_TRUE (folder.getChildFile ("track-01.wav").copyFileTo (elsewhere));

    struct Row
    {
        const char* what;
        std::function<void (ProjectSnapshot&)> change;
    };
    // Each row breaks one condition for carrying track 0: sample count, channel count, sample
    // rate, the folder entry being a symbolic link, the file being missing, or the file being
    // unreadable. The unchanged flag is left set in every row.
    const Row rows[] = {
        { "another length", [] (ProjectSnapshot& s) { s.tracks[0].audio = makeSignal (1, 4000, 0.3f); s.tracks[0].lengthSamples = 4000; } },
        { "another channel count", [] (ProjectSnapshot& s) { s.tracks[0].audio = makeSignal (2, 4800, 0.4f); } },
        { "another rate", [] (ProjectSnapshot& s) { s.sampleRate = 44100.0; } },
        { "the file is a link", [&] (ProjectSnapshot&) { folder.getChildFile ("track-01.wav").deleteFile();
                                                           // Replaces the loop's file with a link to the valid
                                                           // copy, so its contents would pass and only the link
                                                           // itself should stop the carry.
                                                           ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile ("track-01.wav"), true)); } },
        { "the file is missing", [&] (ProjectSnapshot&) { folder.getChildFile ("track-01.wav").deleteFile(); } },
        { "the file is damaged", [&] (ProjectSnapshot&) { writeText (folder.getChildFile ("track-01.wav"), "not a WAV file"); } },
    };

    for (auto& r : rows)
    {
        auto changed = snapshot;
        r.change (changed);
        const auto previous = inodeOf (folder.getChildFile ("track-01.wav"));
        result = saveProject (changed, folder);
        ASSERT_TRUE (result.ok) << r.what << ": " << result.error;
        const auto written = folder.getChildFile ("track-01.wav");
        // After the save the entry is a regular file with a new inode, and its audio matches the
        // changed snapshot.
        EXPECT_EQ (tambo::guards::entryKind (written), tambo::guards::EntryKind::regularFile) << r.what;
        EXPECT_NE (inodeOf (written), previous) << r.what << ": written anew";
        expectTrackAudio (written, changed.tracks[0].audio);
        // Saving the original snapshot again restores track 0, so each row starts from the same
        // folder.
        ASSERT_TRUE (saveProject (snapshot, folder).ok) << r.what; // back to the snapshot's audio
    }

    // The link's target still has its content, so replacing the link did not write through it or
    // empty it.
    EXPECT_EQ (elsewhere.loadFileAsString().length() > 0, true);

    // A tempo change is a change of the MIDI file's bytes: it is written; then carried again.
    const auto midiBefore = inodeOf (folder.getChildFile ("track-03.mid"));
    // At 90 bpm the MIDI bytes differ from what is on disk, so the sidecar is rewritten with a new
    // inode. A second identical save then finds matching bytes and keeps that inode.
    snapshot.bpm = 90.0;
    ASSERT_TRUE (saveProject (snapshot, folder).ok);
    const auto midiRewritten = inodeOf (folder.getChildFile ("track-03.mid"));
    EXPECT_NE (midiRewritten, midiBefore);
    ASSERT_TRUE (saveProject (snapshot, folder).ok);
    EXPECT_EQ (inodeOf (folder.getChildFile ("track-03.mid")), midiRewritten);

    // Without its audio at hand, a track whose file cannot be carried fails the save, and the
    // loop on disk stays as it was; with the file as it should be, the save goes through.
    auto trusting = snapshot;
    // A zero-sample buffer leaves the save no audio to write, so track 0 can only be saved by
    // carrying the existing file.
    trusting.tracks[0].audio.setSize (1, 0);
    const auto track = folder.getChildFile ("track-01.wav");
    const auto carriedInode = inodeOf (track);
    // The file on disk is valid, so it is carried and keeps its inode.
    ASSERT_TRUE (saveProject (trusting, folder).ok);
    EXPECT_EQ (inodeOf (track), carriedInode);

    // Once the file is unreadable, nothing can be carried and nothing can be written from the
    // empty buffer. The save fails, names the file, and leaves the folder unchanged.
    writeText (track, "not a WAV file");
    const auto contents = folderContents (folder);
    result = saveProject (trusting, folder);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "could not write " + track.getFullPathName());
    EXPECT_TRUE (folderContents (folder) == contents);
}
