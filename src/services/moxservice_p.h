#ifndef MOXSERVICE_P_H
#define MOXSERVICE_P_H

#include "moxcadexentry_p.h"
#include "moxservice.h"
#include "moxserviceaction.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>

class MoxDesktopFile;

/**
 * The fields of a service. The library's own code (factories, offer building, menu
 * evaluation) reaches them through get(); mimeTypes here is the list as the file wrote
 * it, unlike MoxService::mimeTypes(), which keeps only the types the MIME database knows.
 */
class MoxServicePrivate : public MoxCadexEntryPrivate
{
public:
    /// A service for @p path that is still to be filled: valid, no terminal, allowed as default.
    explicit MoxServicePrivate(const QString &path);
    /// Reads the service record; the entry path has been read by the base.
    MoxServicePrivate(QDataStream &stream, int offset);
    MoxServicePrivate(const MoxServicePrivate &other) = default;
    ~MoxServicePrivate() override;

    static MoxServicePrivate *get(const MoxService *service) { return service->d_func(); }

    /// The entry framing, then the service record.
    void save(QDataStream &stream) override;
    bool isType(MoxCadexType type) const override { return type == TypeService || type == TypeEntry; }
    MoxCadexType cadexType() const override { return TypeService; }
    bool isValid() const override { return valid; }
    QString name() const override { return serviceName; }
    QString storageId() const override { return menuId.isEmpty() ? storedPath : menuId; }

    /// Reads the fields that save() writes after the framing. Stops at the first sign of
    /// corruption, leaving the stream's status not Ok; valid tells whether it succeeded.
    void readRecord(QDataStream &stream);
    /// The same from the bytes of a memory-mapped database; false (stream untouched) when
    /// the stream is not over a buffer or the record needs the stream reader.
    bool readRecordInPlace(QDataStream &stream);
    /// Fills the fields from @p config; @p q is the service being built (for its snapshot).
    void loadFromDesktopFile(const MoxDesktopFile *config, MoxService *q);
    /// Reads the desktop actions of @p config into actions.
    void collectActions(const MoxDesktopFile *config, MoxService *q);

    QStringList categories;
    QString menuId;
    QString type;
    // The service's name; called so because name() is the entry's accessor.
    QString serviceName;
    QString exec;
    QString icon;
    QString terminalOptions;
    QString workingDirectory;
    QString comment;
    // Never filled; kept so that the record keeps its layout.
    QString reservedString;
    QStringList mimeTypes;
    QString desktopEntryName;
    QMap<QString, QVariant> properties;
    QStringList formFactors;
    QStringList keywords;
    QString genericName;
    QString untranslatedGenericName;
    QString untranslatedName;
    /// The actions as read or set; empty while they wait in lazyActions.
    QList<MoxServiceAction> actions;
    /// Actions of a record, kept encoded until asked for: most lookups never look at
    /// them. Shared with copies (the actions' snapshot among them).
    struct LazyActions {
        /// The encoded actions: in the database's mapping, kept alive by keepAlive, or
        /// in bytes when the record was not read from a mapping.
        std::shared_ptr<const char> keepAlive;
        const char *begin = nullptr;
        qsizetype size = 0;
        QByteArray bytes;
        quint32 count = 0;
        std::once_flag decodeOnce;
        QList<MoxServiceAction> decoded;
        /// The actions without a service, decoded on first use (by any thread).
        const QList<MoxServiceAction> &get();
    };
    std::shared_ptr<LazyActions> lazyActions;
    /// The copy that the actions of a record's service point to (not set on the copy).
    MoxServicePtr actionSnapshot;
    /// The actions as stored: decoded, without a service.
    QList<MoxServiceAction> storedActions() const { return lazyActions ? lazyActions->get() : actions; }
    bool allowAsDefault : 1;
    bool terminal : 1;
    bool valid : 1;
};

#endif
