#ifndef MOXPARALLEL_P_H
#define MOXPARALLEL_P_H

#include <functional>

/**
 * Work spread over a few threads for the parts of a build that handle thousands of
 * independent items. The calling thread always takes part, so the work finishes even
 * when no other thread can be had; results must not depend on which thread did what.
 */
namespace MoxParallel
{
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
}

#endif
