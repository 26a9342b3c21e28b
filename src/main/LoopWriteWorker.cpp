#include "main/LoopWriteWorker.h"

#include "main/LoopRules.h"

void copySnapshotAudio (LoopEngine& engine, LoopSaveJob& job, std::map<int, juce::AudioBuffer<float>>* buffers)
{
    for (size_t i = 0; i < job.snapshot.tracks.size();)
    {
        auto& track = job.snapshot.tracks[i];

        if (buffers != nullptr)
            track.audio = std::move ((*buffers)[track.index]);

        // A track whose take kept changing under the copy is left out of this write (the engine
        // logged it); the next write has it.
        if (! engine.copyTrackAudio (*job.sources[i], track.lengthSamples, track.audio))
        {
            job.snapshot.tracks.erase (job.snapshot.tracks.begin() + (std::ptrdiff_t) i);
            job.sources.erase (job.sources.begin() + (std::ptrdiff_t) i);
            continue;
        }

        if (track.keptAudioFile.isNotEmpty() && (track.audio.getNumSamples() != track.lengthSamples || ! loopRules::isSilent (track.audio)))
        {
            track.keptAudioFile = {};
            track.keptAudioSource = juce::File();
        }

        ++i;
    }
}

LoopSaveOutcome saveLoop (LoopEngine& engine, LoopSaveJob& job, std::map<int, juce::AudioBuffer<float>>* buffers)
{
    copySnapshotAudio (engine, job, buffers);

    LoopSaveOutcome outcome;
    outcome.result = saveProject (job.snapshot, job.folder);

    if (outcome.result.ok)
    {
        const auto names = trackAudioFileNames (job.snapshot);

        for (size_t i = 0; i < job.snapshot.tracks.size(); ++i)
            if (job.snapshot.tracks[i].keptAudioFile.isNotEmpty())
                outcome.keptFiles[job.snapshot.tracks[i].index] = names[i];
    }

    return outcome;
}

//==============================================================================
LoopWriteWorker::LoopWriteWorker (LoopEngine& engineToCopyFrom)
    : juce::Thread ("Tambo Loop Writer"),
      engine (engineToCopyFrom)
{
}

LoopWriteWorker::~LoopWriteWorker()
{
    cancelPendingUpdate();
    waitUntilIdle();

    {
        // Under the lock, so that the thread cannot miss it between its check and its wait.
        const std::lock_guard<std::mutex> guard (lock);
        signalThreadShouldExit();
    }

    changed.notify_all();
    stopThread (-1);
}

bool LoopWriteWorker::start (LoopSaveJob job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (busy)
            return false;

        busy = true;
        finished.reset();
        pending = std::move (job);
    }

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);

    changed.notify_all();
    return true;
}

bool LoopWriteWorker::isBusy() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return busy;
}

void LoopWriteWorker::waitUntilIdle()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this]
                  { return ! busy; });
}

std::optional<LoopSaveOutcome> LoopWriteWorker::takeResult()
{
    const std::lock_guard<std::mutex> guard (lock);
    auto result = std::move (finished);
    finished.reset();
    return result;
}

void LoopWriteWorker::releaseBuffers()
{
    const std::lock_guard<std::mutex> guard (lock);
    jassert (! busy);

    if (! busy)
        buffers.clear();
}

void LoopWriteWorker::run()
{
    for (;;)
    {
        std::optional<LoopSaveJob> job;

        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this]
                          { return pending.has_value() || threadShouldExit(); });

            if (! pending.has_value())
                return;

            job = std::move (pending);
            pending.reset();
        }

        auto outcome = saveLoop (engine, *job, &buffers);

        // The copies stay for the next save of these tracks; those of tracks no longer saved go.
        std::map<int, juce::AudioBuffer<float>> kept;

        for (auto& track : job->snapshot.tracks)
            kept[track.index] = std::move (track.audio);

        buffers = std::move (kept);
        job.reset();

        {
            const std::lock_guard<std::mutex> guard (lock);
            finished = std::move (outcome);
            busy = false;
        }

        changed.notify_all();
        triggerAsyncUpdate();
    }
}

void LoopWriteWorker::handleAsyncUpdate()
{
    if (onFinished != nullptr)
        onFinished();
}
