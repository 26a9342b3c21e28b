#include "main/LoopWriteWorker.h"

#include "base/FailureNotes.h"

#include <utility>

#include "main/LoopRules.h"

namespace
{
// False when the track's take kept changing under the copy.
bool copyOneTrack (LoopEngine& engine, LoopSaveJob& job, size_t i, std::map<int, juce::AudioBuffer<float>>* buffers)
{
    auto& track = job.snapshot.tracks[i];

    if (buffers != nullptr)
        track.audio = std::move ((*buffers)[track.index]);

    if (! engine.copyTrackAudio (*job.sources[i], track.lengthSamples, track.audio))
        return false;

    if (track.keptAudioFile.isNotEmpty() && (track.audio.getNumSamples() != track.lengthSamples || ! loopRules::isSilent (track.audio)))
    {
        track.keptAudioFile = {};
        track.keptAudioSource = juce::File();
    }

    return true;
}
} // namespace

void copySnapshotAudio (LoopEngine& engine, LoopSaveJob& job, std::map<int, juce::AudioBuffer<float>>* buffers)
{
    for (size_t i = 0; i < job.snapshot.tracks.size();)
    {
        // The folder's file is this track's audio already: nothing to copy.
        if (job.snapshot.tracks[i].unchangedSinceLastWrite)
        {
            job.snapshot.tracks[i].audio.setSize (juce::jmax (1, job.channelCounts[i]), 0);
        }
        // A track whose take kept changing under the copy is left out of this write (the engine
        // logged it); the next write has it.
        else if (! copyOneTrack (engine, job, i, buffers))
        {
            job.snapshot.tracks.erase (job.snapshot.tracks.begin() + (std::ptrdiff_t) i);
            job.sources.erase (job.sources.begin() + (std::ptrdiff_t) i);
            job.channelCounts.erase (job.channelCounts.begin() + (std::ptrdiff_t) i);
            continue;
        }

        ++i;
    }
}

LoopSaveOutcome saveLoop (LoopEngine& engine, LoopSaveJob& job, std::map<int, juce::AudioBuffer<float>>* buffers)
{
    copySnapshotAudio (engine, job, buffers);

    LoopSaveOutcome outcome;
    outcome.result = saveProject (job.snapshot, job.folder);

    // A carried file that turned out not to be the track's fails the save; the audio is then
    // copied after all and the whole loop written.
    if (! outcome.result.ok)
    {
        bool anyCarried = false;

        for (size_t i = 0; i < job.snapshot.tracks.size();)
        {
            if (job.snapshot.tracks[i].unchangedSinceLastWrite)
            {
                job.snapshot.tracks[i].unchangedSinceLastWrite = false;
                anyCarried = true;

                if (! copyOneTrack (engine, job, i, buffers))
                {
                    job.snapshot.tracks.erase (job.snapshot.tracks.begin() + (std::ptrdiff_t) i);
                    job.sources.erase (job.sources.begin() + (std::ptrdiff_t) i);
                    job.channelCounts.erase (job.channelCounts.begin() + (std::ptrdiff_t) i);
                    continue;
                }
            }

            ++i;
        }

        if (anyCarried)
            outcome.result = saveProject (job.snapshot, job.folder);
    }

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
    auto shared = std::make_shared<LoopSaveJob> (std::move (job));
    return hand ([this, shared]
                 {
                     auto outcome = saveLoop (engine, *shared, &buffers);

                     if (outcome.result.ok && shared->afterSaved != nullptr)
                         outcome.afterSavedProblem = shared->afterSaved();

                     // The copies stay for the next save of these tracks; those of tracks no longer
                     // saved go.
                     std::map<int, juce::AudioBuffer<float>> kept;

                     for (auto& track : shared->snapshot.tracks)
                     {
                         // A carried track left its copy where it was.
                         if (track.unchangedSinceLastWrite && buffers.count (track.index) > 0)
                             kept[track.index] = std::move (buffers[track.index]);
                         else
                             kept[track.index] = std::move (track.audio);
                     }

                     buffers = std::move (kept);
                     const std::lock_guard<std::mutex> guard (lock);
                     finished = std::move (outcome); });
}

bool LoopWriteWorker::startWork (std::function<void()> work)
{
    return hand (std::move (work));
}

bool LoopWriteWorker::hand (std::function<void()> work)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (busy)
            return false;

        busy = true;
        finished.reset();
        jobFailure = tambo::Failure::none;
        pending = std::move (work);
    }

    // A thread the system could not start (for want of memory, say) takes no job.
    if (! isThreadRunning() && ! startThread (juce::Thread::Priority::low))
    {
        const std::lock_guard<std::mutex> guard (lock);
        busy = false;
        pending = nullptr;
        return false;
    }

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

    if (const auto failure = std::exchange (jobFailure, tambo::Failure::none); failure != tambo::Failure::none)
    {
        result = LoopSaveOutcome();
        result->result.ok = false;
        result->result.error = failure == tambo::Failure::outOfMemory ? "not enough memory" : "an unexpected failure";
    }

    return result;
}

void LoopWriteWorker::releaseBuffers()
{
    const std::lock_guard<std::mutex> guard (lock);
    jassert (! busy);

    // Freed by the worker when it next runs: hundreds of megabytes given back at once stall the
    // thread that frees them for tens of milliseconds (the message thread, here).
    if (! busy)
        buffersLeftBehind = true;
}

void LoopWriteWorker::run()
{
    for (;;)
    {
        std::function<void()> job;
        bool freeBuffers = false;

        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this]
                          { return pending != nullptr || threadShouldExit(); });

            if (pending == nullptr)
                return;

            job = std::move (pending);
            pending = nullptr;
            freeBuffers = std::exchange (buffersLeftBehind, false);
        }

        if (freeBuffers)
            buffers.clear();

        // Whatever the job meets, it ends here and the writer goes on: a job that failed (for
        // want of memory, say) leaves a failed outcome, and the copies it may have left half
        // made go with it.
        const auto failure = tambo::runCatching (job);
        job = nullptr;

        if (failure != tambo::Failure::none)
            buffers.clear();

        {
            const std::lock_guard<std::mutex> guard (lock);
            busy = false;
            jobFailure = failure;
        }

        changed.notify_all();

        // (Should even the message go missing, the document collects at its next autosave tick.)
        tambo::runNotingFailure ("the loop writer could not report a finished job", [this] { triggerAsyncUpdate(); });
    }
}

void LoopWriteWorker::handleAsyncUpdate()
{
    if (onFinished != nullptr)
        onFinished();
}
