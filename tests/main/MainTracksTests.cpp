// Track tiles and per-track settings on a main component built headless: tracks added and
// removed with their tiles and control ids, the source and MIDI selectors, and what the settings
// file keeps of them for the next start.
#include "main/MainTestSupport.h"

#include "engine/MidiTestSupport.h"
#include "main/LoopsTestSupport.h"
#include "main/TrackRules.h"

#include <gtest/gtest.h>

using namespace maintest;

namespace
{
// Engine tracks, tiles (in the grid, numbered in order) and the tracks' control ids agree.
void expectInStep (MainComponent& main, int count)
{
    // ASSERT inside a helper only returns from the helper, so a count mismatch stops here before
    // the loop below asks for tiles that may not be there.
    ASSERT_EQ (main.getEngine().getNumTracks(), count);
    ASSERT_EQ (main.getTracks().getNumTiles(), count);
    main.runStatusTick();

    for (int i = 0; i < count; ++i)
    {
        // A tile with no parent is not in the grid; the number shown is one-based, so tile 0 must
        // read "1".
        EXPECT_NE (tile (main, i).getParentComponent(), nullptr);
        EXPECT_EQ (tile (main, i).getNumberText(), juce::String (i + 1));
    }

    juce::StringArray trackIds;

    for (const auto& id : main.getControlBindings().getRegistry().getRegisteredIds())
        if (id.startsWith ("track."))
            trackIds.add (id);

    // Each track registers six "track." ids, so three tracks give 18; the loop below checks the
    // newest track's six, numbered from one, e.g. "track.3.tap" when count is 3.
    EXPECT_EQ (trackIds.size(), 6 * count);

    for (auto* action : {"tap", "stop", "clear", "muteToggle", "undo", "gain"})
        EXPECT_TRUE (trackIds.contains ("track." + juce::String (count) + "." + action)) << action;
}

// A main component on a fake backend with the given inputs, on a settings file of the caller's,
// started as the window starts it.
std::unique_ptr<MainComponent> startOn (juce::PropertiesFile& settings, std::vector<std::string>& journal,
                                        juce::StringArray inputs = {"capture_1", "capture_2"})
{
    // The inputs are captured by value, so the backend set-up does not depend on the parameter
    // after startOn returns.
    auto main = std::make_unique<MainComponent> (true, settings, fakeBackendFactory (journal, [inputs] (FakeBackend& b)
                                                                                     { b.activeInputs = inputs; }));
    // Start-up goes through the permission request, as the window's start does, before the
    // component is handed back.
    main->getAudioSetup().requestMicrophonePermission ({});
    return main;
}
} // namespace

TEST (MainTracks, TracksComeAndGoWithTheirTilesAndControlIds)
{
    // The watch writes its marker first, so only lines from the rig built after it are seen.
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    auto& tracks = main.getTracks();

    // Growing to 16 logs each added track; the check starts at track 3, the first past the two
    // tracks the log shows the rig starting with.
    tracks.setTrackCount (16);
    expectInStep (main, 16);
    EXPECT_TRUE (log.inOrder ({"Added loop track 3", "Added loop track 16"}));
    tracks.addLoopTrack();
    expectInStep (main, 17);

    // Counting down from 17, each removal must log the number of the track it took, e.g. count 17
    // logs "Removed loop track 17" and leaves 16.
    for (int count = 17; count > 1; --count)
    {
        tracks.removeLastTrack();
        expectInStep (main, count - 1);
        EXPECT_TRUE (log.contains ("Removed loop track " + juce::String (count)));
    }

    // The only track stays, and nothing is said about it.
    const auto lines = log.lines().size();
    tracks.removeLastTrack();
    tracks.setTrackCount (0);
    tracks.setTrackCount (-3);
    expectInStep (main, 1);
    // The line count taken before the three calls must not change, so any log line from them fails
    // here.
    EXPECT_EQ (log.lines().size(), lines);

    // The keys of removed tracks stay bound (and fire nothing) until the tracks come back.
    EXPECT_NE (main.getControlBindings().getRegistry().getKeyboardMappings().find ("track.3.tap"), nullptr);
    // With only one track, key '3' is still reported as handled.
    EXPECT_TRUE (main.keyPressed (juce::KeyPress ('3')));
    tracks.setTrackCount (3);
    expectInStep (main, 3);
    // The engine is prepared and sync record turned off before the tap, so one block is expected
    // to take track 3 into Recording.
    engine.prepareWithDefaults (48000.0);
    engine.setSyncRecord (false);
    EXPECT_TRUE (main.keyPressed (juce::KeyPress ('3')));
    juce::AudioBuffer<float> in (2, 256), out (2, 256);
    in.clear();
    engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 256);
    // Index 2 is track 3, the track bound to key '3'.
    EXPECT_EQ (engine.getTrackStatus (2).state, LoopEngine::Recording);
}

TEST (MainTracks, RemovingATrackEndsTheNotesItLeftSounding)
{
    FakeRig rig;
    auto& engine = rig->getEngine();
    // The state is shared, so the test can still read what the fake outputs sent after the
    // provider is handed to the engine.
    auto outputs = std::make_shared<tambo::test::FakeMidiOutputs::State>();
    outputs->present = {"out"};
    engine.setMidiOutputProvider (std::make_unique<tambo::test::FakeMidiOutputs> (outputs));
    engine.prepareWithDefaults (48000.0);

    // A one-second loop (48000 samples at 48 kHz), playing, with a note-on at sample 10, loaded
    // into index 1, the second track, which removeLastTrack takes away.
    LoopEngine::TrackLoad load;
    load.lengthSamples = 48000;
    load.state = LoopEngine::Playing;
    load.midiOutputDevice = "out";
    load.midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    ASSERT_TRUE (engine.loadTrack (1, std::move (load)));

    juce::AudioBuffer<float> in (2, 512), out (2, 512);
    in.clear();
    // One 512-sample block passes sample 10, so the note-on is sent; the wait is for that first
    // message.
    engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512);
    auto& sink = *outputs->sinks.at ("out");
    ASSERT_TRUE (tambo::test::waitForSent (sink, 1));

    rig->getTracks().removeLastTrack();
    ASSERT_TRUE (tambo::test::waitForSent (sink, 2));
    // The second message is a note-off for note 60 on channel 1 (status 0x80), velocity 0.
    EXPECT_EQ (sink.getSent()[1].bytes, (std::vector<juce::uint8>{0x80, 60, 0}));
}

TEST (MainTracks, SourceSelectorsOfferTheDevicesInputsAndFitTheStoredChoice)
{
    // Each row gives the active inputs, the stored source, whether to restore it, the engine's
    // selector before the refill, and the expected engine selector, selected combo id and item
    // count.
    struct Row
    {
        juce::StringArray inputs;
        juce::String stored; // "track1Source"; empty: none
        bool restore;
        int current; // track 1's selector before the refill
        int selector, selectedId, items;
    };
    // With no inputs only one item is left and nothing is selected (id 0, selector -1); a stored
    // "-2" on a mono device falls back to selector 0, id 100.
    const Row rows[] = {
        {{"mono"}, {}, true, -1, 0, 100, 2},
        {{"mono"}, "-2", true, -1, 0, 100, 2},
        {{}, {}, true, -1, -1, 0, 1},
        {{"a", "b", "c"}, "-4", true, -1, -2, 2, 5},
        {{"a", "b"}, "-1000000", true, -1, -1000000, 100000, 4},
        {{"a", "b"}, "1", true, -2, 1, 101, 4},
        // Without restoring, the engine's selector is kept (and fitted), whatever is stored.
        {{"a", "b"}, "1", false, 0, 0, 100, 4},
        {{"a", "b", "c"}, "1", false, -4, -2, 2, 5},
    };

    for (const auto& r : rows)
    {
        // The trace names the row, since all rows share this one test.
        SCOPED_TRACE (r.inputs.joinIntoString (",") + " stored " + r.stored);
        // A watch per row, so the populated line must come from this row's rig and not an earlier
        // one.
        LogWatch log;
        FakeRig rig ([&] (FakeBackend& b)
                     { b.activeInputs = r.inputs; },
                     true, [&] (juce::PropertiesFile& s)
                     {
                         if (r.stored.isNotEmpty())
                             s.setValue (settingsKeys::trackSource (1), r.stored); });
        auto& main = *rig;
        auto& engine = main.getEngine();
        // The selector is set before the refill so the rows without restore show whether it is
        // kept.
        engine.setTrackInputSelector (0, r.current);

        main.getTracks().populateTrackSourceSelectors (r.restore);

        auto& selector = tile (main, 0).getSourceSelector();
        EXPECT_EQ (engine.getTrackStatus (0).inputSelector, r.selector);
        EXPECT_EQ (selector.getSelectedId(), r.selectedId);
        EXPECT_EQ (selector.getNumItems(), r.items);
        // The stored value, or its absence, is unchanged by the refill.
        EXPECT_EQ (rig.scratch.settings.getValue (settingsKeys::trackSource (1)), r.stored) << "a refill stores nothing";
        // The logged list joins the inputs with ", ", or reads "(none)" when there are none.
        EXPECT_TRUE (log.contains ("Track source selectors populated: " + (r.inputs.isEmpty() ? juce::String ("(none)") : r.inputs.joinIntoString (", "))));

        // Every input choice shows the input's activity; "No audio input" is a plain item.
        for (juce::PopupMenu::MenuItemIterator it (*selector.getRootMenu()); it.next();)
        {
            const auto& item = it.getItem();

            // Items with id 0 in a JUCE popup menu are not choices (separators, headers), so they
            // are skipped.
            if (item.itemID != 0)
                EXPECT_EQ (dynamic_cast<InputLevelMenuItem*> (item.customComponent.get()) != nullptr,
                           item.itemID != trackRules::noInputItemId)
                    << item.text;
        }
    }
}

TEST (MainTracks, ChosenInputsAndMidiRoutesAreStoredAndComeBackOnTheNextStart)
{
    LogWatch log;
    ScratchSettings scratch;
    std::vector<std::string> journal;

    {
        // The first component lives only in this block, so the checks after it read what stays
        // once it is gone.
        auto main = startOn (scratch.settings, journal, {"capture_1", "capture_2", "capture_3"});
        auto& engine = main->getEngine();

        // What the selectors do when the user picks an item.
        tile (*main, 1).getSourceSelector().setSelectedId (102, juce::sendNotificationSync);
        tile (*main, 1).onMidiInputChanged ("keys-id", 3);
        tile (*main, 0).onMidiOutputChanged ("synth-id", 0);
        // Channel 0 is logged as "ch any"; an empty device logs "(none)" and clears the route.
        tile (*main, 0).onMidiOutputChanged ("", 7);

        EXPECT_EQ (engine.getTrackStatus (1).inputSelector, 2);
        EXPECT_EQ (engine.getTrackMidiInputDevice (1), "keys-id");
        EXPECT_EQ (engine.getTrackStatus (1).midiInputChannel, 3);
        EXPECT_TRUE (log.inOrder ({"Loop 2 source: capture_3", "Loop 2 MIDI in: keys-id ch 3", "Loop 1 MIDI out: synth-id ch any",
                                   "Loop 1 MIDI out: (none)"}));
        // This route is set after the log check, so the stored route must be this last one
        // (synth-id, channel 5), not the cleared one.
        tile (*main, 0).onMidiOutputChanged ("synth-id", 5);
    }

    auto& s = scratch.settings;
    // Source keys are numbered from one (tile 1 is trackSource (2)), the MIDI keys from zero (tile
    // 1 is trackMidiIn (1)).
    EXPECT_EQ (s.getIntValue (settingsKeys::trackSource (2)), 2);
    EXPECT_EQ (s.getValue (settingsKeys::trackMidiIn (1)), "keys-id");
    EXPECT_EQ (s.getIntValue (settingsKeys::trackMidiInChannel (1)), 3);
    EXPECT_EQ (s.getValue (settingsKeys::trackMidiOut (0)), "synth-id");
    EXPECT_EQ (s.getIntValue (settingsKeys::trackMidiOutChannel (0)), 5);

    // A second properties object on the same file, so the second start reads what was written to
    // disk, not what the first object held.
    juce::PropertiesFile reread (scratch.file.getFile(), makeAppSettingsOptions());
    auto main = startOn (reread, journal, {"capture_1", "capture_2", "capture_3"});
    auto& engine = main->getEngine();
    EXPECT_EQ (engine.getTrackStatus (1).inputSelector, 2);
    EXPECT_EQ (tile (*main, 1).getSourceSelector().getSelectedId(), 102);
    EXPECT_EQ (engine.getTrackStatus (0).inputSelector, -2) << "nothing stored: the first pair";
    EXPECT_EQ (engine.getTrackMidiInputDevice (1), "keys-id");
    EXPECT_EQ (engine.getTrackStatus (1).midiInputChannel, 3);
    EXPECT_EQ (engine.getTrackMidiOutputDevice (0), "synth-id");
    EXPECT_EQ (engine.getTrackStatus (0).midiOutputChannel, 5);
    // The expected counts come from the machine's own JUCE device lists, so the line matches on
    // any machine.
    EXPECT_TRUE (log.contains ("MIDI selectors populated: in=" + juce::String (juce::MidiInput::getAvailableDevices().size()) + ", out=" + juce::String (juce::MidiOutput::getAvailableDevices().size())));
}

TEST (MainTracks, ATrackAddedFromThePanelTakesItsStoredSettingsAndTheOthersKeepTheirs)
{
    // Track 1's stored values (source key 1, MIDI key 0) must be ignored; track 3's (source key 3,
    // MIDI key 2) must be taken up.
    FakeRig rig ({}, true, [] (juce::PropertiesFile& s)
                 {
                     s.setValue (settingsKeys::trackSource (1), 0);
                     s.setValue (settingsKeys::trackMidiIn (0), "stored-keys");
                     s.setValue (settingsKeys::trackSource (3), 1);
                     s.setValue (settingsKeys::trackMidiIn (2), "keys-id");
                     s.setValue (settingsKeys::trackMidiInChannel (2), 4); });
    auto& main = *rig;
    auto& engine = main.getEngine();
    auto& tracks = main.getTracks();
    // The size gives the viewport real bounds for the scroll checks below.
    main.setSize (980, 760);

    // Track 1 plays from what a loaded loop chose, not from the settings.
    engine.setTrackInputSelector (0, 1);
    engine.setTrackMidiInput (0, "loaded-keys", 2);

    // From two tracks, the panel adds track 3, which takes its stored source 1 and keys-id on
    // channel 4.
    tracks.addTrackFromPanel();
    expectInStep (main, 3);
    EXPECT_EQ (engine.getTrackStatus (2).inputSelector, 1);
    EXPECT_EQ (engine.getTrackMidiInputDevice (2), "keys-id");
    EXPECT_EQ (engine.getTrackStatus (2).midiInputChannel, 4);
    EXPECT_EQ (engine.getTrackStatus (0).inputSelector, 1);
    EXPECT_EQ (engine.getTrackMidiInputDevice (0), "loaded-keys");
    EXPECT_EQ (engine.getTrackStatus (0).midiInputChannel, 2);

    // The new tile flashes, and the loop is marked as changed.
    EXPECT_GT (tile (main, 2).getFlashLevel(), 0.0f);
    EXPECT_TRUE (main.getLoopDocument().isDirty());

    // Once the grid is taller than its viewport, the new tile is kept in view, with the panel
    // where both fit: when the panel moves on to a row of its own, the new tile stays in sight.
    auto& viewport = tracks.getViewport();
    juce::Component* panel = nullptr;

    for (auto* child : viewport.getViewedComponent()->getChildren())
        if (dynamic_cast<AddTrackPanel*> (child) != nullptr)
            panel = child;

    ASSERT_NE (panel, nullptr);

    // After each of 12 more tracks the new tile must lie in the view; the panel is held to that
    // only when tile and panel fit in one view height together.
    for (int added = 0; added < 12; ++added)
    {
        tracks.addTrackFromPanel();
        const auto count = main.getEngine().getNumTracks();
        const auto newTile = tile (main, count - 1).getBounds();
        const auto view = viewport.getViewArea();
        EXPECT_TRUE (view.contains (newTile)) << count << " tracks";

        if (newTile.getUnion (panel->getBounds()).getHeight() <= view.getHeight())
            EXPECT_TRUE (view.contains (panel->getBounds())) << count << " tracks";
    }

    // By then the grid is taller than the view, so it has scrolled down.
    EXPECT_GT (viewport.getViewPositionY(), 0);
}

// Play All gives an untagged track beats from the tagged ones. That is the program's doing, not
// the user's: the loop stays clean for quitting, for New and Open and for the autosave, and the
// beats go into the loop folder with the user's next save.
TEST (MainTracks, BeatsPlayAllGivesAnUntaggedTrackLeaveTheLoopCleanAndGoIntoTheNextSave)
{
    FakeRig rig;
    auto& engine = rig->getEngine();
    engine.prepareWithDefaults (48000.0);
    auto& loop = rig->getLoopDocument();
    auto scripted = std::make_unique<loopstest::ScriptedDialogs>();
    auto* dialogs = scripted.get();
    loop.setDialogs (std::move (scripted));

    loopstest::freshLoopsHome();
    ProjectSnapshot jam;
    jam.sampleRate = 48000.0;
    jam.trackCount = 2;
    jam.beatsPerBar = 4;
    jam.bpm = 120.0;

    for (const int i : {0, 1})
    {
        ProjectSnapshot::Track track;
        track.index = i;
        // Track 0 is 96000 samples with 4 beats (24000 per beat, 0.5 s at 120 bpm); track 1 is
        // 48000 samples and untagged, so it should come out at 2 beats.
        track.lengthSamples = 96000 / (i + 1);
        track.beats = i == 0 ? 4 : 0;
        track.audio = loopstest::signal (2, track.lengthSamples, 1.0f);
        jam.tracks.push_back (std::move (track));
    }

    const auto folder = loopLibraryFolder().getChildFile ("Jam");
    ASSERT_TRUE (saveProject (jam, folder).ok);
    // The background write is let finish before the loaded path is checked.
    loop.loadProject (folder.getChildFile ("project.xml"), true);
    loop.finishBackgroundWrite();
    ASSERT_EQ (loop.getCurrentProjectPath(), folder.getChildFile ("project.xml").getFullPathName());
    ASSERT_EQ (engine.getTrackBeats (1), 0);

    engine.requestPlayAll();
    juce::AudioBuffer<float> in (2, 512), out (2, 512);
    in.clear();
    engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512);
    // After one block and a status tick, Play All has tagged track 2: 48000 / 24000 = 2 beats.
    rig->runStatusTick();
    ASSERT_EQ (engine.getTrackBeats (1), 2);

    // The autosave runs, and the loop must still not count as changed.
    loop.autosaveTick();
    loop.finishBackgroundWrite();
    EXPECT_FALSE (loop.isDirty());

    bool ran = false;
    // With the loop clean, both guards run their actions without asking, and the scripted dialogs
    // receive no question.
    loop.guardUnsavedChanges ([&ran]
                              { ran = true; });
    EXPECT_TRUE (ran);

    bool quit = false;
    loop.confirmQuit ([&quit]
                      { quit = true; });
    EXPECT_TRUE (quit);
    EXPECT_TRUE (dialogs->questions.empty());

    // The user's save writes the given beats, so the reread project holds 2 beats for track index
    // 1.
    loop.saveCurrentProject ({});
    loop.finishBackgroundWrite();
    const auto saved = readProjectXml (folder.getChildFile ("project.xml"));
    ASSERT_EQ (saved.tracks.size(), 2u);
    EXPECT_EQ (saved.tracks[1].beats, 2);
}
