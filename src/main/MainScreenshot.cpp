#include "main/MainComponent.h"

#include "main/ScreenshotPresets.h"
#include "main/MainRules.h"
#include "main/ScreenshotRules.h"

#include <cmath>

// The screenshot tool builds this component in its screenshot form (no timer, no audio) on
// settings that are never saved, and poses it here. Nothing below writes a settings key: the
// preset's values go into the widgets and members only.
void MainComponent::applyScreenshotPreset (const ScreenshotPreset& preset)
{
    engine.prepareWithDefaults (LoopEngine::fallbackSampleRate);
    setTrackCount (juce::jmax (1, preset.trackCount));

    if (preset.tracksPerRow > 0)
        tracksPerRowSlider.setValue (preset.tracksPerRow, juce::dontSendNotification);

    if (preset.rowHeight > 0)
        rowHeightSlider.setValue (preset.rowHeight, juce::dontSendNotification);

    const auto numTracks = juce::jmin (engine.getNumTracks(), (int) trackControls.size());
    const auto demo = preset.tracks.empty() ? getDemoTracks (numTracks) : preset.tracks;
    const auto capacity = juce::jmax (1, engine.getInitialLoopCapacity());
    const auto rate = engine.getSampleRate();
    const auto demoFor = [&demo] (int i) -> const DemoTrack&
    { return demo[(size_t) juce::jmin (i, (int) demo.size() - 1)]; };

    for (int i = 0; i < numTracks && ! demo.empty(); ++i)
    {
        const auto& d = demoFor (i);
        auto& tile = *trackControls[(size_t) i];

        auto& source = tile.getSourceSelector();
        source.clear (juce::dontSendNotification);
        source.addItem ("Stereo 1/2", 1);
        source.setSelectedId (1, juce::dontSendNotification);

        tile.setMidiInputChoices (getDemoMidiInputs(), getDemoMidiInputs());
        tile.setMidiOutputChoices (getDemoMidiOutputs(), getDemoMidiOutputs());
        tile.selectMidiInput (d.midiInName, d.midiInChannel);
        tile.selectMidiOutput (d.midiOutName, d.midiOutChannel);

        // A closed loop goes in as a loader puts it in; what the engine only ever gets from a
        // running block (a recording in progress, the meters) is shown on the tile alone.
        auto load = screenshotRules::demoTrackLoad (d, rate, capacity);
        load.inputSelector = -2; // the pair of inputs 1 and 2 that the selector shows

        if (load.lengthSamples > 0)
        {
            engine.loadTrack (i, std::move (load));
        }
        else
        {
            engine.setTrackGain (i, d.volume);
            engine.setTrackMuted (i, d.muted);
        }
    }

    engine.setBeatsPerBar (4);

    if (preset.demoLoopName.isNotEmpty())
        titleLabel.setText (preset.demoLoopName, juce::dontSendNotification);

    padSplitOrientation = juce::jlimit (0, 3, preset.padSide);
    padSplitFraction = std::isfinite (preset.padFraction) ? juce::jlimit (0.15f, 0.85f, preset.padFraction) : 0.4f;
    padGridVisible = preset.padsVisible;
    padsButton.setToggleState (padGridVisible, juce::dontSendNotification);
    padGrid.setVisible (padGridVisible);

    if (padGridVisible)
    {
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

    demoInputLevels = getDemoInputLevels();
    inputActivity.setLevels (demoInputLevels.data(), (int) demoInputLevels.size());

    const auto s = juce::jmax (preset.scale, 0.01f);
    const auto width = juce::jmax (1, (int) std::lround ((float) preset.width / s));
    const auto height = juce::jmax (1, (int) std::lround ((float) preset.height / s));

    if (getWidth() == width && getHeight() == height)
        resized();
    else
        setSize (width, height);

    fpsOverlay.setVisible (false);

    for (int i = 0; i < numTracks && ! demo.empty(); ++i)
    {
        const auto status = screenshotRules::posedTrackStatus (engine.getTrackStatus (i), demoFor (i), capacity);
        trackControls[(size_t) i]->update (mainRules::makeTrackViewState (i, status, rate, engine.getBeatsPerBar(), {}));
    }
}

void MainComponent::setPadLevel (int pad, float level, bool hovered)
{
    if (pad < 0 || pad >= padGrid.getNumPads())
        return;

    padGrid.setPadLevel (pad, std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f, hovered);
}
