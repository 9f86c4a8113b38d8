#include "moxparallel_p.h"

#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <atomic>

namespace
{
// A pool of our own: a build started from a task of the application's global pool must
// not wait for tasks queued behind itself.
QThreadPool *pool()
{
    static QThreadPool *instance = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(15);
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
// without a system call. Done once per pool thread.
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

void MoxParallel::run(int workers, const std::function<void(int worker)> &task)
{
    workers = std::clamp(workers, 1, threadCount());
    if (workers == 1) {
        task(0);
        return;
    }
    QMutex mutex;
    QWaitCondition finished;
    int running = workers - 1;
    const int priority = inBackground ? 0 : 1;
    for (int worker = 1; worker < workers; ++worker) {
        pool()->start([&, worker] {
            reserveHeap();
            task(worker);
            QMutexLocker locker(&mutex);
            if (--running == 0) {
                finished.wakeAll();
            }
        }, priority);
    }
    task(0);
    QMutexLocker locker(&mutex);
    while (running > 0) {
        finished.wait(&mutex);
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
