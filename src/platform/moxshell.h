#ifndef MOXSHELL_H
#define MOXSHELL_H

#include <QString>

namespace MoxShell
{
/// Expands a leading "~", "~/x" or "~user/x"; anything else is returned unchanged.
QString tildeExpand(const QString &path);
}

#endif
