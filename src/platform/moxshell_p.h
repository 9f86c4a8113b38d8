#ifndef MOXSHELL_P_H
#define MOXSHELL_P_H

#include <QString>

namespace MoxShell
{
/// Expands a leading "~", "~/x" or "~user/x"; anything else is returned unchanged.
QString tildeExpand(const QString &path);
}

#endif
