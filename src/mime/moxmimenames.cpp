/*
 * Decides under which name the offers of a MIME type are filed and which parent a type has when it
 * declares none. offerKey() asks the MIME database first, then the table made by mixedCaseNames(),
 * and only then accepts a name by its form alone. isOwnType() takes such a key and tells whether
 * it was accepted by form. Nothing here keeps state; the caller passes in the database and the
 * table.
 */
#include "moxmimenames_p.h"

#include <QMimeDatabase>
#include <QStringView>

namespace
{
const QLatin1String schemeHandlerPrefix("x-scheme-handler/");

bool isNameStart(QChar c)
{
    // ASCII only, as the ranges are compared directly: an accented letter makes a name malformed.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isWellFormedPart(QStringView part)
{
    // RFC 6838 limits each part to 127 characters.
    if (part.isEmpty() || part.size() > 127 || !isNameStart(part.front())) {
        return false;
    }
    for (const QChar c : part) {
        if (!isNameStart(c) && !QStringView(u"!#$&-^_.+").contains(c)) {
            return false;
        }
    }
    return true;
}
}

namespace MoxMimeNames
{
bool isSchemeHandler(const QString &name)
{
    // The size test rejects the bare prefix, which names no scheme.
    return name.size() > schemeHandlerPrefix.size() && name.startsWith(schemeHandlerPrefix, Qt::CaseInsensitive);
}

bool isWellFormed(const QString &name)
{
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    // A missing slash (-1) and a leading one (0) both fail here. A second slash ends up in the
    // subtype and is refused there, so "text/plain/x" is malformed.
    return slash > 0 && isWellFormedPart(QStringView(name).left(slash)) && isWellFormedPart(QStringView(name).mid(slash + 1));
}

QHash<QString, QString> mixedCaseNames(const QMimeDatabase &db)
{
    QHash<QString, QString> names;
    const QList<QMimeType> types = db.allMimeTypes();
    for (const QMimeType &type : types) {
        const QString lower = type.name().toLower();
        if (lower != type.name()) {
            names.insert(lower, type.name());
        }
    }
    return names;
}

QString offerKey(const QString &name, const QMimeDatabase &db, const QHash<QString, QString> *mixedCase)
{
    QMimeType type = db.mimeTypeForName(name);
    // For "audio/amr" the first lookup fails, the table gives "audio/AMR", and the second lookup
    // returns the type under that spelling. The key therefore keeps the database's capitals.
    if (!type.isValid() && mixedCase) {
        const auto spelt = mixedCase->constFind(name.toLower());
        if (spelt != mixedCase->cend()) {
            type = db.mimeTypeForName(*spelt);
        }
    }
    if (type.isValid()) {
        return type.name();
    }
    // Handlers are tested separately because their scheme need not pass isWellFormed(); anything
    // after the prefix will do.
    if (isSchemeHandler(name) || isWellFormed(name)) {
        return name.toLower();
    }
    return QString();
}

bool isOwnType(const QString &key, const QMimeDatabase &db)
{
    // Needs the exact spelling offerKey() returned, as there is no mixed-case table here:
    // "audio/amr" would count as unknown although audio/AMR is known.
    return !key.isEmpty() && !isSchemeHandler(key) && isWellFormed(key) && !db.mimeTypeForName(key).isValid();
}

QString implicitParent(const QString &name)
{
    if (isSchemeHandler(name)) {
        return QString();
    }
    // The same rule as the MIME database's own for types without declared parents.
    const QStringView group = QStringView(name).left(name.indexOf(QLatin1Char('/')));
    if (group == QLatin1String("text") && name != QLatin1String("text/plain")) {
        return QStringLiteral("text/plain");
    }
    for (const char *notFiles : {"inode", "all", "fonts", "print", "uri"}) {
        if (group == QLatin1String(notFiles)) {
            return QString();
        }
    }
    // Following the parents ends after two steps at most: text/html gives text/plain, that gives
    // application/octet-stream, and that has none.
    return name == QLatin1String("application/octet-stream") ? QString() : QStringLiteral("application/octet-stream");
}
}
