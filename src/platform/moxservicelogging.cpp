#include "moxservicelogging_p.h"

// Informational is the lowest level enabled by default: debug output needs a logging rule.
Q_LOGGING_CATEGORY(MOXSERVICE_CADEX, "mox.service.cadex", QtInfoMsg)
Q_LOGGING_CATEGORY(MOXSERVICE_SERVICES, "mox.service.services", QtInfoMsg)
