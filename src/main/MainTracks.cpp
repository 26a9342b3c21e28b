/*
 * Adds and removes loop tracks with their tiles, and routes each tile's audio source and MIDI
 * choices to the engine and the settings. Tiles and engine tracks stay in step by position: tile i
 * drives engine track i, and tracks are only added or removed at the end. A tile's buttons go
 * through learn mode. The same actions are also registered with the controls under per-track
 * control ids, and those ids are unregistered when the last tile goes. Refilling the selectors
 * either restores stored settings from a given track onward or keeps what the engine uses now.
 */
#include "main/MainComponent.h"

#include "base/AppSettings.h"
#include "engine/AudioDeviceRules.h"
#include "main/ControlRules.h"
#include "main/TrackRules.h"

#include <limits>

namespace
{
// The actions of a track's six control ids.
constexpr const char* trackActions[] = {"tap", "stop", "clear", "muteToggle", "undo", "gain"};

// Greater than any track index, so passing it as firstRestoredTrack makes every track keep its
// engine state, while 0 restores every track from settings.
constexpr int restoreNone = std::numeric_limits<int>::max();

// Names and identifiers of MIDI devices, in parallel.
struct MidiDeviceList
{
    juce::StringArray names, identifiers;

    // names[i] and identifiers[i] always describe the same device, because both are filled in one
    // pass.
    explicit MidiDeviceList (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        for (const auto& d : devices)
        {
            names.add (d.name);
            identifiers.add (d.identifier);
        }
    }
};
} // namespace

void MainComponent::setTrackCount (int count)
{
    // There is always at least one track; removeLastTrack also refuses to go below one.
    count = juce::jmax (1, count);

    while (engine.getNumTracks() < count)
        addLoopTrack();

    while (engine.getNumTracks() > count)
        removeLastTrack();
}

void MainComponent::addLoopTrack()
{
    // The new track's index is the old count, so the tile built for it sits at the same position
    // as the engine track.
    const auto index = engine.getNumTracks();
    engine.addTrack();
    addTrackUi (index);
}

void MainComponent::addTrackUi (int index)
{
    using TrackAction = void (MainComponent::*) (int);

    // A tile button goes through learn mode; the same action under its control id does not.
    auto viaLearnMode = [this, index] (const char* action, TrackAction run) -> std::function<void()>
    {
        // The control id uses the 1-based track number and is built once when the callback is
        // made: for index 0, "tap" becomes trackControlId (1, "tap").
        return [this, index, id = controlRules::trackControlId (index + 1, action), run]
        {
            learnOrRun (id, [this, index, run]
                        { (this->*run) (index); });
        };
    };

    auto onSourceChanged = [this, index]
    {
        // This keeps the handler from acting while refillTrackSourceSelectors rebuilds the
        // selectors. Only a real choice writes the source and marks the project dirty.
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

    // addChildComponent keeps the visibility set just above, so the tile shows as soon as it is
    // added.
    tile->setVisible (true);
    tracksGrid.addChildComponent (*tile);
    tile->setRingWindowEnabled (true);
    trackControls.push_back (std::move (tile));

    // These are the same five triggers as the tile's buttons, without learn mode. Gain is
    // registered separately as a value, and removeLastTrackUi unregisters all six ids in
    // trackActions.
    const std::pair<const char*, TrackAction> triggers[] = {{"tap", &MainComponent::tapTrack},
                                                            {"stop", &MainComponent::stopTrack},
                                                            {"clear", &MainComponent::clearTrack},
                                                            {"muteToggle", &MainComponent::toggleTrackMute},
                                                            {"undo", &MainComponent::toggleTrackUndo}};

    for (const auto& [action, run] : triggers)
        controls.registerTrigger (controlRules::trackControlId (index + 1, action), [this, index, run = run]
                                  { (this->*run) (index); });

    controls.registerValue (controlRules::trackControlId (index + 1, "gain"), [this, index] (float value)
                            { setTrackGainFromControl (index, value); });

    log ("Added loop track " + juce::String (index + 1));
}

void MainComponent::removeLastTrackUi()
{
    if (trackControls.empty())
        return;

    // The size before pop_back is the last tile's 1-based number, which matches the index + 1 used
    // when its ids were registered.
    const auto n = (int) trackControls.size();
    tracksGrid.removeChildComponent (trackControls.back().get());
    trackControls.pop_back();

    for (auto* action : trackActions)
        controls.unregister (controlRules::trackControlId (n, action));
}

void MainComponent::removeLastTrack()
{
    const auto count = engine.getNumTracks();

    // The last remaining track is never removed.
    if (count <= 1)
        return;

    // The background writer may be copying this track's audio; it must be done with it first.
    finishBackgroundWrite();

    // The engine ends the notes the track left sounding before it lets the track go.
    engine.removeLastTrack();
    // The tile and its control ids are removed only after the engine has let the track go.
    removeLastTrackUi();
    log ("Removed loop track " + juce::String (count));
}

void MainComponent::syncTracksToEngine()
{
    // Adds or drops tiles at the end until their count matches the engine's, without creating or
    // removing any engine track.
    while ((int) trackControls.size() < engine.getNumTracks())
        addTrackUi ((int) trackControls.size());

    while ((int) trackControls.size() > engine.getNumTracks())
        removeLastTrackUi();
}

void MainComponent::addTrackFromPanel()
{
    const auto index = engine.getNumTracks();
    addLoopTrack();

    // Only the new track takes its stored choices: the others keep what they play with now,
    // which may be a loaded loop's rather than the settings'.
    refillTrackSourceSelectors (index);
    refillTrackMidiSelectors (index);
    resized();

    // The flash is skipped if no tile exists at the new index.
    if (index < (int) trackControls.size())
    {
        auto& tile = *trackControls[(size_t) index];
        tile.startFlash();
        tile.repaint();
    }

    const auto panelBottom = addTrackPanel.getBottom();
    const auto visible = tracksViewport.getViewArea();

    // Scrolls only when the add-track panel's bottom lies below the view, and just far enough to
    // put it at the bottom edge. For example, a panel bottom of 900 in a 500-high view ending at
    // 700 moves the view to y 400.
    if (panelBottom > visible.getBottom())
        tracksViewport.setViewPosition (0, panelBottom - visible.getHeight());

    repaint();
    markDirty();
}

juce::String MainComponent::inputSourceName (int selector)
{
    return trackRules::inputSourceName (selector, backend->getActiveInputChannelNames());
}

void MainComponent::setTrackInputSource (int index)
{
    if (index < 0 || index >= engine.getNumTracks() || index >= (int) trackControls.size())
        return;

    // The combo item id is converted to the engine's selector value, and that value is stored
    // under the 1-based track number.
    const auto selector = trackRules::selectorForSourceItemId (trackControls[(size_t) index]->getSourceSelector().getSelectedId());
    engine.setTrackInputSelector (index, selector);
    settings.setValue (settingsKeys::trackSource (index + 1), selector);
    log ("Loop " + juce::String (index + 1) + " source: " + inputSourceName (selector));
}

void MainComponent::setTrackMidiInput (int index, juce::String deviceId, int channel)
{
    setTrackMidiRoute (index, false, deviceId, channel);
}

void MainComponent::setTrackMidiOutput (int index, juce::String deviceId, int channel)
{
    setTrackMidiRoute (index, true, deviceId, channel);
}

void MainComponent::setTrackMidiRoute (int index, bool output, const juce::String& deviceId, int channel)
{
    if (index < 0 || index >= engine.getNumTracks())
        return;

    // An output is opened here, ahead of the first block that sends to it.
    if (output)
        engine.setTrackMidiOutput (index, deviceId, channel);
    else
        engine.setTrackMidiInput (index, deviceId, channel);

    // The MIDI keys take the 0-based index, unlike the source key; refillTrackMidiSelectors reads
    // them with the same index.
    settings.setValue (output ? settingsKeys::trackMidiOut (index) : settingsKeys::trackMidiIn (index), deviceId);
    settings.setValue (output ? settingsKeys::trackMidiOutChannel (index) : settingsKeys::trackMidiInChannel (index), channel);
    log ("Loop " + juce::String (index + 1) + (output ? " MIDI out: " : " MIDI in: ") + trackRules::midiRouteText (deviceId, channel));
}

void MainComponent::populateTrackSourceSelectors (bool restoreSaved)
{
    // true restores every track from settings; false passes restoreNone, so every track keeps its
    // engine selector.
    refillTrackSourceSelectors (restoreSaved ? 0 : restoreNone);
}

void MainComponent::populateTrackMidiSelectors (bool restoreSaved)
{
    refillTrackMidiSelectors (restoreSaved ? 0 : restoreNone);
}

void MainComponent::refillTrackSourceSelectors (int firstRestoredTrack)
{
    populatingTrackSources = true;

    const auto names = backend->getActiveInputChannelNames();
    const auto numInputs = names.size();
    const auto choices = trackRules::sourceChoices (names);
    const auto count = juce::jmin ((int) trackControls.size(), engine.getNumTracks());

    for (int i = 0; i < count; ++i)
    {
        auto& selector = trackControls[(size_t) i]->getSourceSelector();
        selector.clear (juce::dontSendNotification);
        // isTicked checks through a SafePointer, so it returns false instead of touching a combo
        // box that has been deleted.
        juce::Component::SafePointer<juce::ComboBox> safeSelector (&selector);

        for (const auto& choice : choices)
        {
            if (choice.numInputs == 0)
            {
                // A choice with no inputs becomes a plain item after a separator; choices that
                // have inputs get a menu item that also shows their input levels.
                selector.addSeparator();
                selector.addItem (choice.text, choice.itemId);
                continue;
            }

            auto isTicked = [safeSelector, id = choice.itemId]
            {
                return safeSelector != nullptr && safeSelector->getSelectedId() == id;
            };
            selector.getRootMenu()->addCustomItem (choice.itemId,
                                                   std::make_unique<InputLevelMenuItem> (choice.text, isTicked, &inputActivity,
                                                                                         choice.firstInput, choice.numInputs),
                                                   nullptr, choice.text);
        }

        // Tracks from firstRestoredTrack on read the stored selector, which defaults from the
        // input count; earlier tracks keep the engine's. Either value is then fitted to the
        // current inputs and written back to the engine. For example, adding track 4 passes 3, so
        // only the new track reads settings.
        const auto stored = i >= firstRestoredTrack
                                ? settings.getIntValue (settingsKeys::trackSource (i + 1), trackRules::defaultSourceSelector (numInputs))
                                : engine.getTrackStatus (i).inputSelector;
        const auto value = trackRules::fitSourceSelector (stored, numInputs);
        engine.setTrackInputSelector (i, value);
        selector.setSelectedId (trackRules::sourceItemIdForSelector (value), juce::dontSendNotification);
    }

    populatingTrackSources = false;
    log ("Track source selectors populated: " + (names.isEmpty() ? juce::String ("(none)") : names.joinIntoString (", ")));
}

void MainComponent::refillTrackMidiSelectors (int firstRestoredTrack)
{
    // Both device lists are read once and shared by every tile.
    const MidiDeviceList inputs (juce::MidiInput::getAvailableDevices());
    const MidiDeviceList outputs (juce::MidiOutput::getAvailableDevices());
    const auto count = juce::jmin ((int) trackControls.size(), engine.getNumTracks());

    for (int i = 0; i < count; ++i)
    {
        auto& tile = *trackControls[(size_t) i];
        tile.setMidiInputChoices (inputs.names, inputs.identifiers);
        tile.setMidiOutputChoices (outputs.names, outputs.identifiers);

        juce::String inId, outId;
        int inChannel = 0, outChannel = 0;

        if (i >= firstRestoredTrack)
        {
            inId = settings.getValue (settingsKeys::trackMidiIn (i));
            outId = settings.getValue (settingsKeys::trackMidiOut (i));
            // Clamped as the engine clamps them, so that the selectors show what the track uses.
            inChannel = juce::jlimit (0, 16, settings.getIntValue (settingsKeys::trackMidiInChannel (i), settingsDefaults::trackMidiInChannel));
            outChannel = juce::jlimit (0, 16, settings.getIntValue (settingsKeys::trackMidiOutChannel (i), settingsDefaults::trackMidiOutChannel));
            engine.setTrackMidiInput (i, inId, inChannel);
            engine.setTrackMidiOutput (i, outId, outChannel);
        }
        else
        {
            const auto status = engine.getTrackStatus (i);
            inId = engine.getTrackMidiInputDevice (i);
            outId = engine.getTrackMidiOutputDevice (i);
            inChannel = status.midiInputChannel;
            outChannel = status.midiOutputChannel;
        }

        tile.selectMidiInput (inId, inChannel);
        tile.selectMidiOutput (outId, outChannel);
        // Every track's output is opened, whether it was restored or kept.
        engine.openMidiOutput (outId);
    }

    log ("MIDI selectors populated: in=" + juce::String (inputs.names.size()) + ", out=" + juce::String (outputs.names.size()));
}

//==============================================================================
void MainComponent::tapTrack (int index)
{
    // A take from inputs the device no longer has would record silence.
    if (index >= 0 && index < engine.getNumTracks())
    {
        // The check uses the track's current state, its selector and the number of active input
        // channels. A refused press only logs and refreshes the setup warning; an out-of-range
        // index skips the check and still goes to pressTrack.
        const auto track = engine.getTrackStatus (index);
        const auto problem = audioDeviceRules::recordingInputProblem (track.state, track.inputSelector,
                                                                      backend->getActiveInputChannelNames().size());

        if (problem.isNotEmpty())
        {
            log ("Loop " + juce::String (index + 1) + ": recording refused, " + problem);
            updateAudioSetupWarning();
            return;
        }
    }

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
    // Mute flips the engine's current value. The project is marked dirty even when the index is
    // out of range.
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
    // The control's 0..1 value maps to a gain of 0..2: 0.75 becomes 1.5, and anything above 1 is
    // clamped to 2.
    engine.setTrackGain (index, juce::jlimit (0.0f, 2.0f, value * 2.0f));
    markDirty();
}

void MainComponent::setTrackGainFromTile (int index, float gain)
{
    // The tile's gain is passed on without clamping, unlike the control path above.
    engine.setTrackGain (index, gain);
    markDirty();
}
