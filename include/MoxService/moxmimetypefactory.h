#ifndef MOXMIMETYPEFACTORY_H
#define MOXMIMETYPEFACTORY_H

#include "moxcadexentry.h"
#include "moxcadexfactory.h"
#include "moxservice_export.h"

#include <QExplicitlySharedDataPointer>
#include <QString>
#include <QStringList>

class MoxCadex;
class QDataStream;

/**
 * The MIME type section of the cache database: one entry per MIME type (lower-case
 * name), each pointing at its list of offers in the service section.
 *
 * Internal to the library; only the nested MimeTypeEntry is exported. A factory
 * belongs to one thread's database instance.
 */
class MoxMimeTypeFactory : public MoxCadexFactory
{
public:
    class MimeTypeEntryPrivate;

    /// A MIME type of the database and where its offers begin.
    class MOXSERVICE_EXPORT MimeTypeEntry : public MoxCadexEntry
    {
    public:
        /// An entry made from the type file @p file (relative to its "mime" directory)
        /// for the MIME type @p name, stored lower-cased; it has no offers yet (-1).
        MimeTypeEntry(const QString &file, const QString &name);
        /// Reads a record; the stream stands after the record's type field.
        MimeTypeEntry(QDataStream &stream, int offset);
        /// Runs when the last pointer to the entry lets go.
        ~MimeTypeEntry() override;

        /// Start of the entry's offer list, in bytes from the start of the offer-list
        /// block; -1 when the MIME type has no offers.
        int serviceOffersOffset() const;
        /// Sets where the offers begin (the builder does); -1 for none.
        void setServiceOffersOffset(int offset);

    private:
        MOXSERVICE_NO_EXPORT MimeTypeEntryPrivate *d_func() const;
    };
    /// An explicitly shared pointer to a MIME type entry; null means none.
    using MimeTypeEntryPtr = QExplicitlySharedDataPointer<MimeTypeEntry>;

    /// Opens the MIME type section of @p database (nothing is read while building).
    explicit MoxMimeTypeFactory(MoxCadex *database);
    /// Only the owning database deletes factories.
    ~MoxMimeTypeFactory() override;

    /// FactoryMimeType.
    MoxCadexFactoryId kindId() const override { return FactoryMimeType; }
    /// Null: only the building factory makes entries from files.
    MoxCadexEntry *createEntry(const QString &file) override;
    /// The MIME type entry recorded at @p offset; null (with a warning) for another kind
    /// of record or a corrupt one.
    MoxCadexEntry *createEntry(int offset) const override;

    /// Candidate record offset for @p mimeTypeName (any case): 0 when unknown, -1 without
    /// a dictionary. A candidate may belong to another name; offerListOffsetOf() checks.
    int dictOffsetOf(const QString &mimeTypeName) const;
    /// The offer-list offset of the entry named @p mimeTypeName (any case); -1 when the
    /// database does not know the MIME type or it has no offers.
    int offerListOffsetOf(const QString &mimeTypeName) const;
    /// The names of all entries, in the factory's entry order.
    QStringList entryNames() const;

    /// Every generic data directory followed by "/mime": where type files are read from.
    static QStringList resourceDirs();

protected:
    /// Reserved for extensions; forwards to the base.
    void virtual_hook(int id, void *data) override;

private:
    MoxMimeTypeFactory(const MoxMimeTypeFactory &) = delete;
    MoxMimeTypeFactory &operator=(const MoxMimeTypeFactory &) = delete;
};

#endif
