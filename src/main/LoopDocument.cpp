#include "main/LoopDocument.h"

#include "base/AppSettings.h"
#include "base/FailureNotes.h"
#include "base/InputGuards.h"
#include "base/Platform.h"
#include "base/StorageStreams.h"
#include "project/LoopFolderSwap.h"
#include "project/LoopLibrary.h"
#include "project/TrackFiles.h"

#include <algorithm>

namespace
{
const juce::String projectFileName ("project.xml");

// A folder moved aside under "<prefix><date time>" in its own parent, never deleted; the new
// folder, or none when it could not be moved.
juce::File moveFolderAside (const juce::File& folder, const juce::String& prefix)
{
    const auto parent = folder.getParentDirectory();
    const auto name = loopRules::firstFreeName (loopRules::setAsideName (prefix, juce::Time::getCurrentTime()),
                                                [&parent] (const juce::String& n)
                                                { return parent.getChildFile (n).exists(); });
    const auto target = parent.getChildFile (name);
    return renameInPlace (folder, target, false) ? target : juce::File();
}

} // namespace

bool LoopDocument::libraryHasLoop (const juce::File& library, const juce::String& name)
{
    const auto folder = library.getChildFile (name);
    return folder.exists() || newVersionFolder (folder).exists() || oldVersionFolder (folder).exists();
}

LoopDocument::LoopDocument (LoopEngine& engineToUse, juce::PropertiesFile& settingsToUse, PartLog logTo, juce::Component* owner)
    : engine (engineToUse), settings (settingsToUse), log (std::move (logTo)), promptOwner (owner)
{
}

LoopDocument::~LoopDocument() = default;

void LoopDocument::setDialogs (std::unique_ptr<LoopDialogs> newDialogs)
{
    jassert (newDialogs != nullptr);
    dialogs = std::move (newDialogs);
}

//==============================================================================
// The current loop.

juce::File LoopDocument::loopsHomeFolder() const
{
    return loopLibraryFolder().getParentDirectory();
}

loopRules::CurrentLoop LoopDocument::currentLoop() const
{
    return loopRules::classify (currentProjectPath, scratchLoopFolder());
}

juce::File LoopDocument::scratchLoopFolder() const
{
    return loopsHomeFolder().getChildFile ("scratch");
}

juce::File LoopDocument::recoveryFolder() const
{
    return loopsHomeFolder().getChildFile ("recovery");
}

bool LoopDocument::isScratchLoop() const
{
    return currentLoop() == loopRules::CurrentLoop::scratch;
}

bool LoopDocument::hasRecordedContent() const
{
    return engine.hasRecordedContent();
}

void LoopDocument::noteTrackAudioEdited (int index)
{
    if (index < 0)
        return;

    if ((size_t) index >= audioEdits.size())
        audioEdits.resize ((size_t) index + 1, 0);

    ++audioEdits[(size_t) index];
}

loopRules::TrackAudioMark LoopDocument::currentAudioMark (int index)
{
    const auto edits = (size_t) index < audioEdits.size() ? audioEdits[(size_t) index] : 0;
    return loopRules::trackAudioMark (edits, engine.getTrackStatus (index));
}

void LoopDocument::watchTrackAudio()
{
    const auto count = engine.getNumTracks();
    lastSeenAudio.resize ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        auto seen = currentAudioMark (i);

        if (! seen.quiet || ! seen.sameAudio (lastSeenAudio[(size_t) i]))
        {
            noteTrackAudioEdited (i);
            seen.edits = audioEdits[(size_t) i];
        }

        lastSeenAudio[(size_t) i] = seen;
    }
}

void LoopDocument::markDirty()
{
    ++changes;

    if (! dirty)
    {
        dirty = true;
        updateTitle();
    }
}

loopRules::Title LoopDocument::getTitle() const
{
    const auto folderName = currentProjectPath.isEmpty() ? juce::String() : juce::File (currentProjectPath).getParentDirectory().getFileName();
    return loopRules::title (currentLoop(), folderName, dirty);
}

void LoopDocument::updateTitle()
{
    callHook (onTitleChanged, getTitle());
}

void LoopDocument::showInFolder()
{
    const auto folder = currentLoop() == loopRules::CurrentLoop::named ? juce::File (currentProjectPath).getParentDirectory()
                                                                       : loopLibraryFolder();
    folder.createDirectory();
    tambo::platform::openFolder (folder);
}

void LoopDocument::setCurrentLoop (const juce::String& projectPath)
{
    currentProjectPath = projectPath;
    settings.setValue (settingsKeys::lastProjectFile, currentProjectPath);
}

//==============================================================================
// Loading.

LoopEngine::TrackLoad LoopDocument::trackLoadKeepingSettings (int index)
{
    const auto current = engine.getTrackStatus (index);
    LoopEngine::TrackLoad load;
    load.inputSelector = current.inputSelector;
    load.gain = current.gain;
    load.muted = current.muted;
    load.midiInputDevice = engine.getTrackMidiInputDevice (index);
    load.midiOutputDevice = engine.getTrackMidiOutputDevice (index);
    load.midiInputChannel = current.midiInputChannel;
    load.midiOutputChannel = current.midiOutputChannel;
    load.beatCount = current.beatCount;
    load.midi = engine.copyTrackMidi (index);
    load.state = LoopEngine::Stopped;
    load.playPosition = 0;
    return load;
}

bool LoopDocument::prepareTrackForLoad (int trackIndex, int lengthSamples, int inputSelector)
{
    if (lengthSamples <= 0)
        return false;

    // Only the audio, its length and the input change: what the track is set to otherwise
    // (gain, mute, MIDI devices, beats, recorded MIDI) goes in again as it is.
    auto load = trackLoadKeepingSettings (trackIndex);
    load.lengthSamples = lengthSamples;
    load.inputSelector = inputSelector;
    return engine.loadTrack (trackIndex, std::move (load));
}

bool LoopDocument::loadTrackAudio (const juce::File& audioFile, int trackIndex, int lengthSamples, int inputSource)
{
    if (engine.getMaxLoopSamples() <= 0)
        engine.prepareLoopBuffers (false);

    juce::AudioBuffer<float> audio;
    juce::String error;

    if (! readTrackAudio (audioFile, engine.getMaxLoopSamples(), lengthSamples, audio, error))
    {
        log ("Load skipped: " + error);
        return false;
    }

    auto load = trackLoadKeepingSettings (trackIndex);
    load.lengthSamples = audio.getNumSamples();
    load.audio = std::move (audio);
    load.inputSelector = inputSource;
    return engine.loadTrack (trackIndex, std::move (load));
}

int LoopDocument::loopReadLimit() const
{
    if (engine.getMaxLoopSamples() > 0)
        return engine.getMaxLoopSamples();

    const auto rate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : LoopEngine::fallbackSampleRate;
    return (int) (rate * LoopEngine::maxLoopSeconds);
}

LoopDocument::LoopRead LoopDocument::readLoop (const juce::File& projectFile, int maxLoopSamples, double sampleRate, int trackChannels)
{
    // A read that runs out of memory all the same (what the system can give moved meanwhile, or
    // the process may hold no more) leaves nothing half read: the loop is refused as one the
    // machine has no memory for.
    LoopRead read;
    const auto failure = tambo::runCatching ([&]
                                             { read = readLoopFiles (projectFile, maxLoopSamples, sampleRate, trackChannels); });

    if (failure == tambo::Failure::none)
        return read;

    read = LoopRead();
    read.projectFile = projectFile;
    read.manifest.ok = false;
    read.manifest.error = failure == tambo::Failure::outOfMemory ? "not enough memory to open this loop" : "the loop could not be read";
    read.refusedForMemory = failure == tambo::Failure::outOfMemory;
    return read;
}

LoopDocument::LoopRead LoopDocument::readLoopFiles (const juce::File& projectFile, int maxLoopSamples, double sampleRate, int trackChannels)
{
    LoopRead read;
    read.projectFile = projectFile;
    read.manifest = readProjectXml (projectFile);

    if (! read.manifest.ok)
        return read;

    const auto folder = projectFile.getParentDirectory();

    // Every track's audio goes into track storage here, while the tracks still hold the loop
    // it is to replace: a loop the machine has no memory for is refused before anything is
    // read, rather than meet the system's out-of-memory killer part-way. A track whose length
    // is not stated is read whole (up to the longest loop): it counts as long as its file's
    // header says.
    auto measured = read.manifest;

    for (auto& track : measured.tracks)
        if (track.lengthSamples < 1 && track.file.isNotEmpty() && track.index >= 0 && track.index < measured.trackCount)
            track.lengthSamples = (int) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, maxLoopSamples),
                                                      trackAudioFileLength (folder.getChildFile (track.file)));

    const auto room = LoopEngine::getTrackMemoryRoom();
    const auto need = loopRules::loopReadBytes (measured, maxLoopSamples, trackChannels);

    if (need > room)
    {
        read.manifest.ok = false;
        read.manifest.error = loopRules::notEnoughMemoryText (need, room);
        read.refusedForMemory = true;
        return read;
    }

    for (const auto& entry : read.manifest.tracks)
    {
        if (entry.index < 0 || entry.index >= read.manifest.trackCount)
            continue;

        // Read into one load, so that the track's buffers are made once.
        LoadedTrack track;
        track.entry = entry;
        track.audioFile = folder.getChildFile (entry.file);
        auto& load = track.load;
        juce::String error;
        track.audioRead = readTrackAudio (track.audioFile, maxLoopSamples, entry.lengthSamples, load.audio, error);

        if (! track.audioRead)
        {
            read.lines.add ("Load skipped: " + error);
            read.incomplete = true;

            if (entry.lengthSamples < 1)
                continue;

            load.audio = {};
            read.lines.add ("Track " + juce::String (entry.index + 1) + ": audio missing, restored as silent loop of " + juce::String (entry.lengthSamples) + " samples");
        }

        load.lengthSamples = track.audioRead ? load.audio.getNumSamples() : entry.lengthSamples;
        LoopEngine::prepareTrackLoad (load, trackChannels, maxLoopSamples);
        load.inputSelector = entry.inputSource;
        load.gain = entry.gain;
        load.muted = entry.muted;
        load.midiInputDevice = entry.midiInDeviceId;
        load.midiOutputDevice = entry.midiOutDeviceId;
        load.midiInputChannel = entry.midiInChannel;
        load.midiOutputChannel = entry.midiOutChannel;
        load.beatCount = entry.beats;
        load.state = LoopEngine::Stopped;

        if (entry.midiFile.isNotEmpty() && ! readMidiSidecar (folder.getChildFile (entry.midiFile), sampleRate, load.midi, error))
        {
            read.lines.add ("MIDI sidecar skipped: " + error);
            load.midi.clear();
            read.incomplete = true;
        }

        read.tracks.push_back (std::move (track));
    }

    // The tracks the loop leaves empty take silent storage, made here too, when they are added.
    for (int index = 0; index < read.manifest.trackCount; ++index)
        if (std::none_of (read.tracks.begin(), read.tracks.end(), [index] (const LoadedTrack& t)
                          { return t.entry.index == index; }))
            LoopEngine::prepareEmptyTrack (read.emptyTracks[index], trackChannels, sampleRate);

    return read;
}

void LoopDocument::loadProject (const juce::File& projectFile, bool makeCurrent, std::function<void (bool)> onLoaded)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, projectFile, makeCurrent, onLoaded = std::move (onLoaded)]() mutable
              {
                  if (auto* self = safeThis.get())
                      self->openNow (projectFile, makeCurrent, std::move (onLoaded)); });
}

void LoopDocument::openNow (const juce::File& projectFile, bool makeCurrent, std::function<void (bool)> onLoaded)
{
    log ("Loading project: " + projectFile.getFullPathName());

    // Decoding and checking every file of a long loop takes seconds: the writer reads it into
    // track storage while the keys and the loop still in go on working.
    auto read = std::make_shared<LoopRead>();
    const auto readLimit = loopReadLimit();
    const auto rate = engine.getSampleRate();
    const auto trackChannels = engine.getTrackChannels();
    noteEngineChanges();
    const auto before = currentChangeMark();
    juce::WeakReference<LoopDocument> safeThis (this);

    startWork (
        juce::String (juce::CharPointer_UTF8 ("Opening\xe2\x80\xa6")),
        [read, projectFile, readLimit, rate, trackChannels]
        { *read = readLoop (projectFile, readLimit, rate, trackChannels); },
        [safeThis, read, makeCurrent, before, onLoaded = std::move (onLoaded)]() mutable
        {
            if (auto* self = safeThis.get())
                self->putInWhenDecided (std::move (*read), makeCurrent, before, std::move (onLoaded));
        });
}

bool LoopDocument::loopChangedSince (const loopRules::ChangeMark& before)
{
    noteEngineChanges();
    const auto now = currentChangeMark();
    return now.changes != before.changes || loopRules::engineChangedSince (now, before);
}

void LoopDocument::putInWhenDecided (LoopRead read, bool makeCurrent, const loopRules::ChangeMark& before,
                                     std::function<void (bool)> onLoaded)
{
    if (! read.manifest.ok)
    {
        // (Memory the user can free: the window says so.)
        if (read.refusedForMemory)
            tellFailure ("Load failed: " + read.manifest.error);
        else
            log ("Load failed: " + read.manifest.error);

        if (onLoaded != nullptr)
            onLoaded (false);

        return;
    }

    // (The loop of the last run, read at start: the work played meanwhile may be kept instead.)
    const bool atStart = makeCurrent && startupReopen != juce::File() && read.projectFile == startupReopen;
    juce::WeakReference<LoopDocument> safeThis (this);
    auto shared = std::make_shared<LoopRead> (std::move (read));
    auto putIn = [safeThis, shared, makeCurrent, onLoaded, atStart]
    {
        auto* self = safeThis.get();

        if (self == nullptr || ! shared->manifest.ok || (atStart && self->startupReopen != shared->projectFile))
            return;

        self->applyLoop (std::move (*shared), makeCurrent);
        shared->manifest.ok = false; // taken

        if (onLoaded != nullptr)
            onLoaded (true);
    };

    // The loop still in was played on while this one was read: what changed in it goes only as
    // knowingly as the loop itself would have gone when the open was asked for.
    if (loopChangedSince (before))
    {
        if (atStart)
            putInStartupLoop (std::move (putIn));
        else
            guardUnsavedChanges (std::move (putIn));

        return;
    }

    putIn();
}

void LoopDocument::applyLoop (LoopRead read, bool makeCurrent)
{
    beginLoop (read);
    int loaded = 0;

    for (auto& track : read.tracks)
        loadReadTrack (track, loaded);

    finishLoop (read, makeCurrent, loaded);
}

void LoopDocument::beginLoop (LoopRead& read)
{
    replaceTracks (read.manifest.trackCount, &read);

    if (engine.getMaxLoopSamples() <= 0)
        engine.prepareLoopBuffers (false);

    for (const auto& line : read.lines)
        log (line);

    lastLoadIncomplete = read.incomplete;
}

void LoopDocument::loadReadTrack (LoadedTrack& track, int& loaded)
{
    const auto index = track.entry.index;
    bool loadedNow = false;

    // The read made the track's storage; what is left to make here is small, but a track the
    // machine still has no memory for stays empty, and the window says so.
    const auto failure = tambo::runCatching ([&]
                                             { loadedNow = track.installed
                                                           || (index < engine.getNumTracks() && engine.loadTrack (index, std::move (track.load))); });

    if (failure != tambo::Failure::none)
    {
        lastLoadIncomplete = true;
        tellFailure ("Load: track " + juce::String (index + 1) + " is left empty: "
                     + (failure == tambo::Failure::outOfMemory ? "not enough memory" : "an unexpected failure"));
        return;
    }

    if (! loadedNow)
        return;

    // The unread file stays what the loop holds for this track until the user records
    // into it; the save after this one must not write the silence over it.
    if (track.audioRead)
        unreadAudio.erase (index);
    else
        unreadAudio[index] = {track.entry.file, track.audioFile, engine.getTrackStatus (index).loopLength};

    ++loaded;
}

void LoopDocument::finishLoop (const LoopRead& read, bool makeCurrent, int loaded)
{
    engine.setBeatsPerBar (read.manifest.beatsPerBar > 0 ? read.manifest.beatsPerBar : 0);

    if (makeCurrent)
        setCurrentLoop (read.projectFile.getFullPathName());

    settleNewLoop (false);
    log ("Loaded project " + read.projectFile.getFullPathName() + " with " + juce::String (engine.getNumTracks()) + " track(s), " + juce::String (loaded) + " loop(s)");
}

void LoopDocument::replaceTracks (int count, LoopRead* read)
{
    // Only ever a step of its own: no write copies from the tracks now.
    jassert (running == Write::none);
    unreadAudio.clear();

    // Every track's audio changes; no folder holds any of it any more.
    for (int i = 0; i < juce::jmax (count, engine.getNumTracks()); ++i)
        noteTrackAudioEdited (i);

    folderWrites.clear();

    engine.stopAllTracksNow();
    count = juce::jmax (1, count);

    // The tracks that go first, then those kept are emptied; those added come empty, or with
    // the storage the loop's reader made for them (zeroing and dropping silent buffers made
    // here held this thread for tens of milliseconds on a loaded machine). The hook then only
    // gives the added tracks their tiles.
    if (count < engine.getNumTracks())
        callHook (setTrackCount, count);

    // (Zeroing what the old takes left is the blocks' work: most of these tracks get new
    // storage at once.)
    engine.clearAllTracks (false);

    if (read != nullptr)
        addReadTracks (*read, count);

    callHook (setTrackCount, count);
}

void LoopDocument::addReadTracks (LoopRead& read, int count)
{
    for (int index = engine.getNumTracks(); index < count; ++index)
    {
        // (Later read tracks of the same index load over it, as they would into any track.)
        auto first = std::find_if (read.tracks.begin(), read.tracks.end(), [index] (const LoadedTrack& t)
                                   { return t.entry.index == index; });
        auto empty = read.emptyTracks.find (index);
        LoopEngine::TrackLoad none;
        auto& load = first != read.tracks.end() ? first->load : empty != read.emptyTracks.end() ? empty->second : none;

        if (! tambo::runNotingFailure ("no track could be added", [&]
                                       { engine.addTrack (std::move (load)); }))
            break;

        if (first != read.tracks.end())
            first->installed = true;
    }
}

void LoopDocument::settleNewLoop (bool restoreSavedSelections)
{
    // The selectors first: refilling them sets the tracks' inputs, which the change mark holds.
    callHook (onLoopReplaced, restoreSavedSelections);

    dirty = false;
    saved = written = currentChangeMark();
    savedTaken = true;
    updateTitle();
}

void LoopDocument::newScratchLoop()
{
    replaceTracks (2);
    const auto folder = scratchLoopFolder();
    setCurrentLoop (folder.getChildFile (projectFileName).getFullPathName());
    settleNewLoop (true);
    log ("New scratch loop");

    // The old scratch loop's files go on the writer (hundreds of megabytes take a while to
    // delete), before anything written into the fresh one.
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, folder]
              {
                  if (auto* self = safeThis.get())
                      self->startWork ({}, [folder]
                                       { folder.deleteRecursively(); },
                                       [] {}); });
}

void LoopDocument::restoreLastLoop()
{
    // A device start may come while a write runs; the loop comes back once it has ended.
    if (putOffWhileWriting ([] (LoopDocument& self)
                            { self.restoreLastLoop(); }))
        return;

    auto path = settings.getValue (settingsKeys::lastProjectFile);
    const auto scratchProject = scratchLoopFolder().getChildFile (projectFileName);

    // Without a stored loop (a settings file that was lost) an autosaved scratch loop is still
    // the user's work: it is reopened rather than deleted by a fresh one.
    if (path.isEmpty() && recoverInterruptedSave (scratchLoopFolder()) && scratchProject.existsAsFile())
        path = scratchProject.getFullPathName();

    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    // A save interrupted while swapping the folder leaves the loop under a sibling's name.
    if (file != juce::File())
        recoverInterruptedSave (file.getParentDirectory());

    if (path.isEmpty())
    {
        newScratchLoop();
    }
    else if (! file.existsAsFile())
    {
        log ("Last loop no longer at " + path + "; starting a fresh scratch loop");
        newScratchLoop();
    }
    else
    {
        // The offer comes once the loop is in (or could not be read). Until then the start-up
        // tracks are the scratch loop, so that a take played while a long loop is read has a
        // loop that autosaves it; the loop stored for the next start stays the last one.
        log ("Restoring last loop: " + file.getFullPathName());
        startupReopen = file;
        currentProjectPath = scratchProject.getFullPathName();
        saved = written = currentChangeMark();
        savedTaken = true;
        updateTitle();

        juce::WeakReference<LoopDocument> safeThis (this);
        loadProject (file, true, [safeThis, file] (bool loaded)
                     {
                         auto* self = safeThis.get();

                         if (self == nullptr)
                             return;

                         self->startupReopen = juce::File();

                         if (! loaded)
                             self->startAfterFailedReopen (file);

                         self->offerAutosaveRestore(); });
        startAutosaveTimer();
        return;
    }

    offerAutosaveRestore();
    startAutosaveTimer();
}

void LoopDocument::startAutosaveTimer()
{
    autosaveTimer.callback = [this]
    { autosaveTick(); };
    autosaveTimer.startTimer (15000);
}

void LoopDocument::startAfterFailedReopen (const juce::File& projectFile)
{
    // The fresh scratch loop must not take the place of one that could not be read.
    bool scratchFree = true;

    if (projectFile.getParentDirectory() == scratchLoopFolder())
    {
        const auto aside = moveFolderAside (scratchLoopFolder(), "scratch-unreadable-");
        scratchFree = aside != juce::File();
        log (scratchFree ? "Unreadable scratch loop kept at " + aside.getFullPathName()
                         : "Unreadable scratch loop could not be moved aside; it stays at " + scratchLoopFolder().getFullPathName());
    }

    if (! scratchFree)
        return;

    // New work is autosaved all the same; what was played while it was read is new work.
    if (dirty || takeUnderWay())
    {
        setCurrentLoop (scratchLoopFolder().getChildFile (projectFileName).getFullPathName());
        updateTitle();
        return;
    }

    newScratchLoop();
}

bool LoopDocument::reopeningScratchAtStart() const
{
    return startupReopen != juce::File() && startupReopen.getParentDirectory() == scratchLoopFolder();
}

bool LoopDocument::takeUnderWay() const
{
    for (int i = 0; i < engine.getNumTracks(); ++i)
    {
        const auto state = engine.getTrackStatus (i).state;

        if (state != LoopEngine::Empty && state != LoopEngine::Stopped && state != LoopEngine::Playing)
            return true;
    }

    return false;
}

void LoopDocument::putInStartupLoop (std::function<void()> putIn)
{
    // As for any scratch loop, an empty one goes without a question; a take under way is not
    // empty.
    if (isScratchLoop() && ! hasRecordedContent() && ! takeUnderWay())
    {
        putIn();
        return;
    }

    // Whatever ends the question without putting the loop in (Cancel, a name dialog closed, a
    // save that failed) drops this step unrun: the work played meanwhile then stays.
    struct WhenDropped
    {
        std::function<void()> keep;
        ~WhenDropped()
        {
            if (keep != nullptr)
                keep();
        }
    };

    juce::WeakReference<LoopDocument> safeThis (this);
    auto dropped = std::make_shared<WhenDropped>();
    dropped->keep = [safeThis]
    {
        if (auto* self = safeThis.get())
            self->whenIdle ([safeThis]
                            {
                                if (auto* s = safeThis.get())
                                    s->keepStartupWork(); });
    };

    std::function<void()> guarded = [dropped, putIn = std::move (putIn)]
    {
        dropped->keep = nullptr;
        putIn();
    };

    if (isScratchLoop())
        askKeepLoop (std::move (guarded));
    else
        guardUnsavedChanges (std::move (guarded));
}

bool LoopDocument::keepStartupWork()
{
    if (startupReopen == juce::File())
        return true;

    const auto file = startupReopen;
    const auto scratchProject = scratchLoopFolder().getChildFile (projectFileName);

    if (reopeningScratchAtStart())
    {
        // Never written over: it becomes a loop of the library.
        const auto library = loopLibraryFolder();
        recoverInterruptedSave (scratchLoopFolder());

        if (scratchProject.existsAsFile())
        {
            const auto name = loopRules::firstFreeName (loopRules::setAsideName ("scratch-", juce::Time::getCurrentTime()),
                                                        [&library] (const juce::String& n)
                                                        { return libraryHasLoop (library, n); });

            if (library.createDirectory().failed() || ! renameInPlace (scratchLoopFolder(), library.getChildFile (name), false))
            {
                tellFailure ("The earlier scratch loop could not be moved into the library; it stays at "
                             + scratchLoopFolder().getFullPathName());
                return false;
            }

            log ("Earlier scratch loop kept in the library as " + name);
            callHook (onNotice, "The earlier scratch loop is in the library as \"" + name + "\"; Open loop... lists it", NoticeKind::success);
        }
    }
    else
    {
        setRecoverySnapshotAsideFor (file.getFullPathName());
    }

    startupReopen = juce::File();
    log ("Last loop not opened: the work played while it was read stays the current loop");

    if (isScratchLoop())
        setCurrentLoop (scratchProject.getFullPathName());

    updateTitle();
    return true;
}

//==============================================================================
// Saving and names.

void LoopDocument::saveProjectTo (const juce::File& folder, std::function<void()> onSaved, bool silent,
                                  std::function<void (const juce::String& reason)> onFailed)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, folder, onSaved = std::move (onSaved), silent, onFailed = std::move (onFailed)]() mutable
              {
                  if (auto* self = safeThis.get())
                      self->startSave (folder, std::move (onSaved), silent, std::move (onFailed)); });
}

void LoopDocument::startSave (const juce::File& folder, std::function<void()> onSaved, bool silent,
                              std::function<void (const juce::String& reason)> onFailed)
{
    juce::String whyNot ("the loop writer is busy");

    // Saving the work played while the last loop was read as the scratch loop (the quit does)
    // keeps it in that loop's place.
    const bool scratchTaken = startupReopen != juce::File() && folder == scratchLoopFolder() && ! keepStartupWork();

    if (scratchTaken)
        whyNot = "the earlier scratch loop is still in its folder";

    if (scratchTaken || ! startBackgroundWrite (Write::save, folder, &whyNot))
    {
        tellFailure ("Save failed: " + whyNot);

        if (onFailed != nullptr)
            onFailed (whyNot);

        return;
    }

    runningSilent = silent;
    runningDone = std::move (onSaved);
    runningFailed = std::move (onFailed);
    showWork (juce::String (juce::CharPointer_UTF8 ("Saving\xe2\x80\xa6")));
}

void LoopDocument::noteLoopSaved (const juce::File& folder, const LoopSaveOutcome& outcome, const loopRules::ChangeMark& mark,
                                  bool silent)
{
    setCurrentLoop (outcome.result.file);

    // Changes made while a background save ran are not in the folder.
    if (changes == mark.changes)
        dirty = false;

    saved = written = mark;
    savedTaken = true;

    // A kept file now lives in this folder; a track the user recorded into has none any more.
    for (auto it = unreadAudio.begin(); it != unreadAudio.end();)
    {
        const auto kept = outcome.keptFiles.find (it->first);

        if (kept == outcome.keptFiles.end())
        {
            it = unreadAudio.erase (it);
            continue;
        }

        it->second.name = kept->second;
        it->second.source = folder.getChildFile (kept->second);
        ++it;
    }

    updateTitle();

    if (! silent)
    {
        // (A snapshot of the loop still being reopened at start waits for its offer.)
        if (startupReopen == juce::File())
            clearRecoverySnapshot();

        log ("Saved " + juce::String (outcome.result.tracksWritten) + " loop(s) to " + folder.getFullPathName());

        // Its title shows no change to tell the user that it was saved.
        if (isScratchLoop())
            callHook (onNotice, "Scratch loop saved", NoticeKind::success);
    }
}

void LoopDocument::saveCurrentProject (std::function<void()> onSaved, std::function<void (const juce::String& reason)> onFailed)
{
    if (currentProjectPath.isNotEmpty())
    {
        saveProjectTo (juce::File (currentProjectPath).getParentDirectory(), std::move (onSaved), false, std::move (onFailed));
        return;
    }

    log ("No current project; saving as new project");
    promptSaveAs (std::move (onSaved));
}

void LoopDocument::promptSaveAs (std::function<void()> onSaved)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    const auto question = loopQuestions::saveLoopAs();
    showNameDialog (question.title, question.message, juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S"),
                    [safeThis, onSaved] (juce::String name)
                    {
                        if (auto* self = safeThis.get())
                            self->saveAsNewProject (name, onSaved);
                    });
}

void LoopDocument::saveAsNewProject (const juce::String& name, std::function<void()> onSaved)
{
    const auto base = loopRules::loopFolderName (name);

    if (base.isEmpty())
    {
        tellFailure ("Save: name is empty or has no legal characters");
        return;
    }

    // The free name is chosen when the save starts, after any save still running.
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, base, onSaved = std::move (onSaved)]() mutable
              {
                  auto* self = safeThis.get();

                  if (self == nullptr)
                      return;

                  const auto library = loopLibraryFolder();
                  const auto candidate = loopRules::firstFreeName (base, [&library] (const juce::String& n)
                                                                   { return libraryHasLoop (library, n); });

                  if (candidate != base)
                      self->log ("Save: '" + base + "' already exists, saving as '" + candidate + "'");

                  self->startSave (library.getChildFile (candidate), std::move (onSaved), false); });
}

void LoopDocument::promptRename()
{
    if (currentProjectPath.isEmpty())
    {
        log ("Rename: no current project");
        return;
    }

    const auto folder = juce::File (currentProjectPath).getParentDirectory();
    const auto oldName = folder.getFileName();
    juce::WeakReference<LoopDocument> safeThis (this);
    const auto question = loopQuestions::renameLoop();
    showNameDialog (question.title, question.message, oldName, [safeThis, folder, oldName] (juce::String name)
                    {
                        if (auto* self = safeThis.get())
                            self->renameProject (folder, oldName, name); });
}

void LoopDocument::renameProject (const juce::File& folder, const juce::String& oldName, const juce::String& name,
                                  std::function<void()> onRenamed)
{
    const auto newName = loopRules::loopFolderName (name);

    if (newName.isEmpty() || newName == oldName)
        return;

    const auto target = folder.getParentDirectory().getChildFile (newName);

    if (target.exists())
    {
        tellFailure ("Rename: a project named '" + newName + "' already exists");
        return;
    }

    // The folder moves on the writer, after any write still running beside it.
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis, folder, newName, onRenamed = std::move (onRenamed)]() mutable
              {
                  if (auto* self = safeThis.get())
                      self->renameNow (folder, newName, std::move (onRenamed)); });
}

void LoopDocument::renameNow (const juce::File& folder, const juce::String& newName, std::function<void()> onRenamed)
{
    const auto target = folder.getParentDirectory().getChildFile (newName);
    auto moved = std::make_shared<bool> (false);
    auto taken = std::make_shared<bool> (false);
    juce::WeakReference<LoopDocument> safeThis (this);

    startWork (
        juce::String (juce::CharPointer_UTF8 ("Renaming\xe2\x80\xa6")),
        [folder, target, moved, taken]
        {
            // One rename or nothing: never the framework's fallback, which copies and deletes.
            *taken = target.exists();
            *moved = ! *taken && renameInPlace (folder, target, false);
        },
        [safeThis, folder, target, newName, moved, taken, onRenamed = std::move (onRenamed)]
        {
            auto* self = safeThis.get();

            if (self == nullptr)
                return;

            if (*taken)
            {
                self->tellFailure ("Rename: a project named '" + newName + "' already exists");
                return;
            }

            if (! *moved)
            {
                self->tellFailure ("Rename: could not move folder to " + target.getFullPathName());
                return;
            }

            const auto oldPath = folder.getChildFile (projectFileName).getFullPathName();
            const auto newPath = target.getChildFile (projectFileName).getFullPathName();

            if (self->currentProjectPath == oldPath)
                self->setCurrentLoop (newPath);

            // The recovery snapshot, the kept files and what was written move with their loop.
            self->moveRecoveryTarget (oldPath, newPath);

            self->moveUnreadSources (folder, target);
            const auto written = self->folderWrites.find (folder.getFullPathName());

            if (written != self->folderWrites.end())
            {
                self->folderWrites[target.getFullPathName()] = written->second;
                self->folderWrites.erase (folder.getFullPathName());
            }

            self->updateTitle();
            self->log ("Renamed project to '" + newName + "'");

            if (onRenamed != nullptr)
                onRenamed();
        });
}

void LoopDocument::moveUnreadSources (const juce::File& from, const juce::File& to)
{
    for (auto& entry : unreadAudio)
        if (entry.second.source.isAChildOf (from))
            entry.second.source = to.getChildFile (entry.second.source.getRelativePathFrom (from));
}

void LoopDocument::showNameDialog (const juce::String& title, const juce::String& message, const juce::String& defaultName,
                                   std::function<void (juce::String)> onName)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    dialogs->askName (title, message, defaultName, [safeThis, onName] (juce::String text)
                      {
                          if (safeThis != nullptr && onName != nullptr)
                              onName (text); });
}

//==============================================================================
// The snapshot of the engine.

LoopSaveJob LoopDocument::makeSaveJob (const juce::File& folder, std::map<int, loopRules::TrackAudioMark>* marks)
{
    watchTrackAudio();
    const auto* lastWrite = folder == juce::File() ? nullptr : lastWriteInto (folder);
    LoopSaveJob job;
    job.folder = folder;
    auto& snapshot = job.snapshot;
    snapshot.trackCount = engine.getNumTracks();
    snapshot.sampleRate = engine.getSampleRate();
    snapshot.bpm = engine.getTempoBpm();
    snapshot.beatsPerBar = engine.getBeatsPerBar();
    snapshot.tracks.reserve ((size_t) snapshot.trackCount);
    job.sources.reserve ((size_t) snapshot.trackCount);
    job.channelCounts.reserve ((size_t) snapshot.trackCount);

    for (int i = 0; i < snapshot.trackCount; ++i)
    {
        const auto status = engine.getTrackStatus (i);

        if (status.loopLength <= 0 || status.capacity <= 0)
            continue;

        ProjectSnapshot::Track track;
        track.index = i;
        track.lengthSamples = juce::jmin (status.capacity, status.loopLength);
        track.inputSource = status.inputSelector;
        track.inputSourceName = inputSourceName != nullptr ? inputSourceName (status.inputSelector) : juce::String();
        track.gain = status.gain;
        track.muted = status.muted;
        track.midiInChannel = status.midiInputChannel;
        track.midiOutChannel = status.midiOutputChannel;
        track.beats = status.beatCount;
        track.midiInDeviceId = engine.getTrackMidiInputDevice (i);
        track.midiOutDeviceId = engine.getTrackMidiOutputDevice (i);
        track.midi = engine.copyTrackMidi (i);

        // Still the silent stand-in of a file that could not be read? The copy decides.
        const auto unread = unreadAudio.find (i);

        if (unread != unreadAudio.end() && unread->second.lengthSamples == track.lengthSamples)
        {
            track.keptAudioFile = unread->second.name;
            track.keptAudioSource = unread->second.source;
        }

        // The folder's file already holds this audio: carried, not copied.
        const auto audioMark = currentAudioMark (i);

        if (lastWrite != nullptr && track.keptAudioFile.isEmpty())
        {
            const auto before = lastWrite->tracks.find (i);
            track.unchangedSinceLastWrite = before != lastWrite->tracks.end() && loopRules::audioUnchangedSince (before->second, audioMark);
        }

        if (marks != nullptr)
            (*marks)[i] = audioMark;

        snapshot.tracks.push_back (std::move (track));
        job.sources.push_back (engine.getTrack (i));
        job.channelCounts.push_back (status.numChannels);
    }

    return job;
}

ProjectSnapshot LoopDocument::buildProjectSnapshot()
{
    auto job = makeSaveJob ({});
    copySnapshotAudio (engine, job);
    return std::move (job.snapshot);
}

void LoopDocument::refreshMidiSidecars()
{
    // A scratch autosave may be replacing this very folder: the files are re-timed after it.
    juce::WeakReference<LoopDocument> safeThis (this);
    whenIdle ([safeThis]
              {
                  if (auto* self = safeThis.get())
                      self->refreshMidiSidecarsNow(); });
}

void LoopDocument::refreshMidiSidecarsNow()
{
    const auto sampleRate = engine.getSampleRate();

    if (currentProjectPath.isEmpty() || ! (sampleRate > 0.0))
        return;

    struct Sidecar
    {
        juce::File file;
        bool withTempo = false;
    };

    const auto folder = juce::File (currentProjectPath).getParentDirectory();
    const auto bpm = engine.getTempoBpm();
    const auto beatsPerBar = engine.getBeatsPerBar();
    std::vector<Sidecar> sidecars;

    for (int j = 0; j < engine.getNumTracks(); ++j)
        sidecars.push_back ({folder.getChildFile (trackMidiFileName (j)), engine.getTrackStatus (j).beatCount >= 1});

    // Up to one file a track read and written again: the writer's work.
    auto refreshed = std::make_shared<int> (0);
    juce::WeakReference<LoopDocument> safeThis (this);

    startWork (
        {},
        [folder, sidecars, sampleRate, bpm, beatsPerBar, refreshed]
        {
            if (! folder.isDirectory())
                return;

            for (const auto& sidecar : sidecars)
            {
                if (! tambo::guards::isRegularFile (sidecar.file))
                    continue;

                // The saved events themselves are re-timed: what the engine holds now is not
                // saved yet.
                juce::MidiMessageSequence savedEvents;
                juce::String error;

                if (! readMidiSidecar (sidecar.file, sampleRate, savedEvents, error) || savedEvents.getNumEvents() == 0)
                    continue;

                juce::MidiFile midiFile;

                if (! buildMidiSidecar (midiFile, savedEvents, sampleRate, sidecar.withTempo ? bpm : 0.0, sidecar.withTempo ? beatsPerBar : 0))
                    continue;

                const auto writeMidi = [&midiFile] (juce::OutputStream& out)
                {
                    return midiFile.writeTo (out, 1);
                };

                if (writeFileOver (sidecar.file, writeMidi) == WriteOver::done)
                    ++*refreshed;
            }
        },
        [safeThis, refreshed]
        {
            if (auto* self = safeThis.get(); self != nullptr && *refreshed > 0)
                self->log ("Refreshed " + juce::String (*refreshed) + " MIDI sidecar(s) for tempo / signature change");
        });
}

//==============================================================================
// Prompts for unsaved work and quitting.

void LoopDocument::runPromptAnswer (loopRules::Prompt prompt, int result, std::function<void()> action,
                                    std::function<void (const juce::String& reason)> onSaveFailed)
{
    switch (loopRules::answer (prompt, result))
    {
        case loopRules::AnswerStep::saveThenRun:
            saveCurrentProject (std::move (action), std::move (onSaveFailed));
            break;
        case loopRules::AnswerStep::saveAsThenRun:
            promptSaveAs (std::move (action));
            break;
        case loopRules::AnswerStep::runNow:
            if (action != nullptr)
                whenIdle (std::move (action));
            break;
        case loopRules::AnswerStep::nothing:
            break;
    }
}

void LoopDocument::askSaveChanges (std::function<void()> action)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    dialogs->ask (loopQuestions::saveChanges(), promptOwner, [safeThis, action] (int result)
                  {
                      if (auto* self = safeThis.get())
                          self->runPromptAnswer (loopRules::Prompt::saveChanges, result, action); });
}

void LoopDocument::askKeepLoop (std::function<void()> action)
{
    juce::WeakReference<LoopDocument> safeThis (this);
    dialogs->ask (loopQuestions::keepLoop(), promptOwner, [safeThis, action] (int result)
                  {
                      if (auto* self = safeThis.get())
                          self->runPromptAnswer (loopRules::Prompt::keepLoop, result, action); });
}

void LoopDocument::guardUnsavedChanges (std::function<void()> action)
{
    // A save still running decides whether there is anything to ask about.
    if (putOffWhileWriting ([action] (LoopDocument& self)
                            { self.guardUnsavedChanges (action); }))
        return;

    noteEngineChanges();

    switch (loopRules::guard (currentLoop(), dirty, hasRecordedContent()))
    {
        case loopRules::GuardStep::runNow:
            if (action != nullptr)
                whenIdle (std::move (action));
            break;
        case loopRules::GuardStep::askSaveChanges:
            askSaveChanges (std::move (action));
            break;
        case loopRules::GuardStep::askKeepLoop:
            askKeepLoop (std::move (action));
            break;
    }
}

void LoopDocument::confirmQuit (std::function<void()> quit)
{
    // A write in progress ends first; what it leaves decides the rest.
    if (putOffWhileWriting ([quit] (LoopDocument& self)
                            { self.confirmQuit (quit); }))
        return;

    noteEngineChanges();

    switch (loopRules::quit (currentLoop(), dirty, hasRecordedContent(), quitPromptOpen))
    {
        case loopRules::QuitStep::quitNow:
            if (quit != nullptr)
                quit();
            break;
        case loopRules::QuitStep::saveScratchThenQuit:
        {
            juce::WeakReference<LoopDocument> safeThis (this);
            saveProjectTo (scratchLoopFolder(), quit, true, [safeThis, quit] (const juce::String& reason)
                           {
                               if (auto* self = safeThis.get())
                                   self->askQuitWithoutSaving (reason, quit); });
            break;
        }
        case loopRules::QuitStep::ignore:
            break;
        case loopRules::QuitStep::askQuit:
        {
            quitPromptOpen = true;
            juce::WeakReference<LoopDocument> safeThis (this);
            dialogs->ask (loopQuestions::quit(), promptOwner, [safeThis, quit] (int result)
                          {
                              if (auto* self = safeThis.get())
                              {
                                  self->quitPromptOpen = false;
                                  self->runPromptAnswer (loopRules::Prompt::quit, result, quit, [safeThis, quit] (const juce::String& reason)
                                                         {
                                                             if (auto* s = safeThis.get())
                                                                 s->askQuitWithoutSaving (reason, quit); });
                              } });
            break;
        }
    }
}

void LoopDocument::askQuitWithoutSaving (const juce::String& reason, std::function<void()> quit)
{
    quitPromptOpen = true;
    juce::WeakReference<LoopDocument> safeThis (this);
    dialogs->ask (loopQuestions::quitWithoutSaving (reason), promptOwner, [safeThis, quit] (int result)
                  {
                      auto* self = safeThis.get();

                      if (self == nullptr)
                          return;

                      self->quitPromptOpen = false;

                      if (result != loopRules::answers::first)
                          return;

                      self->log ("Quit without saving; the loop on disk stays as it was");

                      if (quit != nullptr)
                          quit(); });
}

void LoopDocument::tellFailure (const juce::String& line)
{
    log (line);
    callHook (onNotice, line, NoticeKind::failure);
}
