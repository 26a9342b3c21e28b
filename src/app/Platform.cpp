/*
 * Supplies the per-user data folder, the file choosers' start folder, the platform text sent to
 * web services, and a folder object that creates a uniquely named temporary folder and deletes it
 * when destroyed.
 */
#include "app/Platform.h"

namespace tambo::platform
{
juce::File getUserFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tambourwhirl");
}

juce::File getDocumentsFolder()
{
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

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

TemporaryFolder::TemporaryFolder (const juce::String& prefix)
{
    auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // A random suffix plus a retry keeps two operations (or two instances) from sharing a folder.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = temp.getChildFile (prefix + "_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

        if (! candidate.exists() && candidate.createDirectory().wasOk())
        {
            folder = candidate;
            return;
        }
    }
}

// When all 100 attempts failed, folder is still an empty File, so exists() reports false and
// nothing is deleted here.
TemporaryFolder::~TemporaryFolder()
{
    if (folder != juce::File() && folder.isDirectory())
        folder.deleteRecursively();
}
}
