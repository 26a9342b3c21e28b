/*
 * Builds and places the main view's chrome: the logo, the header buttons, the FPS overlay, the
 * on-screen dev log, the drum pad grid with its splitter, and the area the track grid gets. layOut
 * gathers the current state into a mainRules::MainLayoutInput, lets computeMainLayout turn it into
 * rectangles, and applies them to its own widgets, to the widgets it was handed in placed, and to
 * the track grid through the layOutTracks hook. Each user change (fullscreen, pad side, splitter
 * drag, grid sliders, banners) updates its flag, stores it in the settings file where it is a
 * preference, and calls layOut again. The shader background gets the tracks' ring glows through
 * collectTrackRings after every layout.
 */
#include "main/ViewLayout.h"

#include "base/AppSettings.h"
#include "base/DevLog.h"
#include "engine/DrumKits.h"
#include "engine/LoopEngine.h"
#include "main/MainLook.h"
#include "main/MainRules.h"
#include "main/ScreenshotPresets.h"
#include "views/TracksGrid.h"

#include <cmath>

// Stored preferences are loaded into the widgets with dontSendNotification, so restoring them
// neither runs applyGridLayout nor writes the settings back or logs.
ViewLayout::ViewLayout (juce::Component& viewToUse, LoopEngine& engineToUse, juce::PropertiesFile& settingsToUse, PartLog logTo,
                        Placed placedWidgets)
    : view (viewToUse), engine (engineToUse), settings (settingsToUse), log (std::move (logTo)), placed (placedWidgets)
{
    using namespace mainLook;

    view.addAndMakeVisible (logo);

    setUpCaption (tracksPerRowLabel, "Tracks/Row");
    tracksPerRowSlider.setSliderStyle (juce::Slider::IncDecButtons);
    tracksPerRowSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 60, 26);
    // Whole numbers from 1 to 12; the value is clamped again to mainRules' limits wherever it is
    // used or stored.
    tracksPerRowSlider.setRange (1, 12, 1);
    tracksPerRowSlider.setValue (settings.getIntValue (settingsKeys::tracksPerRow, settingsDefaults::tracksPerRow), juce::dontSendNotification);
    tracksPerRowSlider.onValueChange = [this]
    { applyGridLayout(); };

    setUpCaption (rowHeightLabel, "Row Height");
    rowHeightSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    rowHeightSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 26);
    rowHeightSlider.setRange (230, 600, 10);
    rowHeightSlider.setValue (settings.getIntValue (settingsKeys::rowHeight, settingsDefaults::rowHeight), juce::dontSendNotification);
    rowHeightSlider.onValueChange = [this]
    { applyGridLayout(); };

    devLogLabel.setText ("Dev Log", juce::dontSendNotification);
    devLogLabel.setJustificationType (juce::Justification::centredLeft);
    devLogLabel.setColour (juce::Label::textColourId, captionColour);
    view.addAndMakeVisible (devLogLabel);
    // The log text is taken now, but no editor exists until setDevLogVisible (true) builds one
    // from this cached text.
    devLogText = getRecentLogText();
    setDevLogVisible (false);

    for (auto* b : {&padsButton, &fullscreenButton, &gridButton})
        b->setFlatStyle();

    setIcon (padsButton, tamboIcons::pads(), headerIconColour);
    padsButton.setTooltip ("Show / hide drum pads");
    padsButton.setClickingTogglesState (true);
    padsButton.onClick = [this]
    { setPadGridVisible (padsButton.getToggleState()); };
    view.addAndMakeVisible (padsButton);

    padGrid.showKitControls();
    // The stored kit reaches the engine only when it differs from the engine's or the engine has
    // no drum sounds yet, so a loaded matching kit is not loaded twice.
    const auto kit = readDrumKit (settings);

    if (kit != engine.getDrumKit() || ! engine.hasDrumSounds())
        engine.setDrumKit (kit);

    refreshDrumKitLabels();
    padGrid.onPadHit = [this] (int pad, float velocity)
    { handlePadHit (pad, velocity); };
    padGrid.onKitStep = [this] (int step)
    { stepDrumKit (step); };
    // Added hidden; the stored visibility below decides whether it shows.
    view.addChildComponent (padGrid);
    // The chosen side and fraction; the side actually shown can differ and is kept in padSideShown
    // by layOut.
    padSplitOrientation = readPadSplitOrientation (settings);
    padSplitFraction = (float) readPadSplitFraction (settings);
    padGrid.setLayoutIcons();
    padSplitter.onDrag = [this] (juce::Point<int> p)
    { dragPadSplitter (p); };
    view.addChildComponent (padSplitter);
    padGrid.onStackPads = [this]
    { togglePadStack(); };
    padGrid.onPlacePadsSideBySide = [this]
    { togglePadSide(); };
    padGridVisible = settings.getBoolValue (settingsKeys::padGridVisible, settingsDefaults::padGridVisible);
    padsButton.setToggleState (padGridVisible, juce::dontSendNotification);
    padGrid.setVisible (padGridVisible);

    setIcon (fullscreenButton, tamboIcons::fullscreenEnter(), headerIconColour);
    fullscreenButton.setTooltip ("Fullscreen: hide the header and transport bars");
    fullscreenButton.onClick = [this]
    { setFullscreen (! immersive); };
    view.addAndMakeVisible (fullscreenButton);
    setIcon (gridButton, tamboIcons::gridLayout(), headerIconColour);
    gridButton.setTooltip ("Grid layout: row height and tracks per row");
    gridButton.onClick = [this]
    { showGridDensityPopup(); };
    view.addAndMakeVisible (gridButton);

    // Only the mode flag and the button's icon are set here; hiding the header and transport
    // happens in the next layOut.
    immersive = settings.getBoolValue (settingsKeys::immersiveMode, settingsDefaults::immersiveMode);
    showFullscreenButtonState();

    const auto showFps = settings.getBoolValue (settingsKeys::showFpsOverlay, settingsDefaults::showFpsOverlay);
    view.addChildComponent (fpsOverlay);
    fpsOverlay.setVisible (showFps);
    fpsToggle.setButtonText ("Show FPS counter");
    fpsToggle.setToggleState (showFps, juce::dontSendNotification);
    fpsToggle.onClick = [this]
    { fpsClicked(); };

    // Neither this button nor the FPS toggle is added to the view here; lendWidgets hands them to
    // the settings panel.
    devLogButton.setButtonText ("Dev Log");
    devLogButton.setClickingTogglesState (true);
    devLogButton.onClick = [this]
    { devLogClicked(); };
}

ViewLayout::~ViewLayout() = default;

//==============================================================================
void ViewLayout::paintBackground (juce::Graphics& g)
{
    // With the shader background attached, the OpenGL frame behind the view is the background
    // (on a software renderer it turns itself off, and the flat one is painted here).
    if (shaderEnabled && ! shaderBackground.isOffForSoftwareRenderer())
        return;

    // Flat fallback: a vertical gradient from top to the view's full height.
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff141b27), 0.0f, juce::Colour (0xff0d1119), (float) view.getHeight()));
    g.fillAll();
}

void ViewLayout::layOut()
{
    // The scrim covers the whole view and, when shown, is raised so it stays above everything
    // placed after it.
    placed.scrim.setBounds (view.getLocalBounds());

    if (placed.scrim.isVisible())
        placed.scrim.toFront (false);

    mainRules::MainLayoutInput in;
    in.width = view.getWidth();
    in.height = view.getHeight();
    in.immersive = immersive;
    in.learnBannerShown = learnBannerShown;
    in.audioWarningShown = audioWarningShown;
    in.devLogShown = devLogButton.getToggleState();
    in.activityInputs = placed.inputActivity.getNumChannels();
    in.padsShown = padGridVisible;
    in.padSide = padSplitOrientation;
    in.padFraction = padSplitFraction;
    // A hidden notice asks for no height; a visible one says how tall it needs to be at the
    // content width.
    in.noticeHeight = placed.notice.isVisible() ? placed.notice.heightFor (mainRules::contentWidth (in.width)) : 0;
    const auto layout = mainRules::computeMainLayout (in);

    placed.notice.setBounds (placed.notice.boundsIn (layout.notice));

    // The frame-rate box beside the logo, in the header's free part, never over a letter.
    auto freeRow = layout.logo.withX (layout.logo.getRight()).withWidth (juce::jmax (0, view.getWidth() - layout.logo.getRight()));

    // The free row starts at the logo's right edge and runs to the view's right; each non-empty
    // button at or right of the logo that overlaps it vertically cuts the row short at its left
    // edge. Example: logo ends at 200, view 1000 wide, a button at x 900 in the logo's band: the
    // row spans 200 to 900.
    for (auto button : {layout.fullscreenButton, layout.gridButton, layout.settingsButton, layout.padsButton, layout.stopAll,
                        layout.playAll, layout.clearAll, layout.projectPanel})
        if (! button.isEmpty() && button.getX() >= layout.logo.getRight() && button.getY() < layout.logo.getBottom()
            && button.getBottom() > layout.logo.getY())
            freeRow.setRight (juce::jmin (freeRow.getRight(), button.getX()));

    // In fullscreen, or with no room for the logo, the overlay takes a fixed 78 by 24 box in the
    // top-left corner.
    fpsOverlay.setBounds (immersive || layout.logo.isEmpty() ? juce::Rectangle<int> (8, 8, 78, 24)
                                                             : FpsOverlay::placeBeside (layout.logo, freeRow));
    fpsOverlay.toFront (false);

    juce::Component* headerAndTransport[] = {&logo, &padsButton, &placed.gearButton, &placed.stopAll, &placed.playAll,
                                             &placed.clearAll, &placed.loopButton};

    if (! immersive)
    {
        for (auto* c : headerAndTransport)
            c->setVisible (true);

        // The logo is repainted only when the layout picks a different variant.
        if (logo.getVariant() != layout.logoVariant)
        {
            logo.setVariant (layout.logoVariant);
            logo.repaint();
        }

        logo.setBounds (layout.logo);

        // Visibility and bounds are set together so a hidden banner keeps no stale place.
        auto place = [] (juce::Component& c, bool shown, juce::Rectangle<int> bounds)
        {
            c.setVisible (shown);
            c.setBounds (bounds);
        };

        place (placed.learnBanner, layout.learnBannerShown, layout.learnBanner);
        place (placed.audioWarning, layout.audioWarningShown, layout.audioWarning);
        place (placed.inputActivity, layout.activityShown, layout.activity);

        // The label and the view are shown or hidden by the Dev Log button itself.
        placed.toneButton.setVisible (layout.devLogShown);

        if (layout.devLogShown)
        {
            placed.toneButton.setBounds (layout.toneButton);
            devLogLabel.setBounds (layout.devLogLabel);

            // The editor exists only while the Dev Log button is on.
            if (devLogView != nullptr)
                devLogView->setBounds (layout.devLogView);
        }

        // When the layout has no room for captions the transport buttons keep only their icons.
        const std::pair<IconButton*, const char*> transport[] = {{&placed.stopAll, "Stop All"}, {&placed.playAll, "Play All"}, {&placed.clearAll, "Clear All"}};
        const juce::Rectangle<int> transportBounds[] = {layout.stopAll, layout.playAll, layout.clearAll};

        for (size_t i = 0; i < std::size (transport); ++i)
        {
            transport[i].first->setButtonText (layout.transportTexts ? transport[i].second : "");
            transport[i].first->setBounds (transportBounds[i]);
        }

        placed.loopButton.setBounds (layout.projectPanel);
    }
    else
    {
        // Fullscreen hides the header, the transport and every banner; the dev log editor may not
        // exist, hence the null check.
        for (auto* c : headerAndTransport)
            c->setVisible (false);

        for (auto* c : std::initializer_list<juce::Component*>{&placed.learnBanner, &placed.audioWarning, &placed.inputActivity,
                                                               &placed.toneButton, &devLogLabel, devLogView.get()})
            if (c != nullptr)
                c->setVisible (false);
    }

    padSplitter.setVisible (padGridVisible);

    if (padGridVisible)
    {
        // Kept for dragPadSplitter and the side toggles, which need the area and the side as last
        // shown; they keep their old values while the pads are hidden.
        padSplitArea = layout.padSplitArea;
        padSideShown = layout.padSide;

        // The cursor and the look change only when the splitter turns, not on every layout.
        if (padSplitter.vertical != layout.splitterVertical)
        {
            padSplitter.vertical = layout.splitterVertical;
            padSplitter.setMouseCursor (layout.splitterVertical ? juce::MouseCursor::LeftRightResizeCursor
                                                                : juce::MouseCursor::UpDownResizeCursor);
            padSplitter.repaint();
        }

        padGrid.setBounds (layout.pads);
        padSplitter.setBounds (layout.splitter);
        // What cannot move the pads here says so rather than seem broken.
        padGrid.setStackingPossible (layout.padsCanStack);
        padGrid.setSideBySidePossible (layout.padsCanGoBeside);
        padSplitter.setEnabled (layout.splitterMoves);
    }

    // A narrow window shows one tile per row whatever the count says.
    for (auto* c : std::initializer_list<juce::Component*>{&tracksPerRowLabel, &tracksPerRowSlider})
        c->setEnabled (! layout.narrow);

    tracksPerRowSlider.setTooltip (layout.narrow ? "One tile per row while the main window is narrower than 780 px" : juce::String());

    // Remembered for publishRingsToShader, which maps the rings into this area.
    tracksArea = layout.tracks;
    auto rowHeight = (int) rowHeightSlider.getValue();

    // A picture of the program shows no card cut by its edge, nor a scroll bar for one.
    if (wholeRowsOnly)
    {
        // Only while posing for a screenshot: the row height is chosen so whole rows fill the
        // area. The add-track card counts as one more item. Example: 5 tracks at 3 per row give 6
        // items and (6 + 2) / 3 = 2 rows, fitted to the area's height with the grid's gap.
        const auto perRow = computeTracksGridLayout (engine.getNumTracks(), layout.narrow, (int) tracksPerRowSlider.getValue(), rowHeight,
                                                     layout.tracks.getWidth(), layout.tracks.getHeight(), 0);
        const auto items = engine.getNumTracks() + 1;
        rowHeight = mainRules::rowHeightForWholeRows ((items + perRow.perRow - 1) / perRow.perRow, layout.tracks.getHeight(), perRow.gap);
    }

    // Without the hook the grid is not placed and perRowRoom keeps its previous value.
    if (layOutTracks != nullptr)
        perRowRoom = layOutTracks (layout.tracks, layout.narrow, (int) tracksPerRowSlider.getValue(), rowHeight);

    // The grid's pop-up, when open, offers what this size gives.
    if (auto* popup = gridPopup.getComponent())
        popup->setPerRowRoom (perRowRoom);

    // After the tiles have moved, so the glows sit behind their new places.
    publishRingsToShader();

    fullscreenButton.setBounds (layout.fullscreenButton);
    gridButton.setBounds (layout.gridButton);
    placed.gearButton.setBounds (layout.settingsButton);
    padsButton.setBounds (layout.padsButton);

    // Raised last so the tiles and pads placed above never cover them.
    for (auto* b : {&fullscreenButton, &gridButton, &placed.gearButton, &padsButton})
        b->toFront (false);
}

// Either banner changes the space left for the rest, so the layout is redone at once.
void ViewLayout::setLearnBannerShown (bool shown)
{
    learnBannerShown = shown;
    layOut();
}

void ViewLayout::setAudioWarningShown (bool shown)
{
    audioWarningShown = shown;
    layOut();
}

//==============================================================================
void ViewLayout::setFullscreen (bool on)
{
    // Unlike poseForScreenshot, the user's choice is stored.
    immersive = on;
    showFullscreenButtonState();
    settings.setValue (settingsKeys::immersiveMode, on);

    // Leaving the mode brings back the on-screen log that it hid, if it is switched on.
    if (! on)
        setDevLogVisible (devLogButton.getToggleState());

    layOut();
    // Escape reaches the view's keyPressed only with the focus there.
    view.grabKeyboardFocus();
    log (on ? "Fullscreen on" : "Fullscreen off");
}

void ViewLayout::showFullscreenButtonState()
{
    fullscreenButton.setToggleState (immersive, juce::dontSendNotification);
    const auto& icon = immersive ? tamboIcons::fullscreenExit() : tamboIcons::fullscreenEnter();
    fullscreenButton.setIcon (icon.data, icon.size, mainLook::headerIconColour);
    fullscreenButton.setTooltip (immersive ? "Exit fullscreen (Esc)" : "Fullscreen: hide the header and transport bars");
    fullscreenButton.repaint();
}

// Button and grid are always brought in line with on; storing and relayout happen only when the
// state really changes.
void ViewLayout::setPadGridVisible (bool on)
{
    padsButton.setToggleState (on, juce::dontSendNotification);
    padGrid.setVisible (on);

    if (on == padGridVisible)
        return;

    padGridVisible = on;
    settings.setValue (settingsKeys::padGridVisible, on);
    layOut();
}

void ViewLayout::togglePadSide()
{
    // From the side the pads are shown on: chosen above, in a window too short for that, they
    // stand on the left, and the button swaps them to the right as it says.
    setPadSide (mainRules::padSideAfterSideToggle (padGridVisible ? padSideShown : padSplitOrientation));
}

void ViewLayout::togglePadStack()
{
    // Likewise: chosen on the left, in a window too narrow for that, they stand above the
    // tracks, and the button swaps them below.
    setPadSide (mainRules::padSideAfterStackToggle (padGridVisible ? padSideShown : padSplitOrientation));
}

// The chosen side is stored, not the one shown: layOut may still place the pads elsewhere while
// the window is too small.
void ViewLayout::setPadSide (int side)
{
    padSplitOrientation = side;
    settings.setValue (settingsKeys::padSplitOrientation, side);
    log ("Pads: " + mainRules::padSideName (side));
    layOut();
}

void ViewLayout::dragPadSplitter (juce::Point<int> position)
{
    // Ignored before the pads have had a laid-out area, or when that area has collapsed to
    // nothing.
    if (padSplitArea.getWidth() <= 0 || padSplitArea.getHeight() <= 0)
        return;

    // The new fraction comes from the pointer inside the area as last shown, on the side actually
    // shown.
    padSplitFraction = mainRules::padFractionForDrag (padSplitArea, padSideShown, position, padSplitFraction);
    settings.setValue (settingsKeys::padSplitFraction, (double) padSplitFraction);
    layOut();
}

void ViewLayout::stepDrumKit (int step)
{
    // mainRules picks the kit a step away; the engine, the settings file, the labels and the log
    // all follow.
    const auto kit = mainRules::steppedDrumKit (engine.getDrumKit(), step);
    engine.setDrumKit (kit);
    settings.setValue (settingsKeys::drumKit, kit);
    refreshDrumKitLabels();
    log ("Drum kit: " + getDrumKitName (kit));
}

void ViewLayout::refreshDrumKitLabels()
{
    const auto kit = engine.getDrumKit();
    padGrid.setKitName (getDrumKitName (kit));

    const auto& definition = getDrumKit (kit);
    juce::StringArray names;

    // Bounded by both the grid's pads and the kit's table so neither is read past its end.
    for (int j = 0; j < juce::jmin (padGrid.getNumPads(), numDrumPads); ++j)
    {
        const juce::String name (definition.pads[j].name);
        auto* pad = padGrid.getPad (j);
        // A pad gets a label only when the kit's name differs from its own caption; otherwise the
        // entry is empty.
        names.add (pad != nullptr && name != pad->getCaption() ? name : juce::String());
    }

    padGrid.setPadLabels (names);
}

void ViewLayout::handlePadHit (int pad, float velocity)
{
    // The pad grid lights the pad itself.
    auto play = [this, pad, velocity]
    { engine.triggerPad (pad, velocity); };

    // The control id numbers pads from 1: pad 0 is "pad.1.hit". In learn mode the hook names the
    // control instead of playing.
    if (learnOrRun != nullptr)
        learnOrRun ("pad." + juce::String (pad + 1) + ".hit", play);
    else
        play();
}

void ViewLayout::showGridDensityPopup()
{
    // The pop-up's callbacks can run after this object is gone; the weak reference turns them into
    // no-ops then.
    juce::WeakReference<ViewLayout> safeThis (this);

    // A narrow window always shows one column, so only the row height is offered there.
    auto content = std::make_unique<GridDensityPopupContent> (
        juce::jlimit (mainRules::minRowHeight, mainRules::maxRowHeight, (int) rowHeightSlider.getValue()), mainRules::minRowHeight, mainRules::maxRowHeight, mainRules::rowHeightStep,
        juce::jlimit (mainRules::minTracksPerRow, mainRules::maxTracksPerRow, (int) tracksPerRowSlider.getValue()), mainRules::minTracksPerRow, mainRules::maxTracksPerRow,
        view.getWidth() >= 780,
        [safeThis] (int height)
        {
            // Synchronous notification runs applyGridLayout straight away, so each step in the
            // pop-up stores, logs and lays out.
            if (auto* self = safeThis.get())
                self->rowHeightSlider.setValue (height, juce::sendNotificationSync);
        },
        [safeThis] (int perRow)
        {
            if (auto* self = safeThis.get())
                self->tracksPerRowSlider.setValue (perRow, juce::sendNotificationSync);
        });

    content->setPerRowRoom (perRowRoom);
    // Remembered so layOut can update the pop-up's per-row room while it stays open.
    gridPopup = content.get();
    launchPopupCard (std::move (content), gridButton);
}

void ViewLayout::applyGridLayout()
{
    // The clamped values are what gets stored and logged.
    const auto perRow = juce::jlimit (mainRules::minTracksPerRow, mainRules::maxTracksPerRow, (int) tracksPerRowSlider.getValue());
    const auto height = juce::jlimit (mainRules::minRowHeight, mainRules::maxRowHeight, (int) rowHeightSlider.getValue());
    settings.setValue (settingsKeys::tracksPerRow, perRow);
    settings.setValue (settingsKeys::rowHeight, height);
    log ("Grid: " + juce::String (perRow) + " per row, " + juce::String (height) + " px tall");
    layOut();
    // Repainted as a whole, since the background behind the grid changes with it.
    view.repaint();
}

//==============================================================================
void ViewLayout::setDevLogVisible (bool visible)
{
    devLogLabel.setVisible (visible);

    if (! visible)
    {
        devLogView.reset();
        return;
    }

    if (devLogView != nullptr)
    {
        devLogView->setVisible (true);
        return;
    }

    devLogView = std::make_unique<juce::TextEditor>();
    devLogView->setMultiLine (true, true);
    devLogView->setReadOnly (true);
    devLogView->setScrollbarsShown (true);
    devLogView->setCaretVisible (false);
    devLogView->setFont (juce::Font (13.0f));
    devLogView->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff101217));
    devLogView->setColour (juce::TextEditor::textColourId, juce::Colour (0xffd5dde8));
    devLogView->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff3d4656));
    devLogView->setText (devLogText, juce::dontSendNotification);
    devLogView->moveCaretToEnd();
    // Just above its label, where it always was among the view's children.
    view.addAndMakeVisible (*devLogView, view.getIndexOfChildComponent (&devLogLabel) + 1);
}

void ViewLayout::devLogClicked()
{
    // The view keeps the text it last had; the next logged line brings it up to date.
    setDevLogVisible (devLogButton.getToggleState());
    // The button changes which areas exist, so the layout is redone.
    layOut();
}

void ViewLayout::refreshDevLogView()
{
    // A hidden or absent editor does not read the log; devLogText is refreshed only while it
    // shows.
    if (devLogView == nullptr || ! devLogView->isVisible())
        return;

    devLogText = getRecentLogText();
    devLogView->setText (devLogText, juce::dontSendNotification);
    devLogView->moveCaretToEnd();
}

void ViewLayout::fpsClicked()
{
    const auto on = fpsToggle.getToggleState();
    settings.setValue (settingsKeys::showFpsOverlay, on);
    // This setting is written to disk at once, unlike the others stored in this file.
    settings.saveIfNeeded();
    fpsOverlay.setVisible (on);
}

//==============================================================================
void ViewLayout::countFrame()
{
    fpsOverlay.countFrame();
}

void ViewLayout::repaintBackground()
{
    // Only every third call repaints: calls one and two return, the third resets the count and
    // repaints, so 60 calls a second give 20 shader frames.
    if (! shaderEnabled || ++shaderTick < 3)
        return;

    shaderTick = 0;

    if (shaderBackground.getContext().isAttached())
        shaderBackground.getContext().triggerRepaint();
}

bool ViewLayout::isAnimating()
{
    // True while the shader draws or the FPS counter needs frames counted.
    return (shaderEnabled && shaderBackground.getContext().isAttached()) || fpsOverlay.isVisible();
}

void ViewLayout::publishRingsToShader()
{
    // With no hook installed the shader gets no rings.
    shaderBackground.setRingGlows (collectTrackRings != nullptr ? collectTrackRings() : std::vector<RingGlow>(), tracksArea);
}

void ViewLayout::attachBackground()
{
    // Turning the shader on only sets the flag; attaching happens here.
    if (shaderEnabled)
        shaderBackground.attachTo (view);
}

void ViewLayout::setShaderBackgroundEnabled (bool on)
{
    shaderEnabled = on;

    // Detaching and repainting lets paintBackground draw the flat gradient again.
    if (! on && shaderBackground.getContext().isAttached())
        shaderBackground.getContext().detach();

    view.repaint();
}

void ViewLayout::flashPad (int pad)
{
    // A bound pad lights as strongly as it plays, whatever the MIDI velocity was.
    padGrid.flashPad (pad, 0.9f);
}

void ViewLayout::flashFullscreenButton()
{
    flashButton (fullscreenButton);
}

//==============================================================================
void ViewLayout::poseForScreenshot (const ScreenshotPreset& preset)
{
    if (preset.tracksPerRow > 0)
        tracksPerRowSlider.setValue (preset.tracksPerRow, juce::dontSendNotification);

    if (preset.rowHeight > 0)
        rowHeightSlider.setValue (preset.rowHeight, juce::dontSendNotification);

    wholeRowsOnly = true;

    // Side clamped to 0..3; the fraction to 0.15..0.85, with 0.4 when the preset's value is not
    // finite.
    padSplitOrientation = juce::jlimit (0, 3, preset.padSide);
    padSplitFraction = std::isfinite (preset.padFraction) ? juce::jlimit (0.15f, 0.85f, preset.padFraction) : 0.4f;
    padGridVisible = preset.padsVisible;
    padsButton.setToggleState (padGridVisible, juce::dontSendNotification);
    padGrid.setVisible (padGridVisible);

    if (padGridVisible)
    {
        // Three pads lit at fixed levels, one of them hovered; indexes the grid lacks are skipped
        // by setPadLevel.
        setPadLevel (12, 1.0f, false);
        setPadLevel (6, 0.45f, false);
        setPadLevel (1, 0.0f, true);
    }

    // Full screen as setFullscreen shows it, without storing the mode.
    if (preset.immersive)
    {
        immersive = true;
        showFullscreenButtonState();
    }

    // The FPS counter is hidden without touching its stored setting.
    fpsOverlay.setVisible (false);
}

void ViewLayout::setPadLevel (int pad, float level, bool hovered)
{
    if (pad < 0 || pad >= padGrid.getNumPads())
        return;

    // NaN or infinite levels become 0; others are clamped to 0..1.
    padGrid.setPadLevel (pad, std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f, hovered);
}

void ViewLayout::lendWidgets (SettingsPanel::BorrowedWidgets& lent)
{
    // Only pointers are lent; the widgets stay owned by this object and must not outlive it in the
    // panel.
    lent.tracksPerRowCaption = &tracksPerRowLabel;
    lent.tracksPerRowSlider = &tracksPerRowSlider;
    lent.rowHeightCaption = &rowHeightLabel;
    lent.rowHeightSlider = &rowHeightSlider;
    lent.devLogButton = &devLogButton;
    lent.fpsToggle = &fpsToggle;
}
