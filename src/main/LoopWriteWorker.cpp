#include "main/LoopWriteWorker.h"

#include "base/DevLog.h"
#include "base/FailureNotes.h"
#include "main/LoopRules.h"
#include "project/TrackFiles.h"

#include <atomic>
#include <memory>
#include <utility>

namespace
{
// Whether the kept file's silent stand-in is still what the track holds.
bool staysSilent (const juce::AudioBuffer<float>& audio, int numSamples)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
            if (audio.getSample (c, i) != 0.0f)
                return false;

    return true;
}

void giveUpKeptFile (ProjectSnapshot::Track& track)
{
    track.keptAudioFile = {};
    track.keptAudioSource = juce::File();
}

// False when the track's take kept changing under the copy.
bool copyOneTrack (LoopEngine& engine, LoopSaveJob& job, size_t i)
{
    auto& track = job.snapshot.tracks[i];

    if (! engine.copyTrackAudio (*job.sources[i], track.lengthSamples, track.audio))
        return false;

    if (track.keptAudioFile.isNotEmpty() && (track.audio.getNumSamples() != track.lengthSamples || ! loopRules::isSilent (track.audio)))
        giveUpKeptFile (track);

    return true;
}

// A track written straight from the engine track's storage while the folder is saved, a slice
// at a time: `changed` is set when the track became another take meanwhile, and the write of
// that version fails.
struct StreamedTrack
{
    std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>> (false);
};

// Sets the snapshot track up to be written from its engine track's current take. A kept file
// is given up when the stand-in is no longer silent (the take read through once, a slice at a
// time, to tell). False when the track holds no take now.
bool streamOneTrack (LoopEngine& engine, LoopSaveJob& job, size_t i, const StreamedTrack& streamed)
{
    auto& track = job.snapshot.tracks[i];
    const auto& source = *job.sources[i];
    const auto read = engine.beginHeardAudioRead (source, track.lengthSamples);
    streamed.changed->store (false);

    if (read.length < 1 || read.numChannels < 1)
        return false;

    if (track.keptAudioFile.isNotEmpty())
    {
        if (read.length != track.lengthSamples)
        {
            giveUpKeptFile (track);
        }
        else
        {
            juce::AudioBuffer<float> slice (read.numChannels, juce::jmin (wavSliceSamples, read.length));

            for (int start = 0; start < read.length; start += slice.getNumSamples())
            {
                const int count = juce::jmin (slice.getNumSamples(), read.length - start);
                slice.clear();

                // (Another take meanwhile fails this version's write, which then looks again.)
                if (! engine.readHeardAudio (source, read, start, count, slice, 0))
                    break;

                if (! staysSilent (slice, count))
                {
                    giveUpKeptFile (track);
                    break;
                }
            }
        }
    }

    track.lengthSamples = read.length;
    track.audio.setSize (read.numChannels, 0);
    track.readAudio = [&engine, &source, read, changed = streamed.changed] (int start, int count, juce::AudioBuffer<float>& slice)
    {
        if (engine.readHeardAudio (source, read, start, count, slice, 0))
            return true;

        changed->store (true);
        return false;
    };

    return true;
}

void leaveOut (LoopSaveJob& job, std::vector<StreamedTrack>& streamed, size_t i)
{
    job.snapshot.tracks.erase (job.snapshot.tracks.begin() + (std::ptrdiff_t) i);
    job.sources.erase (job.sources.begin() + (std::ptrdiff_t) i);
    job.channelCounts.erase (job.channelCounts.begin() + (std::ptrdiff_t) i);
    streamed.erase (streamed.begin() + (std::ptrdiff_t) i);
}
} // namespace

void copySnapshotAudio (LoopEngine& engine, LoopSaveJob& job)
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
        else if (! copyOneTrack (engine, job, i))
        {
            job.snapshot.tracks.erase (job.snapshot.tracks.begin() + (std::ptrdiff_t) i);
            job.sources.erase (job.sources.begin() + (std::ptrdiff_t) i);
            job.channelCounts.erase (job.channelCounts.begin() + (std::ptrdiff_t) i);
            continue;
        }

        ++i;
    }
}

LoopSaveOutcome saveLoop (LoopEngine& engine, LoopSaveJob& job)
{
    // The audio goes from the engine's storage into the files a slice at a time, the engine's
    // lock taken per slice as for a copy: a copy of every changed take first would need as much
    // memory again as those takes, beyond what the memory kept for takes allows for.
    std::vector<StreamedTrack> streamed (job.snapshot.tracks.size());

    for (size_t i = 0; i < job.snapshot.tracks.size();)
    {
        auto& track = job.snapshot.tracks[i];

        if (track.unchangedSinceLastWrite)
            track.audio.setSize (juce::jmax (1, job.channelCounts[i]), 0);
        else if (! streamOneTrack (engine, job, i, streamed[i]))
        {
            leaveOut (job, streamed, i);
            continue;
        }

        ++i;
    }

    // A track that became another take during the write fails that version; it is written again
    // with the new take, a few times at most, then left out of this write (the next one has it).
    // A carried file that turned out not to be the track's fails the save too; the audio is then
    // written after all.
    constexpr int maxAttempts = 4;
    LoopSaveOutcome outcome;

    for (int attempt = 1;; ++attempt)
    {
        outcome.result = saveProject (job.snapshot, job.folder);

        if (outcome.result.ok)
            break;

        bool again = false;

        for (size_t i = 0; i < job.snapshot.tracks.size();)
        {
            auto& track = job.snapshot.tracks[i];
            const bool changed = streamed[i].changed->load();

            if (changed && attempt < maxAttempts)
                devLog ("Track audio became another take while it was saved: writing it again");
            else if (changed)
                devLog ("Track audio kept changing while it was saved: left out of this write");

            if (changed || track.unchangedSinceLastWrite)
            {
                track.unchangedSinceLastWrite = false;
                again = true;

                if (attempt >= maxAttempts || ! streamOneTrack (engine, job, i, streamed[i]))
                {
                    leaveOut (job, streamed, i);
                    continue;
                }
            }

            ++i;
        }

        if (! again)
            break;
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
                     auto outcome = saveLoop (engine, *shared);

                     if (outcome.result.ok && shared->afterSaved != nullptr)
                         outcome.afterSavedProblem = shared->afterSaved();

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

void LoopWriteWorker::run()
{
    for (;;)
    {
        std::function<void()> job;

        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this]
                          { return pending != nullptr || threadShouldExit(); });

            if (pending == nullptr)
                return;

            job = std::move (pending);
            pending = nullptr;
        }

        // Whatever the job meets, it ends here and the writer goes on: a job that failed (for
        // want of memory, say) leaves a failed outcome.
        const auto failure = tambo::runCatching (job);
        job = nullptr;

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
