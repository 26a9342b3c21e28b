// Control ids, learn mode, keys and flashes on a main component built headless: what a tap, a
// key or a MIDI message reaches through the wiring, how learn mode binds them; and the default
// keys of a first run, on the control bindings built alone.
#include "main/MainTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace maintest;

namespace
{
// One block of silence; the output's peak.
float runBlock (LoopEngine& engine)
{
    // Both buffers are cleared because a new AudioBuffer's samples are not guaranteed to be zero.
    // getMagnitude over samples 0 to 512 takes the largest absolute sample across both output
    // channels, so any sound the engine mixes in gives a non-zero result.
    juce::AudioBuffer<float> in (2, 512), out (2, 512);
    in.clear();
    out.clear();
    engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512);
    return out.getMagnitude (0, 512);
}

// Loads a 4800-sample track, a tenth of a second at 48 kHz, straight into Playing. A failed
// ASSERT_TRUE in a void helper returns from this helper only, so the calling test carries on with
// the engine unchanged.
void loadPlayingLoop (LoopEngine& engine, int index)
{
    LoopEngine::TrackLoad load;
    load.lengthSamples = 4800;
    load.state = LoopEngine::Playing;
    ASSERT_TRUE (engine.loadTrack (index, std::move (load)));
}

// A flash shows as a button held in buttonDown, so the flash tests read the button's state rather
// than its colour.
bool isDown (juce::Button& b)
{
    return b.getState() == juce::Button::buttonDown;
}

// The ids fired by keys or MIDI from now on (in place of the flashes).
std::shared_ptr<juce::StringArray> recordFiredIds (ControlRegistry& controls)
{
    // The callback captures the shared pointer by value. The array therefore stays alive for as
    // long as the registry keeps the callback, even after the test drops its own copy.
    auto fired = std::make_shared<juce::StringArray>();
    controls.setOnActionFired ([fired] (const juce::String& id)
                               { fired->add (id); });
    return fired;
}
} // namespace

TEST (MainControls, TilesTransportAndPadsActOutsideLearnMode)
{
    FakeRig rig;
    auto& engine = rig->getEngine();
    auto& tracks = rig->getTracks();
    // The rate gives the engine something to run blocks with. Track index 1 is the second tile;
    // its loop is what the transport buttons act on.
    engine.prepareWithDefaults (48000.0);
    loadPlayingLoop (engine, 1);

    // The test reads the state only after a block has run, which gives the engine one block to act
    // on each transport request.
    tracks.getStopAllButton().onClick();
    runBlock (engine);
    EXPECT_EQ (engine.getTrackStatus (1).state, LoopEngine::Stopped);

    tracks.getPlayAllButton().onClick();
    runBlock (engine);
    EXPECT_EQ (engine.getTrackStatus (1).state, LoopEngine::Playing);

    // Sync record is left at its default (on), so a tap on the empty first track leaves it Armed.
    // Tests that switch sync record off see Recording instead.
    tracks.getTile (0).getRingInteractor().onTap();
    runBlock (engine);
    EXPECT_EQ (engine.getTrackStatus (0).state, LoopEngine::Armed);
    EXPECT_TRUE (rig->getLoopDocument().isDirty()) << "a tap is a change of the loop";

    // Mute is read back without running a block; the status shows it as soon as onClick returns.
    tracks.getTile (1).getMuteButton().onClick();
    EXPECT_TRUE (engine.getTrackStatus (1).muted);

    // A pad id plays its pad.
    EXPECT_EQ (runBlock (engine), 0.0f);
    // This is the first pad, fired through the registry with full value, just as a bound key or
    // MIDI message would fire it.
    rig->getControlBindings().getRegistry().invokeAction ("pad.1.hit", 1.0f);
    float peak = 0.0f;

    // Eight blocks are 4096 samples, about 85 ms at 48 kHz. Keeping the loudest of them means the
    // test passes wherever in that window the hit's sound starts.
    for (int i = 0; i < 8; ++i)
        peak = juce::jmax (peak, runBlock (engine));

    EXPECT_GT (peak, 0.01f);
}

TEST (MainControls, EveryControlIdActsFromAKeyAndFromAMidiMessage)
{
    using Engine = LoopEngine;

    // This is the same eight-block window as the pad test, so the pad rows pass however late in it
    // their sound begins.
    auto loud = [] (Engine& e)
    {
        float peak = 0.0f;

        for (int i = 0; i < 8; ++i)
            peak = juce::jmax (peak, runBlock (e));

        return peak > 0.01f;
    };
    auto stateAfterBlock = [] (Engine& e, int track)
    {
        runBlock (e);
        return e.getTrackStatus (track).state;
    };

    // setUp may be null and runs before the binding fires. acted receives the value the trigger
    // carried, which only the gain row uses.
    struct Row
    {
        const char* id;
        std::function<void (Engine&)> setUp;
        std::function<bool (Engine&, float value)> acted;
    };
    const Row rows[] = {
        {"global.stopAll", [] (Engine& e)
         { loadPlayingLoop (e, 1); },
         [&] (Engine& e, float)
         { return stateAfterBlock (e, 1) == Engine::Stopped; }},
        {"global.playAll", [] (Engine& e)
         {
             // The loop is stopped first, and a block is run so the stop takes hold. That way
             // playAll has a Stopped track to bring back.
             loadPlayingLoop (e, 1);
             e.requestTrackStop (1);
             runBlock (e); },
         [&] (Engine& e, float)
         { return stateAfterBlock (e, 1) == Engine::Playing; }},
        {"pad.5.hit", nullptr, [&] (Engine& e, float)
         { return loud (e); }},
        {"pad.16.hit", nullptr, [&] (Engine& e, float)
         { return loud (e); }},
        {"track.2.tap", nullptr, [&] (Engine& e, float)
         { return stateAfterBlock (e, 1) == Engine::Recording && e.getTrackStatus (0).state == Engine::Empty; }},
        {"track.1.stop", [] (Engine& e)
         { loadPlayingLoop (e, 0); },
         [&] (Engine& e, float)
         { return stateAfterBlock (e, 0) == Engine::Stopped; }},
        {"track.2.clear", [] (Engine& e)
         { loadPlayingLoop (e, 1); },
         [&] (Engine& e, float)
         { return stateAfterBlock (e, 1) == Engine::Empty; }},
        {"track.2.muteToggle", nullptr, [] (Engine& e, float)
         { return e.getTrackStatus (1).muted && ! e.getTrackStatus (0).muted; }},
        {"track.1.undo", nullptr, [] (Engine& e, float)
         { return e.getTrack (0)->undoToggleRequest.load() && ! e.getTrack (1)->undoToggleRequest.load(); }},
        {"track.2.gain", nullptr, [] (Engine& e, float value)
         { return std::abs (e.getTrackStatus (1).gain - 2.0f * value) < 1.0e-6f && e.getTrackStatus (0).gain == 1.0f; }},
    };

    // Each id runs twice, once by key and once by MIDI, each time on a fresh rig, so no state left
    // from one run can satisfy the next.
    for (const auto& r : rows)
    {
        for (const bool byMidi : {false, true})
        {
            SCOPED_TRACE (juce::String (r.id) + (byMidi ? " by MIDI" : " by key"));
            FakeRig rig;
            auto& engine = rig->getEngine();
            auto& controls = rig->getControlBindings().getRegistry();
            engine.prepareWithDefaults (48000.0);
            // With sync record off, track.2.tap goes straight to Recording instead of waiting
            // Armed.
            engine.setSyncRecord (false);

            if (r.setUp != nullptr)
                r.setUp (engine);

            auto fired = recordFiredIds (controls);
            float value = 1.0f;

            if (byMidi)
            {
                // The message below comes on channel 3 from the device named Knobs. This mapping's
                // empty device and channel 0 must therefore match it for the id to fire.
                controls.setMidiMappingsFromVar (juce::JSON::parse ("{\"" + juce::String (r.id) + "\": {\"device\": \"\", \"channel\": 0, \"kind\": \"cc\", \"dataByte\": 20}}"));
                engine.routeMidiInput (juce::MidiMessage::controllerEvent (3, 20, 96), "knobs-id", "Knobs");
                // A CC value of 96 becomes 96/127, about 0.756. The gain row then expects track
                // 2's gain at twice that, about 1.512, and track 1's gain left at 1.
                value = 96.0f / 127.0f;
                // A MIDI trigger reaches the fired list through the message loop, so the test
                // waits for the list instead of reading it at once.
                ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                               { return ! fired->isEmpty(); }));
            }
            else
            {
                // The binding is stored as upper-case 'K' with Alt, and the press is lower-case
                // 'k' with Alt. The press is still consumed, so the letter's case does not matter
                // for the match.
                controls.getKeyboardMappings().set (r.id, {'K', juce::ModifierKeys::altModifier});
                EXPECT_TRUE (rig->keyPressed (juce::KeyPress ('k', juce::ModifierKeys (juce::ModifierKeys::altModifier), 0)));
            }

            // Joining the fired ids must give exactly this id: one trigger fires one control, and
            // nothing else fires.
            EXPECT_EQ (fired->joinIntoString (","), r.id);
            EXPECT_TRUE (r.acted (engine, value));
        }
    }
}

TEST (MainControls, LearnModeBindsAKeyAndAMidiMessageToTheTappedControl)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    auto& bindings = main.getControlBindings();
    auto& controls = bindings.getRegistry();
    auto& banner = bindings.getLearnBanner();
    auto& settings = rig.scratch.settings;
    engine.prepareWithDefaults (48000.0);
    engine.setSyncRecord (false);

    // Colours are compared as ARGB integers so that the banner's three stages (waiting, listening,
    // bound) can be told apart exactly.
    auto bannerColour = [&]
    { return banner.findColour (juce::TextButton::buttonColourId).getARGB(); };

    bindings.setLearnMode (true);
    EXPECT_TRUE (bindings.isLearnMode());
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (bannerColour(), controlRules::learnWaitingBanner().colour.getARGB());
    EXPECT_EQ (banner.getButtonText(), "Learn mode: tap a control, then press a key or send MIDI. Tap here to finish.");
    EXPECT_TRUE (log.contains ("Learn: tap a control to arm it, then press a key or send a MIDI message"));

    // A tap names the control instead of recording.
    tile (main, 0).getRingInteractor().onTap();
    // A block is run so that a recording, had the tap started one, would show; the track must stay
    // Empty.
    runBlock (engine);
    EXPECT_EQ (engine.getTrackStatus (0).state, LoopEngine::Empty);
    EXPECT_EQ (controls.getLearnTarget(), "track.1.tap");
    EXPECT_EQ (bannerColour(), controlRules::learnListeningBanner ({}).colour.getARGB());
    EXPECT_EQ (banner.findColour (juce::TextButton::textColourOffId), controlRules::learnListeningBanner ({}).ink);
    EXPECT_EQ (banner.getButtonText(), juce::String (juce::CharPointer_UTF8 ("Listening for \"Track 1 \xc2\xb7 Tap\": press a key or send MIDI. Tap here to cancel.")));
    EXPECT_TRUE (log.contains ("Learn: armed track.1.tap, press a key or send a MIDI message"));

    // The key 'm' is stored as key code 77, which is 'M', with no modifiers. The press both binds
    // the key and clears the learn target, so the next press acts instead of learning.
    EXPECT_TRUE (main.keyPressed (juce::KeyPress ('m')));
    EXPECT_TRUE (controls.getLearnTarget().isEmpty());
    EXPECT_EQ (*controls.getKeyboardMappings().find ("track.1.tap"), (KeyTrigger{'M', 0}));
    EXPECT_TRUE (log.contains ("Key bound: track.1.tap -> M"));
    EXPECT_EQ (bannerColour(), controlRules::learnBoundBanner ({}, {}).colour.getARGB());
    EXPECT_EQ (banner.getButtonText(), juce::String (juce::CharPointer_UTF8 ("Bound \"Track 1 \xc2\xb7 Tap\" to key M. Tap another control, or tap here to finish.")));
    EXPECT_TRUE (settings.getValue (settingsKeys::keyboardMappings).contains ("\"track.1.tap\": {\"keyCode\": 77"));
    runBlock (engine);
    EXPECT_EQ (engine.getTrackStatus (0).state, LoopEngine::Empty) << "the learned key fired nothing";

    // The transport learns the same way; the MIDI message comes on a thread of its own and its
    // result arrives on the message thread.
    main.getTracks().getStopAllButton().onClick();
    EXPECT_EQ (controls.getLearnTarget(), "global.stopAll");
    std::thread midiInput ([&]
                           { engine.routeMidiInput (juce::MidiMessage::noteOn (10, 36, 0.8f), "pads-id", "Pads"); });
    // join only proves the MIDI thread has finished. The learn target is already empty at this
    // point, but the log line and the banner text still wait for the message loop.
    midiInput.join();
    EXPECT_TRUE (controls.getLearnTarget().isEmpty());
    EXPECT_FALSE (log.contains ("MIDI bound: global.stopAll -> Note 36 ch 10 (Pads)")) << "not on the MIDI thread";
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return log.contains ("MIDI bound: global.stopAll -> Note 36 ch 10 (Pads)"); }));
    EXPECT_EQ (banner.getButtonText(), "Bound \"Stop All\" to Note 36 ch 10 (Pads). Tap another control, or tap here to finish.");
    EXPECT_TRUE (settings.getValue (settingsKeys::midiMappings).contains ("global.stopAll"));

    // Leaving (by the banner) ends listening and keeps every binding.
    tile (main, 1).getStopButton().onClick();
    EXPECT_EQ (controls.getLearnTarget(), "track.2.stop");
    banner.onClick();
    EXPECT_FALSE (bindings.isLearnMode());
    EXPECT_FALSE (banner.isVisible());
    EXPECT_TRUE (controls.getLearnTarget().isEmpty());
    EXPECT_TRUE (log.contains ("Learn off"));
    EXPECT_EQ (controls.getNumMidiMappings(), 1);

    // Now the learned key and note act.
    EXPECT_TRUE (main.keyPressed (juce::KeyPress ('m')));
    runBlock (engine);
    EXPECT_EQ (engine.getTrackStatus (0).state, LoopEngine::Recording);

    auto fired = recordFiredIds (controls);
    engine.routeMidiInput (juce::MidiMessage::noteOn (10, 36, 0.8f), "pads-id", "Pads");
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return fired->contains ("global.stopAll"); }));

    // Switching off twice logs once.
    bindings.setLearnMode (false);
    EXPECT_EQ (log.count ("Learn off"), 1);
}

TEST (MainControls, KeysReachTheBindingsWithExactModifiers)
{
    FakeRig rig;
    auto& main = *rig;
    auto& controls = main.getControlBindings().getRegistry();
    // Escape and Ctrl+S are bound here on top of the default keys. They test that a binding takes
    // these keys before their usual meanings.
    controls.getKeyboardMappings().set ("pad.2.hit", {juce::KeyPress::escapeKey, 0});
    controls.getKeyboardMappings().set ("pad.3.hit", {'S', juce::ModifierKeys::ctrlModifier});
    auto fired = recordFiredIds (controls);

    // Shift and Ctrl are built apart so the rows can tell a bare key from a modified one: shift+Q
    // must not fire q's binding.
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);

    struct Row
    {
        juce::KeyPress key;
        bool consumed;
        const char* fires;
    };
    const Row rows[] = {
        {juce::KeyPress ('q'), true, "pad.1.hit"},
        {juce::KeyPress ('Q'), true, "pad.1.hit"}, // caps lock
        {juce::KeyPress ('Q', shift, 'Q'), false, ""},
        {juce::KeyPress ('v'), true, "pad.12.hit"},
        {juce::KeyPress (juce::KeyPress::spaceKey), true, "global.playAll"},
        {juce::KeyPress (juce::KeyPress::backspaceKey), true, "global.stopAll"},
        {juce::KeyPress (juce::KeyPress::F11Key), true, "global.toggleFullscreen"},
        {juce::KeyPress (juce::KeyPress::F11Key), true, "global.toggleFullscreen"}, // and out again
        {juce::KeyPress ('1'), true, "track.1.tap"},
        {juce::KeyPress ('9'), true, ""}, // bound, but there is no ninth track
        {juce::KeyPress (juce::KeyPress::escapeKey), true, "pad.2.hit"},
        {juce::KeyPress ('s', ctrl, 0), true, "pad.3.hit"}, // the binding, not the save
        {juce::KeyPress ('p'), false, ""},
    };

    // The fired list is cleared before each row so every row sees only its own key. The key's text
    // description names the row that fails.
    for (const auto& r : rows)
    {
        fired->clear();
        EXPECT_EQ (main.keyPressed (r.key), r.consumed) << r.key.getTextDescription();
        EXPECT_EQ (fired->joinIntoString (","), r.fires) << r.key.getTextDescription();
    }

    // In fullscreen, Escape only leaves it.
    FakeRig immersive ({}, true, [] (juce::PropertiesFile& s)
                       { s.setValue (settingsKeys::immersiveMode, true); });
    auto& immersiveControls = immersive->getControlBindings().getRegistry();
    immersiveControls.getKeyboardMappings().set ("pad.2.hit", {juce::KeyPress::escapeKey, 0});
    auto firedInFullscreen = recordFiredIds (immersiveControls);
    EXPECT_TRUE (immersive->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (firedInFullscreen->isEmpty());
    EXPECT_FALSE (immersive->getViewLayout().isImmersive());
}

TEST (MainControls, FiredControlsFlashWhatTheyName)
{
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    auto& controls = main.getControlBindings().getRegistry();
    auto& pads = main.getViewLayout().getPadGrid();

    // This is true if any of the tile's four buttons is held down, so a flash landing on the wrong
    // button of the tile still counts.
    auto tileButtonsDown = [&] (int index)
    {
        auto& t = tile (main, index);
        return isDown (t.getStopButton()) || isDown (t.getClearButton()) || isDown (t.getMuteButton()) || isDown (t.getUndoButton());
    };

    // Gain and tap have no button of their own on the tile, so firing them must leave all four
    // tile buttons up.
    controls.invokeAction ("track.2.gain", 0.5f);
    controls.invokeAction ("track.2.tap", 1.0f);
    EXPECT_FALSE (tileButtonsDown (1));

    // Stop on track 2 presses only tile index 1's stop button. Tile 0 stays untouched, so each
    // flash reaches the track that its id names.
    controls.invokeAction ("track.2.stop", 1.0f);
    EXPECT_TRUE (isDown (tile (main, 1).getStopButton()));
    EXPECT_FALSE (tileButtonsDown (0));

    // The transport ids and fullscreen flash their buttons in the tracks area and the layout, not
    // on a tile.
    for (auto [id, button] : {std::pair<const char*, juce::Button*>{"global.playAll", &main.getTracks().getPlayAllButton()},
                              {"global.stopAll", &main.getTracks().getStopAllButton()},
                              {"global.toggleFullscreen", &main.getViewLayout().getFullscreenButton()}})
    {
        controls.invokeAction (id, 1.0f);
        EXPECT_TRUE (isDown (*button)) << id;
    }

    // A pad fired by MIDI lights at 0.9 however softly the note was played.
    controls.setMidiMappingsFromVar (juce::JSON::parse (R"({"pad.3.hit": {"device": "", "channel": 0, "kind": "note", "dataByte": 40}})"));
    // The note's velocity is 0.2. The wait is for pad index 2, which is pad.3, to rise above 0.6,
    // and pad index 1 must stay dark.
    engine.routeMidiInput (juce::MidiMessage::noteOn (1, 40, 0.2f), "keys-id", "Keys");
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return pads.getPad (2)->getLevel() > 0.6f; }));
    EXPECT_EQ (pads.getPad (1)->getLevel(), 0.0f);
}

TEST (MainControls, TheFirstRunSeedsTheDefaultKeysAndOnlyThose)
{
    const juce::String userBindings = R"({"track.12.tap": {"keyCode": 80, "modifiers": 0}, "pad.1.hit": {"keyCode": 90, "modifiers": 1}})";

    struct Row
    {
        juce::String stored;
        bool seeded;
        int size;
        KeyTrigger pad1, track12, playAll;
    };
    // The first row gives the 24 default keys. In the second, 25 is those 24 plus track.12.tap, so
    // pad.1.hit was replaced by the default Q instead of added. The third row keeps exactly the
    // user's two bindings.
    const Row rows[] = {
        // A first run: the defaults only.
        {{}, false, 24, {'Q', 0}, {}, {juce::KeyPress::spaceKey, 0}},
        // Seeded key deleted: the default ids get their keys back, other bindings stay.
        {userBindings, false, 25, {'Q', 0}, {80, 0}, {juce::KeyPress::spaceKey, 0}},
        // Already seeded: the user's bindings as they are.
        {userBindings, true, 2, {90, 1}, {80, 0}, {}},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.stored + (r.seeded ? " seeded" : ""));
        ScratchSettings scratch;

        if (r.stored.isNotEmpty())
            scratch.settings.setValue (settingsKeys::keyboardMappings, r.stored);

        if (r.seeded)
            scratch.settings.setValue (settingsKeys::keyboardDefaultsSeeded, true);

        LoopEngine engine;
        juce::Component view;
        // The bindings are built alone, on a plain component and an unprepared engine. Seeding
        // happens in this constructor, with no main component involved.
        ControlBindings bindings (view, engine, scratch.settings, logLine);

        auto keyOf = [&] (const char* id)
        {
            auto* k = bindings.getRegistry().getKeyboardMappings().find (id);
            return k != nullptr ? *k : KeyTrigger{};
        };

        EXPECT_EQ (bindings.getRegistry().getKeyboardMappings().size(), r.size);
        EXPECT_EQ (keyOf ("pad.1.hit"), r.pad1);
        EXPECT_EQ (keyOf ("track.12.tap"), r.track12);
        EXPECT_EQ (keyOf ("global.playAll"), r.playAll);

        // The table and the flag are on disk when the constructor returns.
        juce::PropertiesFile reread (scratch.file.getFile(), makeAppSettingsOptions());
        // The seeded flag is set after every row, even the one where it was already stored, so the
        // next run keeps the user's table as it is.
        EXPECT_TRUE (reread.getBoolValue (settingsKeys::keyboardDefaultsSeeded));
        KeyboardMappings stored;
        ASSERT_TRUE (stored.fromJsonString (reread.getValue (settingsKeys::keyboardMappings, "{}")));
        EXPECT_EQ (stored.size(), r.size);
        EXPECT_EQ (stored.find ("pad.1.hit") != nullptr ? *stored.find ("pad.1.hit") : KeyTrigger{}, r.pad1);
    }
}

// The program's own settings file writes most changes together a while later; a binding is
// written when it changes, so a crash right after a learn or an edit in the Controls dialog
// loses none. What the disk holds is read back from the file, not from the object.
TEST (MainControls, BindingsReachTheDiskWhenTheyChangeAndSlidersStayTogether)
{
    const auto file = tambo::test::freshFolder().getChildFile ("Tambourwhirl.settings");
    // Both delays are an hour, so no timed write happens during the test. Anything found on disk
    // was written by an explicit save.
    const SettingsFile::Delays never{3600 * 1000, 3600 * 1000};
    auto settings = openSettingsFile (file, never);
    // A new file object is opened for every read, so onDisk reports the file's contents, never the
    // values held in memory by settings.
    auto onDisk = [&file, &never] (const char* key)
    { return openSettingsFile (file, never)->getValue (key); };

    LoopEngine engine;
    juce::Component view;
    ControlBindings bindings (view, engine, *settings, logLine);
    auto& controls = bindings.getRegistry();

    // The first run's default keys, with the flag that they were seeded.
    EXPECT_TRUE (onDisk (settingsKeys::keyboardMappings).contains ("\"pad.1.hit\""));
    // The boolean flag is stored as the text "1".
    EXPECT_EQ (onDisk (settingsKeys::keyboardDefaultsSeeded), "1");

    // A slider's steps wait to be written together.
    settings->setValue (settingsKeys::padSplitFraction, 0.55);
    // An empty string means the 0.55 is still only in memory, waiting for its delayed write.
    EXPECT_EQ (onDisk (settingsKeys::padSplitFraction), juce::String());

    // A learned key, with what waited before it.
    bindings.setLearnMode (true);
    // In learn mode this call arms the id instead of running it; the null second argument is
    // passed just as the test gives it.
    bindings.learnOrRun ("track.1.tap", nullptr);
    ASSERT_TRUE (controls.handleKey ('M', 0));
    EXPECT_TRUE (onDisk (settingsKeys::keyboardMappings).contains ("\"track.1.tap\": {\"keyCode\": 77")) << onDisk (settingsKeys::keyboardMappings);
    // Writing the binding also wrote the slider value that was waiting, so the disk holds
    // everything set before the learn.
    EXPECT_EQ (onDisk (settingsKeys::padSplitFraction), "0.55");

    // A learned MIDI note: its result is stored when it reaches the message thread.
    bindings.learnOrRun ("global.stopAll", nullptr);
    std::thread midiInput ([&]
                           { controls.handleMidi (juce::MidiMessage::noteOn (10, 36, 0.8f), "pads-id", "Pads"); });
    midiInput.join();
    // The wait is on the in-memory settings first, because the MIDI result is stored only once it
    // reaches the message thread. After that the disk must already match.
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return settings->getValue (settingsKeys::midiMappings).contains ("global.stopAll"); }));
    EXPECT_TRUE (onDisk (settingsKeys::midiMappings).contains ("global.stopAll"));

    // An edit in the Controls dialog: both tables as they are now.
    controls.removeMidiMapping ("global.stopAll");
    controls.getKeyboardMappings().remove ("track.1.tap");
    // After edits made straight on the registry, saveBindings writes both tables, with removals
    // included.
    bindings.saveBindings();
    EXPECT_FALSE (onDisk (settingsKeys::midiMappings).contains ("global.stopAll"));
    EXPECT_FALSE (onDisk (settingsKeys::keyboardMappings).contains ("track.1.tap"));

    settings->setValue (settingsKeys::padSplitFraction, 0.6);
    // A later slider step waits again. The disk keeps 0.55 until the next binding write or a timed
    // write.
    EXPECT_EQ (onDisk (settingsKeys::padSplitFraction), "0.55");
    bindings.setLearnMode (false);
}
