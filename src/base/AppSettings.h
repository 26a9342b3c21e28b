#pragma once

#include "base/TamboJuce.h"

// The one settings file of the process, "Tambourwhirl.settings" in the per-user folder, opened
// with openSettingsFile. Created on the first call (from any thread), never deleted; every
// change is written to disk at once on the calling thread.
juce::PropertiesFile* getAppSettings();

// The options every settings file of the program is built with.
juce::PropertiesFile::Options makeAppSettingsOptions();

// The largest settings file that is read; ours holds a few kilobytes.
constexpr juce::int64 maxSettingsFileBytes = 4 * 1024 * 1024;

// Opens a settings file with the program's options, so that the program always starts: a file
// that cannot be read safely (not a regular file, larger than maxSettingsFileBytes, not in the
// XML form, declaring a DOCTYPE, nested deeply, not parsing as a settings file) is first renamed
// aside as "<name>.unreadable-<date>-<time>", which is logged, and the object starts with every
// default. Any thread.
std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file);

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
