/*
 * Keeps one tile per engine track and connects each tile's buttons, selectors and tag button to
 * the LoopEngine, the settings file and the log. Tracks are only added or removed at the end, and
 * each tile's callbacks capture its index, so tile i stands for engine track i. syncTracksToEngine
 * and setTrackCount bring the tile list back in line with the engine. The refill methods rebuild
 * the source and MIDI selectors from the current device lists, for each track either restoring
 * stored choices or keeping the engine's current ones. The owner calls updateTrackStatus and
 * logEngineEvents to poll the engine, and optional hooks report edits, failures and tile changes
 * outward.
 */
#include "main/TrackTiles.h"

#include "base/AppSettings.h"
#include "base/FailureNotes.h"
#include "engine/AudioDeviceRules.h"
#include "engine/LoopEngine.h"
#include "main/ControlRules.h"
#include "main/MainLook.h"
#include "main/MainRules.h"
#include "main/TrackRules.h"
#include "views/LoopMenuViews.h"
#include "views/TrackStateStyle.h"

#include <limits>

namespace
{
// No track index reaches this value, so passing it to a refill method keeps every track's engine
// values and restores nothing from settings.
constexpr int restoreNone = std::numeric_limits<int>::max();

// Names and identifiers of MIDI devices, in parallel.
struct MidiDeviceList
{
    // Entry k of names and entry k of identifiers describe the same device.
    juce::StringArray names, identifiers;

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

TrackTiles::TrackTiles (juce::Component& viewToUse, LoopEngine& engineToUse, juce::PropertiesFile& settingsToUse, PartLog logTo,
                        InputActivityStrip& levels)
    : view (viewToUse), engine (engineToUse), settings (settingsToUse), log (std::move (logTo)), inputLevels (levels)
{
    using namespace mainLook;

    // false: the viewport does not own the grid, which is a member here. Only the vertical scroll
    // bar is shown.
    tracksViewport.setViewedComponent (&tracksGrid, false);
    tracksViewport.setScrollBarsShown (true, false);
    view.addAndMakeVisible (tracksViewport);

    // While a learnOrRun hook is installed, the hook receives the control id and the action and
    // decides whether to learn the binding or run it. Without the hook the action runs directly.
    auto runLearnable = [this] (const char* controlId, std::function<void()> action)
    {
        return [this, id = juce::String (controlId), action]
        {
            if (learnOrRun != nullptr)
                learnOrRun (id, action);
            else
                action();
        };
    };

    for (auto* b : std::initializer_list<IconButton*>{&clearAllButton, &stopAllButton, &playAllButton})
        b->setFlatStyle();

    setIcon (clearAllButton, tamboIcons::trash(), transportIconColour);
    clearAllButton.setButtonText ("Clear All");
    clearAllButton.setTooltip ("Clear all tracks (hold)");
    // Clear All acts only on a long press and does not go through learn mode.
    clearAllButton.onHold = [this]
    {
        engine.requestClearAll();
        callHook (onEdited);
    };
    view.addAndMakeVisible (clearAllButton);

    setIcon (stopAllButton, tamboIcons::stop(), transportIconColour);
    stopAllButton.setButtonText ("Stop All");
    stopAllButton.setTooltip ("Stop all tracks");
    stopAllButton.onClick = runLearnable ("global.stopAll", [this]
                                          { engine.requestStopAll(); });
    view.addAndMakeVisible (stopAllButton);

    setIcon (playAllButton, tamboIcons::playCircle(), transportIconColour);
    playAllButton.setButtonText ("Play All");
    playAllButton.setTooltip ("Play all tracks");
    playAllButton.onClick = runLearnable ("global.playAll", [this]
                                          { engine.requestPlayAll(); });
    view.addAndMakeVisible (playAllButton);

    addTrackPanel.onAdd = [this]
    { addTrackFromPanel(); };
    tracksGrid.addAndMakeVisible (addTrackPanel);
}

TrackTiles::~TrackTiles() = default;

//==============================================================================
void TrackTiles::addStartTracks()
{
    // A fresh engine gets two tracks with their tiles. An engine that already has tracks (for
    // example from a loaded loop) only gets tiles added to match.
    if (engine.getNumTracks() == 0)
    {
        for (int i = 0; i < 2; ++i)
        {
            engine.addTrack();
            addTrackUi (engine.getNumTracks() - 1);
        }
    }
    else
    {
        syncTracksToEngine();
    }
}

void TrackTiles::setTrackCount (int count)
{
    // At least one track is kept. Adding stops at the first track whose buffers cannot be made,
    // and removeLastTrack never goes below one, so both loops end.
    count = juce::jmax (1, count);

    while (engine.getNumTracks() < count)
        if (! addLoopTrack())
            break;

    while (engine.getNumTracks() > count)
        removeLastTrack();

    syncTracksToEngine();
}

bool TrackTiles::addLoopTrack()
{
    // Taken before the add, this is the new track's index.
    const auto index = engine.getNumTracks();

    // The track's buffers are made now: without memory for them no track comes, and the window
    // says so.
    if (! tambo::runNotingFailure ("no track could be added", [this] { engine.addTrack(); }))
        return false;

    addTrackUi (index);
    return true;
}

void TrackTiles::addTrackUi (int index)
{
    using TrackAction = void (TrackTiles::*) (int);

    // A tile button goes through learn mode; the same action under its control id does not.
    auto viaLearnMode = [this, index] (const char* action, TrackAction run) -> std::function<void()>
    {
        // Control ids use the 1-based track number: tile 0's tap button is learned under track 1's
        // id.
        return [this, index, id = controlRules::trackControlId (index + 1, action), run]
        {
            auto act = [this, index, run]
            { (this->*run) (index); };

            if (learnOrRun != nullptr)
                learnOrRun (id, act);
            else
                act();
        };
    };

    auto onSourceChanged = [this, index]
    {
        // The refill sets flags around the rebuild. Selection changes during it do not write
        // settings, set the engine or log.
        if (populatingTrackSources)
            return;

        setTrackInputSource (index);
        callHook (onEdited);
    };

    auto tile = std::make_unique<TrackControlComponent> (
        index,
        viaLearnMode ("tap", &TrackTiles::tapTrack),
        viaLearnMode ("stop", &TrackTiles::stopTrack),
        viaLearnMode ("clear", &TrackTiles::clearTrack),
        onSourceChanged,
        [this, index] (float gain)
        { setTrackGainFromTile (index, gain); },
        viaLearnMode ("muteToggle", &TrackTiles::toggleTrackMute),
        viaLearnMode ("undo", &TrackTiles::toggleTrackUndo));

    tile->onMidiInputChanged = [this, index] (const juce::String& deviceId, int channel)
    {
        setTrackMidiInput (index, deviceId, channel);
        callHook (onEdited);
    };
    tile->onMidiOutputChanged = [this, index] (const juce::String& deviceId, int channel)
    {
        setTrackMidiOutput (index, deviceId, channel);
        callHook (onEdited);
    };
    tile->setOnTagClicked ([this, index]
                           { showTagTempoPopup (index); });

    tile->setVisible (true);
    // The tile is added at the grid's end, matching its position in tiles.
    tracksGrid.addChildComponent (*tile);
    tile->setRingWindowEnabled (true);
    tiles.push_back (std::move (tile));

    // Called after push_back so that tiles[index] already exists for the hook.
    callHook (onTileAdded, index);
    log ("Added loop track " + juce::String (index + 1));
}

void TrackTiles::removeLastTrackUi()
{
    if (tiles.empty())
        return;

    const auto index = (int) tiles.size() - 1;
    tracksGrid.removeChildComponent (tiles.back().get());
    tiles.pop_back();
    // The hook gets the index of the tile that was just removed.
    callHook (onTileRemoved, index);
}

void TrackTiles::removeLastTrack()
{
    const auto count = engine.getNumTracks();

    // The last remaining track is never removed.
    if (count <= 1)
        return;

    // The engine ends the notes the track left sounding before it lets the track go.
    engine.removeLastTrack();
    removeLastTrackUi();
    log ("Removed loop track " + juce::String (count));
}

void TrackTiles::syncTracksToEngine()
{
    // Each new tile takes the next index, so tile i matches engine track i.
    while ((int) tiles.size() < engine.getNumTracks())
        addTrackUi ((int) tiles.size());

    while ((int) tiles.size() > engine.getNumTracks())
        removeLastTrackUi();
}

void TrackTiles::addTrackFromPanel()
{
    // If the add fails, no selector is refilled and nothing is reported as edited. The failure was
    // already noted by addLoopTrack.
    const auto index = engine.getNumTracks();

    if (! addLoopTrack())
        return;

    // Only the new track takes its stored choices: the others keep what they play with now,
    // which may be a loaded loop's rather than the settings'.
    refillTrackSourceSelectors (index);
    refillTrackMidiSelectors (index);
    callHook (onLayoutNeeded);

    if (index < (int) tiles.size())
    {
        auto& tile = *tiles[(size_t) index];
        tile.startFlash();
        tile.repaint();
    }

    // The new tile stays in sight when the card moves on to a row of its own.
    if (index < (int) tiles.size())
        tracksViewport.setViewPosition (0, viewTopShowingNewTile (tiles[(size_t) index]->getBounds(), addTrackPanel.getBounds(),
                                                                  tracksViewport.getViewArea()));

    view.repaint();
    callHook (onEdited);
}

//==============================================================================
juce::String TrackTiles::inputSourceName (int selector)
{
    // Without the hook the names list is empty, so single inputs show as "Input N" and pairs as
    // "Stereo".
    return trackRules::inputSourceName (selector, activeInputNames != nullptr ? activeInputNames() : juce::StringArray());
}

void TrackTiles::setTrackInputSource (int index)
{
    if (index < 0 || index >= engine.getNumTracks() || index >= (int) tiles.size())
        return;

    // The selector is read back from the tile's selected item, which the user just changed.
    const auto selector = trackRules::selectorForSourceItemId (tiles[(size_t) index]->getSourceSelector().getSelectedId());
    engine.setTrackInputSelector (index, selector);
    // Source keys take the 1-based track number, while the MIDI keys below take the 0-based index.
    settings.setValue (settingsKeys::trackSource (index + 1), selector);
    log ("Loop " + juce::String (index + 1) + " source: " + inputSourceName (selector));
}

void TrackTiles::setTrackMidiInput (int index, juce::String deviceId, int channel)
{
    setTrackMidiRoute (index, false, deviceId, channel);
}

void TrackTiles::setTrackMidiOutput (int index, juce::String deviceId, int channel)
{
    setTrackMidiRoute (index, true, deviceId, channel);
}

void TrackTiles::setTrackMidiRoute (int index, bool output, const juce::String& deviceId, int channel)
{
    // Tiles can call in with an index the engine no longer has. Such calls change nothing and
    // store nothing.
    if (index < 0 || index >= engine.getNumTracks())
        return;

    // An output is opened here, ahead of the first block that sends to it.
    if (output)
        engine.setTrackMidiOutput (index, deviceId, channel);
    else
        engine.setTrackMidiInput (index, deviceId, channel);

    settings.setValue (output ? settingsKeys::trackMidiOut (index) : settingsKeys::trackMidiIn (index), deviceId);
    settings.setValue (output ? settingsKeys::trackMidiOutChannel (index) : settingsKeys::trackMidiInChannel (index), channel);
    log ("Loop " + juce::String (index + 1) + (output ? " MIDI out: " : " MIDI in: ") + trackRules::midiRouteText (deviceId, channel));
}

void TrackTiles::populateTrackSourceSelectors (bool restoreSaved)
{
    // true restores every track from settings. false keeps each track's current engine values.
    refillTrackSourceSelectors (restoreSaved ? 0 : restoreNone);
}

void TrackTiles::populateTrackMidiSelectors (bool restoreSaved)
{
    refillTrackMidiSelectors (restoreSaved ? 0 : restoreNone);
}

void TrackTiles::refillTrackSourceSelectors (int firstRestoredTrack)
{
    // Stays set for the whole rebuild so the selection change callbacks ignore it.
    populatingTrackSources = true;

    const auto names = activeInputNames != nullptr ? activeInputNames() : juce::StringArray();
    const auto numInputs = names.size();
    const auto choices = trackRules::sourceChoices (names);
    const auto count = juce::jmin ((int) tiles.size(), engine.getNumTracks());

    for (int i = 0; i < count; ++i)
    {
        auto& selector = tiles[(size_t) i]->getSourceSelector();
        selector.clear (juce::dontSendNotification);
        // A menu item can outlive the combo box. The SafePointer makes isTicked return false once
        // the selector is gone.
        juce::Component::SafePointer<juce::ComboBox> safeSelector (&selector);

        for (const auto& choice : choices)
        {
            // "No audio input" is a plain item after a separator. Every other choice is a custom
            // item that shows the input's level meter.
            if (choice.numInputs == 0)
            {
                selector.addSeparator();
                selector.addItem (choice.text, choice.itemId);
                continue;
            }

            auto isTicked = [safeSelector, id = choice.itemId]
            {
                return safeSelector != nullptr && safeSelector->getSelectedId() == id;
            };
            selector.getRootMenu()->addCustomItem (choice.itemId,
                                                   std::make_unique<InputLevelMenuItem> (choice.text, isTicked, &inputLevels,
                                                                                         choice.firstInput, choice.numInputs),
                                                   nullptr, choice.text);
        }

        // For example, a stored -4 on a 2-input device is fitted to -2. The engine then gets -2,
        // and the selector shows item 2, "Stereo 1/2".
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

void TrackTiles::refillTrackMidiSelectors (int firstRestoredTrack)
{
    // The device lists are read once per refill and shared by all tiles.
    const MidiDeviceList inputs (juce::MidiInput::getAvailableDevices());
    const MidiDeviceList outputs (juce::MidiOutput::getAvailableDevices());
    const auto count = juce::jmin ((int) tiles.size(), engine.getNumTracks());

    for (int i = 0; i < count; ++i)
    {
        auto& tile = *tiles[(size_t) i];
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
            // Restored routes are given to the engine here, since settings alone do not reach it.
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
        // The output is opened for each track on every refill, whether restored or kept.
        engine.openMidiOutput (outId);
    }

    log ("MIDI selectors populated: in=" + juce::String (inputs.names.size()) + ", out=" + juce::String (outputs.names.size()));
}

//==============================================================================
void TrackTiles::tapTrack (int index)
{
    // A take from inputs the device no longer has would record silence where a sound was meant.
    if (index >= 0 && index < engine.getNumTracks())
    {
        const auto track = engine.getTrackStatus (index);
        const auto inputs = activeInputNames != nullptr ? activeInputNames().size() : 0;
        // When no hook is installed, the inputs are taken as still present.
        const auto wentAway = inputsWentAway != nullptr && inputsWentAway();
        const auto problem = audioDeviceRules::recordingInputProblem (track.state, track.inputSelector, inputs, wentAway);

        if (problem.isNotEmpty())
        {
            log ("Loop " + juce::String (index + 1) + ": recording refused, " + problem);
            callHook (onInputMissing);
            // A refused take leaves the engine untouched and reports nothing as edited.
            return;
        }
    }

    // An index outside the engine's range skips the input check and goes straight to the engine.
    engine.pressTrack (index);
    callHook (onTrackAudioTouched, index);
    callHook (onEdited);
}

void TrackTiles::stopTrack (int index)
{
    // Unlike tap and clear, a stop does not report an edit.
    engine.requestTrackStop (index);
    callHook (onTrackAudioTouched, index);
}

void TrackTiles::clearTrack (int index)
{
    engine.requestTrackClear (index);
    callHook (onTrackAudioTouched, index);
    callHook (onEdited);
}

void TrackTiles::toggleTrackMute (int index)
{
    // The mute is flipped from the engine's current value, not from the tile's.
    if (index >= 0 && index < engine.getNumTracks())
        engine.setTrackMuted (index, ! engine.getTrackStatus (index).muted);

    callHook (onEdited);
}

void TrackTiles::toggleTrackUndo (int index)
{
    engine.requestUndoToggle (index);
    callHook (onTrackAudioTouched, index);
    callHook (onEdited);
}

void TrackTiles::setTrackGainFromControl (int index, float value)
{
    // A control value of 0..1 maps to gain 0..2: 0.5 gives unity, and values above 1 are held at
    // 2.
    engine.setTrackGain (index, juce::jlimit (0.0f, 2.0f, value * 2.0f));
    callHook (onEdited);
}

void TrackTiles::setTrackGainFromTile (int index, float gain)
{
    engine.setTrackGain (index, gain);
    callHook (onEdited);
}

//==============================================================================
void TrackTiles::updateTrackStatus()
{
    const auto rate = engine.getSampleRate();
    const auto n = juce::jmin ((int) tiles.size(), engine.getNumTracks());
    const auto beatsPerBar = engine.getBeatsPerBar();
    // One countdown for the shared bar, computed once and given to every tile.
    const auto countdown = mainRules::countdownText (engine.getBarLength(), engine.getBarPosition(),
                                                     engine.getSamplesPerBeat(), beatsPerBar, rate);

    for (int i = 0; i < n; ++i)
        tiles[(size_t) i]->update (mainRules::makeTrackViewState (i, engine.getTrackStatus (i), rate, beatsPerBar, countdown));
}

void TrackTiles::logEngineEvents()
{
    // Taking an event consumes it, so each clear is logged once.
    if (engine.takeGlobalEvent() == LoopEngine::Cleared)
        log ("All loops cleared");

    // Takes that closed for want of memory come together: the window names them all at once.
    std::vector<std::pair<int, juce::String>> closedForMemory;

    for (int i = 0; i < engine.getNumTracks(); ++i)
    {
        // Also consumes the event, so each track event leads to at most one log line and one
        // notice.
        const auto event = engine.takeTrackEvent (i);

        if (event == LoopEngine::NoEvent)
            continue;

        // Read after the event was taken: the lengths that go with it are stored before it.
        const auto track = engine.getTrackStatus (i);
        const auto line = mainRules::engineEventLine (event, i, track.targetLength, track.loopLength, engine.getSampleRate());

        if (line.isNotEmpty())
            log (line);

        if (mainRules::eventIsFailure (event))
            closedForMemory.emplace_back (i, line);

        // The status is read again here because the event was taken above. A closed loop without a
        // beat count gets one inferred from the other tracks.
        if (mainRules::eventClosesLoop (event) && engine.getTrackStatus (i).beatCount == 0)
        {
            engine.inferBeatsFromOthers (i);
            callHook (onBeatsInferred, i);
        }
    }

    // Several takes that failed in the same poll are reported in one notice.
    if (! closedForMemory.empty())
        callHook (onFailure, mainRules::takesClosedForMemoryNotice (closedForMemory));
}

std::vector<RingGlow> TrackTiles::collectTrackRings()
{
    std::vector<RingGlow> rings;
    rings.reserve (tiles.size());

    for (auto& tile : tiles)
    {
        const auto ring = tile->getRingBounds();
        // For example, a ring at (10, 20) of size 80x80 has its centre at (50, 60) in tile
        // coordinates and a radius of 40. The centre is then converted into the view's
        // coordinates.
        const juce::Point<int> centreInTile (ring.getX() + ring.getWidth() / 2, ring.getY() + ring.getHeight() / 2);
        const auto centre = view.getLocalPoint (tile.get(), centreInTile);

        RingGlow glow;
        glow.centreX = (float) centre.x;
        glow.centreY = (float) centre.y;
        glow.radius = (float) ring.getWidth() * 0.5f;
        glow.colour = trackStateColour (tile->getShownState()).getARGB();
        rings.push_back (glow);
    }

    return rings;
}

juce::String TrackTiles::formatLoopSeconds (int samples, double sampleRate)
{
    return mainRules::formatLoopSeconds (samples, sampleRate);
}

//==============================================================================
void TrackTiles::showTagTempoPopup (int index)
{
    if (index < 0 || index >= (int) tiles.size())
        return;

    // Only a track with a loop can be tagged. Otherwise a log line is written and no popup opens.
    if (engine.getTrackStatus (index).loopLength <= 0)
    {
        log ("Track " + juce::String (index + 1) + " has no recording to tag");
        return;
    }

    // The popup can outlive this object. The weak reference turns a late answer into nothing.
    juce::WeakReference<TrackTiles> safeThis (this);
    auto content = std::make_unique<BarsPopupContent> (engine.getTrackBars (index), engine.getBeatsPerBar(),
                                                       [safeThis, index] (double bars, int beatsPerBar)
                                                       {
                                                           if (auto* self = safeThis.get())
                                                               self->tagTrackTempo (index, bars, beatsPerBar);
                                                       });

    // The popup is kept so that tagTrackTempo can close this popup alone.
    tagTempoCallOut = &launchPopupCard (std::move (content), tiles[(size_t) index]->getTagButton());
}

void TrackTiles::tagTrackTempo (int index, double bars, int beatsPerBar)
{
    // The bars are set first so the log line and the hooks see the tagged beat count and tempo.
    engine.setTrackBars (index, bars, beatsPerBar);
    callHook (onEdited);
    log (mainRules::tagLogLine (index, bars, beatsPerBar, engine.getTrackStatus (index).beatCount, engine.getTempoBpm()));
    callHook (onTempoTagged);

    // Only the box this part opened: another modal prompt that is open (a restore or
    // unsaved-changes question) must keep waiting for the user's own answer.
    if (auto* box = tagTempoCallOut.getComponent())
        box->dismiss();
}

//==============================================================================
TracksGridLayout TrackTiles::layOut (juce::Rectangle<int> area, bool narrow, int tracksPerRow, int rowHeight)
{
    tracksViewport.setBounds (area);

    juce::Array<juce::Component*> shown;

    // Every tile is passed to the grid layout along with the add-track card.
    for (auto& tile : tiles)
        shown.add (tile.get());

    return layOutTracksGrid (tracksViewport, tracksGrid, shown, addTrackPanel, narrow, tracksPerRow, rowHeight);
}

void TrackTiles::flashActionButton (int tile, const juce::String& action)
{
    // Action flashes for a tile index outside the list are ignored.
    if (tile >= 0 && tile < (int) tiles.size())
        tiles[(size_t) tile]->flashActionButton (action);
}
