#include "base/AppSettings.h"
#include "base/DevLog.h"
#include "base/InputGuards.h"
#include "base/Platform.h"

#include <cstdio>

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

namespace
{
    // Why the file cannot be read safely, or empty when it can. The framework's reader would
    // obey a DOCTYPE, recurse through deep nesting, inflate its compressed form without a bound
    // and wait forever on a FIFO; none of that may keep the program from starting.
    juce::String whySettingsAreUnsafe (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        auto read = tambo::guards::readWholeFile (file, maxSettingsFileBytes, bytes);

        if (read.failed())
            return read.getErrorMessage();

        // Only the XML form is ours; the framework's binary forms are never written here.
        auto text = bytes.toString().trimStart();

        if (! text.startsWithChar ('<'))
            return "not in the XML form: " + file.getFullPathName();

        auto checked = tambo::guards::checkXml (static_cast<const char*> (bytes.getData()), bytes.getSize(),
                                                tambo::guards::XmlLimits { 8, 65536 });

        if (checked.failed())
            return checked.getErrorMessage() + ": " + file.getFullPathName();

        auto xml = juce::XmlDocument::parse (text);

        if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
            return "not a settings file: " + file.getFullPathName();

        return {};
    }
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file)
{
    auto fileToOpen = file;

    if (file.exists() || file.isSymbolicLink())
    {
        const auto reason = whySettingsAreUnsafe (file);

        if (reason.isNotEmpty())
        {
            auto aside = file.getSiblingFile (file.getFileName() + ".unreadable-"
                                              + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S"))
                             .getNonexistentSibling (false);

            if (std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
            {
                devLog ("Settings file could not be read safely (" + reason + "); kept aside as "
                        + aside.getFullPathName() + "; starting with defaults");
            }
            else
            {
                // It cannot even be moved (a read-only folder): this run uses a file of its own
                // name that does not exist, so the damaged one is never read.
                devLog ("Settings file could not be read safely (" + reason + ") nor kept aside; starting with defaults");
                fileToOpen = aside;
            }
        }
    }

    return std::make_unique<juce::PropertiesFile> (fileToOpen, makeAppSettingsOptions());
}

juce::PropertiesFile* getAppSettings()
{
    // Built on the explicit file so that it sits beside the log and the loop library on every
    // system; never deleted, so it stays valid through the main window's shut-down.
    static juce::PropertiesFile* settings = openSettingsFile (getAppSettingsFile()).release();
    return settings;
}

namespace settingsKeys
{
juce::String trackSource (int trackNumberFromOne) { return "track" + juce::String (trackNumberFromOne) + "Source"; }
juce::String latencyCalMs (const juce::String& deviceName) { return latencyCalMsPrefix + deviceName; }
juce::String trackMidiIn (int trackIndex) { return trackMidiInPrefix + juce::String (trackIndex); }
juce::String trackMidiInChannel (int trackIndex) { return trackMidiInChannelPrefix + juce::String (trackIndex); }
juce::String trackMidiOut (int trackIndex) { return trackMidiOutPrefix + juce::String (trackIndex); }
juce::String trackMidiOutChannel (int trackIndex) { return trackMidiOutChannelPrefix + juce::String (trackIndex); }
}

int readPadSplitOrientation (const juce::PropertySet& settings)
{
    return juce::jlimit (0, 3, settings.getIntValue (settingsKeys::padSplitOrientation, settingsDefaults::padSplitOrientation));
}

double readPadSplitFraction (const juce::PropertySet& settings)
{
    auto fraction = settings.getDoubleValue (settingsKeys::padSplitFraction, settingsDefaults::padSplitFraction);

    if (! std::isfinite (fraction))
        return settingsDefaults::padSplitFraction;

    return juce::jlimit (0.15, 0.85, fraction);
}

int readDrumKit (const juce::PropertySet& settings)
{
    return juce::jlimit (0, 4, settings.getIntValue (settingsKeys::drumKit, settingsDefaults::drumKit));
}
