// The loop document's writes on the loop writer: a request never waits for a running one, what
// follows a write runs after it, the loop button says what is under way, and a write carries
// the audio of the tracks that did not change.
#include "main/LoopsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

using namespace loopstest;
using maintest::LogWatch;

namespace
{
const juce::String saving (juce::CharPointer_UTF8 ("Saving\xe2\x80\xa6"));

ino_t inodeOf (const juce::File& file)
{
    struct stat info{};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// Counts the audio files each save wrote and carried.
struct AudioSteps
{
    std::atomic<int> written{0}, carried{0};

    AudioSteps()
    {
        storageTestHooks::setSaveStepHook ([this] (const char* step)
                                           {
                                               const juce::String name (step);
                                               if (name == "audio written") ++written;
                                               if (name == "audio carried") ++carried; });
    }

    ~AudioSteps() { storageTestHooks::setSaveStepHook ({}); }

    // The counts since the last call, as "written/carried".
    juce::String take() { return juce::String (written.exchange (0)) + "/" + juce::String (carried.exchange (0)); }
};
} // namespace

TEST (MainSaveQueue, RequestsWhileASaveRunsReturnAtOnceAndFollowItInOrder)
{
    LoopsRig rig;
    ASSERT_TRUE (rig.load (writeLoop (loopLibraryFolder().getChildFile ("Jam"), {4800}), true));
    rig.record (0, 48000, 2.0f);

    // The writer is held inside the first save until the test lets it go; a request that waited
    // for it would hold the test until the hold gives up.
    juce::WaitableEvent release;
    std::atomic<bool> heldTooLong{false};
    std::atomic<int> held{0};
    storageTestHooks::setSaveStepHook ([&] (const char* step)
                                       {
                                           if (juce::String (step) == "new version complete" && held++ == 0)
                                               heldTooLong = ! release.wait (20000); });

    juce::StringArray order;
    rig->saveCurrentProject ([&order]
                             { order.add ("saved"); });
    EXPECT_EQ (rig.title(), saving);
    EXPECT_TRUE (rig->isWriting());

    rig->saveAsNewProject ("Second", [&order]
                           { order.add ("saved as"); });
    rig->confirmQuit ([&order]
                      { order.add ("quit"); });
    rig->autosaveTick(); // finds the writer busy: starts nothing
    EXPECT_TRUE (order.isEmpty());
    EXPECT_EQ (rig.title(), saving);

    release.signal();
    rig.finishWrites();
    storageTestHooks::setSaveStepHook ({});

    EXPECT_FALSE (heldTooLong.load()) << "a request waited for the writer";
    EXPECT_EQ (order, juce::StringArray ({"saved", "saved as", "quit"}));
    EXPECT_EQ (readAudio (loopLibraryFolder().getChildFile ("Second/track-01.wav")).getNumSamples(), 48000);
    EXPECT_EQ (rig.current(), loopLibraryFolder().getChildFile ("Second/project.xml").getFullPathName());
    EXPECT_EQ (rig.title(), "Second") << "the name again once the work is done";
}

TEST (MainSaveQueue, ALoadAskedForDuringAWriteReplacesTheTracksOnlyAfterIt)
{
    LoopsRig rig;
    rig.reopen();
    rig.record (0, 48000, 1.0f);
    const auto other = writeLoop (loopLibraryFolder().getChildFile ("Other"), {2400});

    LogWatch log;
    rig->saveAsNewProject ("Jam", {});
    rig->whenIdle ([&rig, other]
                   { rig->loadProject (other, true); });
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 48000) << "still the loop being saved";

    rig.finishWrites();
    EXPECT_TRUE (log.inOrder ({"Saved 1 loop(s) to " + loopLibraryFolder().getChildFile ("Jam").getFullPathName(),
                               "Loading project: " + other.getFullPathName()}))
        << log.lines().joinIntoString ("\n");
    EXPECT_EQ (rig.engine().getTrackStatus (0).loopLength, 2400);
    EXPECT_EQ (readAudio (loopLibraryFolder().getChildFile ("Jam/track-01.wav")).getNumSamples(), 48000);
}

TEST (MainSaveQueue, WritesCarryTheAudioOfTracksThatDidNotChange)
{
    LoopsRig rig;
    rig.reopen();
    rig.record (0, 24000, 1.0f);
    rig.record (1, 24000, 2.0f);
    AudioSteps steps;

    rig->saveAsNewProject ("Jam", {});
    rig.finishWrites();
    EXPECT_EQ (steps.take(), "2/0") << "a new folder: everything written";
    const auto jam = loopLibraryFolder().getChildFile ("Jam");
    const auto first = inodeOf (jam.getChildFile ("track-01.wav")), second = inodeOf (jam.getChildFile ("track-02.wav"));

    // A gain change writes the description alone.
    rig.engine().setTrackGain (0, 1.5f);
    rig->markDirty();
    rig->saveCurrentProject ({});
    rig.finishWrites();
    EXPECT_EQ (steps.take(), "0/2");
    EXPECT_FLOAT_EQ (readProjectXml (jam.getChildFile ("project.xml")).tracks[0].gain, 1.5f);
    EXPECT_EQ (inodeOf (jam.getChildFile ("track-01.wav")), first);

    // A new take in one track writes that track.
    rig.record (1, 24000, 7.0f);
    rig->saveCurrentProject ({});
    rig.finishWrites();
    EXPECT_EQ (steps.take(), "1/1");
    EXPECT_EQ (inodeOf (jam.getChildFile ("track-01.wav")), first);
    EXPECT_NE (inodeOf (jam.getChildFile ("track-02.wav")), second);
    EXPECT_NEAR (readAudio (jam.getChildFile ("track-02.wav")).getSample (0, 500), signal (2, 24000, 7.0f).getSample (0, 500), 1.0e-5f);

    // The recovery snapshot: written whole once, then only what changed.
    rig.engine().setTrackGain (1, 0.5f);
    rig->markDirty();
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (steps.take(), "2/0");
    rig.engine().setTrackGain (1, 0.25f);
    rig->markDirty();
    rig->autosaveTick();
    rig.finishWrites();
    EXPECT_EQ (steps.take(), "0/2");

    // A file that is no longer the track's is not carried: the save writes the audio after all.
    ASSERT_TRUE (jam.getChildFile ("track-01.wav").replaceWithText ("not audio"));
    rig->saveCurrentProject ({});
    rig.finishWrites();
    EXPECT_FALSE (rig.dirty());
    EXPECT_NEAR (readAudio (jam.getChildFile ("track-01.wav")).getSample (1, 700), signal (2, 24000, 1.0f).getSample (1, 700), 1.0e-5f);
}
