/*
 * Finds the program's user and documents folders, names the running system, and opens https
 * addresses and folders with the system's opener. On Linux and BSD the opener is started from an
 * argument list and kept in a static list until it exits; exited ones are reaped at the next
 * start. TemporaryFolder picks a random unused name under the system's temporary folder, and
 * ScopedEnvironmentVariable puts back the variable's earlier value or absence when it goes.
 */
#include "base/Platform.h"

#include <cstdlib>

namespace tambo::platform
{
juce::File getUserFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tambourwhirl");
}

juce::File getDocumentsFolder()
{
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // When the documents folder is missing, is a file, or is not set up, the choosers start in the
    // home folder.
    if (documents.isDirectory())
        return documents;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::String getPlatformText()
{
   #if JUCE_WINDOWS
    return "windows";
   #elif JUCE_MAC
    return "macos";
   #else
    return "linux";
   #endif
}

bool isOpenableWebAddress (const juce::String& address)
{
    constexpr int maxLength = 2048;

    if (! address.startsWith ("https://") || address.length() > maxLength)
        return false;

    // Refuses spaces, every control character (code 32 or below), DEL and backslashes anywhere in
    // the address.
    for (auto c : address)
        if (c <= 32 || c == 127 || c == '\\' || juce::CharacterFunctions::isWhitespace (c))
            return false;

    const auto rest = address.substring (8);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

    // "https://trusted.example@elsewhere.example" shows one host and opens another.
    return authority.isNotEmpty() && ! authority.containsChar ('@') && ! authority.startsWithChar (':');
}

juce::StringArray makeWebPageCommand (const juce::String& address)
{
    if (! isOpenableWebAddress (address))
        return {};

    return { "xdg-open", address };
}

namespace
{
    // The openers started so far and not yet seen to finish. Those that have exited are waited
    // for (isRunning reaps them) at the next open, so at most that many wait as zombies.
    std::vector<std::unique_ptr<juce::ChildProcess>>& runningOpeners()
    {
        static std::vector<std::unique_ptr<juce::ChildProcess>> openers;
        return openers;
    }

    // Starts the command from its argument list (no shell) and keeps it until it has exited.
    bool startOpener (const juce::StringArray& command)
    {
        auto& openers = runningOpeners();
        // Reaps the openers that have exited before adding one more, so the list only holds those
        // still running.
        openers.erase (std::remove_if (openers.begin(), openers.end(), [] (auto& p) { return ! p->isRunning(); }),
                       openers.end());

        auto process = std::make_unique<juce::ChildProcess>();

        // A process that fails to start is dropped here and never enters the list.
        if (! process->start (command, 0))
            return false;

        openers.push_back (std::move (process));
        return true;
    }
}

bool openWebPage (const juce::String& address)
{
    const auto command = makeWebPageCommand (address);

    if (command.isEmpty())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    return startOpener (command);
   #else
    // Other systems use the framework's launcher, but only after the address has passed the same
    // check.
    return juce::URL (address).launchInDefaultBrowser();
   #endif
}

TemporaryFolder::TemporaryFolder (const juce::String& prefix)
{
    auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // A random suffix plus a retry keeps two operations (or two instances) from sharing a folder.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = temp.getChildFile (prefix + "_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

        // When all 100 attempts fail, folder stays juce::File(): exists() is then false and the
        // destructor removes nothing.
        if (! candidate.exists() && candidate.createDirectory().wasOk())
        {
            folder = candidate;
            return;
        }
    }
}

TemporaryFolder::~TemporaryFolder()
{
    if (folder != juce::File() && folder.isDirectory())
        folder.deleteRecursively();
}

bool openFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    return startOpener ({ "xdg-open", folder.getFullPathName() });
   #else
    // The framework's reveal gives no result, so true only means the folder existed.
    folder.revealToUser();
    return true;
   #endif
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variable, std::optional<juce::String> value)
    : name (variable)
{
    // The earlier value is saved before any change; when there was none, the destructor unsets the
    // variable.
    if (const auto* current = std::getenv (variable))
        previous = std::string (current);

    if (value.has_value())
        setenv (variable, value->toRawUTF8(), 1);
    else
        unsetenv (variable);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (previous.has_value())
        setenv (name.c_str(), previous->c_str(), 1);
    else
        unsetenv (name.c_str());
}
}
