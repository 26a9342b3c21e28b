#include "online/OnlineJobs.h"

#include "base/FailureNotes.h"

#include <mutex>

namespace tambo
{
namespace
{
    std::mutex sharedPoolLock;
    std::weak_ptr<juce::ThreadPool> sharedPool;

    std::shared_ptr<juce::ThreadPool> useSharedPool()
    {
        const std::lock_guard<std::mutex> guard (sharedPoolLock);
        auto pool = sharedPool.lock();

        if (pool == nullptr)
        {
            pool = std::make_shared<juce::ThreadPool> (OnlineJobs::poolThreads);
            sharedPool = pool;
        }

        return pool;
    }

    // A job that remembers which service queued it, so that a service removes only its own.
    class ServiceJob final : public juce::ThreadPoolJob
    {
    public:
        ServiceJob (const OnlineJobs* ownerToUse, std::function<void()> workToDo)
            : juce::ThreadPoolJob ("online"), owner (ownerToUse), work (std::move (workToDo))
        {
        }

        JobStatus runJob() override
        {
            // The pool's thread goes on with the next job whatever this one met.
            runNotingFailure ("an online request (news, feedback or usage) was dropped", work);
            return jobHasFinished;
        }

        // Only compared: a job may outlive its service when it does not stop in time.
        const OnlineJobs* const owner;

    private:
        std::function<void()> work;
    };

    struct OwnedBy final : juce::ThreadPool::JobSelector
    {
        explicit OwnedBy (const OnlineJobs* ownerToMatch) : owner (ownerToMatch) {}

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            auto* serviceJob = dynamic_cast<ServiceJob*> (job);
            return serviceJob != nullptr && serviceJob->owner == owner;
        }

        const OnlineJobs* const owner;
    };
}

OnlineJobs::~OnlineJobs()
{
    finishAll (4000);
}

void OnlineJobs::add (std::function<void()> job)
{
    if (pool == nullptr)
        pool = useSharedPool();

    pool->addJob (new ServiceJob (this, std::move (job)), true);
}

bool OnlineJobs::finishAll (int timeoutMs)
{
    if (pool == nullptr)
        return true;

    OwnedBy mine (this);
    return pool->removeAllJobs (true, timeoutMs, &mine);
}

bool OnlineJobs::isPoolRunning()
{
    const std::lock_guard<std::mutex> guard (sharedPoolLock);
    return ! sharedPool.expired();
}
}
