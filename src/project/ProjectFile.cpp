#include "project/ProjectFile.h"

#include "base/InputGuards.h"
#include "project/FileCopy.h"
#include "project/LoopFolderSwap.h"
#include "base/StorageStreams.h"
#include "project/TrackFiles.h"

#include <cmath>
#include <limits>
#include <set>

namespace
{
    const juce::String projectTag ("tambourwhirl-project");
    const juce::String projectFileName ("project.xml");

    // Far beyond any description of 256 tracks; a bigger file is not one of ours, and parsing it
    // would only cost memory.
    constexpr juce::int64 maxProjectFileBytes = 16 * 1024 * 1024;

    // Ours nests three deep (root, "tracks", "track") and holds at most a few hundred elements.
    const tambo::guards::XmlLimits projectXmlLimits { 16, 4 * maxProjectTracks + 64 };

    int readInt (const juce::XmlElement& element, const juce::String& name, int defaultValue)
    {
        if (! element.hasAttribute (name))
            return defaultValue;

        // Read wide and then bounded, so that a huge number cannot wrap around into a small one.
        auto value = element.getStringAttribute (name).getLargeIntValue();
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), value);
    }

    juce::int64 readInt64 (const juce::XmlElement& element, const juce::String& name, juce::int64 defaultValue)
    {
        return element.hasAttribute (name) ? element.getStringAttribute (name).getLargeIntValue() : defaultValue;
    }

    bool isBareFileName (const juce::String& name)
    {
        return ! (name.containsAnyOf ("/\\") || name.contains ("..") || juce::File::isAbsolutePath (name));
    }

    ProjectManifest failRead (ProjectManifest manifest, const juce::String& error)
    {
        manifest.ok = false;
        manifest.tracks.clear();
        manifest.error = tambo::oneLine (error);
        return manifest;
    }

    // The loop's own files, which every save writes anew; whatever else the folder holds is
    // carried over into the new version.
    bool isWrittenBySave (const juce::String& name)
    {
        return name == projectFileName || name.matchesWildcard ("track-*.wav", false)
            || name.matchesWildcard ("track-*.mid", false) || isLeftoverTemporaryName (name);
    }

    // A file of the version being written, put there by carryFileInto (a hard link to the one the
    // loop folder holds) or else written; false when neither worked.
    bool carryOrWrite (const juce::File& previous, bool carry, const juce::File& target, const char* carriedStep,
                       const std::function<bool()>& write, const char* writtenStep)
    {
        if (carry && carryFileInto (previous, target))
        {
            storageTestHooks::saveStep (carriedStep);
            return true;
        }

        // Whatever a carry that failed half-way left is only ever unlinked, never written into:
        // it may share its bytes with the loop's own file.
        if (tambo::guards::entryKind (target) != tambo::guards::EntryKind::missing && ! target.deleteFile())
            return false;

        if (! write() || ! syncToDisk (target))
            return false;

        storageTestHooks::saveStep (writtenStep);
        return true;
    }

    // A track's audio: carried from the loop folder when the caller gives it as unchanged and the
    // file there is the track's, else written (from its reader when it has one). Without samples
    // to write, only the carry can do.
    bool saveTrackAudio (const ProjectSnapshot::Track& track, double sampleRate, const juce::File& previous, const juce::File& target)
    {
        const auto samples = track.audio.getNumSamples() > 0 ? track.audio.getNumSamples() : track.lengthSamples;
        const bool carry = track.unchangedSinceLastWrite && holdsTrackWav (previous, track.audio.getNumChannels(), samples, sampleRate);

        return carryOrWrite (previous, carry, target, "audio carried", [&]
                             {
                                 if (track.readAudio != nullptr)
                                     return track.lengthSamples > 0
                                         && writeWavFileSlices (target, track.audio.getNumChannels(), track.lengthSamples, sampleRate, track.readAudio);

                                 return track.audio.getNumSamples() > 0 && writeWavFile (target, track.audio, sampleRate);
                             },
                             "audio written");
    }

    // A track's MIDI: carried when the loop folder's file holds exactly these bytes (a tempo or
    // signature change changes them), else written.
    bool saveTrackMidi (const juce::MemoryBlock& bytes, const juce::File& previous, const juce::File& target)
    {
        juce::MemoryBlock existing;
        const bool carry = tambo::guards::entryKind (previous) == tambo::guards::EntryKind::regularFile
                        && previous.getSize() == (juce::int64) bytes.getSize()
                        && tambo::guards::readWholeFile (previous, (juce::int64) bytes.getSize(), existing).wasOk()
                        && existing == bytes;

        return carryOrWrite (previous, carry, target, "MIDI carried", [&]
                             {
                                 juce::MemoryInputStream in (bytes, false);
                                 return writeStreamToFile (in, target);
                             },
                             "MIDI written");
    }

    // The "tambourwhirl-project" tree with the tracks' audio files under these names.
    std::unique_ptr<juce::XmlElement> buildProjectXml (const ProjectSnapshot& snapshot, const std::vector<juce::String>& audioNames)
    {
        auto root = std::make_unique<juce::XmlElement> (projectTag);
        root->setAttribute ("version", "1");
        root->setAttribute ("sampleRate", snapshot.sampleRate);
        root->setAttribute ("saved", juce::Time::getCurrentTime().toISO8601 (true));
        root->setAttribute ("trackCount", snapshot.trackCount);

        if (snapshot.beatsPerBar >= 1)
            root->setAttribute ("beatsPerBar", snapshot.beatsPerBar);

        auto* tracks = root->createNewChildElement ("tracks");

        for (size_t i = 0; i < snapshot.tracks.size(); ++i)
        {
            const auto& track = snapshot.tracks[i];
            auto* element = tracks->createNewChildElement ("track");
            element->setAttribute ("index", track.index + 1);
            element->setAttribute ("file", audioNames[i]);
            element->setAttribute ("lengthSamples", track.lengthSamples);
            element->setAttribute ("lengthSeconds", (double) track.lengthSamples / snapshot.sampleRate);
            element->setAttribute ("channels", track.audio.getNumChannels());
            element->setAttribute ("inputSource", track.inputSource);
            element->setAttribute ("inputSourceName", track.inputSourceName);
            element->setAttribute ("gain", (double) track.gain);
            element->setAttribute ("muted", track.muted ? "1" : "0");

            if (track.midiInDeviceId.isNotEmpty())
                element->setAttribute ("midiInDeviceId", track.midiInDeviceId);

            if (track.midiInChannel != 0)
                element->setAttribute ("midiInChannel", track.midiInChannel);

            if (track.midiOutDeviceId.isNotEmpty())
                element->setAttribute ("midiOutDeviceId", track.midiOutDeviceId);

            if (track.midiOutChannel != 0)
                element->setAttribute ("midiOutChannel", track.midiOutChannel);

            if (track.beats > 0)
                element->setAttribute ("beats", track.beats);

            if (track.midi.getNumEvents() > 0)
                element->setAttribute ("midiFile", trackMidiFileName (track.index));
        }

        return root;
    }
}

std::vector<juce::String> trackAudioFileNames (const ProjectSnapshot& snapshot)
{
    std::set<juce::String> written { projectFileName };

    for (auto& track : snapshot.tracks)
    {
        if (track.keptAudioFile.isEmpty())
            written.insert (trackAudioFileName (track.index));

        if (track.midi.getNumEvents() > 0)
            written.insert (trackMidiFileName (track.index));
    }

    std::vector<juce::String> names;
    auto taken = written;

    for (auto& track : snapshot.tracks)
    {
        auto name = track.keptAudioFile.isEmpty() ? trackAudioFileName (track.index) : track.keptAudioFile;

        if (track.keptAudioFile.isNotEmpty() && written.count (name) > 0)
        {
            const auto dot = name.lastIndexOfChar ('.');
            const auto stem = dot > 0 ? name.substring (0, dot) : name;
            const auto extension = dot > 0 ? name.substring (dot) : juce::String();

            for (int n = 1; taken.count (name) > 0; ++n)
                name = stem + "-kept" + (n > 1 ? juce::String (n) : juce::String()) + extension;
        }

        taken.insert (name);
        names.push_back (name);
    }

    return names;
}

std::unique_ptr<juce::XmlElement> writeProjectXml (const ProjectSnapshot& snapshot)
{
    return buildProjectXml (snapshot, trackAudioFileNames (snapshot));
}

ProjectManifest readProjectXml (const juce::File& projectFile)
{
    ProjectManifest manifest;
    manifest.projectFile = projectFile.getFullPathName();
    const auto& path = manifest.projectFile;

    // A save interrupted while it swapped the folders leaves the loop under a sibling's name.
    if (projectFile != juce::File() && ! projectFile.exists())
        recoverInterruptedSave (projectFile.getParentDirectory());

    if (projectFile == juce::File() || ! projectFile.existsAsFile())
        return failRead (manifest, "project file does not exist");

    // Checked before the framework's parser sees it: that parser obeys DOCTYPE entities and
    // recurses once per level of nesting.
    juce::String refusal;
    auto root = tambo::guards::parseXmlFile (projectFile, maxProjectFileBytes, projectXmlLimits, refusal);

    if (refusal.isNotEmpty())
        return failRead (manifest, refusal);

    if (root == nullptr || root->getTagName() != projectTag)
        return failRead (manifest, "not a Tambourwhirl project XML");

    auto sampleRate = root->getDoubleAttribute ("sampleRate", 0.0);
    manifest.sampleRate = std::isfinite (sampleRate) && sampleRate > 0.0
                              ? juce::jlimit (minProjectSampleRate, maxProjectSampleRate, sampleRate)
                              : 0.0;

    const auto storedTrackCount = readInt64 (*root, "trackCount", 2);

    if (storedTrackCount > maxProjectTracks)
        return failRead (manifest, "too many tracks (" + juce::String (storedTrackCount) + ", at most "
                                       + juce::String (maxProjectTracks) + ") in " + path);

    manifest.trackCount = (int) juce::jmax ((juce::int64) 0, storedTrackCount);
    manifest.beatsPerBar = juce::jmax (0, readInt (*root, "beatsPerBar", 0));

    const auto rateForLength = manifest.sampleRate > 0.0 ? manifest.sampleRate : 48000.0;
    const auto maxLength = (int) juce::jmin ((double) std::numeric_limits<int>::max(), maxLoopSeconds * rateForLength);

    int fallbackBeatsPerBar = 0;
    const juce::XmlElement* tracksElement = nullptr;

    for (auto* child : root->getChildIterator())
    {
        if (child->getTagName() == "tracks")
        {
            tracksElement = child;
            break;
        }
    }

    if (tracksElement != nullptr)
    {
        int trackElements = 0;

        for (auto* element : tracksElement->getChildIterator())
        {
            if (element->getTagName() != "track")
                continue;

            if (++trackElements > maxProjectTracks)
                return failRead (manifest, "too many track elements (more than " + juce::String (maxProjectTracks)
                                               + ") in " + path);

            const auto storedIndex = readInt64 (*element, "index", 0);

            if (storedIndex > maxProjectTracks)
                return failRead (manifest, "track index " + juce::String (storedIndex) + " out of range (at most "
                                               + juce::String (maxProjectTracks) + " tracks) in " + path);

            ProjectManifest::Track track;
            track.index = storedIndex >= 1 ? (int) storedIndex - 1 : -1;
            track.file = element->getStringAttribute ("file");
            track.lengthSamples = juce::jlimit (0, maxLength, readInt (*element, "lengthSamples", 0));
            track.inputSource = readInt (*element, "inputSource", -1);

            auto gain = element->getDoubleAttribute ("gain", 1.0);
            track.gain = std::isnan (gain) ? 1.0f : (float) juce::jlimit (0.0, 2.0, gain);

            track.muted = element->getBoolAttribute ("muted", false);
            track.midiInDeviceId = element->getStringAttribute ("midiInDeviceId");
            track.midiInChannel = juce::jlimit (0, 16, readInt (*element, "midiInChannel", 0));
            track.midiOutDeviceId = element->getStringAttribute ("midiOutDeviceId");
            track.midiOutChannel = juce::jlimit (0, 16, readInt (*element, "midiOutChannel", 0));
            track.beats = juce::jmax (0, readInt (*element, "beats", 0));
            track.midiFile = element->getStringAttribute ("midiFile");

            for (auto* name : { &track.file, &track.midiFile })
                if (! isBareFileName (*name))
                    return failRead (manifest, "invalid track file name '" + *name + "' in " + path);

            if (track.beats == 0)
            {
                // Older files stored bars and the track's own beats per bar.
                const auto bars = readInt (*element, "bars", 0);
                const auto trackBeatsPerBar = readInt (*element, "beatsPerBar", 0);

                if (bars > 0 && trackBeatsPerBar > 0)
                {
                    track.beats = (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(),
                                                    (juce::int64) bars * trackBeatsPerBar);

                    if (fallbackBeatsPerBar == 0)
                        fallbackBeatsPerBar = trackBeatsPerBar;
                }
            }

            if (track.index >= 0)
            {
                manifest.trackCount = juce::jmax (manifest.trackCount, track.index + 1);
                manifest.tracks.push_back (track);
            }
        }
    }

    if (manifest.beatsPerBar == 0)
        manifest.beatsPerBar = fallbackBeatsPerBar;

    manifest.trackCount = juce::jmax (1, manifest.trackCount);
    manifest.ok = true;
    return manifest;
}

ProjectFileResult saveProject (const ProjectSnapshot& snapshot, const juce::File& loopFolder)
{
    ProjectFileResult result;

    if (! (snapshot.sampleRate > 0.0))
    {
        result.error = "audio device is not running";
        return result;
    }

    auto fail = [&result] (const juce::String& what, const juce::File& file)
    {
        result.error = tambo::oneLine (what + file.getFullPathName());
        return result;
    };

    // A loop folder that is a link to one elsewhere is refused whole. Swapping a new version
    // into its place would turn the link into a real folder and leave the linked folder behind
    // holding the older version, unseen; the user keeps the link as made and saves under a new
    // name instead.
    if (tambo::guards::entryKind (loopFolder) == tambo::guards::EntryKind::link)
        return fail ("cannot save over a link (save the loop under a new name): ", loopFolder);

    if (loopFolder == juce::File() || loopFolder.getParentDirectory().createDirectory().failed()
        || (loopFolder.exists() && ! loopFolder.isDirectory()))
        return fail ("could not create ", loopFolder);

    // An interrupted earlier swap is settled first, so that its version is the one this save
    // replaces; then whatever it left beside the folder goes.
    recoverInterruptedSave (loopFolder);
    const auto newFolder = newVersionFolder (loopFolder);

    if (! removeSaveLeftovers (loopFolder) || newFolder.createDirectory().failed())
        return fail ("could not create ", newFolder);

    // The version being written goes unless the save completes.
    FolderRemovedOnExit cleanup{newFolder};

    // The new version is written whole beside the loop: the loop folder itself does not change
    // until the swap at the end.
    auto notCarried = carryOverFiles (loopFolder, newFolder, isWrittenBySave);

    if (notCarried != juce::File())
        return fail ("could not write ", loopFolder.getChildFile (notCarried.getRelativePathFrom (newFolder)));

    storageTestHooks::saveStep ("other files carried over");

    const auto audioNames = trackAudioFileNames (snapshot);
    auto xml = buildProjectXml (snapshot, audioNames);

    for (auto& track : snapshot.tracks)
    {
        if (track.keptAudioFile.isEmpty())
        {
            const auto audioName = trackAudioFileName (track.index);

            if (! saveTrackAudio (track, snapshot.sampleRate, loopFolder.getChildFile (audioName), newFolder.getChildFile (audioName)))
                return fail ("could not write ", loopFolder.getChildFile (audioName));
        }

        if (track.midi.getNumEvents() > 0)
        {
            const auto midiName = trackMidiFileName (track.index);
            const bool withTempo = track.beats >= 1;
            juce::MemoryBlock bytes;

            if (! midiSidecarBytes (bytes, track.midi, snapshot.sampleRate, withTempo ? snapshot.bpm : 0.0,
                                    withTempo ? snapshot.beatsPerBar : 0)
                || ! saveTrackMidi (bytes, loopFolder.getChildFile (midiName), newFolder.getChildFile (midiName)))
                return fail ("could not write ", loopFolder.getChildFile (midiName));
        }

        ++result.tracksWritten;
    }

    // Kept files go in last, when every name the save writes is taken: a kept file shares its
    // bytes with the old version and must never be opened for writing.
    for (size_t i = 0; i < snapshot.tracks.size(); ++i)
    {
        const auto& track = snapshot.tracks[i];

        if (track.keptAudioFile.isEmpty())
            continue;

        const auto target = newFolder.getChildFile (audioNames[i]);

        if (! target.exists())
        {
            for (auto& source : { track.keptAudioSource, loopFolder.getChildFile (track.keptAudioFile) })
            {
                // Decided by the entry itself: a kept file that is a link goes in as the same
                // link, never as a copy of what it points at (which may be any private file).
                const auto kind = tambo::guards::entryKind (source);

                if (kind != tambo::guards::EntryKind::regularFile && kind != tambo::guards::EntryKind::link)
                    continue;

                if (! carryFileInto (source, target))
                    return fail ("could not write ", loopFolder.getChildFile (audioNames[i]));

                storageTestHooks::saveStep ("kept audio carried");
                break;
            }
        }
    }

    const auto projectXml = loopFolder.getChildFile (projectFileName);
    result.file = projectXml.getFullPathName();

    // The description comes last, by a rename inside the new folder, once every other file and
    // name is on the disk: a new version holding "project.xml" is complete.
    {
        PendingFile description (newFolder.getChildFile (projectFileName));
        auto stream = openFileForOverwrite (description.getTemporary());

        if (stream == nullptr)
            return fail ("could not write ", projectXml);

        xml->writeTo (*stream, {});

        if (! flushAndCheck (*stream))
            return fail ("could not write ", projectXml);

        stream.reset();
        storageTestHooks::saveStep ("description written");

        if (! syncToDisk (newFolder) || ! description.commit() || ! syncToDisk (newFolder))
            return fail ("could not write ", projectXml);

        storageTestHooks::saveStep ("new version complete");
    }

    if (! swapInNewVersion (loopFolder, newFolder))
        return fail ("could not write ", projectXml);

    cleanup.folder = juce::File();
    result.ok = true;
    return result;
}
