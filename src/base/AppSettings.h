#pragma once

#include "base/TamboJuce.h"

// The program's settings file: the framework's property file, written by a checked write of our
// own instead of the framework's writer, which checks its stream only after flushing and so once
// cut the whole file short on a full disk. Every write is one complete new version of the file,
// written beside it, checked to its last byte, flushed to the disk and renamed over it; a write
// that fails leaves the file on disk as it was, is logged once, and is tried again at the next
// change (or flush).
//
// When: changes are written together by a thread of the object's own, a short while after the
// last one (and no later than a longer while after the first unwritten one), so that slider
// steps and splitter drags do not each rewrite and flush the file; and when the object goes.
// The keys that name something on disk (the loop reopened at start and the two recovery keys)
// and the two binding tables are written at once, on the thread that changes them, together
// with every change before them: after a crash they never name a loop or a snapshot other than
// the one on disk, the recovery snapshot they describe is relied upon only once they are there,
// and a binding learned or edited is never lost (bindings change seldom and the file is small).
// Anything else changed in the last moment before a crash may be lost.
//
// The framework's own save() and saveIfNeeded() never write this file (the first fails, the
// second finds nothing to do); flush() is the way to have every change on disk now.
struct SettingsWriteDelays
{
    int afterLastChangeMs = 500;
    int afterFirstChangeMs = 2000;
};

class SettingsFile final : public juce::PropertiesFile
{
public:
    using Delays = SettingsWriteDelays;

    // Reads the file as the framework does; callers check it first (openSettingsFile does).
    explicit SettingsFile (const juce::File& file, Delays delays = {});
    // Writes what is still unwritten.
    ~SettingsFile() override;

    // Writes every change made so far now, waiting for a write under way; true when the file on
    // disk holds them all. Any thread.
    bool flush();

    // Whether a change has not reached the disk yet. Any thread.
    bool hasUnwrittenChanges() const;

protected:
    void propertyChanged() override;

private:
    struct Writer;
    std::unique_ptr<Writer> writer;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};

// The one settings file of the process, "Tambourwhirl.settings" in the per-user folder, opened
// with openSettingsFile. Created on the first call (from any thread), never deleted; so the
// application flushes it when it quits (flushAppSettings).
juce::PropertiesFile* getAppSettings();

// Writes every change of the process's settings file now, if the file was ever opened (nothing
// opens it here); true when all of them are on disk. Any thread.
bool flushAppSettings();

// Writes every change of a settings object now: flush() for the program's own, saveIfNeeded()
// for any other property file. Any thread.
bool writeSettingsNow (juce::PropertiesFile& settings);

// The framework's options for the program's settings: the file's name, place and XML form, and
// an immediate save for a property file that the framework itself writes (the stand-ins of tests
// and tools). The program's own file, a SettingsFile, takes the writing over.
juce::PropertiesFile::Options makeAppSettingsOptions();

// The largest settings file that is read; ours holds a few kilobytes.
constexpr juce::int64 maxSettingsFileBytes = 4 * 1024 * 1024;

// Opens a settings file with the program's options, so that the program always starts: a file
// that cannot be read safely (not a regular file, larger than maxSettingsFileBytes, not in the
// XML form, declaring a DOCTYPE, nested deeply, not parsing as a settings file) is first renamed
// aside as "<name>.unreadable-<date>-<time>", which is logged, and the object starts with every
// default. Any thread.
std::unique_ptr<SettingsFile> openSettingsFile (const juce::File& file, SettingsWriteDelays delays = {});

// The settings file's path in the per-user folder.
juce::File getAppSettingsFile();

// Every key the program keeps in the settings file. Keys are case-sensitive.
namespace settingsKeys
{
    inline constexpr const char* midiMappings = "midiMappings";
    inline constexpr const char* keyboardMappings = "keyboardMappings";
    inline constexpr const char* keyboardDefaultsSeeded = "keyboardDefaultsSeeded";
    inline constexpr const char* lastProjectFile = "lastProjectFile";
    inline constexpr const char* latencyCalMsPrefix = "latencyCalMs_";        // + device name
    inline constexpr const char* trackMidiInPrefix = "trackMidiIn_";          // + track index from 0
    inline constexpr const char* trackMidiInChannelPrefix = "trackMidiInChannel_";
    inline constexpr const char* trackMidiOutPrefix = "trackMidiOut_";
    inline constexpr const char* trackMidiOutChannelPrefix = "trackMidiOutChannel_";
    inline constexpr const char* lastSeenDeviceList = "lastSeenDeviceList";
    inline constexpr const char* audioDriver = "audioDriver";
    inline constexpr const char* outputDevice = "outputDevice";
    inline constexpr const char* inputDevice = "inputDevice";
    inline constexpr const char* bufferSize = "bufferSize";
    inline constexpr const char* seenAnnouncements = "seenAnnouncements";
    inline constexpr const char* tracksPerRow = "tracksPerRow";
    inline constexpr const char* rowHeight = "rowHeight";
    inline constexpr const char* immersiveMode = "immersiveMode";
    inline constexpr const char* padGridVisible = "padGridVisible";
    inline constexpr const char* padSplitOrientation = "padSplitOrientation";
    inline constexpr const char* padSplitFraction = "padSplitFraction";
    inline constexpr const char* drumKit = "drumKit";
    inline constexpr const char* showFpsOverlay = "showFpsOverlay";
    inline constexpr const char* syncRecord = "syncRecord";
    inline constexpr const char* inputMonitoring = "inputMonitoring";
    inline constexpr const char* recoveryTargetLoop = "recoveryTargetLoop";
    inline constexpr const char* recoveryWrittenAtMs = "recoveryWrittenAtMs";
    inline constexpr const char* analyticsEnabled = "analyticsEnabled";
    inline constexpr const char* analyticsConsentChosen = "analyticsConsentChosen";
    inline constexpr const char* analyticsInstallId = "analyticsInstallId";
    inline constexpr const char* serviceOrigin = "serviceOrigin";

    // "track" + n + "Source", n counting from 1.
    juce::String trackSource (int trackNumberFromOne);
    juce::String latencyCalMs (const juce::String& deviceName);
    juce::String trackMidiIn (int trackIndex);
    juce::String trackMidiInChannel (int trackIndex);
    juce::String trackMidiOut (int trackIndex);
    juce::String trackMidiOutChannel (int trackIndex);
}

// The defaults that readers pass.
namespace settingsDefaults
{
    inline constexpr bool keyboardDefaultsSeeded = false;
    inline constexpr int trackMidiInChannel = 0;
    inline constexpr int trackMidiOutChannel = 0;
    inline constexpr int trackSource = -1;
    inline constexpr int trackSourceSingleInput = 0;
    inline constexpr int bufferSize = 0;
    inline constexpr int tracksPerRow = 4;
    inline constexpr int rowHeight = 400;
    inline constexpr bool immersiveMode = false;
    inline constexpr bool padGridVisible = false;
    inline constexpr int padSplitOrientation = 0;
    inline constexpr double padSplitFraction = 0.4;
    inline constexpr int drumKit = 0;
    inline constexpr bool showFpsOverlay = false;
    inline constexpr bool syncRecord = true;
    inline constexpr bool inputMonitoring = false;
    inline constexpr bool analyticsEnabled = false;
    inline constexpr bool analyticsConsentChosen = false;
}

// Readers of the keys whose stored values are clamped into range.
int readPadSplitOrientation (const juce::PropertySet& settings);   // 0..3
double readPadSplitFraction (const juce::PropertySet& settings);   // 0.15..0.85
int readDrumKit (const juce::PropertySet& settings);               // 0..4
