// A build from start to end: where it goes, what it may reuse, and the commit.

#include "moxbuildcadex.h"
#include "moxbuildcadex_p.h"

#include "moxbuilding_p.h"
#include "moxbuildplacement_p.h"
#include "moxcadex_p.h"
#include "moxcadexdevice_p.h"
#include "moxsavedevice_p.h"

#include <QFileInfo>

#include <limits>

#include <sys/mman.h>


namespace
{
// After waiting for another builder: whether the database it left is current; if so, its
// path and counts become the results of @p builder's build.
bool adoptCurrentDatabase(MoxBuildCadex *builder, MoxBuildCadexPrivate *bd)
{
    MoxCadexPrivate *d = builder->d.get();
    const bool current = d->checkDatabase(MoxCadexPrivate::DoNotBuild) && !d->needsRebuild();
    if (current) {
        bd->writtenPath = d->filePath;
        d->device();
        bd->readWrittenCounts(QByteArrayView(d->mappedData, qsizetype(d->mappedSize)));
    }
    d->closeDatabase();
    return current;
}

// The counts of the file just written, open as @p fd, read through a mapping that only
// touches the few pages they are on.
bool readWrittenCounts(MoxBuildCadexPrivate *bd, int fd, qint64 size)
{
    if (size <= 0 || size > qint64(std::numeric_limits<qsizetype>::max())) {
        return false;
    }
    void *mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    bd->readWrittenCounts(QByteArrayView(static_cast<const char *>(mapped), qsizetype(size)));
    ::munmap(mapped, size_t(size));
    return true;
}
}

bool MoxBuildCadex::recreate(bool incremental)
{
    // Reading the old database for reuse may, if that file vanished meanwhile, ask for
    // a build again on this thread; that build would wait for the lock this one holds.
    if (MoxBuilding::onThisThread()) {
        return false;
    }
    const MoxBuilding::ThreadScope building;
    bd->clearResults();

    const QString path = MoxCadex::absoluteFilePath();
    MoxBuildPlacement placement(path, [this] {
        return adoptCurrentDatabase(this, bd.get());
    });
    const MoxBuildPlacement::Outcome taken = placement.takeNextPlace();
    if (taken == MoxBuildPlacement::Outcome::AnotherBuildIsCurrent) {
        return true;
    }
    // Only a client can use a build kept in its own memory.
    const bool inMemoryAllowed = MoxBuilding::inProcessRebuilds();
    if (taken == MoxBuildPlacement::Outcome::Nowhere && !inMemoryAllowed) {
        placement.warnNoPlace();
        return false;
    }
    placement.removeDeadSaveFiles();

    bd->loadReusableEntries(incremental, path);
    // The bytes go to the save file as they are produced; a client's build kept in its
    // memory (or one whose file failed) has them in memory.
    const QString placePath = placement.placePath();
    const qint64 lastSize = QFileInfo(placePath.isEmpty() ? path : placePath).size();
    const std::unique_ptr<MoxSaveDevice> output = placement.openOutput(lastSize + lastSize / 8);
    switch (bd->assemble(path, placePath, output.get())) {
    case MoxBuildCadexPrivate::Assembly::MenuListed:
        return true;
    case MoxBuildCadexPrivate::Assembly::Failed:
        return false;
    case MoxBuildCadexPrivate::Assembly::Assembled:
        break;
    }

    bool counted = false;
    const MoxBuildPlacement::Outcome written = placement.commit(*output, [&](int fd) {
        counted = readWrittenCounts(bd.get(), fd, output->size());
    });
    switch (written) {
    case MoxBuildPlacement::Outcome::AnotherBuildIsCurrent:
        return true;
    case MoxBuildPlacement::Outcome::Placed:
        bd->writtenPath = placement.placePath();
        break;
    case MoxBuildPlacement::Outcome::Nowhere:
        if (!inMemoryAllowed || output->lost()) {
            placement.warnWriteFailed();
            return false;
        }
        placement.keepInMemory(output->memoryImage());
        break;
    }
    if (!counted) {
        bd->readWrittenCounts(output->memoryImage());
    }
    bd->releaseBuild();
    return true;
}
