#include "main/MainComponent.h"

#include "engine/DrumKits.h"
#include "main/MainRules.h"

void MainComponent::paint (juce::Graphics& g)
{
    // With the shader background attached, the OpenGL frame behind the view is the background.
    if (shaderEnabled)
        return;

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff141b27), 0.0f, juce::Colour (0xff0d1119), (float) getHeight()));
    g.fillAll();
}

void MainComponent::resized()
{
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

    juce::Component* headerAndTransport[] = {&logo, &padsButton, &settingsButton, &stopAllButton, &playAllButton, &clearAllButton,
                                             &projectPanel, &titleLabel};

    if (! immersive)
    {
        for (auto* c : headerAndTransport)
            c->setVisible (true);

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
        padSplitArea = layout.padSplitArea;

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

    layOutTracksGrid (tracksViewport, tracksGrid, tiles, addTrackPanel, layout.narrow, (int) tracksPerRowSlider.getValue(),
                      (int) rowHeightSlider.getValue());

    publishRingsToShader();

    fullscreenButton.setBounds (layout.fullscreenButton);
    gridButton.setBounds (layout.gridButton);
    settingsButton.setBounds (layout.settingsButton);
    padsButton.setBounds (layout.padsButton);

    for (auto* b : {&fullscreenButton, &gridButton, &settingsButton, &padsButton})
        b->toFront (false);
}

void MainComponent::setFullscreen (bool) {}

void MainComponent::setPadGridVisible (bool) {}

void MainComponent::togglePadSide() {}

void MainComponent::togglePadStack() {}

void MainComponent::dragPadSplitter (juce::Point<int>) {}

void MainComponent::stepDrumKit (int) {}

void MainComponent::refreshDrumKitLabels()
{
    const auto kit = engine.getDrumKit();
    padGrid.setKitName (getDrumKitName (kit));

    const auto& definition = getDrumKit (kit);
    juce::StringArray names;

    for (int j = 0; j < juce::jmin (padGrid.getNumPads(), numDrumPads); ++j)
    {
        const juce::String name (definition.pads[j].name);
        auto* pad = padGrid.getPad (j);
        names.add (pad != nullptr && name != pad->getCaption() ? name : juce::String());
    }

    padGrid.setPadLabels (names);
}

void MainComponent::handlePadHit (int, float) {}

void MainComponent::showGridDensityPopup() {}

void MainComponent::applyGridLayout() {}

//==============================================================================
void MainComponent::showTagTempoPopup (int) {}

void MainComponent::tagTrackTempo (int, double, int) {}
