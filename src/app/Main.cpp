#include "app/AppSettings.h"
#include "app/DevLog.h"

// The program's entry point. The main window is not built yet: for now the program starts,
// writes its start-up lines to the log, says what is missing and quits.
class TambourwhirlApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JUCE_APPLICATION_NAME_STRING; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        devLog ("Application initialise");
        devLog ("Log file: " + getLogFile().getFullPathName());
        getAppSettings();

        std::cout << "Tambourwhirl " << getApplicationVersion() << ": the main window is not built yet; "
                  << "the engine, storage and services are exercised by the test suite (scripts/test)." << std::endl;

        juce::MessageManager::callAsync ([] { quit(); });
    }

    void shutdown() override
    {
        devLog ("Application shutdown");
        DevLogWriter::getInstance()->stopAndFlush();
    }
};

START_JUCE_APPLICATION (TambourwhirlApplication)
