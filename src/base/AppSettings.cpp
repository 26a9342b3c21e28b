#include "base/AppSettings.h"
#include "base/DevLog.h"
#include "base/FailureNotes.h"
#include "base/InputGuards.h"
#include "base/Platform.h"
#include "base/StorageStreams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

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
    options.millisecondsBeforeSaving = 0; // a stand-in written by the framework writes at once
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

//==============================================================================
namespace
{
    // The framework's options with its writing switched off: the SettingsFile writes.
    juce::PropertiesFile::Options optionsWrittenByUs()
    {
        auto options = makeAppSettingsOptions();
        options.doNotSave = true;
        options.millisecondsBeforeSaving = -1;
        return options;
    }

    // The keys that name something on disk, and the bindings, written as soon as they change.
    const char* const keysWrittenAtOnce[] = { settingsKeys::lastProjectFile, settingsKeys::recoveryTargetLoop,
                                              settingsKeys::recoveryWrittenAtMs, settingsKeys::midiMappings,
                                              settingsKeys::keyboardMappings };

    using Clock = std::chrono::steady_clock;
}

struct SettingsFile::Writer
{
    Writer (SettingsFile& o, Delays d) : owner (o), delays (d) {}

    ~Writer() { stop(); }

    // Ends the thread, after the write under way if any. Called before the object's last flush.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock (stateLock);
            quit = true;
        }

        wake.notify_all();

        if (thread.joinable())
            thread.join();
    }

    void start()
    {
        thread = std::thread ([this] { run(); });
    }

    // A change was made (the property set's lock is held): the thread writes it in a while.
    void changed()
    {
        {
            std::lock_guard<std::mutex> lock (stateLock);
            const auto now = Clock::now();

            if (! pending)
                firstChange = now;

            pending = true;
            lastChange = now;
        }

        wake.notify_all();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (stateLock);

        for (;;)
        {
            wake.wait (lock, [this] { return quit || pending; });

            // Waits until the changes have settled, or have waited long enough.
            for (;;)
            {
                if (quit)
                    return;

                const auto due = std::min (lastChange + std::chrono::milliseconds (delays.afterLastChangeMs),
                                           firstChange + std::chrono::milliseconds (delays.afterFirstChangeMs));

                if (Clock::now() >= due)
                    break;

                wake.wait_until (lock, due);
            }

            // A write that fails waits for the next change; so does one that ran out of memory,
            // the thread going on.
            pending = false;
            lock.unlock();
            tambo::runNotingFailure ("the settings could not be written; the next change tries again", [this] { owner.flush(); });
            lock.lock();
        }
    }

    // Writes the text of change number `version`, unless a later one is on disk already.
    bool write (const juce::String& text, std::uint64_t version)
    {
        std::lock_guard<std::mutex> lock (writeLock);

        if (version <= written.load())
            return true;

        const auto file = owner.getFile();
        const auto folder = file.getParentDirectory();
        const auto writeText = [&text] (juce::OutputStream& out)
        {
            return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        };

        // The rename is flushed with its folder: the keys written at once must survive a crash.
        if (folder.createDirectory().wasOk() && writeFileOver (file, writeText, 8192) == WriteOver::done
            && syncToDisk (folder))
        {
            written = version;
            failureLogged = false;
            return true;
        }

        if (! failureLogged)
            devLog ("Settings could not be written to " + file.getFullPathName()
                    + " (is the disk full?); the file keeps its earlier values, and the next change tries again");

        failureLogged = true;
        return false;
    }

    SettingsFile& owner;
    const Delays delays;
    std::atomic<std::uint64_t> changes { 0 }; // counted under the property set's lock
    std::atomic<std::uint64_t> written { 0 }; // set under writeLock
    juce::StringArray atOnceValues;           // under the property set's lock

    std::mutex writeLock;
    bool failureLogged = false; // under writeLock

    std::mutex stateLock;
    std::condition_variable wake;
    bool pending = false, quit = false; // under stateLock
    Clock::time_point firstChange, lastChange;
    std::thread thread;
};

SettingsFile::SettingsFile (const juce::File& file, Delays delays)
    : juce::PropertiesFile (file, optionsWrittenByUs()),
      writer (std::make_unique<Writer> (*this, delays))
{
    for (auto* key : keysWrittenAtOnce)
        writer->atOnceValues.add (getValue (key));

    writer->start();
}

SettingsFile::~SettingsFile()
{
    writer->stop();
    flush();
}

bool SettingsFile::flush()
{
    juce::String text;
    std::uint64_t version = 0;

    {
        const juce::ScopedLock sl (getLock());
        version = writer->changes.load();

        if (version <= writer->written.load())
            return true;

        // Every value as an attribute, which the framework's reader takes back as it was.
        juce::XmlElement document ("PROPERTIES");
        const auto& properties = getAllProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            auto* element = document.createNewChildElement ("VALUE");
            element->setAttribute ("name", properties.getAllKeys()[i]);
            element->setAttribute ("val", properties.getAllValues()[i]);
        }

        text = document.toString();
    }

    return writer->write (text, version);
}

bool SettingsFile::hasUnwrittenChanges() const
{
    return writer->changes.load() > writer->written.load();
}

void SettingsFile::propertyChanged()
{
    // Not the framework's: it would mark the file for its own writer.
    sendChangeMessage();
    ++writer->changes;

    bool atOnce = false;

    for (int i = 0; i < juce::numElementsInArray (keysWrittenAtOnce); ++i)
    {
        const auto value = getValue (keysWrittenAtOnce[i]);

        if (value != writer->atOnceValues[i])
        {
            writer->atOnceValues.set (i, value);
            atOnce = true;
        }
    }

    if (atOnce)
        flush();
    else
        writer->changed();
}

//==============================================================================
std::unique_ptr<SettingsFile> openSettingsFile (const juce::File& file, SettingsFile::Delays delays)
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

    return std::make_unique<SettingsFile> (fileToOpen, delays);
}

namespace
{
    std::atomic<SettingsFile*> appSettings { nullptr };
}

juce::PropertiesFile* getAppSettings()
{
    // Built on the explicit file so that it sits beside the log and the loop library on every
    // system; never deleted, so it stays valid through the main window's shut-down.
    static SettingsFile* settings = []
    {
        auto* opened = openSettingsFile (getAppSettingsFile()).release();
        appSettings = opened;
        return opened;
    }();

    return settings;
}

bool flushAppSettings()
{
    auto* settings = appSettings.load();
    return settings == nullptr || settings->flush();
}

bool writeSettingsNow (juce::PropertiesFile& settings)
{
    if (auto* ours = dynamic_cast<SettingsFile*> (&settings))
        return ours->flush();

    return settings.saveIfNeeded();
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
