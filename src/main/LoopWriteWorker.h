#pragma once

#include "base/FailureNotes.h"
#include "base/TamboJuce.h"
#include "engine/LoopEngine.h"
#include "project/ProjectFile.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// What a loop save takes from the engine besides the audio: the snapshot with every track's
// settings and MIDI (taken on the message thread), and the engine track whose audio each
// snapshot track is to receive.
struct LoopSaveJob
{
    ProjectSnapshot snapshot;
    std::vector<const LoopEngine::Track*> sources; // one per snapshot track
    std::vector<int> channelCounts;                // one per snapshot track
    juce::File folder;
    // Run on the writer once the folder is saved (the recovery snapshot records its loop there,
    // so the message thread never writes it): what it returns, when not empty, is logged.
    std::function<juce::String()> afterSaved;
};

// Copies each snapshot track's audio from its engine track (the engine takes its lock a chunk
// at a time, so the audio keeps running), then gives up a kept file (see ProjectSnapshot::Track)
// when the copy is no longer the silent stand-in: the user recorded into the track since. A
// track marked unchanged since the last write is not copied: its audio holds only its channel
// count. A track whose take kept changing during its copy leaves the job (see
// LoopEngine::copyTrackAudio). Any thread, as long as no engine track named in the job is
// removed meanwhile.
void copySnapshotAudio (LoopEngine& engine, LoopSaveJob& job);

// How a save went, and under which name each kept file went into the folder (by track index).
struct LoopSaveOutcome
{
    ProjectFileResult result;
    std::map<int, juce::String> keptFiles;
    juce::String afterSavedProblem; // what the job's afterSaved returned
};

// The folder saved, each track's audio written straight from its engine track's storage a slice
// at a time (engineLock taken per slice), never copied whole: the save of a long take needs
// little memory beyond the take itself. A kept file is given up as by copySnapshotAudio. A track
// that becomes another take during the write is written again with the new take, a few times at
// most, then left out of this write; a carried file that turns out not to be the track's is
// written after all. Any thread, as long as no engine track named in the job is removed
// meanwhile.
LoopSaveOutcome saveLoop (LoopEngine& engine, LoopSaveJob& job);

// Saves loop folders in the background, one at a time: the reading of the audio and the writing
// leave the message thread, which only hands the job over and collects the outcome. Other slow work on loop folders (a
// rename, a share's zip, an import's unpacking, the reading of a loop that is opened, a delete)
// runs on the same thread, so that it never overlaps a save.
//
// Threads: start, startWork, isBusy, waitUntilIdle and takeResult on the message
// thread; the job runs on the worker's own thread ("Tambo Loop Writer"). While a job runs, none
// of its engine tracks may be removed: callers let the worker finish before they change the
// track list.
class LoopWriteWorker final : private juce::Thread,
                              private juce::AsyncUpdater
{
public:
    explicit LoopWriteWorker (LoopEngine& engineToCopyFrom);
    // Waits for a running job to end (a save is never cut short).
    ~LoopWriteWorker() override;

    // Called on the message thread when a job has finished (its result waits in takeResult).
    std::function<void()> onFinished;

    // Hands the job to the worker. False, and nothing happens, while another job runs.
    bool start (LoopSaveJob job);
    // Hands any other work to the worker (it leaves takeResult empty). False, and nothing
    // happens, while another job runs.
    bool startWork (std::function<void()> work);
    bool isBusy() const;
    // Blocks until no job runs.
    void waitUntilIdle();
    // The outcome of the last finished job, once. A job that threw (for want of memory, say)
    // gives a failed outcome whatever it was, a work job too; the writer stays usable.
    std::optional<LoopSaveOutcome> takeResult();

private:
    bool hand (std::function<void()> work);
    void run() override;
    void handleAsyncUpdate() override;

    LoopEngine& engine;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::function<void()> pending;                   // guarded by lock
    std::optional<LoopSaveOutcome> finished;         // guarded by lock
    tambo::Failure jobFailure = tambo::Failure::none; // guarded by lock: what the last job threw
    bool busy = false;                               // guarded by lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopWriteWorker)
};
