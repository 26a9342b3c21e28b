/*
 * Paints the view and places its children. resized feeds the current state (size, fullscreen,
 * learn banner, audio warning, on-screen log, pads) into mainRules::computeMainLayout and applies
 * the rectangles it returns. Each setter that changes part of that state (fullscreen, pad
 * visibility and side, splitter drag, grid density) stores the value in settings, logs it and
 * calls resized again, so the layout follows the stored state. The drum kit labels and the
 * bars-tagging popup live here too. The popups capture a SafePointer to this view, so an answer
 * that arrives after the view is gone is dropped.
 */
#include "main/MainComponent.h"

#include "base/AppSettings.h"
#include "engine/DrumKits.h"
#include "look/LookResources.h"
#include "main/MainRules.h"

void MainComponent::paint (juce::Graphics& g)
{
    // With the shader background attached, the OpenGL frame behind the view is the background
    // (on a software renderer it turns itself off, and the flat one is painted here).
    if (shaderEnabled && ! shaderBackground.isOffForSoftwareRenderer())
        return;

    // Without the shader, the background is a vertical gradient over the full height.
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff141b27), 0.0f, juce::Colour (0xff0d1119), (float) getHeight()));
    g.fillAll();
}

void MainComponent::resized()
{
    // The frame-rate overlay and the scrim are placed first. The scrim covers the whole view and
    // is raised only while shown, so a hidden scrim leaves the order of the children alone.
    fpsOverlay.setBounds (8, 8, 78, 24);
    fpsOverlay.toFront (false);
    scrim.setBounds (getLocalBounds());

    if (scrim.isVisible())
        scrim.toFront (false);

    mainRules::MainLayoutInput in;
    in.width = getWidth();
    in.height = getHeight();
    in.immersive = immersive;
    in.learnBannerShown = learnMode;
    in.audioWarningShown = audioWarningVisible;
    in.devLogShown = devLogButton.getToggleState();
    in.activityInputs = inputActivity.getNumChannels();
    in.padsShown = padGridVisible;
    in.padSide = padSplitOrientation;
    in.padFraction = padSplitFraction;
    const auto layout = mainRules::computeMainLayout (in);

    // These header and transport widgets are all shown in the normal mode and all hidden in
    // fullscreen.
    juce::Component* headerAndTransport[] = {&logo, &padsButton, &settingsButton, &stopAllButton, &playAllButton, &clearAllButton,
                                             &projectPanel, &titleLabel};

    if (! immersive)
    {
        for (auto* c : headerAndTransport)
            c->setVisible (true);

        // The logo variant is changed and repainted only when the layout picks a different one.
        if (logo.getVariant() != layout.logoVariant)
        {
            logo.setVariant (layout.logoVariant);
            logo.repaint();
        }

        logo.setBounds (layout.logo);

        auto place = [] (juce::Component& c, bool shown, juce::Rectangle<int> bounds)
        {
            c.setVisible (shown);
            c.setBounds (bounds);
        };

        place (learnBanner, layout.learnBannerShown, layout.learnBanner);
        place (audioWarningBanner, layout.audioWarningShown, layout.audioWarning);
        place (inputActivity, layout.activityShown, layout.activity);

        // The label and the view are shown or hidden by the Dev Log button itself.
        toneButton.setVisible (layout.devLogShown);

        if (layout.devLogShown)
        {
            toneButton.setBounds (layout.toneButton);
            devLogLabel.setBounds (layout.devLogLabel);
            devLogView.setBounds (layout.devLogView);
        }

        // The three buttons and their rectangles are matched by position. When transportTexts is
        // false, the buttons get empty text.
        const std::pair<IconButton*, const char*> transport[] = {{&stopAllButton, "Stop All"}, {&playAllButton, "Play All"}, {&clearAllButton, "Clear All"}};
        const juce::Rectangle<int> transportBounds[] = {layout.stopAll, layout.playAll, layout.clearAll};

        for (size_t i = 0; i < std::size (transport); ++i)
        {
            transport[i].first->setButtonText (layout.transportTexts ? transport[i].second : "");
            transport[i].first->setBounds (transportBounds[i]);
        }

        projectPanel.setBounds (layout.projectPanel);
        titleLabel.setBounds (layout.title);
    }
    else
    {
        for (auto* c : headerAndTransport)
            c->setVisible (false);

        for (auto* c : std::initializer_list<juce::Component*>{&learnBanner, &audioWarningBanner, &inputActivity, &toneButton,
                                                               &devLogLabel, &devLogView})
            c->setVisible (false);
    }

    padSplitter.setVisible (padGridVisible);

    if (padGridVisible)
    {
        // padSplitArea is kept for dragPadSplitter, which works out the fraction against it.
        padSplitArea = layout.padSplitArea;

        // The cursor follows the splitter's direction: a vertical bar drags left and right, a
        // horizontal one up and down.
        if (padSplitter.vertical != layout.splitterVertical)
        {
            padSplitter.vertical = layout.splitterVertical;
            padSplitter.setMouseCursor (layout.splitterVertical ? juce::MouseCursor::LeftRightResizeCursor
                                                                : juce::MouseCursor::UpDownResizeCursor);
            padSplitter.repaint();
        }

        padGrid.setBounds (layout.pads);
        padSplitter.setBounds (layout.splitter);
    }

    tracksViewport.setBounds (layout.tracks);

    juce::Array<juce::Component*> tiles;

    for (auto& tile : trackControls)
        tiles.add (tile.get());

    // Tile placement gets the sliders' current values and the layout's narrow flag.
    layOutTracksGrid (tracksViewport, tracksGrid, tiles, addTrackPanel, layout.narrow, (int) tracksPerRowSlider.getValue(),
                      (int) rowHeightSlider.getValue());

    publishRingsToShader();

    fullscreenButton.setBounds (layout.fullscreenButton);
    gridButton.setBounds (layout.gridButton);
    settingsButton.setBounds (layout.settingsButton);
    padsButton.setBounds (layout.padsButton);

    // These four buttons are raised last, so the tracks viewport and pads placed before them
    // cannot cover them.
    for (auto* b : {&fullscreenButton, &gridButton, &settingsButton, &padsButton})
        b->toFront (false);
}

void MainComponent::setFullscreen (bool on)
{
    // immersive is set before resized, so the layout already hides the header and transport.
    immersive = on;
    showFullscreenButtonState();
    settings.setValue (settingsKeys::immersiveMode, on);

    // Leaving the mode brings back the on-screen log that it hid, if it is switched on.
    if (! on)
        setDevLogVisible (devLogButton.getToggleState());

    resized();
    // Escape reaches keyPressed only with the focus here.
    grabKeyboardFocus();
    log (on ? "Fullscreen on" : "Fullscreen off");
}

void MainComponent::showFullscreenButtonState()
{
    fullscreenButton.setToggleState (immersive, juce::dontSendNotification);
    const auto& icon = immersive ? tamboIcons::fullscreenExit() : tamboIcons::fullscreenEnter();
    fullscreenButton.setIcon (icon.data, icon.size, juce::Colour (0xffd7d8e2));
    fullscreenButton.setTooltip (immersive ? "Exit fullscreen (Esc)" : "Fullscreen: hide the header and transport bars");
    fullscreenButton.repaint();
}

void MainComponent::setPadGridVisible (bool on)
{
    // The button and the grid's visibility are set on every call, even when nothing changed, so
    // they always match the request. Only a real change is stored and laid out again.
    padsButton.setToggleState (on, juce::dontSendNotification);
    padGrid.setVisible (on);

    if (on == padGridVisible)
        return;

    padGridVisible = on;
    settings.setValue (settingsKeys::padGridVisible, on);
    resized();
}

void MainComponent::togglePadSide()
{
    setPadSide (mainRules::padSideAfterSideToggle (padSplitOrientation));
}

void MainComponent::togglePadStack()
{
    setPadSide (mainRules::padSideAfterStackToggle (padSplitOrientation));
}

void MainComponent::setPadSide (int side)
{
    padSplitOrientation = side;
    settings.setValue (settingsKeys::padSplitOrientation, side);
    log ("Pads: " + mainRules::padSideName (side));
    resized();
}

void MainComponent::dragPadSplitter (juce::Point<int> position)
{
    // Before the pads have been laid out once, the split area is empty, so a drag is ignored and
    // the fraction stays as it was.
    if (padSplitArea.getWidth() <= 0 || padSplitArea.getHeight() <= 0)
        return;

    padSplitFraction = mainRules::padFractionForDrag (padSplitArea, padSplitOrientation, position, padSplitFraction);
    // Each drag step stores the new fraction and lays the view out again.
    settings.setValue (settingsKeys::padSplitFraction, (double) padSplitFraction);
    resized();
}

void MainComponent::stepDrumKit (int step)
{
    // steppedDrumKit gives the kit that is step places away from the current one.
    const auto kit = mainRules::steppedDrumKit (engine.getDrumKit(), step);
    engine.setDrumKit (kit);
    settings.setValue (settingsKeys::drumKit, kit);
    refreshDrumKitLabels();
    log ("Drum kit: " + getDrumKitName (kit));
}

void MainComponent::refreshDrumKitLabels()
{
    const auto kit = engine.getDrumKit();
    padGrid.setKitName (getDrumKitName (kit));

    const auto& definition = getDrumKit (kit);
    juce::StringArray names;

    // Only as many pads as both the grid and a kit have get names.
    for (int j = 0; j < juce::jmin (padGrid.getNumPads(), numDrumPads); ++j)
    {
        const juce::String name (definition.pads[j].name);
        auto* pad = padGrid.getPad (j);
        // A pad gets a label only when the kit's pad name differs from the pad's own caption. An
        // empty string leaves the pad unlabelled, so the same name is not shown twice.
        names.add (pad != nullptr && name != pad->getCaption() ? name : juce::String());
    }

    padGrid.setPadLabels (names);
}

// The pad index is 0-based, while the control id counts from 1; these are the same ids that
// registerPadControls binds.
void MainComponent::handlePadHit (int pad, float velocity)
{
    // The pad grid lights the pad itself.
    learnOrRun ("pad." + juce::String (pad + 1) + ".hit", [this, pad, velocity]
                { engine.triggerPad (pad, velocity); });
}

void MainComponent::showGridDensityPopup()
{
    // The starting values are clamped into the popup's ranges, so a slider value outside them
    // opens the popup at an edge. Windows at least 780 px wide also offer tracks per row.
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // A narrow window always shows one column, so only the row height is offered there.
    auto content = std::make_unique<GridDensityPopupContent> (
        juce::jlimit (mainRules::minRowHeight, mainRules::maxRowHeight, (int) rowHeightSlider.getValue()), mainRules::minRowHeight, mainRules::maxRowHeight, mainRules::rowHeightStep,
        juce::jlimit (mainRules::minTracksPerRow, mainRules::maxTracksPerRow, (int) tracksPerRowSlider.getValue()), mainRules::minTracksPerRow, mainRules::maxTracksPerRow,
        getWidth() >= 780,
        [safeThis] (int height)
        {
            if (safeThis != nullptr)
                safeThis->rowHeightSlider.setValue (height, juce::sendNotificationSync);
        },
        [safeThis] (int perRow)
        {
            if (safeThis != nullptr)
                safeThis->tracksPerRowSlider.setValue (perRow, juce::sendNotificationSync);
        });

    // The call-out owns its content and has no parent. Setting the sliders with synchronous
    // notification delivers each change to their listeners at once.
    juce::CallOutBox::launchAsynchronously (std::move (content), gridButton.getScreenBounds(), nullptr);
}

void MainComponent::applyGridLayout()
{
    // Both values are clamped before they are stored; for example, a slider above maxTracksPerRow
    // is stored as maxTracksPerRow.
    const auto perRow = juce::jlimit (mainRules::minTracksPerRow, mainRules::maxTracksPerRow, (int) tracksPerRowSlider.getValue());
    const auto height = juce::jlimit (mainRules::minRowHeight, mainRules::maxRowHeight, (int) rowHeightSlider.getValue());
    settings.setValue (settingsKeys::tracksPerRow, perRow);
    settings.setValue (settingsKeys::rowHeight, height);
    log ("Grid: " + juce::String (perRow) + " per row, " + juce::String (height) + " px tall");
    resized();
    repaint();
}

//==============================================================================
void MainComponent::showTagTempoPopup (int index)
{
    // Out-of-range indexes and empty tracks (loopLength 0 or less) open nothing. The empty case is
    // logged with the 1-based track number.
    if (index < 0 || index >= (int) trackControls.size())
        return;

    if (engine.getTrackStatus (index).loopLength <= 0)
    {
        log ("Track " + juce::String (index + 1) + " has no recording to tag");
        return;
    }

    juce::Component::SafePointer<MainComponent> safeThis (this);
    auto content = std::make_unique<BarsPopupContent> (engine.getTrackBars (index), engine.getBeatsPerBar(),
                                                       [safeThis, index] (double bars, int beatsPerBar)
                                                       {
                                                           if (safeThis != nullptr)
                                                               safeThis->tagTrackTempo (index, bars, beatsPerBar);
                                                       });

    // The box is kept in a SafePointer, so tagTrackTempo can close this box and no other.
    tagTempoCallOut = &juce::CallOutBox::launchAsynchronously (std::move (content),
                                                               trackControls[(size_t) index]->getTagButton().getScreenBounds(),
                                                               nullptr);
}

void MainComponent::tagTrackTempo (int index, double bars, int beatsPerBar)
{
    // The new bars mark the loop as changed, the log line gets the resulting beat count and tempo,
    // and the MIDI sidecars are refreshed.
    engine.setTrackBars (index, bars, beatsPerBar);
    markDirty();
    log (mainRules::tagLogLine (index, bars, beatsPerBar, engine.getTrackStatus (index).beatCount, engine.getTempoBpm()));
    refreshMidiSidecars();

    // Only the box this component opened: another modal prompt that is open (a restore or
    // unsaved-changes question) must keep waiting for the user's own answer.
    if (auto* box = tagTempoCallOut.getComponent())
        box->dismiss();
}
