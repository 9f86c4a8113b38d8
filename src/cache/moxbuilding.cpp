#include "moxbuilding_p.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <utility>

namespace
{
struct Builders {
    QMutex mutex;
    QSet<const MoxCadex *> instances;
};
Q_GLOBAL_STATIC(Builders, builders)

thread_local bool threadBuilding = false;

// -1 while nothing was said and the default holds, else 0 (off) or 1 (on).
std::atomic_int rebuildsSaid{-1};
}

namespace MoxBuilding
{
bool isBuilder(const MoxCadex *instance)
{
    if (builders.isDestroyed()) {
        return false;
    }
    const QMutexLocker locker(&builders->mutex);
    return builders->instances.contains(instance);
}

void setBuilder(const MoxCadex *instance, bool builder)
{
    // Instances of threads that end after the process's statics went have nothing to drop.
    if (builders.isDestroyed()) {
        return;
    }
    const QMutexLocker locker(&builders->mutex);
    if (builder) {
        builders->instances.insert(instance);
    } else {
        builders->instances.remove(instance);
    }
}

bool onThisThread()
{
    return threadBuilding;
}

ThreadScope::ThreadScope()
    : wasBuilding(std::exchange(threadBuilding, true))
{
}

ThreadScope::~ThreadScope()
{
    threadBuilding = wasBuilding;
}

bool inProcessRebuilds()
{
    const int said = rebuildsSaid.load(std::memory_order_relaxed);
    if (said >= 0) {
        return said == 1;
    }
    // The rebuild tool links the public library only, which gives it no call to say so:
    // it is known by its name.
    return QCoreApplication::applicationName() != QLatin1String("moxbuildcadex6");
}

void setInProcessRebuilds(bool on)
{
    rebuildsSaid.store(on ? 1 : 0, std::memory_order_relaxed);
}

void resetInProcessRebuilds()
{
    rebuildsSaid.store(-1, std::memory_order_relaxed);
}
}
