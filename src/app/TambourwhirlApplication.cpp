/*
 * Starts the program either as the screenshot tool, which runs once from the message loop and ends
 * with its exit code, or as the main window. The window shows a splash, builds the main component
 * from a one-shot timer, and swaps it in once the microphone permission request answers. Every
 * quit request goes through systemRequestedQuit, which lets the loop document confirm before
 * quit() runs. Shutdown drops the window, writes pending settings, then removes the signals and
 * the log writer.
 */
#include "app/TambourwhirlApplication.h"

#include "base/AppSettings.h"
#include "app/CommandLine.h"
#include "base/DevLog.h"
#include "app/QuitSignals.h"
#include "app/ScreenshotTool.h"
#include "look/SplashComponent.h"
#include "main/MainComponent.h"

TambourwhirlApplication::TambourwhirlApplication() = default;

TambourwhirlApplication::~TambourwhirlApplication() = default;

void TambourwhirlApplication::initialise (const juce::String& commandLine)
{
    devLog ("Application initialise");
    devLog ("Log file: " + getLogFile().getFullPathName());
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    // The instance is looked up when the signal arrives, so a signal takes the same path as the
    // close button.
    tambo::quitSignals::install ([]
                                 { if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit(); });

    if (tambo::commandLine::isScreenshotMode (tambo::commandLine::tokeniseCommandLine (commandLine)))
    {
        // Deferred until the message loop runs; no window is ever made, and the tool's result
        // becomes the process return value before quitting.
        juce::MessageManager::callAsync ([commandLine]
                                         {
                                             const auto result = runScreenshotTool (commandLine);

                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->setApplicationReturnValue (result);

                                             quit(); });
        return;
    }

    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " " + getApplicationVersion());
    tooltips.watch (*mainWindow);
}

void TambourwhirlApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
    {
        // Only the placed main component can confirm; while the splash is the content, or with no
        // window, quit happens at once.
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        {
            main->getLoopDocument().confirmQuit ([]
                                                 { quit(); });
            return;
        }
    }

    quit();
}

void TambourwhirlApplication::shutdown()
{
    devLog ("Application shutdown");
    mainWindow.reset();

    // The settings file writes changes a short while after they were made and is never deleted:
    // whatever the last moments changed (the main view's own writes as it went included) is
    // written now, before the process ends.
    if (! flushAppSettings())
        devLog ("Settings could not be written at quit");

    // The log writer is stopped last so that every line logged above still reaches the file.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    tambo::quitSignals::remove();
    DevLogWriter::getInstance()->stopAndFlush();
}

//==============================================================================
TambourwhirlApplication::MainWindow::MainWindow (const juce::String& title)
    : juce::DocumentWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true)
{
    devLog ("Main window creating");
    setUsingNativeTitleBar (true);
    setContentOwned (new SplashComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setResizable (true, true);
    setVisible (true);

    // A window manager that takes the window over may ignore the size it was created with.
    centreWithSize (getWidth(), getHeight());

    devLog ("Main window visible");
    // The main component is built from the timer rather than here, so the splash is shown first.
    startTimer (250);
}

TambourwhirlApplication::MainWindow::~MainWindow()
{
    // A main component still waiting for the permission answer is deleted before the window's
    // content.
    pendingMainComponent.reset();
    clearContentComponent();
}

void TambourwhirlApplication::MainWindow::closeButtonPressed()
{
    devLog ("Close requested");

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void TambourwhirlApplication::MainWindow::timerCallback()
{
    // Stopped first so the main component is built only once.
    stopTimer();
    createMainComponentBehindSplash();
}

void TambourwhirlApplication::MainWindow::createMainComponentBehindSplash()
{
    devLog ("Creating main component behind splash");
    pendingMainComponent = std::make_unique<MainComponent> (false, *getAppSettings(), MainComponent::standaloneHostFactory());

    // The permission answer may arrive after the window is gone; the callback then does nothing.
    juce::Component::SafePointer<MainWindow> safeWindow (this);
    pendingMainComponent->getAudioSetup().requestMicrophonePermission ([safeWindow]
                                                                       {
                                                           if (auto* window = safeWindow.getComponent())
                                                               window->replaceSplashWithMainComponent(); });
}

void TambourwhirlApplication::MainWindow::replaceSplashWithMainComponent()
{
    devLog ("Audio initialised; replacing splash with main component");

    // Also makes a second answer harmless, since the component was already released.
    if (pendingMainComponent == nullptr)
        return;

    // Taken before release, because setContentOwned hands ownership to the window.
    juce::Component::SafePointer<MainComponent> main (pendingMainComponent.get());
    setContentOwned (pendingMainComponent.release(), true);

    // The consent question comes after the swap and is skipped if the main component is gone by
    // then.
    juce::MessageManager::callAsync ([main]
                                     {
                                         if (auto* component = main.getComponent())
                                             component->getDialogs().maybeAskUsageConsent(); });
}
