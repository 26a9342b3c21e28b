#include "main/MainComponent.h"

namespace
{
// The six control ids of a track, n counting from 1.
juce::String trackControlId (const juce::String& n, const char* action)
{
    return "track." + n + "." + action;
}

constexpr const char* trackActions[] = {"tap", "stop", "clear", "muteToggle", "undo", "gain"};
} // namespace

void MainComponent::setTrackCount (int) {}

void MainComponent::addLoopTrack() {}

void MainComponent::addTrackUi (int index)
{
    const auto n = juce::String (index + 1);
    using TrackAction = void (MainComponent::*) (int);

    // A tile button goes through learn mode; the same action under its control id does not.
    auto viaLearnMode = [this, index, n] (const char* action, TrackAction run) -> std::function<void()>
    {
        return [this, index, n, action, run]
        {
            learnOrRun (trackControlId (n, action), [this, index, run]
                        { (this->*run) (index); });
        };
    };

    auto onSourceChanged = [this, index]
    {
        if (populatingTrackSources)
            return;

        setTrackInputSource (index);
        markDirty();
    };

    auto tile = std::make_unique<TrackControlComponent> (
        index,
        viaLearnMode ("tap", &MainComponent::tapTrack),
        viaLearnMode ("stop", &MainComponent::stopTrack),
        viaLearnMode ("clear", &MainComponent::clearTrack),
        onSourceChanged,
        [this, index] (float gain)
        { setTrackGainFromTile (index, gain); },
        viaLearnMode ("muteToggle", &MainComponent::toggleTrackMute),
        viaLearnMode ("undo", &MainComponent::toggleTrackUndo));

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
    tile->setOnTagClicked ([this, index]
                           { showTagTempoPopup (index); });

    tile->setVisible (true);
    tracksGrid.addChildComponent (*tile);
    tile->setRingWindowEnabled (true);
    trackControls.push_back (std::move (tile));

    const std::pair<const char*, TrackAction> triggers[] = {{"tap", &MainComponent::tapTrack},
                                                            {"stop", &MainComponent::stopTrack},
                                                            {"clear", &MainComponent::clearTrack},
                                                            {"muteToggle", &MainComponent::toggleTrackMute},
                                                            {"undo", &MainComponent::toggleTrackUndo}};

    for (const auto& [action, run] : triggers)
        controls.registerTrigger (trackControlId (n, action), [this, index, run = run]
                                  { (this->*run) (index); });

    controls.registerValue (trackControlId (n, "gain"), [this, index] (float value)
                            { setTrackGainFromControl (index, value); });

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
