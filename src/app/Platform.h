#pragma once

#include "app/TamboJuce.h"

// The few places where the program meets the operating system's folders and name.
namespace tambo::platform
{
    // The one per-user folder: settings, log, "Loops", "scratch" and "recovery" live in it.
    // Any thread.
    juce::File getUserFolder();

    // Start folder of the file choosers: the documents folder when it exists, else home.
    // Any thread.
    juce::File getDocumentsFolder();

    // "linux", "windows" or "macos": the running system, as sent to and matched by the web services.
    juce::String getPlatformText();

    // A fresh, uniquely named folder under the system's temporary folder, one per operation;
    // deleted with everything in it when the object goes.
    class TemporaryFolder
    {
    public:
        explicit TemporaryFolder (const juce::String& prefix = "tambo");
        ~TemporaryFolder();

        const juce::File& getFolder() const noexcept { return folder; }
        bool exists() const { return folder.isDirectory(); }

        TemporaryFolder (const TemporaryFolder&) = delete;
        TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    private:
        juce::File folder;
    };
}
