#ifndef MOXBUILDSERVICEGROUPFACTORY_P_H
#define MOXBUILDSERVICEGROUPFACTORY_P_H

#include "moxservice.h"
#include "moxservicegroupfactory_p.h"

/**
 * The group factory of a build: collects the groups of the evaluated menu, attaches
 * each to its parent, and writes the groups with the base-name dictionary.
 */
class MoxBuildServiceGroupFactory : public MoxServiceGroupFactory
{
public:
    explicit MoxBuildServiceGroupFactory(MoxCadex *database);
    ~MoxBuildServiceGroupFactory() override;

    /// Not used for groups: warns and answers null.
    MoxCadexEntry *createEntry(const QString &file) override;
    /// Files the group under its path, clears its children, notes its base group name.
    void addEntry(const MoxCadexEntryPtr &entry) override;
    /// Null: nothing is read back while building.
    MoxCadexEntry *createEntry(int offset) const override;
    void save(QDataStream &stream) override;
    void saveHeader(QDataStream &stream) override;
    /// The group filed under @p relPath; @p withChildren is ignored.
    MoxServiceGroupPtr groupByPath(const QString &relPath, bool withChildren) override;

    /**
     * Enters the group for @p relPath (a new one read from @p directoryFile when @p group
     * is null) and attaches it to its parent unless it is @p deleted or hidden. A path
     * entered twice answers the existing group.
     */
    MoxServiceGroupPtr addGroup(const QString &relPath, const QString &directoryFile, MoxServiceGroupPtr group, bool deleted);
    /// Appends @p service to the group at @p relPath; dropped with a warning when there is none.
    void addServiceTo(const QString &relPath, const MoxServicePtr &service);
};

#endif
