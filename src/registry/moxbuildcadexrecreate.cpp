// A build from start to end: where it goes, what it may reuse, and the commit.

#include "moxbuildcadex.h"
#include "moxbuildcadex_p.h"

#include "moxbuilding_p.h"
#include "moxbuildplacement_p.h"
#include "moxcadex_p.h"
#include "moxcadexdevice_p.h"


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
    QByteArray bytes;
    switch (bd->assemble(path, placement.placePath(), &bytes)) {
    case MoxBuildCadexPrivate::Assembly::MenuListed:
        return true;
    case MoxBuildCadexPrivate::Assembly::Failed:
        return false;
    case MoxBuildCadexPrivate::Assembly::Assembled:
        break;
    }

    switch (placement.write(bytes)) {
    case MoxBuildPlacement::Outcome::AnotherBuildIsCurrent:
        return true;
    case MoxBuildPlacement::Outcome::Placed:
        bd->writtenPath = placement.placePath();
        break;
    case MoxBuildPlacement::Outcome::Nowhere:
        if (!inMemoryAllowed) {
            placement.warnWriteFailed();
            return false;
        }
        placement.keepInMemory(bytes);
        break;
    }
    bd->readWrittenCounts(bytes);
    bd->releaseBuild();
    return true;
}
