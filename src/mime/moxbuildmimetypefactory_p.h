#ifndef MOXBUILDMIMETYPEFACTORY_P_H
#define MOXBUILDMIMETYPEFACTORY_P_H

#include "moxmimetypefactory.h"

/**
 * Collects one MIME type entry per type file of the "mime" data directories, plus the
 * URL scheme handlers that services or associations mention, while the database is
 * built. Saved before the service factory, so every entry has its record offset when
 * the offer lists are written.
 */
class MoxBuildMimeTypeFactory : public MoxMimeTypeFactory
{
public:
    /// @p database is a building instance; the factory starts empty.
    explicit MoxBuildMimeTypeFactory(MoxCadex *database);
    ~MoxBuildMimeTypeFactory() override;

    /// An entry for the type file @p file, relative to its "mime" directory
    /// ("text/plain.xml" gives text/plain); null for files of "packages" and for paths
    /// without a directory or an extension.
    MoxCadexEntry *createEntry(const QString &file) override;
    /// Null: nothing is read while building.
    MoxCadexEntry *createEntry(int offset) const override;
    /// The collected entries, sorted by name.
    QList<MoxCadexEntryPtr> allEntries() const override;
    /// The base section followed by a trailing qint32 0.
    void save(QDataStream &stream) override;

    /// The entry named @p name (any case), or null.
    MoxCadexEntryPtr entryByName(const QString &name) const;
    /// The entry of the scheme handler @p name ("x-scheme-handler/http"), created on demand.
    MoxCadexEntryPtr schemeHandlerEntry(const QString &name);
    /// The entry of @p name (lower-case), a type the MIME database does not know but an
    /// application or an association file names; created on demand, its entry path is
    /// its name.
    MoxCadexEntryPtr ownTypeEntry(const QString &name);
    /// Adds an entry for every type of the MIME database that has no type file, such as
    /// the types of a package file not compiled yet: queries know them, so the database
    /// must have them too.
    void addDatabaseTypes();
};

#endif
