#include "controls/ControlRegistry.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// MIDI arrives on several input threads while the message thread registers, unregisters,
// learns and clears. Every action remembers the generation (number of clearActions calls) it
// was registered in; a posted call that runs in a later generation is one that clearActions
// should have voided. Also run under ThreadSanitizer by scripts/test-tsan.
TEST (RegistryThreads, MidiWhileActionsChangeAndClear)
{
    constexpr int numIds = 8;
    constexpr int numMidiThreads = 3;

    ControlRegistry registry;
    int generation = 0;        // message thread only, like every action
    int ran = 0;
    int stale = 0;
    int learnedResults = 0;
    int staleLearned = 0;

    auto idFor = [] (int i) { return "pad." + juce::String (i + 1) + ".hit"; };

    MidiMappings table;

    for (int i = 0; i < numIds; ++i)
    {
        MidiTrigger t;
        t.kind = MidiTrigger::note;
        t.dataByte = 36 + i;
        table.set (idFor (i), t);
    }

    registry.setMidiMappingsFromVar (table.toVar());

    auto registerAll = [&]
    {
        for (int i = 0; i < numIds; ++i)
        {
            auto registeredIn = generation;

            if (i % 2 == 0)
                registry.registerTrigger (idFor (i), [&, registeredIn] { ++ran; stale += registeredIn != generation ? 1 : 0; });
            else
                registry.registerValue (idFor (i), [&, registeredIn] (float) { ++ran; stale += registeredIn != generation ? 1 : 0; });
        }

        auto learnedIn = generation;
        registry.setOnMidiLearned ([&, learnedIn] (juce::String id, MidiTrigger t)
                                   {
                                       ++learnedResults;
                                       staleLearned += learnedIn != generation ? 1 : 0;
                                       // Put the binding back the way the test needs it.
                                       t.device = {};
                                       t.deviceName = {};
                                       t.channel = 0;
                                       t.kind = MidiTrigger::note;
                                       t.dataByte = 36 + id.fromFirstOccurrenceOf (".", false, false).getIntValue() - 1;
                                       auto midi = registry.getMidiMappings();
                                       midi.set (id, t);
                                       registry.setMidiMappingsFromVar (midi.toVar());
                                   });
    };

    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    std::vector<std::thread> midiThreads;

    for (int t = 0; t < numMidiThreads; ++t)
    {
        midiThreads.emplace_back ([&, t]
                                  {
                                      juce::String sourceId ("hw:" + juce::String (t));
                                      juce::String sourceName ("Input " + juce::String (t));
                                      int n = 0;

                                      while (! stop.load())
                                      {
                                          auto note = 36 + (n++ % numIds);
                                          registry.handleMidi (juce::MidiMessage::noteOn (1 + t, note, (juce::uint8) 100), sourceId, sourceName);
                                          registry.handleMidi (juce::MidiMessage::noteOff (1 + t, note), sourceId, sourceName);
                                          ++sent;

                                          // Paced so that the message queue is not flooded faster than it drains.
                                          std::this_thread::sleep_for (std::chrono::microseconds (200));
                                      }
                                  });
    }

    for (int round = 0; round < 40; ++round)
    {
        registerAll();
        tambo::test::runMessageLoopUntil ([] { return false; }, 10);

        registry.unregister (idFor (round % numIds));

        if (round % 4 == 0)
            registry.setLearnTarget (idFor ((round / 4) % numIds));

        tambo::test::runMessageLoopUntil ([] { return false; }, 10);
        registry.postAction (idFor ((round + 1) % numIds), 0.5f);

        registry.clearActions();
        ++generation;
        tambo::test::runMessageLoopUntil ([] { return false; }, 5);
    }

    stop = true;

    for (auto& thread : midiThreads)
        thread.join();

    registry.clearActions();
    ++generation;
    tambo::test::runMessageLoopUntil ([] { return false; }, 300);

    EXPECT_GT (sent.load(), 0);
    EXPECT_EQ (stale, 0);
    EXPECT_EQ (staleLearned, 0);

    // The registry still works after all that: a note from another thread fires its action.
    registry.setLearnTarget ({});
    registry.setMidiMappingsFromVar (table.toVar());
    int before = ran;
    registerAll();
    std::thread last ([&] { registry.handleMidi (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 1), "", ""); });
    last.join();
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return ran == before + 1; }, 10000));

    registry.clearActions();
    tambo::test::runMessageLoopUntil ([] { return false; }, 50);
}
