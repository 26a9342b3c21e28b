#pragma once

#include "base/TamboJuce.h"
#include "look/FpsOverlay.h"
#include "look/IconButton.h"
#include "look/LogoComponent.h"
#include "look/ShaderBackground.h"
#include "look/SplitterBar.h"
#include "main/PartSupport.h"
#include "views/InputActivity.h"
#include "views/LoopMenuViews.h"
#include "views/NoticeView.h"
#include "views/PadGridComponent.h"
#include "views/SettingsPanel.h"

#include <functional>
#include <vector>

class LoopEngine;
struct ScreenshotPreset;

//==============================================================================
// Where everything of the main view goes and how it is seen: the layout at every size, the
// view modes (fullscreen, the pads and their side and share, the grid density), the header
// (logo, fullscreen, grid and pads buttons), the pad grid with its drum kit, the on-screen log,
// the frame-rate counter and the animated background with its track glows.
//
// The widgets of other parts that it places are handed in (Placed): it sets their bounds and
// shows or hides them, and nothing else. The grid of tiles lays itself out in the area this part
// gives it (layOutTracks). Message thread.
class ViewLayout
{
public:
    // Other parts' widgets, children of the same view; they stay theirs.
    struct Placed
    {
        ProjectPanel& loopButton;
        NoticeView& notice;
        IconButton& stopAll;
        IconButton& playAll;
        HoldButton& clearAll;
        IconButton& gearButton;
        juce::Component& scrim;
        juce::TextButton& learnBanner;
        juce::TextButton& audioWarning;
        juce::TextButton& toneButton;
        InputActivityStrip& inputActivity;
    };

    // Adds its own widgets to view and restores the view modes and the drum kit from the
    // settings file.
    ViewLayout (juce::Component& view, LoopEngine&, juce::PropertiesFile&, PartLog log, Placed placed);
    ~ViewLayout();

    //==========================================================================
    // Hooks the wiring installs.
    // Returns the most tiles a row has room for in the area.
    std::function<int (juce::Rectangle<int> area, bool narrow, int tracksPerRow, int rowHeight)> layOutTracks;
    std::function<std::vector<RingGlow>()> collectTrackRings;
    // A pad hit: it plays, or in learn mode names the pad's control.
    std::function<void (const juce::String& controlId, std::function<void()> action)> learnOrRun;

    //==========================================================================
    // Layout and view modes.
    void layOut(); // the view's resized
    void paintBackground (juce::Graphics&);
    void setFullscreen (bool on);
    bool isImmersive() const noexcept { return immersive; }
    void setPadGridVisible (bool on);
    bool isPadGridVisible() const noexcept { return padGridVisible; }
    void togglePadSide();
    void togglePadStack();
    void dragPadSplitter (juce::Point<int> position);
    int getPadSide() const noexcept { return padSplitOrientation; }
    float getPadFraction() const noexcept { return padSplitFraction; }
    juce::Rectangle<int> getPadSplitArea() const noexcept { return padSplitArea; }
    void stepDrumKit (int step);
    void refreshDrumKitLabels();
    void handlePadHit (int pad, float velocity);
    void showGridDensityPopup();
    void applyGridLayout();

    // The banners and the notice of other parts take their room or give it back.
    void setLearnBannerShown (bool shown);
    void setAudioWarningShown (bool shown);

    //==========================================================================
    // The on-screen log and the frame-rate counter.
    void setDevLogVisible (bool visible);
    void devLogClicked();
    // The log view takes the recent log while it shows.
    void refreshDevLogView();
    void fpsClicked();

    //==========================================================================
    // The status timer's share: a frame counted, the background redrawn every third tick, and
    // the tracks' glows published to it.
    void countFrame();
    void repaintBackground();
    void publishRingsToShader();
    // Whether the tick drives something that moves by itself: the animated background, or the
    // frame counter on screen.
    bool isAnimating();
    // Attaches the animated background to the view (not in the screenshot mode).
    void attachBackground();
    // Off: the plain gradient is painted instead of the animated background.
    void setShaderBackgroundEnabled (bool on);
    ShaderBackground& getShaderBackground() noexcept { return shaderBackground; }

    // What a fired control lights here.
    void flashPad (int pad);
    void flashFullscreenButton();
    int getNumPads() const noexcept { return padGrid.getNumPads(); }

    //==========================================================================
    // The screenshot mode's pose: the preset's grid density, pads and fullscreen shown without
    // storing anything, no frame-rate counter; and a pad lit.
    void poseForScreenshot (const ScreenshotPreset& preset);
    void setPadLevel (int pad, float level, bool hovered);

    //==========================================================================
    // Widgets: lent to the Settings dialog, and for the tests.
    void lendWidgets (SettingsPanel::BorrowedWidgets&);
    PadGridComponent& getPadGrid() noexcept { return padGrid; }
    SplitterBar& getPadSplitter() noexcept { return padSplitter; }
    IconButton& getFullscreenButton() noexcept { return fullscreenButton; }
    IconButton& getGridButton() noexcept { return gridButton; }
    IconButton& getPadsButton() noexcept { return padsButton; }
    FpsOverlay& getFpsOverlay() noexcept { return fpsOverlay; }
    juce::Label& getDevLogLabel() noexcept { return devLogLabel; }
    // Null while the on-screen log is switched off.
    juce::TextEditor* getDevLogView() noexcept { return devLogView.get(); }

private:
    // The fullscreen button's toggle, icon and tooltip for `immersive`.
    void showFullscreenButtonState();
    // Stores the pads' side, logs it and lays out.
    void setPadSide (int side);

    juce::Component& view;
    LoopEngine& engine;
    juce::PropertiesFile& settings;
    PartLog log;
    Placed placed;

    LogoComponent logo;
    juce::Label tracksPerRowLabel;
    juce::Slider tracksPerRowSlider;
    juce::Label rowHeightLabel;
    juce::Slider rowHeightSlider;
    juce::Label devLogLabel;
    // Made only while the log is on: the framework's text editor listens to every mouse event of
    // the program, and while any does, the framework asks the display where the mouse is ten
    // times a second.
    std::unique_ptr<juce::TextEditor> devLogView;
    juce::String devLogText; // what the view last received, shown again when it comes back
    juce::TextButton devLogButton;
    IconButton padsButton;
    IconButton fullscreenButton;
    IconButton gridButton;
    bool immersive = false;
    bool learnBannerShown = false;
    bool audioWarningShown = false;
    PadGridComponent padGrid;
    bool padGridVisible = false;
    int padSplitOrientation = 0;
    bool wholeRowsOnly = false; // posed for a picture: the rows' height shows them whole
    int padSideShown = 0; // the chosen side, or the other orientation where the chosen one has no room for playable pads
    float padSplitFraction = 0.4f;
    SplitterBar padSplitter;
    juce::Rectangle<int> padSplitArea;
    juce::Rectangle<int> tracksArea;
    // The most tiles a row the tracks area had room for at the last layout, and the grid's
    // pop-up while it is open (it is told again at every layout).
    int perRowRoom = 12;
    juce::Component::SafePointer<GridDensityPopupContent> gridPopup;
    ShaderBackground shaderBackground;
    int shaderTick = 0;
    bool shaderEnabled = true;
    FpsOverlay fpsOverlay;
    juce::ToggleButton fpsToggle;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ViewLayout)
    JUCE_DECLARE_NON_COPYABLE (ViewLayout)
};
