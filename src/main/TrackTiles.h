#pragma once

#include "base/TamboJuce.h"
#include "look/IconButton.h"
#include "look/ShaderBackground.h"
#include "main/PartSupport.h"
#include "views/InputActivity.h"
#include "views/TrackControlComponent.h"
#include "views/TracksGrid.h"

#include <functional>
#include <memory>
#include <vector>

class LoopEngine;

//==============================================================================
// The tracks as the main view shows them: one tile per engine track in the scrolling grid with
// the add-track card, the transport (Stop All, Play All, Clear All), what each tile's buttons
// and selectors do to its track, the per-track source and MIDI settings kept in the settings
// file, the tiles following the engine at each status tick, the engine's events as log lines,
// and tagging a loop with its bars.
//
// The engine's track list and this part's tiles change together, through this part. Message
// thread.
class TrackTiles
{
public:
    // Adds the grid and the transport to view. inputLevels: the strip whose levels the source
    // selectors' items show.
    TrackTiles (juce::Component& view, LoopEngine&, juce::PropertiesFile&, PartLog log, InputActivityStrip& inputLevels);
    ~TrackTiles();

    //==========================================================================
    // Hooks the wiring installs.
    // A tile or transport button: it runs the action, or in learn mode names the control.
    std::function<void (const juce::String& controlId, std::function<void()> action)> learnOrRun;
    std::function<void (int index)> onTileAdded;   // its control ids are registered
    std::function<void (int index)> onTileRemoved; // and unregistered
    std::function<void()> onEdited;                // the user changed the loop
    std::function<void (int index)> onBeatsInferred; // the program gave the track beats
    std::function<void (int index)> onTrackAudioTouched; // a press, stop, clear or undo of the track
    std::function<juce::StringArray()> activeInputNames;
    std::function<bool()> inputsWentAway; // the device lost every input by itself
    std::function<void()> onInputMissing; // a take was refused: the audio banner says why
    std::function<void (const juce::String& line)> onFailure; // for the window (the log has it already)
    std::function<void()> onTempoTagged; // the loop's MIDI files follow the new tempo
    std::function<void()> onLayoutNeeded;

    //==========================================================================
    // Tracks and their tiles.
    // Two tracks when the engine has none, else a tile for each of its tracks.
    void addStartTracks();
    // The engine's tracks made count (at least 1), and a tile for each (tracks added to the
    // engine by a loader beforehand get theirs here).
    void setTrackCount (int count);
    // False (nothing added) when there was no memory for the track.
    bool addLoopTrack();
    void addTrackUi (int index);
    void removeLastTrackUi();
    void removeLastTrack();
    void syncTracksToEngine();
    void addTrackFromPanel();

    // Per-track settings.
    juce::String inputSourceName (int selector);
    void setTrackInputSource (int index);
    void setTrackMidiInput (int index, juce::String deviceId, int channel);
    void setTrackMidiOutput (int index, juce::String deviceId, int channel);
    // Tracks take what the settings file stores for them (restoreSaved) or keep what the engine
    // holds.
    void populateTrackSourceSelectors (bool restoreSaved);
    void populateTrackMidiSelectors (bool restoreSaved);

    // What a tile's buttons and the track control ids do to engine track index.
    void tapTrack (int index);
    void stopTrack (int index);
    void clearTrack (int index);
    void toggleTrackMute (int index);
    void toggleTrackUndo (int index);
    void setTrackGainFromControl (int index, float value); // value 0..1 gives gain 0..2
    void setTrackGainFromTile (int index, float gain);

    //==========================================================================
    // The status timer's share, and the rings the background glows behind.
    void updateTrackStatus();
    void logEngineEvents();
    std::vector<RingGlow> collectTrackRings(); // in the view's coordinates
    static juce::String formatLoopSeconds (int samples, double sampleRate);

    // Bars tagging.
    void showTagTempoPopup (int index);
    void tagTrackTempo (int index, double bars, int beatsPerBar);
    juce::CallOutBox* getTagTempoCallOut() const { return tagTempoCallOut.getComponent(); }

    //==========================================================================
    // The grid in the area the view layout gives it; returns the layout used.
    TracksGridLayout layOut (juce::Rectangle<int> area, bool narrow, int tracksPerRow, int rowHeight);
    void flashActionButton (int tile, const juce::String& action);

    int getNumTiles() const noexcept { return (int) tiles.size(); }
    TrackControlComponent& getTile (int index) { return *tiles[(size_t) index]; }
    juce::Viewport& getViewport() noexcept { return tracksViewport; }
    AddTrackPanel& getAddTrackPanel() noexcept { return addTrackPanel; }
    IconButton& getStopAllButton() noexcept { return stopAllButton; }
    IconButton& getPlayAllButton() noexcept { return playAllButton; }
    HoldButton& getClearAllButton() noexcept { return clearAllButton; }

private:
    // Refill every tile's selectors; tracks from firstRestoredTrack on take what the settings
    // file stores for them, the others keep what the engine holds.
    void refillTrackSourceSelectors (int firstRestoredTrack);
    void refillTrackMidiSelectors (int firstRestoredTrack);
    // A track's MIDI input or output set, stored and logged.
    void setTrackMidiRoute (int index, bool output, const juce::String& deviceId, int channel);

    juce::Component& view;
    LoopEngine& engine;
    juce::PropertiesFile& settings;
    PartLog log;
    InputActivityStrip& inputLevels;

    juce::Viewport tracksViewport;
    TracksGrid tracksGrid;
    std::vector<std::unique_ptr<TrackControlComponent>> tiles;
    AddTrackPanel addTrackPanel;
    IconButton stopAllButton;
    IconButton playAllButton;
    HoldButton clearAllButton;
    bool populatingTrackSources = false;
    // The bars pop-up opened last; applying closes this one and no other modal component.
    juce::Component::SafePointer<juce::CallOutBox> tagTempoCallOut;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackTiles)
    JUCE_DECLARE_NON_COPYABLE (TrackTiles)
};
