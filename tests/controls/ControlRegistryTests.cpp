/*
 * Tests a ControlRegistry that binds string ids to trigger or value actions and fires them from
 * keys, MIDI messages and direct calls. In the fixture each registered action appends "trigger
 * <id>" and the fired callback appends "fired <id>", so the shared log records what ran and in
 * what order. MIDI handled on another thread is expected to be queued and to run only while the
 * message loop is pumped, so checks come after runMessageLoopUntil or drainMessages. Learning
 * starts with setLearnTarget: the next learnable key or MIDI message replaces that id's binding
 * and is reported through a learned callback instead of firing. The settings tests save and load
 * both binding tables through a PropertiesFile, one value per settings key.
 */
#include "base/AppSettings.h"
#include "controls/ControlRegistry.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
    // The velocity is narrowed to juce::uint8 for the juce overload; tests pass 0 here to build a
    // note-on that must fire and learn nothing.
    juce::MidiMessage noteOn (int channel, int note, int velocity)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    }

    // A note binding with an empty device, so the binding takes any input; fields not set keep
    // MidiTrigger's defaults.
    MidiTrigger noteTrigger (int channel, int note)
    {
        MidiTrigger t;
        t.channel = channel;
        t.kind = MidiTrigger::note;
        t.dataByte = note;
        return t;
    }

    // Pumps the message loop for a while so that every call posted so far has run.
    void drainMessages()
    {
        // The loop runs for 200 ms past now and is bounded at 2000 ms; anything posted after the
        // 200 ms have passed is not guaranteed to have run.
        auto end = juce::Time::getMillisecondCounter() + 200;
        tambo::test::runMessageLoopUntil ([end] { return juce::Time::getMillisecondCounter() > end; }, 2000);
    }

    // True when another thread can take the registry's lock right now.
    bool registryLockIsFree (ControlRegistry& registry)
    {
        // Calls getNumMidiMappings on a new thread and counts an answer within 10 s as a free
        // lock; on a timeout, the std::async future's destructor still waits for that call to
        // finish.
        auto probe = std::async (std::launch::async, [&registry] { return registry.getNumMidiMappings(); });
        return probe.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    }

    // Each fired registered action leaves the pair "trigger <id>", "fired <id>" in the log, in
    // that order.
    class Registry : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Also runs for ids whose action is a value action, which leave no "trigger" entry.
            registry.setOnActionFired ([this] (const juce::String& id) { log.add ("fired " + id); });
        }

        // Calls still queued must not reach this fixture's members once it is gone.
        void TearDown() override { registry.clearActions(); }

        // Captures id by value, so the logged name stays right however long the action lives.
        void registerLogged (const juce::String& id)
        {
            registry.registerTrigger (id, [this, id] { log.add ("trigger " + id); });
        }

        ControlRegistry registry;
        juce::StringArray log;
    };
}

// Ids come back sorted by character code; an empty id never appears, and replacing or
// unregistering an action has no effect on its bindings.
TEST_F (Registry, RegistrationInIdOrder)
{
    EXPECT_TRUE (registry.getRegisteredIds().isEmpty());
    EXPECT_TRUE (registry.getLearnTarget().isEmpty());

    registerLogged ("pad.2.hit");
    registerLogged ("pad.10.hit");
    registerLogged ("global.playAll");
    registry.registerTrigger ("", [this] { log.add ("empty"); });
    registry.registerValue ("track.1.gain", [] (float) {});
    // "pad.10.hit" sorts before "pad.2.hit" because '1' < '2'; the trigger registered under "" is
    // missing.
    EXPECT_EQ (registry.getRegisteredIds(), juce::StringArray ({ "global.playAll", "pad.10.hit", "pad.2.hit", "track.1.gain" }));

    // A value action replacing a trigger of the same id, and unregistering keeping bindings.
    float got = -1.0f;
    // Same id, so this value action replaces the logging trigger; later calls for pad.2.hit leave
    // only a "fired" entry.
    registry.registerValue ("pad.2.hit", [&got] (float v) { got = v; });
    registry.invokeAction ("pad.2.hit", 0.25f);
    EXPECT_FLOAT_EQ (got, 0.25f);

    // Key 32 with no modifiers, bound just before the id is unregistered, to show the binding
    // outlives it.
    registry.getKeyboardMappings().set ("global.playAll", { 32, 0 });
    registry.unregister ("global.playAll");
    // Unregistering an id that was never registered is expected to change nothing.
    registry.unregister ("never.registered");
    EXPECT_EQ (registry.getRegisteredIds(), juce::StringArray ({ "pad.10.hit", "pad.2.hit", "track.1.gain" }));
    EXPECT_NE (registry.getKeyboardMappings().find ("global.playAll"), nullptr);

    // Unregistered ids run nothing, not even the fired callback.
    registry.invokeAction ("global.playAll", 1.0f);
    // Neither the direct call above nor this posted one may reach the fired callback.
    registry.postAction ("global.playAll", 1.0f);
    drainMessages();
    // The single entry comes from invokeAction on pad.2.hit earlier: a value action, so "fired"
    // with no "trigger".
    EXPECT_EQ (log, juce::StringArray ({ "fired pad.2.hit" }));
}

TEST_F (Registry, MidiFiresEveryMatchInIdOrderOnTheMessageThread)
{
    registerLogged ("pad.2.hit");
    registerLogged ("pad.10.hit");
    // Empty device and channel 0 match any input and any channel, so the channel 3 note below
    // matches all three bindings.
    registry.setMidiMappingsFromVar (juce::JSON::parse (R"({"pad.2.hit": {"device": "", "channel": 0, "kind": "note", "dataByte": 36},
                                                            "pad.10.hit": {"device": "", "channel": 0, "kind": "note", "dataByte": 36},
                                                            "unregistered": {"device": "", "channel": 0, "kind": "note", "dataByte": 36}})"));
    // The count includes the binding for the id that has no action.
    EXPECT_EQ (registry.getNumMidiMappings(), 3);

    // Sent from its own thread; once joined, the log must still be empty because the matched
    // actions are queued for the message thread.
    std::thread midiThread ([this] { registry.handleMidi (noteOn (3, 36, 100), "hw:1", "Pads"); });
    midiThread.join();
    EXPECT_TRUE (log.isEmpty()); // posted, not run

    // Four entries: a trigger/fired pair for each of the two registered ids; the unregistered
    // binding adds nothing.
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([this] { return log.size() >= 4; }, 10000));
    // Pumps a while longer so that any extra, wrongly fired entry would show up in the comparison.
    drainMessages();
    EXPECT_EQ (log, juce::StringArray ({ "trigger pad.10.hit", "fired pad.10.hit", "trigger pad.2.hit", "fired pad.2.hit" }));

    // Velocity 0, note-off and a note outside the table fire nothing.
    log.clear();
    // Velocity 0 on note 36 matches no binding, though the note number is bound.
    registry.handleMidi (noteOn (3, 36, 0), "", "");
    registry.handleMidi (juce::MidiMessage::noteOff (3, 36, (juce::uint8) 64), "", "");
    registry.handleMidi (noteOn (3, 37, 100), "", "");
    drainMessages();
    EXPECT_TRUE (log.isEmpty());
}

// Controller values reach the action scaled by 1/127: 127 gives 1.0, 0 gives 0.0, 64 gives about
// 0.504; a key bound to a value action passes 1.0.
TEST_F (Registry, ControllerValues)
{
    juce::Array<float> values;
    registry.registerValue ("track.1.gain", [&values] (float v) { values.add (v); });
    registry.getKeyboardMappings().set ("track.1.gain", { 71, 0 });

    MidiMappings table;
    MidiTrigger trigger;
    trigger.channel = 1;
    trigger.kind = MidiTrigger::controller;
    trigger.dataByte = 7;
    table.set ("track.1.gain", trigger);
    registry.setMidiMappingsFromVar (table.toVar());

    int sent = 0;

    for (int value : { 127, 0, 64 })
    {
        // Channel 1 controller 7 matches the binding above exactly.
        registry.handleMidi (juce::MidiMessage::controllerEvent (1, 7, value), "", "");
        ++sent;
        // Waits for each value before sending the next, so the order of values is checked too.
        ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return values.size() == sent; }, 10000));
    }

    // The key press adds the fourth value, 1.0, and is reported as handled.
    EXPECT_TRUE (registry.handleKey (71, 0));
    EXPECT_EQ (values, juce::Array<float> ({ 1.0f, 0.0f, 64.0f / 127.0f, 1.0f }));
}

TEST_F (Registry, MidiLearn)
{
    registerLogged ("track.1.tap");
    registerLogged ("global.playAll");
    registry.getKeyboardMappings().set ("track.1.tap", { 84, 0 });

    // A binding that the learned message would otherwise fire.
    MidiMappings table;
    MidiTrigger cc64;
    cc64.kind = MidiTrigger::controller;
    cc64.dataByte = 64;
    // Channel left at its default; the end of this test relies on it matching a controller on
    // channel 5.
    table.set ("global.playAll", cc64);
    registry.setMidiMappingsFromVar (table.toVar());

    juce::StringArray learned;
    registry.setOnMidiLearned ([&learned] (juce::String id, MidiTrigger t) { learned.add (id + " " + t.describe()); });
    registry.setLearnTarget ("track.1.tap");

    // Not learnable: nothing is learned, nothing fires, learning goes on.
    registry.handleMidi (noteOn (2, 36, 0), "hw:1", "Pads");
    registry.handleMidi (juce::MidiMessage::noteOff (2, 36, (juce::uint8) 0), "hw:1", "Pads");
    registry.handleMidi (juce::MidiMessage::pitchWheel (2, 100), "hw:1", "Pads");
    EXPECT_EQ (registry.getLearnTarget(), "track.1.tap");

    // Learning must end by the time the MIDI thread is joined, while the learned callback only
    // arrives through the message loop.
    std::thread midiThread ([this] { registry.handleMidi (juce::MidiMessage::controllerEvent (5, 64, 90), "hw:1", "Pads"); });
    midiThread.join();
    EXPECT_TRUE (registry.getLearnTarget().isEmpty());
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return ! learned.isEmpty(); }, 10000));
    drainMessages();

    // The learned binding is described with kind, number, channel and the input's name.
    EXPECT_EQ (learned, juce::StringArray ({ "track.1.tap CC 64 ch 5 (Pads)" }));
    // The learned controller matches the global.playAll binding, yet nothing fired while learning.
    EXPECT_TRUE (log.isEmpty());

    auto midi = registry.getMidiMappings();
    ASSERT_NE (midi.find ("track.1.tap"), nullptr);
    MidiTrigger expected;
    expected.device = "hw:1";
    expected.deviceName = "Pads";
    expected.channel = 5;
    expected.kind = MidiTrigger::controller;
    expected.dataByte = 64;
    // The learned binding takes the input's identifier and name, channel, kind and data byte from
    // the message.
    EXPECT_EQ (*midi.find ("track.1.tap"), expected);
    EXPECT_NE (registry.getKeyboardMappings().find ("track.1.tap"), nullptr);

    // Not learning any more: the same controller now fires both bound ids.
    registry.handleMidi (juce::MidiMessage::controllerEvent (5, 64, 90), "hw:1", "Pads");
    // Both bindings now match the same controller, so both ids fire, in id order.
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([this] { return log.size() >= 4; }, 10000));
    EXPECT_EQ (log, juce::StringArray ({ "trigger global.playAll", "fired global.playAll", "trigger track.1.tap", "fired track.1.tap" }));
}

TEST_F (Registry, Keys)
{
    registerLogged ("track.1.tap");
    registerLogged ("pad.1.hit");
    auto& keys = registry.getKeyboardMappings();
    keys.set ("track.1.tap", { 65, 0 });
    // Same key code with other modifiers is a separate binding.
    keys.set ("pad.1.hit", { 65, 1 });
    keys.set ("unregistered", { 66, 0 });

    EXPECT_TRUE (registry.handleKey (65, 0));
    EXPECT_TRUE (registry.handleKey (65, 1));
    EXPECT_EQ (log, juce::StringArray ({ "trigger track.1.tap", "fired track.1.tap", "trigger pad.1.hit", "fired pad.1.hit" }));

    log.clear();
    EXPECT_TRUE (registry.handleKey (66, 0));  // consumed though nothing is registered
    // No binding has key 65 with modifiers 2, so the key is not handled.
    EXPECT_FALSE (registry.handleKey (65, 2));
    EXPECT_FALSE (registry.handleKey (67, 0));
    // Key code 0 never matches, though nothing is bound to it either.
    EXPECT_FALSE (registry.handleKey (0, 0));
    EXPECT_TRUE (log.isEmpty());
}

TEST_F (Registry, KeyLearn)
{
    registerLogged ("track.1.tap");
    registerLogged ("global.stopAll");
    registry.getKeyboardMappings().set ("global.stopAll", { 83, 0 });
    MidiMappings table;
    table.set ("global.stopAll", noteTrigger (1, 40));
    registry.setMidiMappingsFromVar (table.toVar());

    juce::StringArray learned;
    bool lockFreeInCallback = false;
    registry.setOnKeyLearned ([&] (juce::String id, KeyTrigger t)
                              {
                                  learned.add (id + " " + juce::String (t.keyCode) + " " + juce::String (t.modifiers));
                                  // Records whether the registry's lock is free while the learned
                                  // callback runs.
                                  lockFreeInCallback = registryLockIsFree (registry);
                              });

    registry.setLearnTarget ("global.stopAll");
    // Key code 0 is not learned: the call returns false and learning continues.
    EXPECT_FALSE (registry.handleKey (0, 0));
    EXPECT_EQ (registry.getLearnTarget(), "global.stopAll");

    // The learn replaces the key, keeps the MIDI binding and fires nothing, though S is bound.
    EXPECT_TRUE (registry.handleKey (83, 2));
    EXPECT_EQ (learned, juce::StringArray ({ "global.stopAll 83 2" }));
    EXPECT_TRUE (lockFreeInCallback);
    EXPECT_TRUE (registry.getLearnTarget().isEmpty());
    // The learned key replaces 83 with no modifiers by 83 with modifiers 2.
    EXPECT_EQ (*registry.getKeyboardMappings().find ("global.stopAll"), (KeyTrigger { 83, 2 }));
    EXPECT_NE (registry.getMidiMappings().find ("global.stopAll"), nullptr);
    EXPECT_TRUE (log.isEmpty());

    // An empty target ends learning.
    registry.setLearnTarget ("track.1.tap");
    // Ending learning with an empty target means the next key press fires the binding learned
    // above.
    registry.setLearnTarget ({});
    EXPECT_TRUE (registry.handleKey (83, 2));
    EXPECT_EQ (log, juce::StringArray ({ "trigger global.stopAll", "fired global.stopAll" }));
    EXPECT_EQ (learned.size(), 1);
}

// Both the action and the fired callback run with the registry's lock free, so either may call
// back into the registry.
TEST_F (Registry, ActionsAndCallbacksRunWithoutTheLock)
{
    bool actionLockFree = false;
    bool firedLockFree = false;
    registry.registerTrigger ("a", [&] { actionLockFree = registryLockIsFree (registry); });
    registry.setOnActionFired ([&] (const juce::String&) { firedLockFree = registryLockIsFree (registry); });

    registry.invokeAction ("a", 1.0f);
    EXPECT_TRUE (actionLockFree);
    EXPECT_TRUE (firedLockFree);
}

TEST_F (Registry, ClearActionsVoidsWhatWasPosted)
{
    int ran = 0;
    registry.registerTrigger ("track.1.tap", [&ran] { ++ran; });
    // Queued but not run until the message loop is pumped below.
    registry.postAction ("track.1.tap", 1.0f);

    // A MIDI learn result posted before clearing is voided as well.
    int learnedCalls = 0;
    registry.setOnMidiLearned ([&learnedCalls] (juce::String, MidiTrigger) { ++learnedCalls; });
    registry.setLearnTarget ("track.1.tap");
    // While learning, this note produces a learn result queued behind the posted action.
    registry.handleMidi (noteOn (1, 50, 100), "", "");

    // Cleared before the message loop has run, so both queued calls must be voided.
    registry.clearActions();
    EXPECT_TRUE (registry.getRegisteredIds().isEmpty());
    drainMessages();
    EXPECT_EQ (ran, 0);
    EXPECT_EQ (learnedCalls, 0);
    // Empty log: the voided posted action never reached the fired callback.
    EXPECT_TRUE (log.isEmpty());

    // Actions registered afterwards fire normally; the learned binding stayed.
    registry.registerTrigger ("track.1.tap", [&ran] { ++ran; });
    // Note 50 on channel 1 now fires through the binding learned before the clear, even though its
    // learned callback was voided.
    registry.handleMidi (noteOn (1, 50, 100), "", "");
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&ran] { return ran == 1; }, 10000));
    // The fired callback set in SetUp survives clearActions; only the registered actions are
    // removed.
    EXPECT_EQ (log, juce::StringArray ({ "fired track.1.tap" }));

    // A posted call keeps the action it was posted with, even when unregistered before it runs.
    registry.postAction ("track.1.tap", 1.0f);
    // Unregistered while the posted call is queued; the test still expects it to run and bump ran
    // to 2.
    registry.unregister ("track.1.tap");
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&ran] { return ran == 2; }, 10000));
}

TEST (RegistrySettings, SaveAndLoadThroughTheSettingsFile)
{
    // Shared settings object; these tables are written under the app's own settings keys.
    auto* settings = getAppSettings();
    ASSERT_NE (settings, nullptr);

    {
        ControlRegistry registry;
        MidiMappings table;
        table.set ("pad.2.hit", noteTrigger (10, 38));
        table.set ("pad.10.hit", noteTrigger (10, 36));
        registry.setMidiMappingsFromVar (table.toVar());
        registry.getKeyboardMappings().set ("global.playAll", { 32, 0 });

        registry.saveMidiMappings (*settings, settingsKeys::midiMappings);
        registry.saveKeyboardMappings (*settings, settingsKeys::keyboardMappings);
        // The saved value is exactly the table's one-line JSON text.
        EXPECT_EQ (settings->getValue (settingsKeys::midiMappings), table.toJsonString());
    }

    // On disk once the settings are written: a second reader of the file sees both tables.
    ASSERT_TRUE (writeSettingsNow (*settings));
    // A second PropertiesFile on the same file with the same options, to read what
    // writeSettingsNow put on disk.
    juce::PropertiesFile reread (settings->getFile(), makeAppSettingsOptions());
    ControlRegistry loaded;
    loaded.loadMidiMappings (reread, settingsKeys::midiMappings);
    loaded.loadKeyboardMappings (reread, settingsKeys::keyboardMappings);
    // Entries come back in id order and an empty device name is left out of the text.
    EXPECT_EQ (loaded.getMidiMappings().toJsonString(),
               R"({"pad.10.hit": {"device": "", "channel": 10, "kind": "note", "dataByte": 36}, )"
               R"("pad.2.hit": {"device": "", "channel": 10, "kind": "note", "dataByte": 38}})");
    EXPECT_EQ (loaded.getKeyboardMappings().toJsonString(), R"({"global.playAll": {"keyCode": 32, "modifiers": 0}})");
}

TEST (RegistrySettings, LoadingOddText)
{
    juce::PropertiesFile settings (tambo::test::getTestHome().getChildFile ("odd.settings"), makeAppSettingsOptions());

    struct Case { const char* text; bool keeps; };
    // Absent, empty and unparseable text keep the existing tables; parseable text that is not an
    // object, such as "[]" or "7", empties both.
    const Case cases[] = { { nullptr, true }, { "", true }, { "{", true }, { "[]", false }, { "7", false } };

    for (auto& c : cases)
    {
        if (c.text == nullptr)
            settings.removeValue ("bindings");
        else
            settings.setValue ("bindings", c.text);

        // A fresh registry per case, so one case's cleared tables cannot affect the next.
        ControlRegistry registry;
        MidiMappings table;
        table.set ("keep", noteTrigger (1, 1));
        registry.setMidiMappingsFromVar (table.toVar());
        registry.getKeyboardMappings().set ("keep", { 75, 0 });

        // The same settings key feeds both tables, so each case checks MIDI and key loading on
        // identical text.
        registry.loadMidiMappings (settings, "bindings");
        registry.loadKeyboardMappings (settings, "bindings");
        EXPECT_EQ (registry.getNumMidiMappings(), c.keeps ? 1 : 0) << (c.text ? c.text : "absent");
        EXPECT_EQ (registry.getKeyboardMappings().size(), c.keeps ? 1 : 0) << (c.text ? c.text : "absent");
    }
}
