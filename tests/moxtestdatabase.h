#ifndef MOXTESTDATABASE_H
#define MOXTESTDATABASE_H

// Writing database files in tests, and reading them back.
//
//     MoxTest::BuildingCadex builder;              // factories made on it collect entries
//     auto *mime = new MoxBuildMimeTypeFactory(&builder);
//     auto *services = new MoxBuildServiceFactory(mime);
//     services->addEntry(MoxCadexEntryPtr(new MoxService(path)));
//     MoxTest::writeDatabase(file, *builder.factories());   // indexes the services too
//     MoxTest::useDatabase(file);                 // $MOXCADEX, and the thread's instance closed
//     MoxCadex::self()->d->serviceFactory()->findServiceByDesktopName(...);
//
// writeDatabase() lays the file out with the builder's own writer.

#include "moxbuildcadex_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexentry_p.h"
#include "moxcadexfactory.h"
#include "moxcadexformat_p.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QStringList>

namespace MoxTest
{

/// A database instance that builds: factories constructed on it never read a file.
class BuildingCadex : public MoxCadex
{
public:
    BuildingCadex()
        : MoxCadex(true)
    {
    }
};

/// A minimal stored entry: its name is its path; its record type is TypeSeparator (10),
/// which no library factory reads, so tests can tell their records apart.
class TestEntryPrivate : public MoxCadexEntryPrivate
{
public:
    explicit TestEntryPrivate(const QString &path)
        : MoxCadexEntryPrivate(path)
    {
    }
    TestEntryPrivate(QDataStream &stream, int offset)
        : MoxCadexEntryPrivate(stream, offset)
    {
    }
    QString name() const override
    {
        return storedPath;
    }
    bool isType(MoxCadexType type) const override
    {
        return type == TypeSeparator || type == TypeEntry;
    }
    MoxCadexType cadexType() const override
    {
        return TypeSeparator;
    }
};

class TestEntry : public MoxCadexEntry
{
public:
    explicit TestEntry(const QString &path)
        : MoxCadexEntry(new TestEntryPrivate(path))
    {
    }
    TestEntry(QDataStream &stream, int offset)
        : MoxCadexEntry(new TestEntryPrivate(stream, offset))
    {
    }
};

/// A factory of TestEntry records under any id (FactoryCTime unless told otherwise).
class TestFactory : public MoxCadexFactory
{
public:
    explicit TestFactory(MoxCadex *database, MoxCadexFactoryId id = FactoryCTime)
        : MoxCadexFactory(id, database)
        , id(id)
    {
    }
    MoxCadexFactoryId kindId() const override
    {
        return id;
    }
    MoxCadexEntry *createEntry(const QString &file) override
    {
        return new TestEntry(file);
    }
    MoxCadexEntry *createEntry(int offset) const override
    {
        MoxCadexType type = TypeEntry;
        QDataStream *str = database->findEntry(offset, type);
        if (!str || type != TypeSeparator) {
            return nullptr;
        }
        auto *entry = new TestEntry(*str, offset);
        if (str->status() != QDataStream::Ok) {
            delete entry;
            return nullptr;
        }
        return entry;
    }
    /// The entries being built (null for a reading factory).
    QHash<QString, MoxCadexEntryPtr> *entries() const
    {
        return buildEntries;
    }

private:
    MoxCadexFactoryId id;
};

/// The global header fields; the defaults are what the builder would write now.
struct DatabaseHeader : MoxCadexFormat::HeaderFields {
    DatabaseHeader()
    {
        dataDirs = MoxCadexPrivate::currentDataDirs();
        buildTime = QDateTime::currentMSecsSinceEpoch();
        language = MoxCadexPrivate::currentLanguage();
    }
};

/// Writes the database into @p device (open for writing, positioned anywhere).
inline bool writeDatabase(QIODevice *device, const QList<MoxCadexFactory *> &factories, const DatabaseHeader &header = {})
{
    QDataStream stream(device);
    MoxCadexFormat::prepare(stream);
    return MoxBuildCadexPrivate::writeDatabase(stream, factories, header);
}

/// Writes the database file @p path; false when it cannot be written.
inline bool writeDatabase(const QString &path, const QList<MoxCadexFactory *> &factories, const DatabaseHeader &header = {})
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        return false;
    }
    return writeDatabase(&file, factories, header);
}

/// The bytes writeDatabase() would write.
inline QByteArray databaseBytes(const QList<MoxCadexFactory *> &factories, const DatabaseHeader &header = {})
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    writeDatabase(&buffer, factories, header);
    return buffer.data();
}

/// Writes the database file @p file whose only factory (a TestFactory under FactoryCTime)
/// holds TestEntry records for @p paths; false when it cannot be written.
inline bool writeTestDatabase(const QString &file, const QStringList &paths, const DatabaseHeader &header = {})
{
    BuildingCadex builder;
    auto *factory = new TestFactory(&builder);
    for (const QString &path : paths) {
        factory->addEntry(MoxCadexEntryPtr(new TestEntry(path)));
    }
    return writeDatabase(file, *builder.factories(), header);
}

/// Makes the calling thread read @p path from its next access on.
inline void useDatabase(const QString &path)
{
    qputenv("MOXCADEX", QFile::encodeName(path));
    MoxCadex::clearCaches();
}

} // namespace MoxTest

#endif
