#ifndef MOXSERVICELOGGING_P_H
#define MOXSERVICELOGGING_P_H

#include <QLoggingCategory>

// "mox.service.cadex": database core, builder, menu files, associations, the platform helpers.
Q_DECLARE_LOGGING_CATEGORY(MOXSERVICE_CADEX)
// "mox.service.services": services, MIME-type reading, groups, the trader.
Q_DECLARE_LOGGING_CATEGORY(MOXSERVICE_SERVICES)

#endif
