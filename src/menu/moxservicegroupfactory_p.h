#ifndef MOXSERVICEGROUPFACTORY_P_H
#define MOXSERVICEGROUPFACTORY_P_H

#include "moxcadexfactory.h"
#include "moxservicegroup.h"

class MoxCadexDict;

/**
 * The service groups of the cache database, keyed by relative menu path. A second
 * dictionary maps each non-empty base group name to its group.
 */
class MoxServiceGroupFactory : public MoxCadexFactory
{
public:
    MoxCadexFactoryId kindId() const override { return FactoryServiceGroup; }

    explicit MoxServiceGroupFactory(MoxCadex *database);
    ~MoxServiceGroupFactory() override;

    /// Null: groups are never read from files on the reading side.
    MoxCadexEntry *createEntry(const QString &file) override;
    /// The group stored at @p offset, with its children.
    MoxCadexEntry *createEntry(int offset) const override;

    /// The group whose path is exactly @p relPath; null when none.
    virtual MoxServiceGroupPtr groupByPath(const QString &relPath, bool withChildren);

    /// The group record at @p offset; null (with a warning) for another kind of record.
    MoxServiceGroup *readGroup(int offset, bool withChildren);

    /// Every group without its children: what a build may reuse (it clears the children
    /// of a reused group anyway, so reading them would read every service once more).
    QList<MoxCadexEntryPtr> allGroupsWithoutChildren();

    /// The dictionary of base group names, as loaded or built; no query consults it, but
    /// the file must hold it for other readers of the format.
    const MoxCadexDict *baseGroupNames() const { return baseNameDict; }

private:
    bool readChildren = true;

protected:
    /// Owned; null while no dictionary was loaded or created.
    MoxCadexDict *baseNameDict = nullptr;
    int baseNameDictOffset = 0;
};

#endif
