#ifndef MOXAPPSWHY_H
#define MOXAPPSWHY_H

#include "moxappscommands.h"

#include <QString>
#include <QStringList>

// "why": explains, from the files on disk, why an application is not in the registry or
// not shown, why a desktop file is not used, and why a MIME type offers its applications
// in their order and not others. Every reason names the file and the line it comes from.
namespace MoxApps
{

/// @p args: one APP, FILE or TYPE; or a TYPE and an APP.
int runWhy(const Options &options, const QStringList &args);

}

#endif
