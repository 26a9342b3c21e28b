/*
 * Checks that the MIDI device-list watcher calls its handler once for each change in the lists it
 * is given, whether its own timer or checkNow finds the change, and not at all after reset.
 */
#include "main/MidiDeviceListWatcher.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (MidiDeviceListWatcher, CallsTheHandlerOncePerChangeUntilReset)
{
    juce::String lists = "in:a=Keys\nout:";
    int calls = 0;

    MidiDeviceListWatcher watcher;
    watcher.setListSource ([&]
                           { return lists; });
    watcher.start ([&]
                   { ++calls; },
                   10);
    EXPECT_TRUE (watcher.isWatching());

    watcher.checkNow();
    EXPECT_EQ (calls, 0) << "the lists at the start are the known ones";

    // The change is left to the 10 ms timer to find; the checkNow after it sees nothing new, so
    // the count stays at one.
    lists = "in:a=Keys\nout:b=Synth\n";
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return calls == 1; },
                                                   2000))
        << "the timer finds the change";
    watcher.checkNow();
    EXPECT_EQ (calls, 1);

    lists = "in:\nout:b=Synth\n";
    watcher.checkNow();
    EXPECT_EQ (calls, 2);

    watcher.reset();
    EXPECT_FALSE (watcher.isWatching());
    lists = "in:\nout:";
    watcher.checkNow();
    EXPECT_EQ (calls, 2);
}
