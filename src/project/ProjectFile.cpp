#include "project/ProjectFile.h"

#include "project/StorageStreams.h"
#include "project/TrackFiles.h"

#include <cmath>
#include <limits>

namespace
{
    const juce::String projectTag ("tambourwhirl-project");
    const juce::String projectFileName ("project.xml");

    // Far beyond any description of 256 tracks; a bigger file is not one of ours, and parsing it
    // would only cost memory.
    constexpr juce::int64 maxProjectFileBytes = 16 * 1024 * 1024;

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
        manifest.error = error;
        return manifest;
    }

    void deleteStaleFiles (const juce::File& folder, const juce::StringArray& writtenNames)
    {
        for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        {
            auto name = file.getFileName();
            const bool staleTrackFile = (name.matchesWildcard ("track-*.wav", false) || name.matchesWildcard ("track-*.mid", false))
                                         && ! writtenNames.contains (name);

            if (staleTrackFile || isLeftoverTemporaryName (name))
                file.deleteFile();
        }
    }
}

std::unique_ptr<juce::XmlElement> writeProjectXml (const ProjectSnapshot& snapshot)
{
    auto root = std::make_unique<juce::XmlElement> (projectTag);
    root->setAttribute ("version", "1");
    root->setAttribute ("sampleRate", snapshot.sampleRate);
    root->setAttribute ("saved", juce::Time::getCurrentTime().toISO8601 (true));
    root->setAttribute ("trackCount", snapshot.trackCount);

    if (snapshot.beatsPerBar >= 1)
        root->setAttribute ("beatsPerBar", snapshot.beatsPerBar);

    auto* tracks = root->createNewChildElement ("tracks");

    for (auto& track : snapshot.tracks)
    {
        auto* element = tracks->createNewChildElement ("track");
        element->setAttribute ("index", track.index + 1);
        element->setAttribute ("file", trackAudioFileName (track.index));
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

ProjectManifest readProjectXml (const juce::File& projectFile)
{
    ProjectManifest manifest;
    manifest.projectFile = projectFile.getFullPathName();
    const auto& path = manifest.projectFile;

    if (projectFile == juce::File() || ! projectFile.existsAsFile())
        return failRead (manifest, "project file does not exist");

    if (projectFile.getSize() > maxProjectFileBytes)
        return failRead (manifest, "project file is too large: " + path);

    auto root = juce::XmlDocument::parse (projectFile);

    if (root == nullptr || root->getTagName() != projectTag)
        return failRead (manifest, "not a Tambourwhirl project XML");

    auto sampleRate = root->getDoubleAttribute ("sampleRate", 0.0);
    manifest.sampleRate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 0.0;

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
        for (auto* element : tracksElement->getChildIterator())
        {
            if (element->getTagName() != "track")
                continue;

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

    if (loopFolder == juce::File() || loopFolder.createDirectory().failed())
    {
        result.error = "could not create " + loopFolder.getFullPathName();
        return result;
    }

    auto xml = writeProjectXml (snapshot);

    // Every new file first goes under a temporary name; the loop's current files stay as they
    // are until all new ones are complete on disk. Leaving this function early deletes the
    // temporary files.
    std::vector<std::unique_ptr<PendingFile>> pending;
    juce::StringArray writtenNames;

    auto fail = [&result] (const juce::File& file)
    {
        result.error = "could not write " + file.getFullPathName();
        return result;
    };

    for (auto& track : snapshot.tracks)
    {
        auto audioFile = std::make_unique<PendingFile> (loopFolder.getChildFile (trackAudioFileName (track.index)));

        if (! writeWavFile (audioFile->getTemporary(), track.audio, snapshot.sampleRate))
            return fail (audioFile->getTarget());

        writtenNames.add (audioFile->getTarget().getFileName());
        pending.push_back (std::move (audioFile));

        if (track.midi.getNumEvents() > 0)
        {
            auto midiFile = std::make_unique<PendingFile> (loopFolder.getChildFile (trackMidiFileName (track.index)));
            const bool withTempo = track.beats >= 1;

            if (! writeMidiSidecar (midiFile->getTemporary(), track.midi, snapshot.sampleRate,
                                    withTempo ? snapshot.bpm : 0.0, withTempo ? snapshot.beatsPerBar : 0))
                return fail (midiFile->getTarget());

            writtenNames.add (midiFile->getTarget().getFileName());
            pending.push_back (std::move (midiFile));
        }

        ++result.tracksWritten;
    }

    PendingFile projectXml (loopFolder.getChildFile (projectFileName));
    result.file = projectXml.getTarget().getFullPathName();

    {
        auto stream = openFileForOverwrite (projectXml.getTemporary());

        if (stream == nullptr)
            return fail (projectXml.getTarget());

        xml->writeTo (*stream, {});

        if (! flushAndCheck (*stream))
            return fail (projectXml.getTarget());
    }

    // Everything is on disk: swap the files in, the description last, so that until then the
    // old description still names complete files.
    for (auto& file : pending)
        if (! file->commit())
            return fail (file->getTarget());

    if (! projectXml.commit())
        return fail (projectXml.getTarget());

    deleteStaleFiles (loopFolder, writtenNames);

    result.ok = true;
    return result;
}
