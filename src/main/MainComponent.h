#pragma once

#include "base/Platform.h"
#include "base/TamboJuce.h"
#include "controls/ControlRegistry.h"
#include "engine/AudioBackend.h"
#include "engine/LatencyCalibrator.h"
#include "engine/LoopEngine.h"
#include "look/FpsOverlay.h"
#include "look/IconButton.h"
#include "look/LogoComponent.h"
#include "look/ModalScrim.h"
#include "look/ShaderBackground.h"
#include "look/SplitterBar.h"
#include "main/MainLoopState.h"
#include "main/MidiDeviceListWatcher.h"
#include "main/RegistryMidiControl.h"
#include "online/AnalyticsService.h"
#include "online/AnnouncementsService.h"
#include "online/FeedbackService.h"
#include "project/ProjectFile.h"
#include "views/InputActivity.h"
#include "views/LoopMenuViews.h"
#include "views/PadGridComponent.h"
#include "views/TrackControlComponent.h"
#include "views/TracksGrid.h"

#include <functional>
#include <memory>
#include <vector>

class SettingsPanel;
struct ScreenshotPreset;

//==============================================================================
// The program's main view and its controller in one: it owns the engine, the latency
// calibrator, the audio host, the control registry, every widget of the window and the three
// online services; it turns gestures, keys and bound controls into engine requests and keeps
// the views in step with the engine through a 33 ms timer.
//
// Threads: everything here runs on the message thread, except logFromAnyThread. The engine is
// reached only through its own entry points (atomics and requests the audio thread takes at its
// next block, structural changes that take the engine's locks themselves); this class never
// takes an engine lock.
//
// What it depends on is handed in: the settings file it reads and writes (the program's own,
// a throwaway one in tests, one that is never saved for screenshots) and the factory of the
// audio backend (the standalone host in the program, a scripted one in tests).
//
// The operations are grouped by concern, each group in its own source file:
//   MainComponent.cpp  construction, wiring, teardown, the log, loading a silent track
//   MainAudio.cpp      audio start, devices, selectors, test tone, latency calibration
//   MainStatus.cpp     the status timer and the track view states
//   MainTracks.cpp     track tiles and per-track settings
//   MainControls.cpp   control ids, learn mode, keys and flashes
//   MainLayout.cpp     layout, view modes, pads and bars tagging
//   MainDialogs.cpp    the settings toggles and the Dev Log; dialogs, gear menu, news, feedback
//                      and consent
//   MainLoops.cpp      the current loop, saving, loading, autosave and quitting
//   MainLoopMenu.cpp   the loop menu, the library list, zip import and share
//   MainScreenshot.cpp the demo state of the screenshot mode
class MainComponent : public juce::Component,
                      private juce::Timer,
                      private juce::ComponentListener
{
public:
    // Makes the audio backend for the engine and calibrator it is to run, reading and writing
    // its device choices in the settings file.
    using BackendFactory = std::function<std::unique_ptr<AudioBackend> (LoopEngine&, LatencyCalibrator&, juce::PropertiesFile&)>;

    // The program's backend: the standalone audio host.
    static BackendFactory standaloneHostFactory();

    // forScreenshot: no status timer and no OpenGL background (the screenshot tool drives the
    // state itself). An empty factory gives the standalone host.
    MainComponent (bool forScreenshot, juce::PropertiesFile& settings, BackendFactory makeBackend);
    ~MainComponent() override;

    // A timer that runs a function object; empty: nothing.
    class CallbackTimer : public juce::Timer
    {
    public:
        std::function<void()> callback;
        void timerCallback() override
        {
            if (callback != nullptr)
                callback();
        }
    };

    //==========================================================================
    // The log. Every line of the main controller goes through log (message thread), which also
    // refreshes the on-screen log while it is shown. logFromAnyThread is the sink of the
    // backend's lines: on the message thread it logs at once, elsewhere it posts the line.
    void log (const juce::String& line);
    static void logFromAnyThread (juce::Component::SafePointer<MainComponent> target, const juce::String& line);

    // A cleared, silent, Stopped loop of min(lengthSamples, the longest loop) samples in the
    // track, keeping the track's gain, mute, MIDI settings and MIDI; false (track untouched)
    // when the length is not above 0.
    bool prepareTrackForLoad (int trackIndex, int lengthSamples, int inputSelector);

    //==========================================================================
    // Audio start and devices.
    void requestMicrophonePermission (std::function<void()> onReady);
    void startAudio (bool permissionGranted, std::function<void()> onReady);
    void populateDriverAndBufferSelectors();
    void populateOutputSelector();
    void populateInputSelector();
    void selectAudioDriver();
    void selectBufferSize();
    void selectOutputDevice();
    void selectInputDevice();
    void runWithSwitchingOverlay (std::function<void()> action);
    void rescanDevices();
    // Every device and track selector refilled from the host and the engine as they are now.
    void refillSelectorsAfterDeviceChange();
    juce::String deviceListSignature();
    void checkDeviceListChanged();
    void updateAudioSetupWarning();
    void handleMidiDeviceListChanged();
    // The backend's device changed by itself (a source went, the server stopped): the selectors
    // and the banner follow.
    void handleAudioDeviceChanged();
    void toneButtonClicked();
    static juce::String formatBlockDuration (double sampleRate, int blockSize);

    // Latency calibration and the saved round trip per device.
    void startLatencyCalibration();
    void handleCalibrationResult();
    int savedLatencySamples (const juce::String& deviceName, double sampleRate);

    //==========================================================================
    // Status timer and track view states.
    void updateTrackStatus();
    void logEngineEvents();
    std::vector<RingGlow> collectTrackRings();
    void publishRingsToShader();
    static juce::String formatLoopSeconds (int samples, double sampleRate);

    //==========================================================================
    // Settings toggles and the on-screen log.
    void setDevLogVisible (bool visible);
    void syncRecordClicked();
    void toggleSyncRecordFromControl();
    void monitoringClicked();
    void fpsClicked();
    void usageStatsClicked();
    void devLogClicked();

    //==========================================================================
    // Track tiles and per-track settings.
    void setTrackCount (int count);
    void addLoopTrack();
    void addTrackUi (int index);
    void removeLastTrackUi();
    void removeLastTrack();
    void syncTracksToEngine();
    void addTrackFromPanel();
    juce::String inputSourceName (int selector);
    void setTrackInputSource (int index);
    void setTrackMidiInput (int index, juce::String deviceId, int channel);
    void setTrackMidiOutput (int index, juce::String deviceId, int channel);
    void populateTrackSourceSelectors (bool restoreSaved);
    void populateTrackMidiSelectors (bool restoreSaved);

    // What a track's tile buttons and control ids do to engine track index.
    void tapTrack (int index);
    void stopTrack (int index);
    void clearTrack (int index);
    void toggleTrackMute (int index);
    void toggleTrackUndo (int index);
    void setTrackGainFromControl (int index, float value); // value 0..1 gives gain 0..2
    void setTrackGainFromTile (int index, float gain);

    //==========================================================================
    // Control ids, learn mode, keys and flash.
    void learnOrRun (const juce::String& controlId, std::function<void()> action);
    void setLearnMode (bool on);
    bool keyPressed (const juce::KeyPress& key) override;
    void seedDefaultKeyBindings();
    void registerPadControls();
    void flashControl (const juce::String& controlId);
    void handleKeyBound (juce::String controlId, KeyTrigger trigger);
    void handleMidiBound (juce::String controlId, MidiTrigger trigger);

    //==========================================================================
    // Layout and view modes.
    void paint (juce::Graphics&) override;
    void resized() override;
    void setFullscreen (bool on);
    void setPadGridVisible (bool on);
    void togglePadSide();
    void togglePadStack();
    void dragPadSplitter (juce::Point<int> position);
    void stepDrumKit (int step);
    void refreshDrumKitLabels();
    void handlePadHit (int pad, float velocity);
    void showGridDensityPopup();
    void applyGridLayout();

    // Bars tagging.
    void showTagTempoPopup (int index);
    void tagTrackTempo (int index, double bars, int beatsPerBar);

    //==========================================================================
    // Dialogs, gear menu, news, feedback and consent.
    void showGearMenu();
    void showSettings();
    void showControls();
    void showScrim();
    void hideScrim();
    void closeDialogAsync (juce::Component::SafePointer<juce::DialogWindow>& holder);
    SettingsPanel* findOpenSettingsPanel();
    // Shows or hides the open Settings panel's "Switching audio..." cover.
    void setSwitchingOverlayShown (bool shown);
    void fetchAnnouncements();
    void handleAnnouncements (std::vector<tambo::Announcement> list);
    void countUnseenAnnouncements();
    void markAnnouncementsSeen();
    void showNews();
    void sendFeedback (const juce::String& message, const juce::String& email, bool consent);
    void maybeAskUsageConsent();

    //==========================================================================
    // The current loop: loading, saving, names, the scratch loop and the title.
    bool loadProject (const juce::File& projectFile, bool makeCurrent);
    bool loadTrackAudio (const juce::File& audioFile, int trackIndex, int lengthSamples, int inputSource);
    void saveProjectTo (const juce::File& folder, std::function<void()> onSaved, bool silent);
    void saveCurrentProject (std::function<void()> onSaved);
    void promptSaveAs (std::function<void()> onSaved);
    void saveAsNewProject (const juce::String& name, std::function<void()> onSaved);
    void promptRename();
    void renameProject (const juce::File& folder, const juce::String& oldName, const juce::String& name);
    void showNameDialog (const juce::String& title, const juce::String& message, const juce::String& defaultName,
                         std::function<void (juce::String)> onName);
    void newScratchLoop();
    juce::File scratchLoopFolder();
    bool isScratchLoop();
    void restoreLastLoop();
    void updateTitle();
    bool hasRecordedContent();
    void showInFolder();
    void markDirty();

    // Project snapshot and MIDI sidecar refresh.
    ProjectSnapshot buildProjectSnapshot();
    void refreshMidiSidecars();

    // Loop menus, library, zip import and export, share.
    void showLoopMenu();
    void showProjectMenu();
    void showLoopPopupMenu (juce::PopupMenu menu);
    void chooseZipToImport();
    void importZipToLibrary (const juce::FileChooser& chooser);
    void handleImportResult (const juce::String& error);
    void shareProject();
    void exportProjectToZip (const juce::String& stagedZipPath, const juce::FileChooser& chooser);

    // Autosave and recovery.
    void autosaveTick();
    void writeRecoverySnapshot();
    juce::File recoveryFolder();
    void clearRecoverySnapshot();
    void offerAutosaveRestore();
    void restoreFromAutosave (int result);

    // Prompts for unsaved work and quitting.
    void askSaveChanges (std::function<void()> action);
    void askKeepLoop (std::function<void()> action);
    void guardUnsavedChanges (std::function<void()> action);
    void confirmQuit (std::function<void()> quit);

    //==========================================================================
    // The screenshot mode's demo state.
    void applyScreenshotPreset (const ScreenshotPreset& preset);
    void setPadLevel (int pad, float level, bool hovered);

private:
    friend struct MainComponentTestAccess;

    void wireUi (bool forScreenshot);
    void timerCallback() override;
    void componentVisibilityChanged (juce::Component&) override;

    //==========================================================================
    juce::PropertiesFile& settings;

    std::unique_ptr<LoopEngine> ownedEngine;
    std::unique_ptr<LatencyCalibrator> ownedCalibrator;
    std::unique_ptr<AudioBackend> ownedAudioHost;
    LoopEngine& engine;
    LatencyCalibrator& calibrator;
    AudioBackend* backend = nullptr;
    MidiDeviceListWatcher midiDeviceListConnection;
    ControlRegistry controls;
    RegistryMidiControl controlsMidiInput { controls };
    ProjectPanel projectPanel;
    ModalScrim scrim;
    int openDialogCount = 0;
    bool dirty = false;
    bool quitPromptOpen = false;
    juce::Viewport tracksViewport;
    TracksGrid tracksGrid;
    LogoComponent logo;
    InputActivityStrip inputActivity;
    std::vector<float> demoInputLevels;
    juce::Label statusLabel;
    juce::Label latencyLabel;
    juce::TextButton calibrateButton;
    juce::Label calibrationLabel;
    juce::TextButton rescanButton;
    juce::ToggleButton monitoringToggle;
    juce::Label titleLabel;
    juce::Label driverLabel;
    juce::ComboBox driverSelector;
    juce::Label bufferLabel;
    juce::ComboBox bufferSelector;
    juce::Label outputLabel;
    juce::ComboBox outputSelector;
    juce::Label inputLabel;
    juce::ComboBox inputSelector;
    juce::Label tracksPerRowLabel;
    juce::Slider tracksPerRowSlider;
    juce::Label rowHeightLabel;
    juce::Slider rowHeightSlider;
    juce::Label devLogLabel;
    juce::TextEditor devLogView;
    juce::TextButton toneButton;
    std::vector<std::unique_ptr<TrackControlComponent>> trackControls;
    IconButton stopAllButton;
    IconButton playAllButton;
    AddTrackPanel addTrackPanel;
    HoldButton clearAllButton;
    IconButton settingsButton;
    bool learnMode = false;
    juce::TextButton learnBanner;
    bool audioWarningVisible = false;
    juce::TextButton audioWarningBanner;
    IconButton fullscreenButton;
    bool immersive = false;
    IconButton gridButton;
    bool focusGrabbed = false;
    juce::ToggleButton syncRecordToggle;
    juce::ToggleButton usageStatsToggle;
    juce::ToggleButton fpsToggle;
    IconButton padsButton;
    PadGridComponent padGrid;
    bool padGridVisible = false;
    int padSplitOrientation = 0;
    float padSplitFraction = 0.4f;
    SplitterBar padSplitter;
    juce::Rectangle<int> padSplitArea;
    juce::TextButton controlsButton;
    juce::Component::SafePointer<juce::DialogWindow> controlsDialog;
    ShaderBackground shaderBackground;
    int shaderTick = 0;
    bool shaderEnabled = true;
    FpsOverlay fpsOverlay;
    juce::TextButton devLogButton;
    juce::String currentProjectPath;
    CallbackTimer autosaveTimer;
    std::unique_ptr<juce::FileChooser> zipChooser;
    juce::Component::SafePointer<juce::DialogWindow> settingsDialog;
    tambo::FeedbackService feedbackService;
    tambo::AnnouncementsService announcementsService;
    std::vector<tambo::Announcement> announcements;
    CallbackTimer announcementsTimer;
    tambo::AnalyticsService analytics;
    bool populatingSelectors = false;
    bool populatingOutputSelector = false;
    bool populatingInputSelector = false;
    bool populatingTrackSources = false;

    //==========================================================================
    // What each concern keeps beyond the members above (private helpers and state), one
    // section per concern so that they grow apart. Members here are built after the table's
    // and destroyed before them, the engine still last.

    // --- Tracks (MainTracks.cpp) ---
    // Refill every tile's selectors; tracks from firstRestoredTrack on take what the settings
    // file stores for them, the others keep what the engine holds.
    void refillTrackSourceSelectors (int firstRestoredTrack);
    void refillTrackMidiSelectors (int firstRestoredTrack);
    // A track's MIDI input or output set, stored and logged.
    void setTrackMidiRoute (int index, bool output, const juce::String& deviceId, int channel);
    // (end of tracks)

    // --- Controls (MainControls.cpp) ---
    void showLearnBanner (juce::Colour colour, const juce::String& text);
    // (end of controls)

    // --- Layout and bars tagging (MainLayout.cpp) ---
    // The fullscreen button's toggle, icon and tooltip for `immersive`.
    void showFullscreenButtonState();
    // Stores the pads' side, logs it and lays out.
    void setPadSide (int side);
    // The bars pop-up opened last; applying closes this one and no other modal component.
    juce::Component::SafePointer<juce::CallOutBox> tagTempoCallOut;

    // The loop menu, zip import and share (MainLoopMenu.cpp).
    juce::PopupMenu buildProjectMenu();
    // The library's loops, read now, last first; one disabled line when there are none.
    juce::PopupMenu buildLibraryMenu();
    // Copies the chosen zip, under its own name, into a private temporary folder and imports
    // it into the library; an empty URL (the chooser was cancelled) does nothing.
    void importZipFrom (const juce::URL& chosen);
    // The current loop saved and zipped as "<name>.zip" in a private temporary folder, which
    // goes with the last copy of `folder`; no folder after a logged failure.
    struct StagedShare
    {
        std::shared_ptr<tambo::platform::TemporaryFolder> folder;
        juce::File zip;
    };
    StagedShare stageShare();
    // Puts the staged zip at the destination the user chose (nothing when none was), then
    // deletes the staged zip.
    void deliverSharedZip (const juce::File& stagedZip, const juce::File& destination);
    // (end of layout and bars tagging)

    // --- Dialogs, toggles, news, feedback and consent (MainDialogs.cpp) ---
    friend struct DialogsTestAccess;
    // A dialog deleted by anyone else (the framework's modal handling) still gives up its scrim.
    void componentBeingDeleted (juce::Component&) override;
    void applySyncRecord (bool on);
    void launchDialog (juce::Component::SafePointer<juce::DialogWindow>& holder, std::unique_ptr<juce::Component> content,
                       const juce::String& title, bool resizable);
    juce::PopupMenu makeGearMenu();
    void answerUsageConsent (bool accepted);
    juce::Component::SafePointer<juce::AlertWindow> consentPrompt;
    // (end of dialogs, toggles, news, feedback and consent)

    // --- Latency calibration (MainAudio.cpp) ---
    // (end of latency calibration)

    // --- Loops, autosave and quitting (MainLoops.cpp and its neighbours) ---
    friend struct LoopsTestAccess;
    MainLoopState loopState;

    juce::File loopsHomeFolder();
    loopRules::CurrentLoop currentLoop();
    // The track's current settings and MIDI, for a load that replaces only its audio.
    LoopEngine::TrackLoad trackLoadKeepingSettings (int index);
    // The snapshot of the engine with everything but the audio, and the tracks to copy it from.
    LoopSaveJob makeSaveJob (const juce::File& folder);
    loopRules::ChangeMark currentChangeMark();
    // markDirty when the engine holds something the current loop folder does not (a take that
    // closed by itself, an overdub running) although no gesture said so.
    void noteEngineChanges();
    // The bookkeeping of a successful save into folder.
    void noteLoopSaved (const juce::File& folder, const LoopSaveOutcome& outcome, const loopRules::ChangeMark& mark, bool silent);
    void runPromptAnswer (loopRules::Prompt prompt, int result, std::function<void()> action);
    // Waits for a running background write and takes its outcome; before anything that saves,
    // replaces the tracks or moves the current loop.
    void finishBackgroundWrite();
    void collectBackgroundWrite();
    void startBackgroundWrite (MainLoopState::Write kind, const juce::File& folder);
    // Empties the engine into count tracks for a loop that takes the place of the current one:
    // nothing may still copy from the old tracks, and what was known about their files goes.
    void replaceTracks (int count);
    // After a loop took the place of the current one: the tiles' selectors, a clean flag, what
    // the folder holds, the title and the layout.
    void settleNewLoop (bool restoreSavedSelections);
    void setCurrentLoop (const juce::String& projectPath);
    // The recovery snapshot moved to "recovery/kept-<date time>" (logged), its keys removed.
    void setRecoverySnapshotAside();
    void removeRecoveryKeys();
    // (end of loops, autosave and quitting)

    // --- Screenshot demo state (MainScreenshot.cpp) ---
    friend juce::Rectangle<int> getScreenshotRingClip (const MainComponent&);
    // (end of screenshot demo state)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
