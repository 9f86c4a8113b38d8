#ifndef MOXPARALLEL_P_H
#define MOXPARALLEL_P_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

/**
 * Work spread over a few threads for the parts of a build that handle thousands of
 * independent items. The calling thread always takes part, so the work finishes even
 * when no other thread can be had; results must not depend on which thread did what.
 * Every thread used is one of a fixed pool: a process that builds again and again keeps
 * the same threads, and so the same malloc arenas, instead of growing new ones.
 */
namespace MoxParallel
{
/// Fewer items than this are handled faster on the calling thread alone than spread
/// over threads.
constexpr int WorthThreads = 64;

/// Threads a job may use, the calling one included (at least 1, at most 16; the
/// environment variable MOXSERVICE_THREADS lowers it, 1 turning threads off).
int threadCount();

/// Calls @p task(worker) for worker = 0 .. workers - 1 at the same time, worker 0 on
/// the calling thread, and returns when all have returned. @p workers is capped at
/// threadCount().
void run(int workers, const std::function<void(int worker)> &task);

/// While one lives, the jobs its thread starts are work done ahead of need: the pool
/// takes them up only after the jobs of threads that wait for their results now.
class Background
{
public:
    Background();
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

private:
    bool wasBackground;
};

/// Calls @p body(i) for every i in [0, count), spread over the threads, and returns when
/// all are done. Small counts run on the calling thread alone.
void forEach(int count, const std::function<void(int index)> &body, int minimumPerThread = 16);

/// Gives the memory a finished build freed back to the system, on the pool (at once with
/// one thread). A client that rebuilt in process lives on for hours; malloc keeps a freed
/// build's pages in the arenas of every thread that worked on it otherwise.
void returnFreedMemory();

/// Calls @p release on the pool, then gives back the memory as returnFreedMemory() does
/// (both at once with one thread): for what a finished build leaves, which takes a client
/// milliseconds to free right when it waits to answer. @p release must touch only what
/// it owns and what reference counts share.
void releaseLater(std::function<void()> release);

/// Whether a job's result is wanted soon or is work done ahead of need (see Background).
enum class Need { Soon, Ahead };

/// One piece of work queued on the pool that whoever gets to it first does: a pool
/// thread, or the thread that waits for it if no pool thread has begun it yet, so that
/// waiting never depends on a free pool thread.
class Job : public std::enable_shared_from_this<Job>
{
public:
    virtual ~Job();
    void queue(Need need);
    void wait();

protected:
    virtual void work() = 0;

private:
    void runIfUnclaimed();

    Need need = Need::Soon;
    std::atomic_bool claimed{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

/// The result of @p work started now on the pool, for later: get() waits for it (doing
/// the work itself if no pool thread has begun it). Copies share the one job.
template<typename T>
class Later
{
public:
    Later() = default;

    template<typename Work>
    static Later start(Work work, Need need)
    {
        Later later;
        later.job = std::make_shared<TypedJob>(std::move(work));
        later.job->queue(need);
        return later;
    }

    bool valid() const
    {
        return bool(job);
    }

    /// Waits for the result, which stays with the job until it is reset.
    std::add_lvalue_reference_t<T> get() const
    {
        job->wait();
        if constexpr (!std::is_void_v<T>) {
            return *job->result;
        }
    }

    void reset()
    {
        job.reset();
    }

private:
    struct TypedJob : Job {
        explicit TypedJob(std::function<T()> work)
            : toDo(std::move(work))
        {
        }
        void work() override
        {
            if constexpr (std::is_void_v<T>) {
                toDo();
            } else {
                result.emplace(toDo());
            }
            toDo = nullptr;
        }
        std::function<T()> toDo;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    };
    std::shared_ptr<TypedJob> job;
};
}

#endif
