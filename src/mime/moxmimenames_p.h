#ifndef MOXMIMENAMES_P_H
#define MOXMIMENAMES_P_H

#include <QHash>
#include <QString>

class QMimeDatabase;

/**
 * The names under which the database files offers, shared by the build and the
 * queries so that both agree on which names are types. Applications list types the
 * shared MIME database does not know (image/jpg, audio/x-flac): such a name is a type
 * of its own, filed lower-case, with only the parent every type has implicitly.
 */
namespace MoxMimeNames
{
/// True for "x-scheme-handler/" followed by a scheme, in any case.
bool isSchemeHandler(const QString &name);
/// True when @p name has the form of a MIME type: a type and a subtype, each a letter or
/// digit followed by letters, digits and !#$&-^_.+ (RFC 6838).
bool isWellFormed(const QString &name);
/// The lower-cased names of the MIME database's types that it spells with capitals
/// ("audio/amr" for audio/AMR), to their spelling: it finds a type only as it spells it,
/// while applications list type names in any case.
QHash<QString, QString> mixedCaseNames(const QMimeDatabase &db);
/// Where the offers of @p name are filed: the MIME database's canonical name for a type
/// or alias it knows (in any case, given its @p mixedCase names); the lower-cased name for
/// a scheme handler or for a well-formed name it does not know; empty for anything else.
QString offerKey(const QString &name, const QMimeDatabase &db, const QHash<QString, QString> *mixedCase = nullptr);
/// True when @p key (an offerKey()) names a type the MIME database does not know: one
/// that has an entry of its own without a type file.
bool isOwnType(const QString &key, const QMimeDatabase &db);
/// The parent the MIME database gives every type that declares none: text/plain for the
/// other text types, application/octet-stream for the other file types, none for
/// directories and the like. Scheme handlers are no file types and have none.
QString implicitParent(const QString &name);
}

#endif
