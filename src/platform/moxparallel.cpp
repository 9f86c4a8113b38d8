#include "moxparallel_p.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <malloc.h>
#include <cstdlib>
#include <vector>
#include <atomic>

namespace
{
// A pool of our own: a build started from a task of the application's global pool must
// not wait for tasks queued behind itself. Its threads, with the calling one, make
// threadCount(): no more, as each thread that allocates keeps a malloc arena of its own,
// and a waiting thread does what no pool thread has begun, so a small pool never stalls.
QThreadPool *pool()
{
    static QThreadPool *instance = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, MoxParallel::threadCount() - 1));
        return p;
    }();
    return instance;
}
}

namespace
{
// A thread's own malloc heap grows a page or so at a time, one mprotect() call each, and
// those calls serialise every thread on the address-space lock. Growing it once by a few
// megabytes (and giving the memory back at once) leaves room that later allocations use
// without a system call. Done once per pool thread. It costs address space, not resident
// memory: the blocks' pages are never written but for their headers, and are given back
// (a build of 5,000 applications peaks at the same resident size without it, and makes
// about 1,800 fewer mprotect() calls with it).
void reserveHeap()
{
    thread_local bool reserved = false;
    if (reserved) {
        return;
    }
    reserved = true;
    // Blocks below the size malloc hands to mmap(), so that they come from the heap.
    constexpr size_t blockSize = 64 * 1024;
    constexpr int blocks = 128;
    std::vector<void *> taken;
    taken.reserve(blocks);
    for (int i = 0; i < blocks; ++i) {
        taken.push_back(std::malloc(blockSize));
    }
    for (void *block : taken) {
        std::free(block);
    }
}
}

namespace
{
thread_local bool inBackground = false;
}

MoxParallel::Background::Background()
    : wasBackground(inBackground)
{
    inBackground = true;
}

MoxParallel::Background::~Background()
{
    inBackground = wasBackground;
}

int MoxParallel::threadCount()
{
    static const int count = [] {
        int n = std::clamp(QThread::idealThreadCount(), 1, 16);
        bool ok = false;
        const int wanted = qEnvironmentVariableIntValue("MOXSERVICE_THREADS", &ok);
        if (ok && wanted >= 1) {
            n = std::min(n, wanted);
        }
        return n;
    }();
    return count;
}

MoxParallel::Job::~Job() = default;

void MoxParallel::Job::queue(Need jobNeed)
{
    need = jobNeed;
    if (threadCount() == 1) {
        // No thread of its own: wait() does the work.
        return;
    }
    pool()->start([job = shared_from_this()] {
        reserveHeap();
        job->runIfUnclaimed();
    }, need == Need::Ahead ? 0 : 1);
}

void MoxParallel::Job::wait()
{
    runIfUnclaimed();
    std::unique_lock locker(mutex);
    finished.wait(locker, [this] {
        return done;
    });
}

void MoxParallel::Job::runIfUnclaimed()
{
    if (claimed.exchange(true)) {
        return;
    }
    {
        std::optional<Background> background;
        if (need == Need::Ahead) {
            background.emplace();
        }
        work();
    }
    const std::lock_guard locker(mutex);
    done = true;
    finished.notify_all();
}

namespace
{
// One worker of MoxParallel::run(); the task lives on the stack of run(), which returns
// only when every worker has been done, by a pool thread or by run() itself.
struct Worker : MoxParallel::Job {
    Worker(const std::function<void(int)> &task, int index)
        : task(task)
        , index(index)
    {
    }
    void work() override
    {
        task(index);
    }
    const std::function<void(int)> &task;
    const int index;
};
}

void MoxParallel::run(int workers, const std::function<void(int worker)> &task)
{
    workers = std::clamp(workers, 1, threadCount());
    if (workers == 1) {
        task(0);
        return;
    }
    std::vector<std::shared_ptr<Worker>> others;
    others.reserve(size_t(workers - 1));
    for (int worker = 1; worker < workers; ++worker) {
        others.push_back(std::make_shared<Worker>(task, worker));
        others.back()->queue(inBackground ? Need::Ahead : Need::Soon);
    }
    task(0);
    for (const auto &worker : others) {
        worker->wait();
    }
}

void MoxParallel::forEach(int count, const std::function<void(int index)> &body, int minimumPerThread)
{
    const int workers = std::clamp(count / std::max(1, minimumPerThread), 1, threadCount());
    std::atomic_int next{0};
    run(workers, [&](int) {
        for (int i = next.fetch_add(1, std::memory_order_relaxed); i < count; i = next.fetch_add(1, std::memory_order_relaxed)) {
            body(i);
        }
    });
}

void MoxParallel::returnFreedMemory()
{
#ifdef __GLIBC__
    // The caller is about to answer the question that made it build: the pages go back
    // on the pool while it answers (trimming takes several milliseconds). Without other
    // threads there is nobody else to do it.
    if (threadCount() == 1) {
        malloc_trim(0);
        return;
    }
    Later<void>::start([] {
        malloc_trim(0);
    }, Need::Ahead);
#endif
}

void MoxParallel::releaseLater(std::function<void()> release)
{
    if (threadCount() == 1) {
        release();
        release = nullptr;
        returnFreedMemory();
        return;
    }
    Later<void>::start([release = std::move(release)]() mutable {
        release();
        release = nullptr;
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }, Need::Ahead);
}
