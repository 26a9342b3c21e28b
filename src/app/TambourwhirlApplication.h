#pragma once

#include "base/TamboJuce.h"
#include "app/HoverTooltips.h"
#include "look/TamboLookAndFeel.h"

#include <memory>

class MainComponent;

// The program: owns the look-and-feel, the tooltip window and the one main window, picks the
// screenshot mode or the window at start, and sends every quit request through the main
// component so that unsaved loops are offered for saving. Message thread only.
class TambourwhirlApplication final : public juce::JUCEApplication
{
public:
    TambourwhirlApplication();
    ~TambourwhirlApplication() override;

    // The build's own name and version, the ones the web services send.
    const juce::String getApplicationName() override { return JUCE_APPLICATION_NAME_STRING; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    // The close button, SIGINT, SIGTERM and the system (log-off) all arrive here.
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}

    // The splash first; the main component is built behind it a quarter of a second later and
    // takes its place once audio has started.
    class MainWindow : public juce::DocumentWindow,
                       private juce::Timer
    {
    public:
        explicit MainWindow (const juce::String& title);
        ~MainWindow() override;

        void closeButtonPressed() override;

        void createMainComponentBehindSplash();
        void replaceSplashWithMainComponent();

    private:
        void timerCallback() override;

        std::unique_ptr<MainComponent> pendingMainComponent;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    TamboLookAndFeel lookAndFeel;
    HoverTooltips tooltips;
    std::unique_ptr<MainWindow> mainWindow;
};
