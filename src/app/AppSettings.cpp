/*
 * Builds the program's settings file and reads a few stored values back within fixed ranges.
 * getAppSettings makes one PropertiesFile, on the first call, from getAppSettingsFile and
 * makeAppSettingsOptions, and hands the same pointer to every later caller. The settingsKeys
 * helpers build per-track and per-device key names by appending a number or name to a prefix. The
 * readers fall back to settingsDefaults when a key is absent and clamp what they read.
 */
#include "app/AppSettings.h"
#include "app/Platform.h"

juce::PropertiesFile::Options makeAppSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tambourwhirl";
    options.filenameSuffix = ".settings";
    options.folderName = "Tambourwhirl";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 0; // a toggle followed by a crash must still be on disk
    options.processLock = nullptr;
    return options;
}

juce::File getAppSettingsFile()
{
    return tambo::platform::getUserFolder().getChildFile ("Tambourwhirl.settings");
}

juce::PropertiesFile* getAppSettings()
{
    // Built on the explicit file so that it sits beside the log and the loop library on every
    // system; never deleted, so it stays valid through the main window's shut-down.
    static juce::PropertiesFile* settings = new juce::PropertiesFile (getAppSettingsFile(), makeAppSettingsOptions());
    return settings;
}

namespace settingsKeys
{
// Numbered from one, e.g. 3 gives "track3Source"; the MIDI keys below append the index passed as
// it stands.
juce::String trackSource (int trackNumberFromOne) { return "track" + juce::String (trackNumberFromOne) + "Source"; }
juce::String latencyCalMs (const juce::String& deviceName) { return latencyCalMsPrefix + deviceName; }
juce::String trackMidiIn (int trackIndex) { return trackMidiInPrefix + juce::String (trackIndex); }
juce::String trackMidiInChannel (int trackIndex) { return trackMidiInChannelPrefix + juce::String (trackIndex); }
juce::String trackMidiOut (int trackIndex) { return trackMidiOutPrefix + juce::String (trackIndex); }
juce::String trackMidiOutChannel (int trackIndex) { return trackMidiOutChannelPrefix + juce::String (trackIndex); }
}

int readPadSplitOrientation (const juce::PropertySet& settings)
{
    // A stored value outside 0..3 is clamped, e.g. 7 reads as 3.
    return juce::jlimit (0, 3, settings.getIntValue (settingsKeys::padSplitOrientation, settingsDefaults::padSplitOrientation));
}

double readPadSplitFraction (const juce::PropertySet& settings)
{
    auto fraction = settings.getDoubleValue (settingsKeys::padSplitFraction, settingsDefaults::padSplitFraction);

    // NaN or infinity gives the default rather than going through the clamp.
    if (! std::isfinite (fraction))
        return settingsDefaults::padSplitFraction;

    // An in-range value is kept, e.g. 0.9 reads as 0.85 and 0.1 as 0.15.
    return juce::jlimit (0.15, 0.85, fraction);
}

int readDrumKit (const juce::PropertySet& settings)
{
    // A stored value outside 0..4 is clamped to the nearer end.
    return juce::jlimit (0, 4, settings.getIntValue (settingsKeys::drumKit, settingsDefaults::drumKit));
}
