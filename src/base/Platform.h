#pragma once

#include "base/TamboJuce.h"

#include <optional>
#include <string>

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

    // True for an address that may be handed to the system's web browser: it begins with
    // "https://" (exactly, lower case), names a host, carries no user part ("name@host"), and
    // holds no blank, control character or backslash. At most 2048 characters. Any thread.
    bool isOpenableWebAddress (const juce::String& address);

    // The command that opens the address in the default browser ({"xdg-open", address}), or an
    // empty list when the address is refused. Any thread.
    juce::StringArray makeWebPageCommand (const juce::String& address);

    // Opens an https page in the default browser: the command above is started directly from
    // its argument list, never through a shell, so nothing in the address can become a command.
    // False when the address is refused or the opener could not be started. Message thread.
    bool openWebPage (const juce::String& address);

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

    // Sets an environment variable of this process (or, with no value, removes it) for as long
    // as the object lives, then puts back what was there. For code that runs while no other
    // thread reads the environment.
    class ScopedEnvironmentVariable
    {
    public:
        ScopedEnvironmentVariable (const char* name, std::optional<juce::String> value);
        ~ScopedEnvironmentVariable();

        ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
        ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

    private:
        std::string name;
        std::optional<std::string> previous;
    };

    // Shows an existing folder in the system's file browser: {"xdg-open", path} started directly
    // from its argument list, never through a shell. False for anything but an existing folder,
    // or when the opener could not be started. Message thread.
    bool openFolder (const juce::File& folder);
}
