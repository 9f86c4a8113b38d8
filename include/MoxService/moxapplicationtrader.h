#ifndef MOXAPPLICATIONTRADER_H
#define MOXAPPLICATIONTRADER_H

#include "moxservice.h"
#include "moxservice_export.h"

#include <QList>
#include <QString>

#include <functional>

/**
 * Finding applications: by predicate, by MIME type in order of preference, the preferred
 * application of a MIME type, and recording a new preferred application.
 *
 * Every query uses the calling thread's database and may check its freshness first
 * (reopening or rebuilding it in process), so any thread may call these functions;
 * the services returned are fresh objects and may be kept after the database changed.
 */
namespace MoxApplicationTrader
{
/// Decides whether a service is kept; an empty predicate keeps every service.
using ServicePredicate = std::function<bool(const MoxServicePtr &)>;

/**
 * Every application of the database that passes @p filter and is shown in the current
 * desktop, in the database's stored order. Empty when none passes or there is no database.
 */
MOXSERVICE_EXPORT QList<MoxServicePtr> query(ServicePredicate filter = {});

/**
 * The applications offered for @p mimeType, best first, that pass @p filter.
 * Aliases resolve to their canonical type; "x-scheme-handler/<scheme>" names work even
 * when the MIME database does not know them. Empty (with a warning) for a type the
 * MIME database does not know, empty without a message for a known type without offers.
 * Hidden applications stay in the list when the stored offers contain them; only
 * @p filter removes entries.
 */
MOXSERVICE_EXPORT QList<MoxServicePtr> queryByMimeType(const QString &mimeType, ServicePredicate filter = {});

/// The best application for @p mimeType, or null when there is none.
MOXSERVICE_EXPORT MoxServicePtr preferredService(const QString &mimeType);

/**
 * Records @p service as the user's default application for @p mimeType in the user's
 * "mimeapps.list" (and turns off embedding for it in "filetypesrc"), keeping everything
 * else in those files. The database picks the change up at its next rebuild.
 * Does nothing for an empty MIME type or a null or invalid service.
 */
MOXSERVICE_EXPORT void setPreferredService(const QString &mimeType, MoxServicePtr service);

/**
 * Whether the UTF-16 code units of @p pattern occur in @p text in the same order,
 * not necessarily adjacent. An empty pattern is never a subsequence.
 */
MOXSERVICE_EXPORT bool isSubsequence(const QString &pattern, const QString &text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
}

#endif
