#include "main/MainComponent.h"

namespace
{
// The six control ids of a track, n counting from 1.
juce::String trackControlId (const juce::String& n, const char* action)
{
    return "track." + n + "." + action;
}

constexpr const char* trackActions[] = { "tap", "stop", "clear", "muteToggle", "undo", "gain" };
}

void MainComponent::setTrackCount (int) {}

void MainComponent::addLoopTrack() {}

void MainComponent::addTrackUi (int index)
{
    const auto n = juce::String (index + 1);

    auto tile = std::make_unique<TrackControlComponent> (
        index,
        [this, index, n] { learnOrRun (trackControlId (n, "tap"), [this, index] { tapTrack (index); }); },
        [this, index, n] { learnOrRun (trackControlId (n, "stop"), [this, index] { stopTrack (index); }); },
        [this, index, n] { learnOrRun (trackControlId (n, "clear"), [this, index] { clearTrack (index); }); },
        [this, index]
        {
            if (populatingTrackSources)
                return;

            setTrackInputSource (index);
            markDirty();
        },
        [this, index] (float gain) { setTrackGainFromTile (index, gain); },
        [this, index, n] { learnOrRun (trackControlId (n, "muteToggle"), [this, index] { toggleTrackMute (index); }); },
        [this, index, n] { learnOrRun (trackControlId (n, "undo"), [this, index] { toggleTrackUndo (index); }); });

    tile->onMidiInputChanged = [this, index] (const juce::String& deviceId, int channel)
    {
        setTrackMidiInput (index, deviceId, channel);
        markDirty();
    };
    tile->onMidiOutputChanged = [this, index] (const juce::String& deviceId, int channel)
    {
        setTrackMidiOutput (index, deviceId, channel);
        markDirty();
    };
    tile->setOnTagClicked ([this, index] { showTagTempoPopup (index); });

    tile->setVisible (true);
    tracksGrid.addChildComponent (*tile);
    tile->setRingWindowEnabled (true);
    trackControls.push_back (std::move (tile));

    controls.registerTrigger (trackControlId (n, "tap"), [this, index] { tapTrack (index); });
    controls.registerTrigger (trackControlId (n, "stop"), [this, index] { stopTrack (index); });
    controls.registerTrigger (trackControlId (n, "clear"), [this, index] { clearTrack (index); });
    controls.registerTrigger (trackControlId (n, "muteToggle"), [this, index] { toggleTrackMute (index); });
    controls.registerTrigger (trackControlId (n, "undo"), [this, index] { toggleTrackUndo (index); });
    controls.registerValue (trackControlId (n, "gain"), [this, index] (float value) { setTrackGainFromControl (index, value); });

    log ("Added loop track " + n);
}

void MainComponent::removeLastTrackUi()
{
    if (trackControls.empty())
        return;

    const auto n = juce::String ((int) trackControls.size());
    tracksGrid.removeChildComponent (trackControls.back().get());
    trackControls.pop_back();

    for (auto* action : trackActions)
        controls.unregister (trackControlId (n, action));
}

void MainComponent::removeLastTrack() {}

void MainComponent::syncTracksToEngine()
{
    while ((int) trackControls.size() < engine.getNumTracks())
        addTrackUi ((int) trackControls.size());

    while ((int) trackControls.size() > engine.getNumTracks())
        removeLastTrackUi();
}

void MainComponent::addTrackFromPanel() {}

juce::String MainComponent::inputSourceName (int)
{
    return {};
}

void MainComponent::setTrackInputSource (int) {}

void MainComponent::setTrackMidiInput (int, juce::String, int) {}

void MainComponent::setTrackMidiOutput (int, juce::String, int) {}

void MainComponent::populateTrackSourceSelectors (bool) {}

void MainComponent::populateTrackMidiSelectors (bool) {}

//==============================================================================
void MainComponent::tapTrack (int index)
{
    engine.pressTrack (index);
    markDirty();
}

void MainComponent::stopTrack (int index)
{
    engine.requestTrackStop (index);
}

void MainComponent::clearTrack (int index)
{
    engine.requestTrackClear (index);
    markDirty();
}

void MainComponent::toggleTrackMute (int index)
{
    if (index >= 0 && index < engine.getNumTracks())
        engine.setTrackMuted (index, ! engine.getTrackStatus (index).muted);

    markDirty();
}

void MainComponent::toggleTrackUndo (int index)
{
    engine.requestUndoToggle (index);
    markDirty();
}

void MainComponent::setTrackGainFromControl (int index, float value)
{
    engine.setTrackGain (index, juce::jlimit (0.0f, 2.0f, value * 2.0f));
    markDirty();
}

void MainComponent::setTrackGainFromTile (int index, float gain)
{
    engine.setTrackGain (index, gain);
    markDirty();
}
