#ifndef MOXAPPSREGISTRY_H
#define MOXAPPSREGISTRY_H

#include <MoxService/moxcadexfactory.h>
#include <MoxService/moxservice.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What the commands ask of the registry beyond single library calls: finding an
// application by any of its names, the stored offers of a MIME type, the visibility
// rules spelled out, and the state of the database file.
namespace MoxApps
{

/**
 * The application of the database named by @p id: an entry path (absolute, or relative
 * to the working directory when such a file exists), a menu id, a desktop entry name
 * (with or without ".desktop"), a path below an applications directory
 * ("games/chess.desktop") or any other storage id. When none of these matches exactly,
 * the one application whose desktop name, its last dotted part ("Viewer" for
 * "org.example.Viewer") or its name equals @p id ignoring case. Null when there is no
 * such application, or several; then @p candidates (when given) receives their storage ids.
 */
MoxServicePtr findService(const QString &id, QStringList *candidates = nullptr);

/// The canonical name under which the database files @p mimeType: the MIME database's
/// name for it (aliases resolved); lower-cased for a scheme handler, and for a type the
/// MIME database does not know but the registry has (applications list it); empty
/// otherwise.
QString canonicalMimeType(const QString &mimeType);
/// A hint to add to an "unknown MIME type" message; empty when there is nothing to add.
QString unknownMimeTypeHint();

/// One stored offer of a MIME type: the application and its inheritance level, 0 when
/// the application lists the type itself (or an association file adds it), n when it
/// was inherited from an ancestor n steps up.
struct RankedService {
    MoxServicePtr service;
    int level = -1;
};

/**
 * The applications offered for @p mimeType, best first, with their levels: the list and
 * order MoxApplicationTrader::queryByMimeType() answers, warnings included, with every
 * application decoded once. @p canonical is canonicalMimeType(@p mimeType) and must not
 * be empty. An application stored twice in the list carries its first level in both rows.
 */
QList<RankedService> rankedOffers(const QString &mimeType, const QString &canonical);

/**
 * The inheritance level of every stored offer of @p mimeTypeName (canonical), keyed by
 * storage id. Empty when the database has no offer list for it. Call it right after a
 * query by MIME type: the sections it reads are those that query opened.
 */
QHash<QString, int> storedOfferLevels(const QString &mimeTypeName);

/// The open section @p id of the calling thread's database; null when it is not open.
MoxCadexFactory *openSection(MoxCadexFactoryId id);

/// The desktops that count as current: $XDG_CURRENT_DESKTOP split at ":", or the
/// library's own default when it is unset.
QStringList currentDesktops();

/// Whether an application is shown in this desktop, and every reason why not.
struct Visibility {
    bool shown = true;
    QStringList reasons;
};
Visibility visibilityOf(const MoxServicePtr &service);

/// Whether @p service belongs in a listing: shown applications, or everything with @p all.
bool isListed(const MoxServicePtr &service, bool all);

/// Orders applications by name (case-insensitive), then storage id.
bool lessByName(const MoxServicePtr &a, const MoxServicePtr &b);

/// The identifying fields of an application, as every JSON answer gives them.
QJsonObject serviceSummary(const MoxServicePtr &service);

/// The keys of the "Desktop Entry" group of the file at @p path, in file order, without
/// translated variants; empty when the file cannot be read.
QStringList desktopEntryKeys(const QString &path);

/// Identity and modification time of a file, to tell whether it was replaced.
struct FileStamp {
    bool exists = false;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
    qint64 size = 0;
    bool operator==(const FileStamp &other) const = default;
};
FileStamp stampOf(const QString &path);
/// The stamps of the places the database may live in: MoxCadex::absoluteFilePath() and
/// MoxCadex::fallbackFilePath(), in that order.
QList<FileStamp> databaseStamps();

}

#endif
